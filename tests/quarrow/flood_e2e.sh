#!/usr/bin/env bash
# The window's page keeps up with a miner that prints hundreds of lines a
# second. A stand-in CPU miner fills the chart (900 rates, 900 shares), then
# prints 500 accepted-share lines a second for 60 s. During the flood the page
# answers the inspector; within seconds of its end it shows the miner's last
# rate and count; a Stop click during a second flood ends the miner within
# seconds; the web process stays under 1 GB. Prints what it measured: the
# bytes a plain reader of the event stream got per second of flood, the web
# process's largest size, and how long the page and Stop took.
#   flood_e2e.sh <quarrow executable> <page folder>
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
e2e_flood_miner '${QDX_FLOOD_RATE:-500}' '${QDX_FLOOD_SECONDS:-60}'


e2e_start_app
e2e_fill_and_start xmr 4abc1234 flood 0 1
for _ in $(seq 300); do ev '"accepted":900,' && break; sleep 0.2; done
check "the chart is full: 900 rates and shares" "ev '\"accepted\":900,'"
e2e_window_probe "the page shows the full chart" 60 "$(is acc-cpu 900)" "$(is hr-cpu '1.23 kH/s')"

webproc=$(e2e_web_process)
check "the window has a web process" '[ -n "$webproc" ]'
# The web process's largest resident size, in kB, sampled every half second.
(
  max=0
  while kill -0 "$webproc" 2> /dev/null; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$webproc/status" 2> /dev/null)
    [ -n "$rss" ] && [ "$rss" -gt "$max" ] && max=$rss && echo "$max" > "$work/web-rss-max"
    sleep 0.5
  done
) &
e2e_pids="$e2e_pids $!"

# The flood. A plain reader of the stream counts its bytes.
curl -sN $base/events > "$work/reader.txt" &
reader=$!
e2e_pids="$e2e_pids $reader"
sleep 2
bytes0=$(stat -c %s "$work/reader.txt")
began=$(now)
touch "$work/go-flood"
for at in 20 40; do
  sleep_until "$began" "$at"
  t=$(now)
  e2e_window_wait 10 "document.getElementById('stateBadge').textContent.length > 0" > /dev/null
  answered=$?
  echo "  the page answered $at s into the flood after $(since "$t") s"
  check "the page answers during the flood ($at s in)" '[ "$answered" = 0 ]'
done
for _ in $(seq 600); do [ -f "$work/flood-done" ] && break; sleep 0.2; done
check "the stand-in printed its flood" '[ -f "$work/flood-done" ]'
ended=$(now)
bytes1=$(stat -c %s "$work/reader.txt")
total=$(cat "$work/flood-done" 2> /dev/null)
lines=$(( total - 900 ))
echo "  the flood: $lines share lines in $(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s;" \
     "a plain reader got $(awk -v n=$((bytes1 - bytes0)) -v a="$began" -v b="$ended" \
       'BEGIN { printf "%.0f", n / (b - a) }') bytes a second"
e2e_window_wait 20 "$(is acc-cpu "$total")" "$(is hr-cpu '1.23 kH/s')"
shown=$?
echo "  the page showed the last count and rate $(since "$ended") s after the flood's end"
check "within 20 s of the flood's end the page shows its last count ($total) and rate" '[ "$shown" = 0 ]'

# A second flood, stopped in its middle by a click on Stop.
rm -f "$work/flood-done"
touch "$work/go-flood"
sleep 10
clicked=$(now)
e2e_press_stop
while [ -n "$(flooder)" ] && [ "$(since "$clicked" | cut -d. -f1)" -lt $((20 * scale)) ]; do sleep 0.1; done
echo "  Stop ended the miner $(since "$clicked") s after the click"
check "a Stop click during the flood ends the miner within 20 s" '[ -z "$(flooder)" ]'
e2e_window_probe "the page says it stopped" 30 "$(is stateBadge Stopped)"

rss=$(cat "$work/web-rss-max" 2> /dev/null || echo 0)
echo "  the web process's largest size: $((rss / 1024)) MB"
check "the web process stayed under 1 GB" '[ "$rss" -gt 0 ] && [ "$rss" -lt 1048576 ]'
kill "$reader" 2> /dev/null
e2e_end_app
e2e_summary
