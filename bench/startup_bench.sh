#!/usr/bin/env bash
# Start-up benchmark: cost from process start to the device dialog being painted, against a
# baseline Qt program that links the same libraries and paints a dialog with the same kinds of
# widgets (a label, a list, three buttons). Both are built
# with the release preset and run without a display (QT_QPA_PLATFORM=offscreen).
#
# Prints, for each program: instructions (valgrind --tool=callgrind, "Ir"), wall time over
# repeated runs and peak resident memory (/usr/bin/time -v); then the ratios ours / bare, and
# where the instructions go. Raw results and callgrind profiles are kept in build/bench-results/.
#
#   BENCH_RUNS=50    timed runs per program, after 5 warm-up runs
#   BENCH_RSS_RUNS=5 runs per program for the peak-memory median
#   BENCH_BEFORE=path a third program, for example startup_to_dialog built from an earlier
#                    commit, measured in the same way and in the same turns as the other two
# The per-program figures are read through a name reference in figure().
# shellcheck disable=SC2034
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${BENCH_RUNS:-50}
warm_ups=5
rss_runs=${BENCH_RSS_RUNS:-5}
out=build/bench-results
bin=build/release/bin

bash scripts/setup.sh
cmake --preset release --log-level=WARNING >/dev/null
cmake --build --preset release --target startup_to_dialog bare_dialog -- --quiet >/dev/null

declare -A program=([ours]="$bin/startup_to_dialog" [bare]="$bin/bare_dialog")
names=(ours bare)
if [ -n "${BENCH_BEFORE:-}" ]; then
  program[before]=$BENCH_BEFORE
  names+=(before)
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export QT_QPA_PLATFORM=offscreen
export KOR_SIM_STATE_DIR="$tmp/state"
export XDG_RUNTIME_DIR="$tmp/runtime"

# The comparison is only fair if the baseline loads the same shared libraries.
shared_libs() { ldd "$1" | awk '{print $1}' | sort; }
if ! diff <(shared_libs "${program[ours]}") <(shared_libs "${program[bare]}") \
  >"$out/shared-libs.diff"; then
  echo "warning: the two programs load different shared libraries (see $out/shared-libs.diff)" >&2
fi

# Runs one program once, quietly; a failed run ends the benchmark with the program's output.
run_once() {
  if ! "${program[$1]}" >"$out/last-run.log" 2>&1; then
    cat "$out/last-run.log" >&2
    echo "${program[$1]} failed" >&2
    exit 1
  fi
}

# --- Instructions ---------------------------------------------------------------------------
# A first run of each fills per-user caches (fontconfig), so every measured run starts alike.
for name in "${names[@]}"; do run_once "$name"; done

declare -A instructions
for name in "${names[@]}"; do
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$name.out" \
    --log-file="$out/callgrind.$name.log" "${program[$name]}" 2>"$out/callgrind.$name.stderr"
  instructions[$name]=$(awk '/^totals:/ {print $2}' "$out/callgrind.$name.out")
  callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.$name.out" \
    >"$out/callgrind.$name.inclusive.txt"
  callgrind_annotate "$out/callgrind.$name.out" >"$out/callgrind.$name.self.txt"
done

# --- Wall time ------------------------------------------------------------------------------
# The two programs take turns, and swap who goes first each round, so that the load of this
# shared machine drifting during the benchmark weighs on both alike.
for _ in $(seq "$warm_ups"); do
  for name in "${names[@]}"; do run_once "$name"; done
done
: >"$out/wall-time-runs.txt"
for round in $(seq "$runs"); do
  # Each round starts one place further along the list of programs.
  order=()
  for i in "${!names[@]}"; do order+=("${names[$(((i + round) % ${#names[@]}))]}"); done
  for name in "${order[@]}"; do
    start=$EPOCHREALTIME
    run_once "$name"
    end=$EPOCHREALTIME
    echo "$name $((${end/./} - ${start/./}))" >>"$out/wall-time-runs.txt"
  done
done
# One line per program: median mean stddev fastest slowest, in milliseconds.
wall_stats() {
  awk -v name="$1" '$1 == name {print $2 / 1000}' "$out/wall-time-runs.txt" | sort -n |
    awk '{v[NR] = $1; sum += $1; sq += $1 * $1}
         END {
           median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
           mean = sum / NR
           var = sq / NR - mean * mean
           printf "%.1f %.1f %.1f %.1f %.1f\n", median, mean, sqrt(var > 0 ? var : 0), v[1], v[NR]
         }'
}
declare -A median mean sd fast slow rss
for name in "${names[@]}"; do
  read -r "median[$name]" "mean[$name]" "sd[$name]" "fast[$name]" "slow[$name]" \
    < <(wall_stats "$name")
done

# --- Peak memory ----------------------------------------------------------------------------
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
peak_rss_kib() {
  for _ in $(seq "$rss_runs"); do
    /usr/bin/time -v "${program[$1]}" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ {print $2}'
  done | median
}
for name in "${names[@]}"; do rss[$name]=$(peak_rss_kib "$name"); done

