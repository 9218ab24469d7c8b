#!/usr/bin/env bash
# Builds like scripts/test.sh with the slow tests registered, then runs only
# those, one at a time: the full RandomX datasets (label slow; 2.3 GB or more
# each), the GPU road (label gpu_road: the real vashmore mining epoch 0 on the
# POCL CPU device with the desktop application's command line; several
# minutes of every core and 1.2 GB), and the GPU road and both miners at once
# through the desktop application's window under Xvfb (label road_slow: the
# same dataset once in each, about 16 CPU-minutes; their screenshots are left
# in build/tests/road/quarrow-gpu-road.png and quarrow-both-road.png). The GPU
# road's miner output is left in build/tests/road/vashmore_gpu_road.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DQUARROW_RX_POOL_HOST=127.0.0.1 -DQUARROW_ETH_POOL_HOST=127.0.0.1 -DQS_SLOW_TESTS=ON
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$PWD/build/pocl-cache}"
mkdir -p "$POCL_CACHE_DIR"
QS_GPU_ROAD=1 ctest --test-dir build --output-on-failure -L 'slow|gpu_road|road_slow'
