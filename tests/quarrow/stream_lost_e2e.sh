#!/usr/bin/env bash
# A page never shows a run it cannot see. In the window: while a stand-in CPU
# miner mines, the web engine's network process (which keeps the window's key
# cookie) is killed; the page's next stream must be the window's again, so
# that 64 keyless streams that a local process holds (each replaced before
# the stream tenure) cannot keep it out; a Stop clicked a minute later is then
# shown as "Stopped". In headless Chromium: a page open on a mining run, then
# the application ended with SIGTERM; within 15 s its badge no longer says
# "Mining".
#   stream_lost_e2e.sh <quarrow executable> <page folder> <fixtures folder>
# QDX_E2E_RX_POOL_HOST must name a loopback pool host, else the test is
# skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
FIXTURES=$3

. "$(dirname "$0")/../road/e2e_lib.sh"

e2e_need_pools --loopback rx
e2e_need_tools python3
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

here=$(cd "$(dirname "$0")" && pwd)
scale=${QS_TEST_TIME_SCALE:-1}
e2e_bundle "$QUARROW" "$DIST"
e2e_rate_miner "$FIXTURES"

windows() { grep -c "stream: the window.s page" "$work/app.err"; }
mining=("$(is stateBadge Mining)" "$(is streamState live)" "/H\\/s\$/.test($(text hr-cpu))")

e2e_start_app
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k lost 0 0
e2e_window_probe "the window's page shows the run" 60 "${mining[@]}"

# The network process ends; the page's stream breaks and comes back.
n=$(windows)
network=$(e2e_network_process)
check "the window has a network process" '[ -n "$network" ]'
kill -KILL $network
for _ in $(seq $((150 * scale))); do [ "$(windows)" -gt "$n" ] && break; sleep 0.2; done
check "after the network process ended, the page's new stream is the window's" '[ "$(windows)" -gt "$n" ]'
e2e_window_probe "the page shows the run again and says its log was reloaded" 30 "${mining[@]}" \
  "$(text log).includes('… the log was reloaded')"

# A local process holds 64 streams without the key, each replaced at 58 s.
/usr/bin/python3 "$here/stream_holder.py" 47271 64 58 > "$work/holder.txt" 2>&1 &
holder=$!
e2e_pids="$e2e_pids $holder"
for _ in $(seq 300); do grep -q "^holding 6[34]$" "$work/holder.txt" && break; sleep 0.2; done
check "the local process holds its streams" 'grep -q "^holding 6[34]$" "$work/holder.txt"'
# Past the tenure of any stream the page could have had without its key.
sleep 65
clicked=$(now)
e2e_press_stop
e2e_window_wait 15 "$(text stateBadge) !== 'Mining'" "$(is stateBadge Stopped)"
seen=$?
echo "  the page's last word $(since "$clicked") s after the Stop click"
check "within 15 s of Stop the page says Stopped, with the miner gone" \
  '[ "$seen" = 0 ] && [ -z "$(pgrep -f "$miners/corvex")" ]'
kill $holder 2> /dev/null
wait $holder 2> /dev/null

# A page in Chromium on a mining run, then the application ends.
e2e_press_start
e2e_window_probe "mining again" 60 "${mining[@]}"
e2e_chromium_open
e2e_chromium_step mining 60 "${mining[@]}"
status=$?
check "a page in Chromium shows the run" '[ "$status" = 0 ]'
kill -TERM "$app"
ended=$(now)
wait "$app"
app=
e2e_chromium_step gone 15 "$(text stateBadge) !== 'Mining'" "$(is stateBadge 'No connection to Quarrow')" \
  "$(text reason).includes('as last known at')" "document.getElementById('start').disabled"
status=$?
echo "  the last look at the page came $(since "$ended") s after the application ended"
check "within 15 s of the application's end the page no longer says Mining" '[ "$status" = 0 ]'
e2e_chromium_close
e2e_settle
check "no process is left behind" '[ -z "$(leftovers)" ]'
e2e_summary
