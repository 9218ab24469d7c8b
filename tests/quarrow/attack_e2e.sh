#!/usr/bin/env bash
# End to end: the real application in a real window under Xvfb while another
# local process attacks its page server over loopback: 128 connections, each
# sending 400 pipelined requests at once and then reading 16 KB every 3 s,
# re-opened when the server closes them. Meanwhile a prompt "GET /" must be
# answered, and the window's page, loaded anew after its web process is
# killed in the middle of the attack, must show the live run again.
#   attack_e2e.sh <quarrow executable> <page folder> <fixtures folder>
# QDX_E2E_RX_POOL_HOST names the CPU pool host the executable was built with;
# Start needs a loopback one, else the test is skipped (exit status 77).
set -u

QUARROW=$1
DIST=$2
FIXTURES=$3

. "$(dirname "$0")/../road/e2e_lib.sh"
e2e_need_tools python3
e2e_need_pools --loopback rx
E2E_PORTS="47271 47272 47273"
e2e_enter "$0" "$@"

# The window's page: its stream is open, it shows the CPU miner running and
# a hash rate, which only live events carry.
live="document.getElementById('streamState').textContent === 'live'"
running="document.getElementById('stRunning').textContent === 'cpu'"
rate="/H\\/s\$/.test(document.getElementById('hr-cpu').textContent)"

# A stand-in CPU miner: it logs in, then reports a hash rate every second.
e2e_bundle "$QUARROW" "$DIST"
e2e_rate_miner "$FIXTURES"

# The attacker and the prober: at most 128 connections at a time for a
# bounded time, loopback only. Prints what it saw.
cat > "$work/attack.py" <<'EOF'
import select, socket, sys, threading, time
seconds = float(sys.argv[1])
host = ("127.0.0.1", 47271)
pipelined = b"GET /model.js HTTP/1.1\r\nHost: 127.0.0.1:47271\r\n\r\n" * 400
end = time.time() + seconds

def attacker():
    try:
        c = socket.create_connection(host, timeout=2)
        c.sendall(pipelined)
        c.setblocking(False)
        return c
    except OSError:
        return None

conns, opened, closed = [], 0, 0
for _ in range(128):
    conns.append(attacker())
    opened += 1
    time.sleep(0.02)
print("attack: 128 connections open", flush=True)

probes, answered, streams = 0, 0, {}
def get(target, limit, whole):
    c = socket.create_connection(host, timeout=limit)
    try:
        c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:47271\r\nConnection: close\r\n\r\n" % target).encode())
        data = b""
        while whole or b"\r\n" not in data:
            part = c.recv(65536)
            if not part:
                break
            data += part
        return data
    finally:
        c.close()

def prober():
    global probes, answered
    while time.time() < end:
        t0 = time.time()
        probes += 1
        try:
            page = get("/", 3, True)
            if page.startswith(b"HTTP/1.1 200") and b"</html>" in page:
                answered += 1
        except OSError:
            pass
        try:
            status = get("/events", 2, False)[:12].decode(errors="replace")
        except OSError as e:
            status = type(e).__name__
        streams[status] = streams.get(status, 0) + 1
        time.sleep(max(0, 1 - (time.time() - t0)))
threading.Thread(target=prober, daemon=True).start()

while time.time() < end:
    time.sleep(min(3, max(0, end - time.time())))
    for i, c in enumerate(conns):
        gone = c is None
        if not gone:
            # The server's close shows at once, however much is still unread.
            p = select.poll()
            p.register(c, select.POLLIN | select.POLLRDHUP)
            gone = any(ev & (select.POLLRDHUP | select.POLLHUP | select.POLLERR) for _, ev in p.poll(0))
            try:
                c.recv(16384)
            except BlockingIOError:
                pass
            except OSError:
                gone = True
        if gone and time.time() < end:
            if c is not None:
                c.close()
                closed += 1
            conns[i] = attacker()
            opened += 1
for c in conns:
    if c is not None:
        c.close()
time.sleep(1.5)
print("attack: %d connections opened, %d closed by the server" % (opened, closed))
print("probe: GET / answered 200 in %d of %d tries" % (answered, probes))
print("probe: GET /events of another page: %s" % ", ".join("%s x%d" % kv for kv in sorted(streams.items())))
sys.exit(0 if probes and answered * 10 >= probes * 9 else 1)
EOF

e2e_start_app
for _ in $(seq 150); do grep -q "stream: the window.s page" "$work/app.err" && break; sleep 0.2; done
e2e_fill_and_start xmr 4A1b2C3d4E5f6G7h8J9k rig-1 0 0
e2e_window_probe "before the attack the window's page shows the run" 30 "$live" "$running" "$rate"

# Long enough for a busy machine to notice the web process's end and load the
# page again while the attack goes on.
attack_seconds=90
/usr/bin/python3 "$work/attack.py" $attack_seconds > "$work/attack.txt" 2>&1 &
attack=$!
e2e_pids="$e2e_pids $attack"
attack_end=$(( $(date +%s) + attack_seconds ))
for _ in $(seq 100); do grep -q "128 connections open" "$work/attack.txt" && break; sleep 0.1; done
sleep 3
# The page's web process ends, as the engine's watchdog ends one that does
# not respond, or as a person reloads: the window loads the page again.
webproc=$(e2e_web_process)
check "the window has a web process" '[ -n "$webproc" ]'
kill -KILL $webproc
killed=$(date +%s)
e2e_window_probe "the reloaded page shows the run within 10 s of the attack's end" \
  $(( attack_end + 10 - killed )) "$live" "$running" "$rate"
shown=$(date +%s)
echo "  the reloaded page showed the run $((shown - killed)) s after the kill, $((attack_end - shown)) s before the attack's end"
check "... and it did so during the attack" '[ "$shown" -lt "$attack_end" ]'
wait "$attack"
attack_status=$?
sed 's/^/  /' "$work/attack.txt"
check "a prompt GET / was answered at least 9 times in 10 during the attack" '[ "$attack_status" = 0 ]'
check "the window's page got its stream again" '[ "$(grep -c "stream: the window.s page" "$work/app.err")" -ge 2 ]'
check "the page's other requests were known as the window's" 'grep -q "connection: the window.s page" "$work/app.err"'

# A page that loads with an error status is loaded again, with a back-off,
# until it loads: here its file is missing when the web process is killed
# again, and comes back a few seconds later.
mv "$bundle/Resources/dist/index.html" "$work/index.html"
kill -KILL "$(e2e_web_process)"
said="window: the page loaded with status 404; loading it again in "
for _ in $(seq 600); do [ "$(grep -cF "$said" "$work/app.err")" -ge 3 ] && break; sleep 0.1; done
check "the window says it loads the page again after a 404, backing off" \
  'grep -F "$said" "$work/app.err" | head -n 3 | grep -q "again in 2 s"'
mv "$work/index.html" "$bundle/Resources/dist/index.html"
e2e_window_probe "the page loaded again shows the run" 15 "$live" "$running" "$rate"
grep -E "window: " "$work/app.err" | sed 's/^/  app: /'

e2e_end_app
e2e_summary || exit 1
