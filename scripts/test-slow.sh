#!/usr/bin/env bash
# Builds like scripts/test.sh, then runs only the slow tests: the GPU road (the
# real vashmore mining epoch 0 on the POCL CPU device with the desktop
# application's command line; several minutes of every core and 1.2 GB).
# Its miner output is left in build/tests/road/vashmore_gpu_road.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DQUARROW_RX_POOL_HOST=127.0.0.1 -DQUARROW_ETH_POOL_HOST=127.0.0.1
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$PWD/build/pocl-cache}"
mkdir -p "$POCL_CACHE_DIR"
QS_SLOW_TESTS=1 ctest --test-dir build --output-on-failure -L gpu_road
