#!/usr/bin/env bash
# Soak: the churn timeline of the tests (new jobs and seeds, two seeds in
# quick succession, a return to an earlier seed, difficulty up and down, the
# algorithm switch rx/0 -> rx/wow -> cn/r -> rx/0, a dropped connection, late
# share answers, a refused login) in a loop for N minutes against corvex's CPU
# backend (light mode), which the desktop application supervises through its
# leash ("quarrow --qdx-leash corvex ..." with the application's own command
# line for 2 threads). Ends with SIGTERM during a dataset build and prints one
# table: shares submitted, verified and rejected, the longest gap without
# hashing, restarts, resident memory and open descriptors at the start (end of
# the first pass) and at the end. Exit status 0 when every check held.
#
#   scripts/soak.sh [--minutes N] [--bin DIR]
#
# DIR holds road_churn, quarrow and corvex (default: the build folder's, after
# scripts/build.sh). The loopback pool listens on an ephemeral port.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=30
bin=
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--bin DIR]" >&2; exit 2 ;;
  esac
done
case "$minutes" in
  ''|*[!0-9]*) echo "--minutes takes a whole number" >&2; exit 2 ;;
esac

if [ -n "$bin" ]; then
  churn=$bin/road_churn quarrow=$bin/quarrow corvex=$bin/corvex
else
  churn=build/tests/road/road_churn
  quarrow=build/Quarrow/bin/quarrow
  corvex=build/Quarrow/Resources/assets/miner/mac/m1/corvex
fi
for program in "$churn" "$quarrow" "$corvex"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build first (scripts/build.sh) or name a folder with --bin" >&2
    exit 1
  fi
done

echo "soak: $minutes min from $(date -u '+%Y-%m-%d %H:%M:%S') UTC"
exec "$churn" --seconds $((minutes * 60)) --leash "$quarrow" -- "$corvex" --randomx-mode=light
