#!/usr/bin/env bash
# Installs, builds and runs every test. The test build gives quarrow loopback
# pool endpoints, so Start works against the fake miners of its tests. Then the
# arm64 build of the RandomX core runs its tests under emulation, and every fuzz
# target replays its corpus and fuzzes for a few seconds (scripts/fuzz.sh --ci).
# QS_GPU_ROAD=1 lets the slow GPU road run too (alone, at the end; about
# 18 CPU-minutes); scripts/test-slow.sh runs it by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DQUARROW_RX_POOL_HOST=127.0.0.1 -DQUARROW_ETH_POOL_HOST=127.0.0.1 -DQS_SLOW_TESTS=OFF
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$PWD/build/pocl-cache}"
mkdir -p "$POCL_CACHE_DIR"
QS_GPU_ROAD=1 ctest --test-dir build -j "$(nproc)" --output-on-failure --timeout 900
bash scripts/test-arm64.sh
bash scripts/fuzz.sh --ci
