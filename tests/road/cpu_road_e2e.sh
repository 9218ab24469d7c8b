#!/usr/bin/env bash
# The CPU road with the real programs: the desktop application in a real
# window under Xvfb starts the real corvex from its bundle's miner place
# against a loopback RandomX pool that checks every share itself; the page's
# event stream carries "net" online, "ready", "hashrate" and "share" events
# made from the miner's own output, and Stop ends every process.
#   cpu_road_e2e.sh <quarrow> <page folder> <corvex> <rx_pool> [artifacts folder]
# QDX_E2E_RX_POOL_HOST and QDX_E2E_RX_POOL_PORT name the CPU pool the
# application was built with; without a loopback host the test is skipped
# (exit status 77). A configuration file given to the miner picks RandomX's
# light mode, so no 2 GB dataset is built.
set -u

QUARROW=$1
DIST=$2
CORVEX=$3
POOL=$4
ARTIFACTS=${5:-}
PORT=${QDX_E2E_RX_POOL_PORT:-3333}

case "${QDX_E2E_RX_POOL_HOST:-}" in
  127.0.0.1 | localhost) ;;
  *) echo "skipped: this build has no loopback pool endpoint (build with -DQUARROW_RX_POOL_HOST=127.0.0.1 for it)."
     exit 77 ;;
esac

if [ -z "${QDX_E2E_INNER:-}" ]; then
  exec 9>>"${TMPDIR:-/tmp}/quarrow-app-ports.lock" && flock -w 900 9
  taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  for port in 47271 "$PORT"; do
    for _ in $(seq 120); do taken "$port" || break; sleep 1; done
    if taken "$port"; then
      echo "FAILED: port $port on 127.0.0.1 is taken (a running copy of Quarrow, or another program on the pool port)," \
           "so the CPU road cannot run. Free it and run the test again."
      exit 1
    fi
  done
  export QDX_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x900x24" bash "$0" "$@"
fi

exec 9>&-
work=$(mktemp -d)
failures=0
passes=0
app=
stream=
pool=

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
leftovers() { pgrep -f "$work/Quarrow" || true; }

cleanup() {
  [ -n "$stream" ] && kill "$stream" 2>/dev/null
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  for pid in $(leftovers); do kill -KILL "$pid" 2>/dev/null; done
  [ -n "$pool" ] && kill "$pool" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The pool: one rx/0 job of difficulty 2; it checks every share.
mkfifo "$work/pool.in"
"$POOL" "$PORT" 2 < "$work/pool.in" > "$work/pool.out" 2>&1 &
pool=$!
exec 8> "$work/pool.in"
for _ in $(seq 1200); do grep -q listening "$work/pool.out" && break; sleep 0.1; done
if ! grep -q "listening $PORT" "$work/pool.out"; then
  echo "FAILED: the test pool cannot listen on 127.0.0.1:$PORT: $(cat "$work/pool.out")"
  exit 1
fi

# The bundle: bin/quarrow beside Resources with the page and the real miner.
bundle=$work/Quarrow
miners=$bundle/Resources/assets/miner/mac/m1
mkdir -p "$bundle/bin" "$miners" "$work/home"
cp "$QUARROW" "$bundle/bin/quarrow"
cp -r "$DIST" "$bundle/Resources/dist"
cp "$CORVEX" "$miners/corvex.bin"
echo '{"randomx": {"mode": "light"}}' > "$miners/light.json"
# The miner's place holds the real program behind a two-line launcher that
# adds the configuration file to the application's command line.
cat > "$miners/corvex" <<SH
#!/bin/sh
exec "$miners/corvex.bin" "\$@" -c "$miners/light.json"
SH
chmod +x "$miners/corvex"
export HOME=$work/home  # a fresh web-view profile: the form starts empty

base=http://127.0.0.1:47271
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

QDX_DEBUG=1 "$bundle/bin/quarrow" 2> "$work/app.err" &
app=$!
for _ in $(seq 100); do [ "$(code $base/)" = 200 ] && break; sleep 0.2; done
check "the page is served" '[ "$(code $base/)" = 200 ]'
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quarrow$' | head -n 1)
check "the window exists" '[ -n "$wid" ]'
for _ in $(seq 150); do [ "$(grep -c "request: GET /events" "$work/app.err")" -ge 1 ] && break; sleep 0.2; done
curl -sN $base/events > "$work/stream.txt" &
stream=$!
sleep 1

# Start with CPU and two threads: the symbol, address and worker name, then
# past the referral code and the miner choice to the thread count.
xdotool windowactivate --sync "$wid" 2>/dev/null
xdotool mousemove --window "$wid" 240 127 click 1
xdotool type --delay 20 "xmr"
xdotool key Tab
xdotool type --delay 5 "4A1b2C3d4E5f6G7h8J9k"
xdotool key Tab
xdotool type --delay 20 "rig-1"
xdotool key Tab Tab Tab ctrl+a
xdotool type --delay 20 "2"
xdotool key Return

ev() { grep -q "$1" "$work/stream.txt"; }
for _ in $(seq 900); do
  ev '"t":"share","src":"cpu","ok":true' && ev '"t":"hashrate","src":"cpu","now":[1-9]' && break
  sleep 0.2
done
check "the real miner runs under its leash with the CPU command line" \
  'pgrep -f "$miners/corvex.bin --no-color --url=127.0.0.1:$PORT --algo=rx --pass=.* --keepalive --user=XMR:4A1b2C3d4E5f6G7h8J9k.rig-1# --print-time=5 --threads=2 -c" > /dev/null'
check "state: mining with the CPU miner" 'ev "\"t\":\"state\",\"mining\":true,\"paused\":\"\",\"running\":\[\"cpu\"\]"'
check "net event online" 'ev "\"t\":\"net\",\"src\":\"cpu\",\"status\":\"online\""'
check "ready event with two threads" 'ev "\"t\":\"ready\",\"src\":\"cpu\",\"threads\":2"'
check "hashrate event with a rate" 'ev "\"t\":\"hashrate\",\"src\":\"cpu\",\"now\":[1-9]"'
check "share event: accepted by the checking pool" 'ev "\"t\":\"share\",\"src\":\"cpu\",\"ok\":true,\"accepted\":1,\"rejected\":0,\"diff\":2"'
[ -n "$ARTIFACTS" ] && import -window root "$ARTIFACTS/quarrow-cpu-road.png" 2>/dev/null

# Stop from the page ends the miner.
xdotool mousemove --window "$wid" 344 530 click 1
for _ in $(seq 100); do [ -z "$(pgrep -f "$miners/corvex")" ] && break; sleep 0.2; done
check "Stop ends the miner" '[ -z "$(pgrep -f "$miners/corvex")" ]'
check "state: stopped" 'tail -c 4000 "$work/stream.txt" | grep -q "\"t\":\"state\",\"mining\":false"'

kill -TERM "$app"
wait "$app"
status=$?
app=
check "SIGTERM exits with status 0 (got $status)" '[ "$status" = 0 ]'
sleep 0.3
check "no process is left behind" '[ -z "$(leftovers)" ]'

exec 8>&-
wait "$pool"
pool=
sed 's/^/  pool: /' "$work/pool.out"
check "the pool refused no share" 'grep -q "refused 0$" "$work/pool.out" && ! grep -q "verified 0 " "$work/pool.out"'

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
