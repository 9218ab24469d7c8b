#!/usr/bin/env bash
# End to end: the key that makes a connection the window's never reaches a
# file. The real application in a real window under Xvfb, with a fresh home
# (and fresh runtime and temporary folders), loads its page, mines a minute
# with a stand-in CPU miner and quits from its menu; a second run restores
# the settings of the first and ends on SIGTERM. Each run's key is read from
# the web view's own cookie store through the page inspector and proved
# against the server (a stream with it is the window's, one with another key
# an ordinary one); then no file under those folders may hold the key (as
# ASCII or UTF-16, in its contents or its name), the page address's old
# fragment "#k=" or the cookie's name, neither while the application runs
# nor after it ends.
#   window_key_e2e.sh <quarrow executable> <page folder> <fixtures folder>
# QDX_E2E_RX_POOL_HOST names the CPU pool host the executable was built with;
# Start needs a loopback one, else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
FIXTURES=$3

. "$(dirname "$0")/../road/e2e_lib.sh"
e2e_need_tools python3
e2e_need_pools --loopback rx
E2E_PORTS="47271 47273"
e2e_enter "$0" "$@"

here=$(cd "$(dirname "$0")" && pwd)

# Where the web view may write: the home (the per-user folders default to
# folders in it) and runtime and temporary folders of the run's own.
e2e_bundle "$QUARROW" "$DIST"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -m 700 "$work/run" "$work/tmp"
roots=("$HOME" "$work/run" "$work/tmp")
start() { e2e_start_app XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"; }

# A stand-in CPU miner: it logs in, then reports a hash rate every second.
e2e_rate_miner "$FIXTURES"

# Prints the value of the cookie named argv[2] as the window's web view holds
# it (the inspector's Page.getCookies shows HttpOnly cookies too), waiting for
# it up to argv[3] seconds.
cat > "$work/cookie.py" <<'EOF'
import json, sys, time
from window_probe import WindowPage

def cookies(page):
    deadline = time.time() + 5
    while page.target is None and time.time() < deadline:
        page._handle(json.loads(page.ws.recv()))
    if page.target is None:
        return []
    page.next_id += 1
    inner = {"id": page.next_id, "method": "Page.getCookies", "params": {}}
    page.ws.send(json.dumps({"id": page.next_id, "method": "Target.sendMessageToTarget",
                             "params": {"targetId": page.target, "message": json.dumps(inner)}}))
    while time.time() < deadline:
        reply = page._handle(json.loads(page.ws.recv()))
        if reply and reply.get("id") == page.next_id:
            return reply.get("result", {}).get("cookies", [])
    return []

hostport, name, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
deadline = time.time() + seconds
while time.time() < deadline:
    try:
        for c in cookies(WindowPage(hostport)):
            if c.get("name") == name:
                print(c.get("value", ""))
                sys.exit(0)
    except (OSError, RuntimeError, ValueError):
        pass  # the inspector is not up yet, or the page went away
    time.sleep(0.5)
sys.exit(1)
EOF
window_key() {
  PYTHONPATH=$here timeout $((30 * ${QS_TEST_TIME_SCALE:-1} + 30)) /usr/bin/python3 -B "$work/cookie.py" \
    "$E2E_INSPECTOR" qdxk $((30 * ${QS_TEST_TIME_SCALE:-1}))
}

# Reads lines "label=text" on standard input and lists every file under the
# folders given as arguments whose contents or path hold one of the texts, in
# any case of letters, as ASCII, UTF-16LE or UTF-16BE (the web engine keeps
# local storage as UTF-16). Status 1 when one does.
cat > "$work/scan.py" <<'EOF'
import os, re, sys
needles = [line.rstrip("\n").split("=", 1) for line in sys.stdin if "=" in line]
patterns = []
for label, text in needles:
    forms = [text.encode(), text.encode("utf-16-le"), text.encode("utf-16-be")]
    patterns.append((label, re.compile(b"|".join(re.escape(f) for f in forms), re.IGNORECASE)))
files = size = 0
found = []
for root in sys.argv[1:]:
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                print("cannot read %s: %s" % (path, e))
                found.append(path)
                continue
            files += 1
            size += len(data)
            held = [label for label, p in patterns if p.search(data) or p.search(path.encode())]
            if held:
                found.append(path)
                print("%s holds %s" % (path, ", ".join(held)))
print("%d files of %d bytes searched, %d hold one" % (files, size, len(found)))
sys.exit(1 if found else 0)
EOF
# Searches the folders for the run's keys given as arguments, the old
# fragment and the cookie's name; status 0 when none is found.
nothing_on_disk() {
  local k
  {
    for k in "$@"; do echo "the run's key=$k"; done
    echo "the page address's old fragment=#k="
    echo "the page address's old fragment, escaped=%23k%3D"
    echo "the key cookie's name=qdxk"
  } | /usr/bin/python3 -B "$work/scan.py" "${roots[@]}" > "$work/scan.txt" 2>&1
  local status=$?
  sed 's/^/  scan: /' "$work/scan.txt"
  return $status
}

# The key in the arguments or environment of the application or of a child of it.
in_processes() {
  local pid
  for pid in $app $(pgrep -P "$app"); do grep -qa "$key" "/proc/$pid/cmdline" "/proc/$pid/environ" && return; done
  return 1
}
windows() { grep -c "stream: the window.s page" "$work/app.err"; }
# Waits for the count of the window's streams to reach <n>.
wait_windows() { for _ in $(seq 300); do [ "$(windows)" -ge "$1" ] && return; sleep 0.2; done; }
# Opens a stream with the cookie header given and waits for its first record;
# by then the server has said whose it is.
open_stream() {  # <name> <cookie header>
  curl -sN -H "Cookie: $2" "$base/events" > "$work/$1.txt" &
  local pid=$!
  for _ in $(seq 300); do grep -q '"t":"state"' "$work/$1.txt" && break; sleep 0.1; done
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
}

live="document.getElementById('streamState').textContent === 'live'"
running="document.getElementById('stRunning').textContent === 'cpu'"
rate="/H\\/s\$/.test(document.getElementById('hr-cpu').textContent)"

# The first run: mine a minute, quit from the menu.
start
wait_windows 1
check "the window's page has its stream as the window's" '[ "$(windows)" -ge 1 ]'
key=$(window_key)
check "the window's web view holds a key cookie of 32 hex digits" '[[ "$key" =~ ^[0-9a-f]{32}$ ]]'
check "the key is in no argument or environment of the application's processes" '! in_processes'
check "the application does not print the key" '! grep -q "$key" "$work/app.err"'

n=$(windows)
open_stream other "qdxk=$(printf '%032d' 0)"
check "a stream with another key is an ordinary one" \
  'grep -q "\"t\":\"state\"" "$work/other.txt" && [ "$(windows)" = "$n" ]'
open_stream keyed "a=1; qdxk=$key"
check "a stream with the key in its cookie is the window's" \
  'grep -q "\"t\":\"state\"" "$work/keyed.txt" && [ "$(windows)" = "$((n + 1))" ]'

e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k rig-1 0 0
e2e_window_probe "the window's page shows the run" 30 "$live" "$running" "$rate"

# The engine's network process keeps the cookie store: one that starts anew
# has lost the cookie, which the window gives again when it loads the page.
n=$(grep -c "request: GET /events" "$work/app.err")
kill -KILL "$(e2e_network_process)"
for _ in $(seq 300); do [ "$(grep -c "request: GET /events" "$work/app.err")" -gt "$n" ] && break; sleep 0.2; done
n=$(windows)
kill -KILL "$(e2e_web_process)"
wait_windows $((n + 1))
check "after the network process started anew, the reloaded page's stream is the window's" \
  '[ "$(windows)" -gt "$n" ]'
e2e_window_probe "the reloaded page shows the run" 30 "$live" "$running" "$rate"

sleep 60
check "after a minute of mining no file holds the key, the old fragment or the cookie's name" 'nothing_on_disk "$key"'

xdotool windowactivate --sync "$wid" 2> /dev/null
xdotool key ctrl+q
for _ in $(seq 600); do kill -0 "$app" 2> /dev/null || break; sleep 0.1; done
quit=yes
kill -0 "$app" 2> /dev/null && quit=no && kill -TERM "$app"
wait "$app"
status=$?
app=
check "Quit in the window's menu ends the application with status 0 (ended: $quit, status $status)" \
  '[ "$quit" = yes ] && [ "$status" = 0 ]'
e2e_settle
check "no process is left behind" '[ -z "$(leftovers)" ]'
kill "$stream" 2> /dev/null
wait "$stream" 2> /dev/null
stream=
check "the web view keeps its stores under the fresh home" \
  '[ -n "$(find "$HOME" -path "*/WebKitCache/*" -type f | head -n 1)" ]'
check "after it quits no file holds the key, the old fragment or the cookie's name" 'nothing_on_disk "$key"'

# The second run: the settings of the first are back; it ends on SIGTERM.
start
e2e_window_probe "the second run's page shows the settings of the first" 30 \
  "$(e2e_field symbol xmr)" "$(e2e_field workerName rig-1)"
key2=$(window_key)
check "the second run has a key of its own" '[[ "$key2" =~ ^[0-9a-f]{32}$ ]] && [ "$key2" != "$key" ]'
e2e_end_app
check "after SIGTERM no file holds either run's key, the old fragment or the cookie's name" \
  'nothing_on_disk "$key" "$key2"'

e2e_summary
