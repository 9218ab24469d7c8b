#!/usr/bin/env bash
# The window's page answers a person first on a busy machine, whatever the
# miner prints. Beside 8 busy processes, a stand-in CPU miner floods its
# output: first 400 rejected shares a second, each with a pool's reason of
# about 3,900 bytes, then 500 short accepted-share lines a second. During each
# flood the test times how long the page takes to answer the inspector and how
# long a click on Stop takes to end the miner, and prints them with the web
# process's CPU time per second of flood. The goals are an answer within 1 s
# and Stop within 2 s; the bounds checked are wider (3 s and 5 s, longer in
# the sanitizer runs), for a loaded machine.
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
e2e_bundle "$QUARROW" "$DIST"
e2e_flood_miner '$(cat "'"$work/flood-args"'")'
# The CPU time (user and system, in clock ticks) of a process so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2> /dev/null || echo 0; }
hz=$(getconf CLK_TCK)

# The page's answer to an evaluation that holds at once, in seconds.
answer_bound=$((3 * scale))
stop_bound=$((5 * scale))
answer() {
  local t
  t=$(now)
  e2e_window_wait 30 "document.getElementById('stateBadge').textContent.length > 0" > /dev/null
  [ $? = 0 ] && since "$t" || echo never
}

echo "500 60 0 0" > "$work/flood-args"
e2e_start_app
quiet=$(answer)
echo "  on a quiet machine the page answered after $quiet s"

for i in $(seq 8); do
  (while :; do :; done) &
  e2e_pids="$e2e_pids $!"
done
echo "  8 busy processes: load $(cut -d' ' -f1 /proc/loadavg)"

# <name> <rate> <every> <reason bytes> <what>: one flood, stopped with a click
# on Stop after the page's answers were timed.
flood() {
  local name=$1 what=$5 began t0 t1 clicked a
  echo "$2 60 $3 $4" > "$work/flood-args"
  rm -f "$work/go-flood" "$work/flood-done"
  e2e_press_start
  e2e_window_wait 60 "$(is stateBadge Mining)" "$(is acc-cpu 900)" > /dev/null
  local ready=$?
  check "$name: the page shows the miner's full chart" '[ "$ready" = 0 ]'
  local webproc
  webproc=$(e2e_web_process)
  touch "$work/go-flood"
  began=$(now)
  sleep 5
  t0=$(ticks "$webproc")
  local answers=
  for at in 10 20 30; do
    sleep_until "$began" "$at"
    a=$(answer)
    answers="$answers $a"
    check "$name: the page answers $at s into the flood within $answer_bound s (after $a s)" \
      '[ "$a" != never ] && awk -v a="$a" -v b="$answer_bound" "BEGIN { exit !(a <= b) }"'
  done
  t1=$(ticks "$webproc")
  echo "  $name: $what; load $(cut -d' ' -f1 /proc/loadavg); the page answered after$answers s;" \
       "its web process used $(awk -v d=$((t1 - t0)) -v hz="$hz" -v a="$began" -v b="$(now)" \
         'BEGIN { printf "%.2f", d / hz / (b - a - 5) }') s of CPU a second"
  clicked=$(now)
  e2e_press_stop
  while [ -n "$(flooder)" ] && [ "$(since "$clicked" | cut -d. -f1)" -lt $((30 * scale)) ]; do sleep 0.05; done
  local stopped
  stopped=$(since "$clicked")
  echo "  $name: Stop ended the miner $stopped s after the click"
  check "$name: a Stop click during the flood ends the miner within $stop_bound s (after $stopped s)" \
    '[ -z "$(flooder)" ] && awk -v a="$stopped" -v b="$stop_bound" "BEGIN { exit !(a <= b) }"'
  e2e_window_probe "$name: the page says it stopped" 30 "$(is stateBadge Stopped)"
}

e2e_fill_and_start xmr 4abc1234 busy 0 1
e2e_window_probe "the first run shows its chart" 60 "$(is acc-cpu 900)"
e2e_press_stop
e2e_window_probe "the first run stopped" 30 "$(is stateBadge Stopped)"
flood long 400 1 3900 "400 rejected shares a second with a 3,900-byte reason"
flood short 500 0 0 "500 accepted-share lines a second"

e2e_end_app
e2e_summary
