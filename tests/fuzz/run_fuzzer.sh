#!/usr/bin/env bash
# Fuzzes whole runs for a bounded time. An input that breaks a rule is copied into the
# regression folder, which the test suite replays from then on.
set -euo pipefail
fuzzer="$1" seeds="$2" work="$3" seconds="$4" regressions="$5"
mkdir -p "$work/corpus" "$work/seeds" "$work/findings"
"$seeds" "$work/seeds" >/dev/null
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$work/seeds" \
  >"$work/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
  "$work/fuzz.log" || true
grep -oE 'cov: [0-9]+ ft: [0-9]+' "$work/fuzz.log" | tail -1 || true
if [ "$status" -ne 0 ]; then
  tail -40 "$work/fuzz.log"
  for finding in "$work"/findings/*; do
    [ -f "$finding" ] && cp "$finding" "$regressions/" && echo "kept $(basename "$finding")"
  done
  exit 1
fi
