#!/usr/bin/env bash
# A normal run of the control panel prints nothing on standard error: start on the default
# simulated Orta, connect, accept the warning, look at every tab, close (tests/install/
# start_and_close.cpp plays the operator). Under Qt's offscreen platform the only lines allowed
# are the platform's own notes that it cannot raise a window or pass on size hints; under a real
# X server (Xvfb, when xvfb-run is installed) not even those.
#   start_and_close.sh <program> <operator module> [<library to preload first>]
# The third argument is the sanitizer runtime of a sanitized build, which must be loaded first.
set -uo pipefail
program=$1
operator=$2
preload=$operator
[ -n "${3:-}" ] && preload="$3:$operator"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/state" "$work/runtime"
chmod 700 "$work/runtime"

# run <name> <launcher...>: one run; its standard error is kept in $work/<name>.err.
run() {
  local name=$1
  shift
  timeout 90 "$@" env XDG_RUNTIME_DIR="$work/runtime" KOR_SIM_STATE_DIR="$work/state" \
    LD_PRELOAD="$preload" "$program" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name: the program ended with status $status; its standard error:"
    cat "$work/$name.err"
    exit 1
  fi
}

run offscreen env QT_QPA_PLATFORM=offscreen
if grep -vxE 'This plugin does not support (raise|propagateSizeHints)\(\)' "$work/offscreen.err" \
  >"$work/offscreen.rest"; then
  echo "offscreen: printed on standard error:"
  cat "$work/offscreen.rest"
  exit 1
fi
echo "offscreen: nothing on standard error but the platform's own notes"

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is not installed: the run under an X server is skipped"
  exit 0
fi
run xvfb env -u QT_QPA_PLATFORM xvfb-run -a
if [ -s "$work/xvfb.err" ]; then
  echo "Xvfb: printed on standard error:"
  cat "$work/xvfb.err"
  exit 1
fi
echo "Xvfb: nothing on standard error"
