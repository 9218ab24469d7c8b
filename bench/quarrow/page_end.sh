#!/usr/bin/env bash
# How long the window takes to cover its page after the page's web process is
# killed, with the real CPU miner mining on every core against a loopback
# pool (light mode, all threads, 100 %), beside <busy> busy processes at
# nice 0. The page's web process is killed <kills> times, 25 s apart (the
# window reloads at most 3 times a minute); for each kill it prints the
# seconds until the window said the page ended (its standard error, looked
# at every 50 ms) and until a shot of the window showed the notice
# (tests/quarrow/window_shots.py), then the load. Run on a quiet machine:
#   page_end.sh <quarrow> <page folder> <corvex> <road_rx_pool> [busy] [kills]
# for example, from the checkout after a build:
#   bash bench/quarrow/page_end.sh build/Quarrow/bin/quarrow quarrow/dist build/corvex/app/corvex \
#     build/tests/road/road_rx_pool 16 10
# The build must name 127.0.0.1 as the CPU miner's pool host (its port is
# taken by the pool here).
set -u

QUARROW=$(realpath "$1")
DIST=$(realpath "$2")
CORVEX=$(realpath "$3")
RX_POOL=$(realpath "$4")
BUSY=${5:-0}
KILLS=${6:-10}
set -- "$QUARROW" "$DIST" "$CORVEX" "$RX_POOL" "$BUSY" "$KILLS"

. "$(dirname "$0")/../../tests/road/e2e_lib.sh"

e2e_need_tools python3
RX_PORT=${QDX_E2E_RX_POOL_PORT:-3333}
E2E_PORTS="47271 47273 $RX_PORT"
e2e_enter "$0" "$@"

e2e_serve rx "$RX_POOL" "$RX_PORT" 2
e2e_bundle "$QUARROW" "$DIST"
e2e_corvex_with_config "$CORVEX" light.json '{"randomx": {"mode": "light"}}'
e2e_start_app
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k bench 0 0
e2e_window_probe "the window's page shows the run" 300 "$(is stateBadge Mining)" "$(is streamState live)"
for _ in $(seq "$BUSY"); do
  (while :; do :; done) &
  e2e_pids="$e2e_pids $!"
done
sleep 20
echo "the miner: $(pgrep -f "$miners/corvex.bin" | head -n 1 | xargs -r ps -o pcpu=,nlwp= -p) (% CPU, threads);" \
     "$BUSY busy processes; load $(cut -d' ' -f1 /proc/loadavg)"

ends() { grep -c "window: the page's web process" "$work/app.err"; }
said=
shown=
for k in $(seq "$KILLS"); do
  [ "$k" -gt 1 ] && sleep_until "$killed" 25
  /usr/bin/python3 "$E2E_LIB_DIR/../quarrow/window_shots.py" "$wid" 20 > "$work/shots.txt" 2> /dev/null &
  grabber=$!
  for _ in $(seq 300); do [ -s "$work/shots.txt" ] && break; sleep 0.1; done
  before=$(ends)
  webproc=$(e2e_web_process)
  killed=$(now)
  kill -KILL "$webproc"
  report=never
  for _ in $(seq 400); do
    [ "$(ends)" != "$before" ] && report=$(since "$killed") && break
    sleep 0.05
  done
  wait "$grabber"
  notice=$(awk -v t0="$killed" '$1 >= t0 && $2 == "notice" { printf "%.2f", $1 - t0; exit }' "$work/shots.txt")
  echo "kill $k: said after $report s, the notice in a shot after ${notice:-never} s; load $(cut -d' ' -f1 /proc/loadavg)"
  said="$said $report"
  shown="$shown ${notice:-never}"
  e2e_window_wait 120 "$(is stateBadge Mining)" "$(is streamState live)" > /dev/null
done
echo "said:$said"
echo "shown:$shown"
e2e_end_app
