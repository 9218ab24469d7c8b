#!/usr/bin/env bash
# End to end: the real application in a real window under Xvfb, with fake miners
# in the bundle's miner places that print recorded miner lines.
#   app_e2e.sh <quarrow executable> <page folder> <fixtures folder> [artifacts folder]
# QDX_E2E_RX_POOL_HOST names the CPU pool host the executable was built with;
# Start needs a loopback one, else that part is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
FIXTURES=$3
ARTIFACTS=${4:-}

. "$(dirname "$0")/../road/e2e_lib.sh"
e2e_need_tools python3
E2E_PORTS="47271 47272 47273"
e2e_enter "$0" "$@"
skipped=


# The bundle with both miners.
e2e_bundle "$QUARROW" "$DIST"
for miner in corvex vashmore; do
  # Prints the happy part of a recorded transcript, then repeats its last
  # lines; it ignores SIGTERM, so stopping it needs the controller's SIGKILL.
  head -n 13 "$FIXTURES/${miner}_output.txt" > "$miners/$miner.lines"
  cat > "$miners/$miner" <<EOF
#!/bin/sh
trap '' TERM
while IFS= read -r line; do printf '%s\n' "\$line"; sleep 0.1; done < "$miners/$miner.lines"
# Keeps reporting, so a page that connects late still sees live events.
while :; do sleep 1; tail -n 3 "$miners/$miner.lines"; done
EOF
  chmod +x "$miners/$miner"
done

QDX_DEBUG=1 WEBKIT_INSPECTOR_HTTP_SERVER=$E2E_INSPECTOR "$bundle/bin/quarrow" 2> "$work/app.err" &
app=$!
for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
check "the page is served" '[ "$(code $base/)" = 200 ]'

e2e_find_window
check "the window exists with its title" '[ -n "$wid" ] && [ "$(xdotool getwindowname "$wid")" = Quarrow ]'
geometry=$(xdotool getwindowgeometry "$wid" 2>/dev/null | sed -n 's/.*Geometry: //p')
check "the window is 480x840 (got $geometry)" '[ "$geometry" = 480x840 ]'

# HTTP checks.
check "403 for another host" '[ "$(code -H "Host: example.com:47271" $base/)" = 403 ]'
check "403 for the address without the port" '[ "$(code -H "Host: 127.0.0.1" $base/events)" = 403 ]'
check "403 body" '[ "$(curl -s -H "Host: localhost:1" $base/)" = "not available" ]'
check "static files are sent with no-cache" 'curl -sI $base/app.js | grep -qi "^Cache-Control: no-cache"'
check "path escapes are refused" '[ "$(code --path-as-is $base/../../../etc/passwd)" = 404 ] && [ "$(code --path-as-is $base/%2e%2e/%2e%2e/etc/passwd)" = 404 ]'
timeout 5 curl -sN $base/events > "$work/first.txt"
check "a new stream begins with health, then state" \
  '[ "$(grep -o "\"t\":\"[a-z]*\"" "$work/first.txt" | head -n 2 | tr "\n" " ")" = "\"t\":\"health\" \"t\":\"state\" " ]'

# A second copy shows the already-open page and starts nothing.
"$bundle/bin/quarrow" 2> "$work/second.err" &
second=$!
for _ in $(seq 150); do grep -q " listen: " "$work/second.err" && break; sleep 0.2; done
sleep 1
check "the second copy says the port is taken" 'grep -q " listen: " "$work/second.err"'
check "the second copy starts no miner" '! pgrep -f "$bundle/bin/quarrow --qdx-leash" > /dev/null'
[ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-second-copy.png" 2>/dev/null
kill "$second" 2>/dev/null
wait "$second" 2>/dev/null

# Start needs the loopback pool endpoints of a test build.
case "${QDX_E2E_RX_POOL_HOST:-}" in
  127.0.0.1 | localhost) pool_ok=1 ;;
  *) pool_ok= ;;
