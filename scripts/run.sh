#!/usr/bin/env bash
# Installs, builds and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/corvex/mining/corvex --version
