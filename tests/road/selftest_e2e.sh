#!/usr/bin/env bash
# The desktop application's self-test with the real CPU miner, in a real window
# under Xvfb: QDX_SELFTEST=1 runs corvex's offline benchmark through the leash
# and the page shows its progress and its result.
#   selftest_e2e.sh <quarrow> <page folder> <corvex> <bench_service> [artifacts folder]
# The self-test asks for one million hashes, hours with the interpreter; a
# configuration file given to the miner turns the run into a verify run
# whose size, algorithm and reference sum come from a loopback HTTPS benchmark
# service: 128 hashes of the standard job in light mode, sum FB3BED49211E3BF6
# (rx_benchsum reproduces it).
set -u

QUARROW=$1
DIST=$2
CORVEX=$3
SERVICE=$4
ARTIFACTS=${5:-}
SUM=FB3BED49211E3BF6

. "$(dirname "$0")/e2e_lib.sh"
e2e_need_tools python3
E2E_PORTS=47272
e2e_enter "$0" "$@"

# The benchmark service; its certificate is trusted through SSL_CERT_FILE,
# which the application hands down to the miner.
mkfifo "$work/service.in"
"$SERVICE" 128 "$SUM" < "$work/service.in" > "$work/service.out" &
service=$!
e2e_pids=$service
exec 8> "$work/service.in"
for _ in $(seq 300); do [ -s "$work/service.out" ] && break; sleep 0.1; done
read -r port cert < "$work/service.out"
export SSL_CERT_FILE=$cert

e2e_bundle "$QUARROW" "$DIST"
e2e_corvex_with_config "$CORVEX" bench.json \
  "{\"benchmark\": {\"verify\": \"selftest\", \"service\": \"127.0.0.1:$port\"}, \"randomx\": {\"mode\": \"light\"}}"

base=http://127.0.0.1:47272

QDX_SELFTEST=1 QDX_DEBUG=1 "$bundle/bin/quarrow" 2> "$work/app.err" &
app=$!
for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
check "the self-test page is served on 47272" '[ "$(code $base/)" = 200 ]'
e2e_find_window
check "the window exists" '[ -n "$wid" ]'

curl -sN $base/events > "$work/stream.txt" &
stream=$!
# Headless Chromium follows the run from its start: the benchmark view with
# its bar, rate and time left while it runs, then the result.
shot=-
[ -n "$ARTIFACTS" ] && shot=$ARTIFACTS/quarrow-selftest-chromium.png
(e2e_exec timeout 700 /usr/bin/python3 "$(dirname "$0")/../quarrow/page_probe.py" $base/ 600 "$shot" \
  "(window.sawRun = window.sawRun || (/^[0-9.]+ %\$/.test($(text benchPct)) && parseFloat($(text benchPct)) < 100 && /H\\/s\$/.test($(text benchRate)) && $(text benchLeft).startsWith('about ')))" \
  "!document.getElementById('bench').hidden && document.getElementById('settings').hidden" \
  "$(text benchResult) === 'hash sum $SUM matches the reference'" \
  "$(text stateBadge) === 'Benchmark done'" \
  "$(text benchPct) === '100.0 %' && $(text benchDone) === '128 of 128'" \
  "$(text benchLeft).startsWith('took ')" \
  "document.querySelector('.chart').hidden" > "$work/probe.txt" 2>&1) &
probe=$!
selftest_miner() { pgrep -f "$miners/corvex.bin --no-color --bench=1M --print-time=5 --threads=[0-9]+ -c" > /dev/null; }
for _ in $(seq 100); do selftest_miner && break; sleep 0.2; done
check "the real miner runs the benchmark under its leash" selftest_miner

# The window while the benchmark runs: the progress bar, the rate and the
# time left.
progress='bench +[0-9]+\.[0-9]{2}% [0-9]+/128 '
for _ in $(seq 600); do grep -Eq "$progress" "$work/stream.txt" && break; sleep 0.5; done
sleep 1
[ -n "$ARTIFACTS" ] && ! grep -q "benchmark finished in" "$work/stream.txt" &&
  import -window root "$ARTIFACTS/quarrow-selftest-progress.png" 2>/dev/null