esac
if [ -n "$pool_ok" ]; then
  # Start from the page: type the settings and press Enter in the form, once
  # the window's page has loaded (its event stream is open); the miner
  # chooses the thread count.
  for _ in $(seq 150); do [ "$(grep -c "request: GET /events" "$work/app.err")" -ge 1 ] && break; sleep 0.2; done
  e2e_copy_stream
  e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k rig-1 0 0
  for _ in $(seq 300); do grep -q '"t":"share"' "$work/stream.txt" && grep -q '"t":"hashrate"' "$work/stream.txt" && break; sleep 0.2; done
  sleep 1
  check "state: mining with the CPU miner" 'grep -q "\"t\":\"state\",\"mining\":true,\"paused\":\"\",\"running\":\[\"cpu\"\]" "$work/stream.txt"'
  check "ready event" 'grep -q "\"t\":\"ready\",\"src\":\"cpu\",\"threads\":8" "$work/stream.txt"'
  check "net event online" 'grep -q "\"t\":\"net\",\"src\":\"cpu\",\"status\":\"online\"" "$work/stream.txt"'
  check "hashrate event" 'grep -q "\"t\":\"hashrate\",\"src\":\"cpu\",\"now\":1234.5" "$work/stream.txt"'
  check "share event" 'grep -q "\"t\":\"share\",\"src\":\"cpu\",\"ok\":true,\"accepted\":3,\"rejected\":0,\"diff\":120001,\"ms\":45" "$work/stream.txt"'
  check "the miner runs under its leash" 'pgrep -f "$miners/corvex" > /dev/null'
  [ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-mining.png" 2>/dev/null

  # Other pages that never read hold every place for a stream but the
  # window's own; one that is refused tries again.
  /usr/bin/python3 -c '
import socket, time
def stream():
    c = socket.create_connection(("127.0.0.1", 47271))
    c.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:47271\r\n\r\n")
    return c
held = [stream() for _ in range(64)]
while True:
    time.sleep(0.5)
    for i, c in enumerate(held):
        c.setblocking(False)
        try:
            refused = c.recv(12, socket.MSG_PEEK) == b"HTTP/1.1 503"
        except BlockingIOError:
            refused = False
        if refused:
            c.close()
            held[i] = stream()' &
  holders=$!
  e2e_pids="$e2e_pids $holders"
  for _ in $(seq 150); do got=$(code -m 2 $base/events); [ "$got" = 503 ] && break; sleep 0.2; done
  check "other streams are at their bound (got $got)" '[ "$got" = 503 ]'
  live="document.getElementById('streamState').textContent === 'live'"
  running="document.getElementById('stRunning').textContent === 'cpu'"
  rate="/H\\/s\$/.test(document.getElementById('hr-cpu').textContent)"
  e2e_window_probe "the window's page shows the run" 30 "$live" "$running" "$rate"
  # The page's web process ends, as the engine's watchdog ends one that does
  # not respond: the window loads the page again, which gets its stream
  # through the window's own place and shows the run again.
  webproc=$(e2e_web_process)
  check "the window has a web process" '[ -n "$webproc" ]'
  kill -KILL $webproc
  said="window: the page's web process crashed; reloading the page"
  for _ in $(seq 300); do grep -qF "$said" "$work/app.err" && break; sleep 0.1; done
  check "the window says it reloads its page" 'grep -qF "$said" "$work/app.err"'
  e2e_window_probe "the reloaded page shows the run again" 60 "$live" "$running" "$rate"
  check "its stream took the window's place" '[ "$(grep -c "stream: the window.s page" "$work/app.err")" -ge 2 ]'
  [ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-reloaded.png" 2>/dev/null
  kill "$holders"

  # Stop from the page.
  e2e_press_stop
  for _ in $(seq 150); do [ -z "$(pgrep -f "$miners/corvex")" ] && break; sleep 0.2; done
  check "Stop ends the fake miner (it ignores SIGTERM)" '[ -z "$(pgrep -f "$miners/corvex")" ]'
  check "state: stopped" e2e_state_stopped

  # Start again, then SIGTERM the application once the miner prints (it
  # ignores SIGTERM by then): it ends within about 1.5 s and leaves no child
  # behind. The leash's command line names the miner too, so pgrep alone
  # would see the start before the miner runs.
  e2e_press_start
  for _ in $(seq 300); do [ "$(grep -c '"t":"ready"' "$work/stream.txt")" -ge 2 ] && break; sleep 0.2; done
  check "started again" '[ "$(grep -c "\"t\":\"ready\"" "$work/stream.txt")" -ge 2 ] && pgrep -f "$miners/corvex" > /dev/null'
else
  skipped="Start, Stop and the live events from the page were skipped: this build has no loopback pool endpoint (build with -DQUARROW_RX_POOL_HOST=127.0.0.1 for them)."
  echo "skipped: $skipped"
fi
# Timed: the miner gone, not the rest of the application's teardown, which
# load can stretch by seconds. The application SIGKILLs the group 1.5 s after
# its SIGTERM; without that the leash would, after its own 3 s grace: the
# limit lies between. Polled without starting processes.
minerpids=$(pgrep -f "$miners/corvex")
alive() {
  local pid state
  for pid in $minerpids; do
    { read -r _ _ state _ < "/proc/$pid/stat"; } 2> /dev/null && [ "$state" != Z ] && return 0
  done
  return 1
}
start=$(date +%s%N)
kill -TERM "$app"
for _ in $(seq 3000); do alive || break; sleep 0.02; done
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
wait "$app"
status=$?
app=
check "SIGTERM exits with status 0 (got $status)" '[ "$status" = 0 ]'
# QS_TEST_TIME_SCALE stretches the limit in the sanitizer runs.
limit=$(( 3000 * ${QS_TEST_TIME_SCALE:-1} ))
check "SIGTERM ends the miner that ignores it within $limit ms (took ${elapsed} ms)" \
  '! alive && [ "$elapsed" -lt "$limit" ]'
e2e_settle
check "no process is left behind" '[ -z "$(leftovers)" ]'

# Self-test mode in the window: the benchmark run starts by itself, and the
# first SIGUSR1 closes the window, which ends the program and its miner.
QDX_SELFTEST=1 "$bundle/bin/quarrow" 2> "$work/selftest-window.err" &
app=$!
for _ in $(seq 100); do pgrep -f "$miners/corvex" > /dev/null && break; sleep 0.2; done
check "self-test starts the CPU miner" 'pgrep -f "$miners/corvex --no-color --bench=1M" > /dev/null'
sleep 2
kill -USR1 "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
check "SIGUSR1 closes the self-test window" '! kill -0 "$app" 2>/dev/null'
wait "$app" 2>/dev/null
app=
e2e_settle
l=$(leftovers); [ -n "$l" ] && ps -o pid,ppid,pgid,stat,etimes,args -p "$(echo $l | tr ' ' ,)" >&2 && cat "$work/selftest-window.err" >&2
check "closing the window leaves no process behind" '[ -z "$(leftovers)" ]'

# Without a display the program keeps serving the page; in self-test mode it
# runs the CPU benchmark on port 47272. Headless Chromium shows the live views.
QDX_SELFTEST=1 env -u DISPLAY "$bundle/bin/quarrow" 2> "$work/selftest.err" &
app=$!
for _ in $(seq 100); do [ "$(code http://127.0.0.1:47272/)" = 200 ] && break; sleep 0.2; done
# The line follows the listening socket, not the other way round.
for _ in $(seq 150); do grep -q "no display" "$work/selftest.err" && break; sleep 0.2; done
check "no display is reported" 'grep -q "no display" "$work/selftest.err"'
sleep 2
shot=-
[ -n "$ARTIFACTS" ] && shot=$ARTIFACTS/quarrow-chromium.png
timeout 90 /usr/bin/python3 "$(dirname "$0")/page_probe.py" http://127.0.0.1:47272/ 30 "$shot" \
  "document.getElementById('notice').textContent.includes('not running inside the Quarrow window')" \
  "document.getElementById('streamState').textContent === 'live'" \
  "document.getElementById('stState').textContent === 'mining'" \
  "/H\\/s$/.test(document.getElementById('hr-cpu').textContent)" \
  "Number(document.getElementById('acc-cpu').textContent) >= 3" \
  "document.getElementById('log').textContent.includes('READY threads')" > "$work/probe.txt" 2>&1
probe=$?
sed 's/^/  chromium: /' "$work/probe.txt"
check "the page in headless Chromium shows the live views" '[ "$probe" = 0 ]'
kill -TERM "$app"
wait "$app"
app=
e2e_settle
check "self-test copy leaves no process behind" '[ -z "$(leftovers)" ]'

# The web engine keeps its hands off the environment's options: no error line.
# The engine's own report of an internal failure of one load (seen once under
# load, the run otherwise whole) is shown but not counted.
grep -hF "WebKit encountered an internal error" "$work/app.err" "$work/selftest-window.err" | sed 's/^/  engine: /'
check "no error line on the console" \
  '! grep -hE "ERROR|invalid option" "$work/app.err" "$work/selftest-window.err" | grep -vF "WebKit encountered an internal error"'

e2e_summary || exit 1
if [ -n "$skipped" ]; then echo "skipped: $skipped"; exit 77; fi
