#!/bin/sh
# Each man page renders with man and with groff, and neither says a word of warning. At 80
# columns no word is hyphenated, and every indented example (a command or a configuration line,
# in a no-fill block) comes out exactly as written, within the 80 columns, so that it can be
# copied. A time server's refclock line, which its program reads as one line and cannot be
# broken, may run wider, whole on one line.
status=0
for page in "$@"; do
  warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -E UTF-8 "$page" >/dev/null; } 2>&1)
  warnings="$warnings$(preconv "$page" | groff -ww -man -t -Tutf8 -z 2>&1)"
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  else
    echo "$page: renders without warnings"
  fi
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l -E UTF-8 "$page" 2>/dev/null |
    col -bx)
  # groff marks a hyphenated break with U+2010.
  broken=$(printf '%s\n' "$rendered" | grep -n "$(printf '\342\200\220')\$" || true)
  if [ -n "$broken" ]; then
    echo "$page: words hyphenated at 80 columns:"; echo "$broken"; status=1
  fi
  examples=$(awk '/^\.RS/ { rs = 1 } /^\.RE/ { rs = 0 } /^\.fi/ { nf = 0 }
                  nf && rs && !/^\./ { print } /^\.nf/ { nf = 1 }' "$page" |
    sed "s/\\\\-/-/g; s/\\\\(aq/'/g; s/\\\\(dq/\"/g; s/\\\\e/\\\\/g; s/\\\\&//g; s/^ *//")
  count=0
  while IFS= read -r example; do
    [ -n "$example" ] || continue
    count=$((count + 1))
    shown=$(printf '%s\n' "$rendered" | want="$example" awk '
      { line = $0; sub(/^ */, "", line) } line == ENVIRON["want"] { print length($0); exit }')
    if [ -z "$shown" ]; then
      echo "$page: example not shown as written at 80 columns: $example"; status=1
    elif [ "$shown" -gt 80 ] && [ "${example#refclock }" = "$example" ]; then
      echo "$page: example wider than 80 columns: $example"; status=1
    fi
  done <<END
$examples
END
  echo "$page: $count example lines checked"
done
exit $status
