#!/usr/bin/env bash
# Installs, builds and starts the desktop application from its bundle. Only the
# bundle is built: quarrow, both miners and the page, no tests or benchmarks.
# Pool endpoints come from QUARROW_RX_POOL_HOST and QUARROW_ETH_POOL_HOST (empty: Start explains that none is set).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target quarrow_bundle \
  -DQUARROW_RX_POOL_HOST="${QUARROW_RX_POOL_HOST:-}" -DQUARROW_ETH_POOL_HOST="${QUARROW_ETH_POOL_HOST:-}"
exec ./build/Quarrow/bin/quarrow