for _ in $(seq 600); do grep -q "benchmark finished in" "$work/stream.txt" && break; sleep 0.5; done
sleep 1
check "the run starts" 'grep -q "start benchmark hashes 0K algo rx/0" "$work/stream.txt"'
check "progress lines reach the page" 'grep -Eq "bench +[0-9]+\.[0-9]{2}% [0-9]+/128 \([0-9]+\.[0-9]{3}s\)" "$work/stream.txt"'
check "the result reaches the page with the reference sum" \
  'grep -Eq "bench +benchmark finished in [0-9]+\.[0-9]{3} seconds \([0-9.]+ h/s\) hash sum = $SUM" "$work/stream.txt"'
check "no failure line" '! grep -q "benchmark failed" "$work/stream.txt"'

wait "$probe"
probe=$?
sed 's/^/  chromium: /' "$work/probe.txt"
check "the page shows the benchmark's progress, then its result" '[ "$probe" = 0 ]'
if [ "$probe" != 0 ]; then
  # What the page server saw of the streams, and the benchmark's lines as sent.
  grep -E "events|stream" "$work/app.err" | sed 's/^/  server: /'
  grep -E "start benchmark|bench +[0-9.]+%|benchmark finished" "$work/stream.txt" | sed 's/^/  sent: /'
fi
[ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-selftest-window.png" 2>/dev/null

# The first SIGUSR1 closes the window; the miner ends with the application.
kill -USR1 "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
check "SIGUSR1 closes the self-test window" '! kill -0 "$app" 2>/dev/null'
wait "$app" 2>/dev/null
app=
e2e_settle
check "no process is left behind" '[ -z "$(leftovers)" ]'

# Stopped before its result: the self-test's own million hashes in light mode
# (hours here), stopped from the window once the miner reports progress. The
# badge says Stopped and the panel that the self-test was stopped and after
# how many hashes, with no time left.
e2e_corvex_with_config "$CORVEX" light.json '{"randomx": {"mode": "light"}}'
QDX_SELFTEST=1 QDX_DEBUG=1 "$bundle/bin/quarrow" 2> "$work/app-stop.err" &
app=$!
for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
e2e_find_window
check "the second self-test window exists" '[ -n "$wid" ]'
curl -sN $base/events > "$work/stream-stop.txt" &
stream=$!
shot=-
[ -n "$ARTIFACTS" ] && shot=$ARTIFACTS/quarrow-selftest-stopped-chromium.png
(e2e_exec timeout 400 /usr/bin/python3 "$(dirname "$0")/../quarrow/page_probe.py" $base/ 300 "$shot" \
  "$(text stateBadge) === 'Stopped'" "$(text benchLeft) === 'stopped'" \
  "/^The self-test was stopped after [1-9][0-9,]* of 1,000,000 hashes\\.\$/.test($(text benchResult))" \
  > "$work/probe-stop.txt" 2>&1) &
probe=$!
for _ in $(seq 600); do grep -Eq 'bench +[0-9.]+% [1-9][0-9]*/1000000 ' "$work/stream-stop.txt" && break; sleep 0.2; done
check "the plain self-test reports progress" "grep -Eq 'bench +[0-9.]+% [1-9][0-9]*/1000000 ' '$work/stream-stop.txt'"
sleep 1
e2e_press_stop
for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/")" ] && grep -q '"t":"state","mining":false' "$work/stream-stop.txt" && break; sleep 0.2; done
check "Stop ends the self-test's miner" '[ -z "$(pgrep -f "$miners/")" ]'
sleep 1.5
[ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-selftest-stopped.png" 2>/dev/null
wait "$probe"
probe=$?
sed 's/^/  chromium: /' "$work/probe-stop.txt"
check "the page says the self-test was stopped and after how many hashes" '[ "$probe" = 0 ]'
e2e_end_app

e2e_summary
