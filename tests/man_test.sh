#!/bin/sh
# Each man page renders with man and with groff, and neither says a word of warning.
status=0
for page in "$@"; do
  warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -E UTF-8 "$page" >/dev/null; } 2>&1)
  warnings="$warnings$(preconv "$page" | groff -ww -man -t -Tutf8 -z 2>&1)"
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  else
    echo "$page: renders without warnings"
  fi
done
exit $status
