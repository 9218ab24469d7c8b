#!/usr/bin/env bash
# What the page tells a person, in the real window under Xvfb with the real
# CPU miner: a pool that refuses the login, no pool at all, then mining
# against a loopback pool that checks every share (the hash-rate chart, the
# wide window's two columns) and the line a stopped run leaves. Screenshots
# of the window go to the artifacts folder; headless Chromium reads the same
# page beside the window and checks what it shows.
#   page_e2e.sh <quarrow> <page folder> <artifacts folder> <seconds of mining> corvex=<path> rx_pool=<path>
# QDX_E2E_RX_POOL_HOST/PORT name the CPU pool the application was built with;
# without a loopback host the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
ARTIFACTS=$3
SECONDS_MINING=$4
shift 4
for arg in "$@"; do
  case $arg in
    corvex=* | rx_pool=*) declare "${arg%%=*}=${arg#*=}" ;;
    *) echo "unknown argument $arg"; exit 2 ;;
  esac
done
RX_PORT=${QDX_E2E_RX_POOL_PORT:-3333}
set -- "$QUARROW" "$DIST" "$ARTIFACTS" "$SECONDS_MINING" "$@"

. "$(dirname "$0")/e2e_lib.sh"

case "${QDX_E2E_RX_POOL_HOST:-}" in
  127.0.0.1 | localhost) ;;
  *) echo "skipped: this build has no loopback CPU pool endpoint (build with -DQUARROW_RX_POOL_HOST=127.0.0.1 for it)."
     exit 77 ;;
esac
e2e_need_tools python3 import
E2E_PORTS="47271 $RX_PORT"
e2e_enter "$0" "$@"

started=$(date +%s)
mkdir -p "$ARTIFACTS"
shot() { import -window root "$ARTIFACTS/quarrow-page-$1.png" 2> /dev/null; }
# Headless Chromium on the same page: waits up to <seconds> for every
# expression, keeps a screenshot, and passes when all hold.
probe() {  # <name> <seconds> <expression...>
  local name=$1 seconds=$2
  shift 2
  timeout $((seconds + 60)) /usr/bin/python3 "$(dirname "$0")/../quarrow/page_probe.py" "$base/" "$seconds" \
    "$ARTIFACTS/quarrow-page-$name-chromium.png" "$@" > "$work/probe-$name.txt" 2>&1
  local status=$?
  sed "s/^/  chromium: /" "$work/probe-$name.txt"
  check "headless Chromium shows the $name page" '[ "$status" = 0 ]'
}
badge() { echo "document.getElementById('stateBadge').textContent === '$1'"; }
has() { echo "document.getElementById('$1').textContent.includes('$2')"; }
stopped() { [ -z "$(pgrep -f "$miners/")" ] && e2e_state_stopped; }
stop_mining() {
  e2e_press_stop
  for _ in $(seq 150); do stopped && break; sleep 0.2; done
  check "Stop ends the miner ($1)" stopped
}

e2e_bundle "$QUARROW" "$DIST"
e2e_corvex_with_config "$corvex" light.json '{"randomx": {"mode": "light"}}'

# 1. A pool that refuses the login: the page says "Not mining" and the
#    pool's reason at the top, never "Mining".
reason="Invalid payment address provided"
e2e_serve refuse python3 "$(dirname "$0")/refusing_pool.py" "$RX_PORT" "$reason"
e2e_start_app

