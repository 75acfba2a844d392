#!/usr/bin/env bash
# Installs what the build needs, builds the asan preset (a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors) and runs the whole test suite under CTest,
# without a display: every test, and every memory error or undefined behaviour it meets fails it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

cmake --preset asan --log-level=WARNING >/dev/null
cmake --build --preset asan -- --quiet
ctest --preset asan "$@"
