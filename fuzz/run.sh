#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for FUZZ_SECONDS (default 20) from the
# seed corpus in fuzz/corpus/. New inputs go to a temporary folder, so the seeds stay as they are.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${FUZZ_SECONDS:-20}
cmake --preset fuzz --log-level=WARNING >/dev/null
cmake --build --preset fuzz -- --quiet

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in system_list nv_memory; do
  mkdir -p "$work/$target"
  echo "fuzz_$target: ${seconds}s"
  build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
    "$work/$target" "fuzz/corpus/$target" 2>"$work/$target.log" ||
    { tail -n 40 "$work/$target.log"; echo "fuzz_$target found a failure"; exit 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
done
