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
run_once ours
run_once bare

declare -A instructions
for name in ours bare; do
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
  run_once ours
  run_once bare
done
: >"$out/wall-time-runs.txt"
for round in $(seq "$runs"); do
  order=(ours bare)
  [ $((round % 2)) -eq 0 ] && order=(bare ours)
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
read -r median_ours mean_ours sd_ours fast_ours slow_ours < <(wall_stats ours)
read -r median_bare mean_bare sd_bare fast_bare slow_bare < <(wall_stats bare)

# --- Peak memory ----------------------------------------------------------------------------
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
peak_rss_kib() {
  for _ in $(seq "$rss_runs"); do
    /usr/bin/time -v "${program[$1]}" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ {print $2}'
  done | median
}
rss_ours=$(peak_rss_kib ours)
rss_bare=$(peak_rss_kib bare)

# --- Report ---------------------------------------------------------------------------------
# Phases of start-up, each measured by the inclusive cost of the function named after "|". Fonts
# are set up once, by whatever first measures text: in ours that is the first scan, whose list
# measures its rows; in bare it is the dialog's first layout in QDialog::exec. So the scan and
# exec are each shown with the font set-up they hold taken out, and the set-up has a row of its
# own, split by where it happened (a second profile of ours collects only inside the scan).
scan_fn=':orta::DeviceSelectDialog::rescan() ['
exec_fn=':QDialog::exec() ['
fonts_fn=':QFontDatabasePrivate::ensureFontDatabase() ['
valgrind --tool=callgrind --collect-atstart=no --toggle-collect='orta::DeviceSelectDialog::rescan()' \
  --callgrind-out-file="$out/callgrind.ours-scan.out" --log-file="$out/callgrind.ours-scan.log" \
  "${program[ours]}" 2>"$out/callgrind.ours-scan.stderr"
callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.ours-scan.out" \
  >"$out/callgrind.ours-scan.inclusive.txt"
phases=(
  "dynamic loading and relocation|:dl_main ["
  "QApplication constructor|:QApplication::QApplication(int&, char**, int) ["
  "window icon (Quorix.ico decoded once)|:QIcon::QIcon(QString const&) ["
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
  [ "$1" = ours ] && in_scan=$(function_cost ours-scan "$fonts_fn")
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
row() { printf '%-28s %14s %14s %8s\n' "$@"; }

{
  echo "Start-up to device dialog: ours = ${program[ours]}, bare = ${program[bare]}"
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Qt $(pkg-config --modversion Qt6Core || echo '?')," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "simulated systems: ${KOR_SIM_SYSTEMS:-default (one Orta)}"
  echo
  row "" ours bare ratio
  row "instructions (callgrind Ir)" "${instructions[ours]}" "${instructions[bare]}" \
    "$(ratio "${instructions[ours]}" "${instructions[bare]}")"
  row "wall time, median (ms)" "$median_ours" "$median_bare" "$(ratio "$median_ours" "$median_bare")"
  row "wall time, mean (ms)" "$mean_ours" "$mean_bare" "$(ratio "$mean_ours" "$mean_bare")"
  row "wall time, stddev (ms)" "$sd_ours" "$sd_bare" ""
  row "wall time, fastest (ms)" "$fast_ours" "$fast_bare" "$(ratio "$fast_ours" "$fast_bare")"
  row "wall time, slowest (ms)" "$slow_ours" "$slow_bare" ""
  row "peak RSS, median (KiB)" "$rss_ours" "$rss_bare" "$(ratio "$rss_ours" "$rss_bare")"
  echo
  echo "($runs timed runs of each, taking turns, after $warm_ups warm-up runs;" \
    "peak RSS over $rss_runs runs)"
  echo
  echo "Where the instructions go (inclusive Ir of each phase's function):"
  for phase in "${phases[@]}"; do
    printf '  %-70s %12s %12s\n' "${phase%%|*}" "$(phase_cost ours "${phase#*|}")" \
      "$(phase_cost bare "${phase#*|}")"
  done
  echo
  echo "Top self costs of ours (callgrind_annotate):"
  top_functions "$out/callgrind.ours.self.txt" 12
} | tee "$out/summary.txt"
