#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/.
# Usage: build.sh [--target NAME] [CMAKE_OPTION...]; without --target every
# target is built (tests and benchmarks too).
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$jobs" "${target[@]}"
