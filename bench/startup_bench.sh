#!/usr/bin/env bash
# Start-up benchmark: cost from process start to the device dialog being painted, against a
# bare Qt program that links the same libraries and paints an empty dialog. Both are built
# with the release preset and run without a display (QT_QPA_PLATFORM=offscreen).
#
# Prints, for each program: instructions (valgrind --tool=callgrind, "Ir"), wall time over
# repeated runs (hyperfine) and peak resident memory (/usr/bin/time -v); then the two ratios,
# ours / bare. Raw results and the callgrind profiles are kept in build/bench-results/.
#
#   BENCH_RUNS=20    timed runs per program (after 3 warm-up runs)
#   BENCH_RSS_RUNS=5 runs per program for the peak-memory median
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${BENCH_RUNS:-20}
rss_runs=${BENCH_RSS_RUNS:-5}
out=build/bench-results
bin=build/release/bin

bash scripts/setup.sh
cmake --preset release --log-level=WARNING >/dev/null
cmake --build --preset release --target startup_to_dialog bare_dialog -- --quiet

ours="$bin/startup_to_dialog"
bare="$bin/bare_dialog"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export QT_QPA_PLATFORM=offscreen
export KOR_SIM_STATE_DIR="$tmp/state"
export XDG_RUNTIME_DIR="$tmp/runtime"

# The comparison is only fair if the baseline loads the same shared libraries.
shared_libs() { ldd "$1" | awk '{print $1}' | sort; }
if ! diff <(shared_libs "$ours") <(shared_libs "$bare") >"$out/shared-libs.diff"; then
  echo "warning: the two programs load different shared libraries (see $out/shared-libs.diff)" >&2
fi

# One run each first: it must succeed, and it fills per-user caches (fontconfig) so that
# every measured run starts from the same state.
for program in "$ours" "$bare"; do
  if ! "$program" 2>"$out/warm-up.log"; then
    cat "$out/warm-up.log" >&2
    echo "$program failed" >&2
    exit 1
  fi
done

instructions() {
  local name=$1 program=$2
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$name.out" \
    --log-file="$out/callgrind.$name.log" "$program" 2>"$out/callgrind.$name.stderr"
  awk '/^totals:/ {print $2}' "$out/callgrind.$name.out"
}

# Median of the numbers on standard input.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

peak_rss_kib() {
  local program=$1
  for _ in $(seq "$rss_runs"); do
    /usr/bin/time -v "$program" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ {print $2}'
  done | median
}

ir_ours=$(instructions ours "$ours")
ir_bare=$(instructions bare "$bare")

hyperfine -N --style basic --warmup 3 --runs "$runs" --export-csv "$out/wall-time.csv" \
  --command-name ours "$ours" --command-name bare "$bare" >"$out/hyperfine.txt"
# Columns: command,mean,stddev,median,user,system,min,max (seconds).
wall() { awk -F, -v name="$1" -v col="$2" '$1 == name {print $col}' "$out/wall-time.csv"; }

rss_ours=$(peak_rss_kib "$ours")
rss_bare=$(peak_rss_kib "$bare")

for name in ours bare; do
  callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.$name.out" \
    >"$out/callgrind.$name.inclusive.txt"
  callgrind_annotate "$out/callgrind.$name.out" >"$out/callgrind.$name.self.txt"
done

# Phases of start-up, each named by the function whose inclusive cost it is.
phases=(
  "dynamic loading and relocation|:dl_main ["
  "QApplication constructor|:QApplication::QApplication(int&, char**, int) ["
  "window icons, both (Quorix.ico decoded)|:QIcon::QIcon(QString const&) ["
  "DeviceSelectDialog constructor, with icon|:orta::DeviceSelectDialog::DeviceSelectDialog(QWidget*) ["
  "  of which the first scan|:orta::DeviceSelectDialog::rescan() ["
  "QDialog::exec (layout, show, paint)|:QDialog::exec() ["
  "  of which font database set-up|:QFontDatabasePrivate::ensureFontDatabase() ["
  "  of which painting|:QWidgetRepaintManager::paintAndFlush() ["
)
# Inclusive instructions of one function in one program's report; 0 when it never ran.
phase_cost() {
  grep -F -m 1 -- "$2" "$out/callgrind.$1.inclusive.txt" | awk '{gsub(",", "", $1); print $1}' |
    grep . || echo 0
}

# The function lines of a callgrind_annotate report, without the file path of their object.
top_functions() {
  awk 'listing && !NF {exit} listing {print; next}
       /file:function/ {header = 1; next} header && /^-+$/ {listing = 1}' "$1" |
    sed -E 's| \[/[^]]*/([^/]+)\]$| [\1]|' | cut -c1-140
}

ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

{
  echo "Start-up to device dialog: ours = $ours, bare = $bare"
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo '?')"
  echo "simulated systems: ${KOR_SIM_SYSTEMS:-default (one Orta)}"
  echo
  printf '%-28s %16s %16s %8s\n' "" ours bare ratio
  printf '%-28s %16s %16s %8s\n' "instructions (callgrind Ir)" "$ir_ours" "$ir_bare" \
    "$(ratio "$ir_ours" "$ir_bare")"
  printf '%-28s %16s %16s %8s\n' "wall time, median (ms)" "$(ms "$(wall ours 4)")" \
    "$(ms "$(wall bare 4)")" "$(ratio "$(wall ours 4)" "$(wall bare 4)")"
  printf '%-28s %16s %16s %8s\n' "wall time, mean (ms)" "$(ms "$(wall ours 2)")" \
    "$(ms "$(wall bare 2)")" "$(ratio "$(wall ours 2)" "$(wall bare 2)")"
  printf '%-28s %16s %16s\n' "wall time, stddev (ms)" "$(ms "$(wall ours 3)")" \
    "$(ms "$(wall bare 3)")"
  printf '%-28s %16s %16s\n' "wall time, min..max (ms)" \
    "$(ms "$(wall ours 7)")..$(ms "$(wall ours 8)")" "$(ms "$(wall bare 7)")..$(ms "$(wall bare 8)")"
  printf '%-28s %16s %16s %8s\n' "peak RSS, median (KiB)" "$rss_ours" "$rss_bare" \
    "$(ratio "$rss_ours" "$rss_bare")"
  echo
  echo "($runs timed runs after 3 warm-up runs; peak RSS over $rss_runs runs)"
  echo
  echo "Where the instructions go (inclusive Ir of the phase's function, callgrind_annotate):"
  for phase in "${phases[@]}"; do
    printf '  %-40s %14s %14s\n' "${phase%%|*}" "$(phase_cost ours "${phase#*|}")" \
      "$(phase_cost bare "${phase#*|}")"
  done
  echo
  echo "Top self costs of ours (callgrind_annotate):"
  top_functions "$out/callgrind.ours.self.txt" | head -n 12
} | tee "$out/summary.txt"
