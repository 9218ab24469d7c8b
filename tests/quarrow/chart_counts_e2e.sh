#!/usr/bin/env bash
# The CPU chart counts every share of the run, however fast they came. A
# stand-in CPU miner fills the chart (900 rates, 900 shares), then prints 450
# share lines a second for 2 minutes, one in 500 of them rejected, with a
# rate line every second; then only a rate line a second. After the flood the
# chart's label in the window's page and in a page that opens late in
# headless Chromium must give the totals the miner printed last, as the
# counters do. Prints the counters and the label each page showed.
#   chart_counts_e2e.sh <quarrow executable> <page folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host (no miner here reaches a
# pool), else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools rx
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

scale=${QS_TEST_TIME_SCALE:-1}
e2e_bundle "$QUARROW" "$DIST"
e2e_flood_miner 450 120 500

label="document.getElementById('chart-cpu').getAttribute('aria-label')"
seen="'counters: ' + $(text acc-cpu) + ' accepted, ' + $(text rej-cpu) + ' rejected; chart: ' + $label"

e2e_start_app
e2e_fill_and_start xmr 4abc1234 chart 0 1
touch "$work/go-flood"
for _ in $(seq $(( 900 + 300 * scale ))); do [ -f "$work/flood-done" ] && break; sleep 0.2; done
check "the stand-in printed its flood" '[ -f "$work/flood-done" ]'
read -r accepted rejected < "$work/flood-totals" 2> /dev/null
echo "  the stand-in's last totals: ${accepted:-?} accepted, ${rejected:-?} rejected"
check "the flood had more than 50000 accepted and 50 rejected shares" \
  '[ "${accepted:-0}" -gt 50000 ] && [ "${rejected:-0}" -gt 50 ]'

counts=("$(is acc-cpu "${accepted:-?}")" "$(is rej-cpu "${rejected:-?}")"
  "$label.includes('; shares: ${accepted:-?} accepted and ${rejected:-?} rejected in ')")
e2e_window_probe "the window's chart counts every share, as the counters do" 30 "${counts[@]}" "=$seen"
e2e_chromium_probe "a page that opens late counts every share in its chart" 30 - "${counts[@]}" "=$seen"

e2e_end_app
e2e_summary
