#!/usr/bin/env bash
# Installs what the build needs, builds the debug preset (warnings as errors) and runs the
# whole test suite under CTest, without a display.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

cmake --preset debug --log-level=WARNING >/dev/null
cmake --build --preset debug -- --quiet
ctest --preset debug "$@"
