#!/bin/sh
# The include graphs. The core's: the phases reach app/ only through the exit unit, and no unit
# (a header with its source) includes itself through another. sigclkd's: its rooms include only
# downward (daemon/ -> tools/ -> decode/), and none of its units includes itself through another.
set -eu
cd "$1"
status=0

# "FILE UNIT" for each project include of the files given.
edges_of() {
  for file in "$@"; do
    sed -n 's/^#include "\(.*\)"/\1/p' "$file" | while read -r included; do
      echo "${file%.*} ${included%.*}"
    done
  done
}

cycles() {
  loops=$(echo "$2" | tsort 2>&1 >/dev/null) || true
  if [ -n "$loops" ]; then
    echo "$1: units that include themselves through others:"; echo "$loops"; status=1
  fi
}

files=$(ls app/* acquire/* decode/* platform/*.h platform/common/*)
edges=$(edges_of $files)
stray=$(echo "$edges" | grep -E '^(acquire|decode)/[^ ]* app/' | grep -v ' app/exit_path$' || true)
if [ -n "$stray" ]; then
  echo "acquire/ or decode/ reach into app/ beyond the exit unit:"; echo "$stray"; status=1
fi
cycles "the core" "$edges"
[ "$status" -ne 0 ] || echo "no include cycle among $(echo "$files" | wc -l) files of the core"

# The rooms of refclock/, lowest first: a file may include its own room and those before it.
rooms="decode tools daemon"
rank() {
  n=0
  for room in $rooms; do
    [ "$room" = "$1" ] && { echo $n; return; }
    n=$((n + 1))
  done
  echo none
}
refclock=$(ls refclock/*/*.h refclock/*/*.cpp)
unplaced=$(ls refclock/*.h refclock/*.cpp 2>/dev/null || true)
if [ -n "$unplaced" ]; then
  echo "refclock/ sources outside its rooms ($rooms):"; echo "$unplaced"; status=1
fi
redges=$(edges_of $refclock)
upward=$(echo "$redges" | while read -r from to; do
  case "$to" in refclock/*) ;; *) continue ;; esac
  from_room=$(echo "$from" | cut -d/ -f2)
  to_room=$(echo "$to" | cut -d/ -f2)
  [ "$(rank "$to_room")" = none ] && { echo "$from -> $to (no such room)"; continue; }
  [ "$(rank "$to_room")" -le "$(rank "$from_room")" ] || echo "$from -> $to"
done)
if [ -n "$upward" ]; then
  echo "refclock/ includes that run back up ($rooms, lowest first):"; echo "$upward"; status=1
fi
before=$status
cycles "refclock/" "$redges"
[ "$status" -ne "$before" ] || [ -n "$upward" ] ||
  echo "refclock/: $(echo "$refclock" | wc -l) files, every include downward, no cycle"
exit $status