# 0. A worker name longer than the pool takes is refused with a message, not
#    cut to fit: nothing starts. Then the name is corrected (back from the
#    thread count past the miner choice and the referral code) and started.
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k this-name-is-far-too-long-for-the-pool-0123 0 1
sleep 2
shot long-name
check "a worker name over 32 characters starts nothing" '[ -z "$(pgrep -f "$miners/")" ] && ! ev "\"mining\":true"'
xdotool key shift+Tab shift+Tab shift+Tab ctrl+a
xdotool type --delay 20 rig-1
e2e_window_wait 30 "$(e2e_field workerName rig-1)" "document.activeElement.id === 'workerName'"
held=$?
check "the corrected name is in its field" '[ "$held" = 0 ]'
xdotool key Return
for _ in $(seq 150); do ev "error: \\\\\"$reason\\\\\"" && break; sleep 0.2; done
check "the miner logs the pool's refusal" "ev 'error: \\\\\"$reason\\\\\", code: -1'"
sleep 2
shot refused
probe refused 20 "$(badge 'Not mining')" \
  "$(has reason "Not mining: the pool refused the login: \"$reason\".")" \
  "$(has net-cpu 'login refused')" \
  "!document.getElementById('reason').hidden"
stop_mining "refused login"
kill "$refuse_pid" 2> /dev/null

# 2. No pool at all: "Connecting" while the miner retries, then, after more
#    than a retry cycle, "Not mining" with the cause.
e2e_press_start
for _ in $(seq 150); do ev 'connect error' && break; sleep 0.2; done
check "the miner cannot connect" "ev 'connect error'"
sleep 14
shot pool-down
probe pool-down 30 "$(badge 'Not mining')" \
  "$(has reason "Not mining: the pool 127.0.0.1:$RX_PORT cannot be reached (connect error")" \
  "$(has net-cpu 'offline')"
stop_mining "pool down"

# 3. Mining against the checking pool. A second Chromium page follows the
#    whole run: the badge turns "Mining", the chart fills, and Stop leaves a
#    summary of the run.
e2e_serve rx "$rx_pool" "$RX_PORT" 2
(e2e_exec timeout $((SECONDS_MINING + 400)) /usr/bin/python3 "$(dirname "$0")/../quarrow/page_probe.py" "$base/" \
  $((SECONDS_MINING + 300)) "$ARTIFACTS/quarrow-page-run-chromium.png" \
  "(window.sawMining = window.sawMining || document.getElementById('stateBadge').textContent === 'Mining')" \
  "/^Last run: .*; [1-9][0-9]* accepted, 0 rejected, average [0-9.]+ k?H\\/s\\.\$/.test(document.getElementById('summary').textContent)" \
  "!document.getElementById('summary').hidden" > "$work/probe-run.txt" 2>&1) &
run_probe=$!
sleep 4
e2e_press_start
# Light mode on a busy machine may hash below 1 H/s: any rate above 0.
hashing() { ev '"t":"hashrate","src":"cpu","now":[0-9.]*[1-9]' && ev '"t":"share","src":"cpu","ok":true'; }
for _ in $(seq 600); do hashing && break; sleep 0.2; done
check "the miner hashes and the pool accepts a share" hashing
first_rate=$(date +%s)
# A page that opens late learns the pool from the log's backlog.
probe mining 30 "$(badge 'Mining')" "$(has hr-cpu 'H/s')" \
  "/^[1-9][0-9]*\$/.test(document.getElementById('acc-cpu').textContent)" \
  "document.getElementById('reason').hidden"
sleep "$SECONDS_MINING"
echo "timing: $(($(date +%s) - first_rate)) s of mining after the first rate"
# The narrow window, scrolled to the chart and the counters (the wheel over
# the page's margin).
xdotool mousemove --window "$wid" 5 500 click --repeat 6 --delay 40 5
sleep 1.5
shot narrow
xdotool click --repeat 30 --delay 20 4
# The wide window: two columns, the chart and the counters beside the form.
xdotool windowmove "$wid" 0 0 windowsize "$wid" 1100 840
sleep 2
shot chart
stop_mining "mining"
sleep 1.5
shot stopped
wait "$run_probe"
status=$?
sed "s/^/  chromium: /" "$work/probe-run.txt"
check "headless Chromium followed the run: Mining, then a summary line on Stop" '[ "$status" = 0 ]'

e2e_end_app
e2e_pool_report rx
echo "timing: $(($(date +%s) - started)) s in all"
e2e_summary
