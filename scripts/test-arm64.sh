#!/usr/bin/env bash
# Cross-builds the RandomX core and its tests for arm64 into build-arm64/ and runs them under
# qemu-aarch64-static: the arm64 JIT against the interpreter, and the library's known answers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S tests/arm64 -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake"
cmake --build build-arm64 -j "$jobs"
ctest --test-dir build-arm64 -j "$jobs" --output-on-failure --timeout 900
