#!/usr/bin/env bash
# The window's page answers a person on a busy machine, whatever the miner
# prints. Beside 8 busy processes, a stand-in CPU miner floods its output:
# first 700 rejected shares a second, each with a pool's reason of about
# 3,900 bytes, then 500 short accepted-share lines a second. During each flood
# the page answers the inspector (10, 20 and 30 s in), a click on Stop 40 s in
# ends the miner and the page then says Stopped, each within 10 s (longer in
# the sanitizer runs): bounds that hold at twice the cores' load. The test
# prints what it measured (the stand-in's rate, the page's answers, its newest
# log line's age, the web process's CPU time a second and its size, the
# miner's end and "Stopped" after the click); bench/quarrow/page_flood.sh
# holds them to their goals on a quiet machine.
#   busy_page_e2e.sh <quarrow executable> <page folder>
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
bound=$((10 * scale))
e2e_bundle "$QUARROW" "$DIST"
e2e_flood_timed_miner
echo "500 3600 0 0" > "$work/flood-args"

e2e_start_app
echo "  before the busy processes the page answered after $(e2e_answer_time 30) s"

e2e_busy 8
echo "  8 busy processes: load $(cut -d' ' -f1 /proc/loadavg)"

within() { [ "$1" != never ] && awk -v a="$1" -v b="$bound" 'BEGIN { exit !(a <= b) }'; }

# <name> <rate> <every> <reason bytes> <what>: one flood, stopped with a click
# on Stop after the page's answers were timed; "Stopped" is waited for up to
# 120 s so that a page far behind still gives its figure.
flood() {
  local name=$1 times=(10 20 30) a i=0
  e2e_flood_timed "$1" "$5" "$2" "$3" "$4" 40 120 "${times[@]}"
  check "$name: the page shows the miner's full chart" '[ "$flood_ready" = 0 ]'
  for a in $flood_answers; do
    check "$name: the page answers ${times[i]} s into the flood within $bound s (after $a s)" 'within "$a"'
    i=$((i + 1))
  done
  check "$name: a Stop click during the flood ends the miner within $bound s (after $flood_gone s)" \
    'within "$flood_gone"'
  check "$name: the page says Stopped within $bound s of the click (after $flood_stopped s)" \
    'within "$flood_stopped"'
}

e2e_fill_and_start xmr 4abc1234 busy 0 1
e2e_window_probe "the first run shows its chart" 60 "$(is acc-cpu 900)"
e2e_press_stop
e2e_window_probe "the first run stopped" 30 "$(is stateBadge Stopped)"
flood long 700 1 3900 "700 rejected shares a second with a 3,900-byte reason"
flood short 500 0 0 "500 accepted-share lines a second"

e2e_end_app
e2e_summary
