#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for FUZZ_SECONDS (default 20) from its
# seed corpus in fuzz/corpus/<target> (and examples/ for the .lut reader). New inputs go to a
# temporary folder, so the seeds stay as they are.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${FUZZ_SECONDS:-20}
input_seconds=${FUZZ_INPUT_SECONDS:-10}
cmake --preset fuzz --log-level=WARNING >/dev/null
cmake --build --preset fuzz -- --quiet

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The .lut reader also starts from the sample files; inputs are capped at 64 KiB so that the big
# sample is fuzzed by its head rather than slowing every run.

# Memory files at the simulated memory's capacity and one byte beyond, made here by the memory's
# own fuzz target (which knows the capacity) rather than kept in the repository.
capacity=$(KOR_FUZZ_NV_SEEDS="$work/nv_memory" build/fuzz/bin/fuzz_nv_memory)
echo "fuzz_nv_memory: capacity edge at $capacity bytes"

for target in system_list nv_memory lut_importer scpi_parser reply_parser setup_reader; do
  mkdir -p "$work/$target"
  seeds=("fuzz/corpus/$target")
  # libFuzzer's own limit for one input (1,200 s) never fires within a short run: an input that
  # takes longer than this is a finding.
  options=(-timeout="$input_seconds")
  if [ "$target" = nv_memory ]; then
    # Inputs up to one byte past the memory's capacity, so that the padded seeds are fuzzed whole
    # (libFuzzer cuts inputs at 1 MiB unless told).
    # The padded seeds wait in the target's own folder, made above.
    options+=(-max_len=$((capacity + 1)))
    # A full memory takes seconds to load and save again under the sanitizers (about 20 s each on
    # a 2-core machine under a load of 16): only far beyond that is an input a finding.
    options+=(-timeout=$((input_seconds > 120 ? input_seconds : 120)))
  elif [ "$target" = lut_importer ]; then
    seeds+=(examples)
    options+=(-max_len=65536)
  fi
  echo "fuzz_$target: ${seconds}s"
  build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    "$work/$target" "${seeds[@]}" 2>"$work/$target.log" ||
    { tail -n 40 "$work/$target.log"; echo "fuzz_$target found a failure"; exit 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
done
