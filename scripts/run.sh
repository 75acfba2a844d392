#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and starts the control panel on
# the built-in simulated device. Arguments are handed to the program (and so to Qt).
#
#   ORTA_PRESET=debug bash scripts/run.sh     build and run the debug build instead
#   KOR_SIM_SYSTEMS='Orta;Orta:port=SIM2'     choose the simulated systems (see README.md)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

preset="${ORTA_PRESET:-release}"
case "$preset" in
  release | debug) ;;
  *) echo "run.sh: ORTA_PRESET must be release or debug, not '$preset'" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake --preset "$preset" --log-level=WARNING >/dev/null
cmake --build --preset "$preset" --target orta-control-panel -- --quiet

program="build/$preset/bin/orta-control-panel"

# Without any display the program still needs a screen: a virtual X server serves, unless
# the caller chose a Qt platform (QT_QPA_PLATFORM=offscreen) or has a display of their own.
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; running under a virtual X server (xvfb-run -a)." >&2
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
