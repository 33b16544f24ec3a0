#!/bin/sh
# Prints the size of a .COM image and fails when it exceeds the limit.
image="$1" limit="$2"
size=$(stat -c %s "$image")
echo "$(basename "$image"): $size bytes (limit $limit)"
if [ "$size" -gt "$limit" ]; then
  rm -f "$image"
  echo "$(basename "$image") is larger than $limit bytes" >&2
  exit 1
fi
