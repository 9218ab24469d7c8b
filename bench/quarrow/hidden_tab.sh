#!/usr/bin/env bash
# A page in a headful Chromium tab hidden for 10 minutes of 450 share lines a
# second, with the browser's own throttling of hidden tabs (its once-a-minute
# timers begin after 5 minutes): the window test hidden_tab_e2e.sh run longer.
# Prints the page's JavaScript heap (after a garbage collection) and the
# renderer's size each minute, and what the tab's first frames said when it
# came to the front after a Stop. The goal: the heap within 5 MB of its size
# at the flood's start after the first minute, and "Stopped" in the first
# frame. Run it on a quiet machine; it takes about 13 minutes.
#   bench/quarrow/hidden_tab.sh [build folder] [minutes]
# The build must name a loopback pool host for the CPU miner
# (-DQUARROW_RX_POOL_HOST=127.0.0.1), as the tests' build does.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
minutes=${2:-10}
host=$(sed -n 's/^QUARROW_RX_POOL_HOST:[A-Z]*=//p' "$build/CMakeCache.txt" 2> /dev/null)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

QDX_E2E_RX_POOL_HOST=$host QDX_HIDDEN_MINUTES=$minutes QDX_HIDDEN_GRACE= \
  bash "$root/tests/quarrow/hidden_tab_e2e.sh" "$build/Quarrow/bin/quarrow" "$root/quarrow/dist" > "$out" 2>&1
status=$?
if [ "$status" = 77 ]; then
  cat "$out"
  exit 77
fi
echo "hidden tab, $minutes minutes of 450 share lines a second:"
grep -E '^  tab: (heap |the page.s visibility|at visibilitychange|frame |the badge)|^  (the heap|Stop ended|5 s after|the first frame)|^(ok|FAILED):' "$out" \
  | sed 's/^  tab: /  /'
exit "$status"