# --- Report ---------------------------------------------------------------------------------
# Phases of start-up, each measured by the inclusive cost of the function named after "|". Fonts
# are set up once, by whatever first measures text: in ours that is the first scan, whose list
# measures its rows; in bare it is the dialog's first layout in QDialog::exec. So the scan and
# exec are each shown with the font set-up they hold taken out, and the set-up has a row of its
# own, split by where it happened (a second profile of each program but bare collects only inside
# the scan).
scan_fn=':orta::DeviceSelectDialog::rescan() ['
exec_fn=':QDialog::exec() ['
fonts_fn=':QFontDatabasePrivate::ensureFontDatabase() ['
for name in "${names[@]}"; do
  [ "$name" = bare ] && continue
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='orta::DeviceSelectDialog::rescan()' \
    --callgrind-out-file="$out/callgrind.$name-scan.out" --log-file="$out/callgrind.$name-scan.log" \
    "${program[$name]}" 2>"$out/callgrind.$name-scan.stderr"
  callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.$name-scan.out" \
    >"$out/callgrind.$name-scan.inclusive.txt"
done
phases=(
  "dynamic loading and relocation|:dl_main ["
  "QApplication constructor|:QApplication::QApplication(int&, char**, int) ["
  "window icon (Quorix.ico read once)|:orta::window_icon() ["
  "DeviceSelectDialog constructor (icon shared)|:orta::DeviceSelectDialog::DeviceSelectDialog(QWidget*) ["
  "  of which the first scan, without font set-up|scan-without-fonts"
  "QDialog::exec (first layout, show, first paint), without font set-up|exec-without-fonts"
  "  of which painting|:QWidgetRepaintManager::paintAndFlush() ["
  "font set-up at the first text measured (fontconfig)|$fonts_fn"
  "  of which in the first scan (its list)|fonts-in-scan"
  "  of which outside the first scan (bare: QDialog::exec's first layout)|fonts-in-exec"
)
# Inclusive instructions of one function in one program's profile; 0 when it never ran.
function_cost() {
  grep -F -m 1 -- "$2" "$out/callgrind.$1.inclusive.txt" | awk '{gsub(",", "", $1); print $1}' |
    grep . || echo 0
}
# The cost of a phase: a function's, or one of the derived phases above.
phase_cost() {
  local in_scan=0
  [ "$1" != bare ] && in_scan=$(function_cost "$1-scan" "$fonts_fn")
  case $2 in
  fonts-in-scan) echo "$in_scan" ;;
  fonts-in-exec) echo $(($(function_cost "$1" "$fonts_fn") - in_scan)) ;;
  scan-without-fonts) echo $(($(function_cost "$1" "$scan_fn") - in_scan)) ;;
  exec-without-fonts)
    # The set-up outside the scan is taken out only when exec can hold it.
    local exec_cost outside
    exec_cost=$(function_cost "$1" "$exec_fn")
    outside=$(($(function_cost "$1" "$fonts_fn") - in_scan))
    [ "$exec_cost" -ge "$outside" ] && exec_cost=$((exec_cost - outside))
    echo "$exec_cost"
    ;;
  *) function_cost "$1" "$2" ;;
  esac
}
# The first $2 function lines of a callgrind_annotate report, without their object's path.
top_functions() {
  awk -v count="$2" 'listing && (!NF || shown == count) {exit} listing {print; shown++; next}
       /file:function/ {header = 1; next} header && /^-+$/ {listing = 1}' "$1" |
    sed -E 's| \[/[^]]*/([^/]+)\]$| [\1]|' | cut -c1-140
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '%-28s %14s %14s %8s %14s %8s\n' "$@"; }
# One row of a figure: ours, bare and their ratio, then before and its ratio to bare if measured.
figure() {
  local -n values=$2
  local before=()
  if [ -n "${program[before]:-}" ]; then
    before=("${values[before]}" "$(ratio "${values[before]}" "${values[bare]}")")
  fi
  row "$1" "${values[ours]}" "${values[bare]}" "$(ratio "${values[ours]}" "${values[bare]}")" \
    "${before[@]}"
}

{
  echo "Start-up to device dialog: ours = ${program[ours]}, bare = ${program[bare]}" \
    "${program[before]:+, before = ${program[before]}}"
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Qt $(pkg-config --modversion Qt6Core || echo '?')," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "simulated systems: ${KOR_SIM_SYSTEMS:-default (one Orta)}"
  echo
  if [ -n "${program[before]:-}" ]; then
    row "" ours bare ratio before ratio
  else
    row "" ours bare ratio
  fi
  figure "instructions (callgrind Ir)" instructions
  figure "wall time, median (ms)" median
  figure "wall time, mean (ms)" mean
  figure "wall time, stddev (ms)" sd
  figure "wall time, fastest (ms)" fast
  figure "wall time, slowest (ms)" slow
  figure "peak RSS, median (KiB)" rss
  echo
  echo "($runs timed runs of each, taking turns, after $warm_ups warm-up runs;" \
    "peak RSS over $rss_runs runs)"
  echo
  echo "Where the instructions go (inclusive Ir of each phase's function):"
  for phase in "${phases[@]}"; do
    printf '  %-70s' "${phase%%|*}"
    for name in "${names[@]}"; do printf ' %12s' "$(phase_cost "$name" "${phase#*|}")"; done
    echo
  done
  echo
  echo "Top self costs of ours (callgrind_annotate):"
  top_functions "$out/callgrind.ours.self.txt" 12
} | tee "$out/summary.txt"
