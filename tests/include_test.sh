#!/bin/sh
# The include graphs. The core's: the phases reach app/ only through the exit unit, and no unit
# (a header with its source) includes itself through another. sigclkd's: its rooms include only
# downward (daemon/ -> replay/ -> frontend/ -> decode/, and inside decode/ join/ -> pulses/ or
# signal/ -> codes/ -> common/), and none of its units includes itself through another.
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
rooms="decode frontend replay daemon"
rank() {
  n=0
  for room in $rooms; do
    [ "$room" = "$1" ] && { echo $n; return; }
    n=$((n + 1))
  done
  echo none
}
# The rooms inside decode/: common/ and codes/ below both chains, pulses/ and signal/ side by
# side (neither includes the other), join/ above them.
subrank() {
  case "$1" in
    common) echo 0 ;; codes) echo 1 ;; pulses | signal) echo 2 ;; join) echo 3 ;; *) echo none ;;
  esac
}
refclock=$(ls refclock/*/*.h refclock/*/*.cpp refclock/decode/*/*.h refclock/decode/*/*.cpp \
  2>/dev/null || true)
unplaced=$(ls refclock/*.h refclock/*.cpp refclock/decode/*.h refclock/decode/*.cpp 2>/dev/null ||
  true)
if [ -n "$unplaced" ]; then
  echo "refclock/ sources outside its rooms ($rooms; decode/'s common codes pulses signal join):"
  echo "$unplaced"; status=1
fi
redges=$(edges_of $refclock)
upward=$(echo "$redges" | while read -r from to; do
  case "$to" in refclock/*) ;; *) continue ;; esac
  from_room=$(echo "$from" | cut -d/ -f2)
  to_room=$(echo "$to" | cut -d/ -f2)
  [ "$(rank "$to_room")" = none ] && { echo "$from -> $to (no such room)"; continue; }
  [ "$(rank "$to_room")" -le "$(rank "$from_room")" ] || { echo "$from -> $to"; continue; }
  [ "$from_room" = decode ] && [ "$to_room" = decode ] || continue
  from_sub=$(echo "$from" | cut -d/ -f3)
  to_sub=$(echo "$to" | cut -d/ -f3)
  [ "$(subrank "$to_sub")" = none ] && { echo "$from -> $to (no such room)"; continue; }
  if [ "$(subrank "$to_sub")" -gt "$(subrank "$from_sub")" ] ||
    { [ "$(subrank "$to_sub")" -eq "$(subrank "$from_sub")" ] && [ "$to_sub" != "$from_sub" ]; }; then
    echo "$from -> $to"
  fi
done)
if [ -n "$upward" ]; then
  echo "refclock/ includes that run back up or across ($rooms, lowest first; in decode/:" \
    "common, codes, then pulses beside signal, then join):"
  echo "$upward"; status=1
fi
before=$status
cycles "refclock/" "$redges"
[ "$status" -ne "$before" ] || [ -n "$upward" ] ||
  echo "refclock/: $(echo "$refclock" | wc -l) files, every include downward, no cycle"
exit $status
