#!/usr/bin/python3
"""The page in headless Chromium against a stream server of the test's own:
a stream that fails before its first write is whole leaves the page as it was.

Stream A writes a whole first write (a CPU run with 99 accepted shares) and is
cut after a few seconds; stream B writes its health, its state (not mining)
and part of a miner record, then fails; every later stream is refused. Two
seconds after B failed the page still says it cannot see the run, with A's
figures; from A's end on it never said "live", "Connecting" or a count of 0.

    first_write_test.py <page folder>
Exit status 77 when Chromium is missing.
"""
import http.server
import json
import os
import shutil
import socketserver
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SINCE = int(time.time() * 1000) - 60000
HEALTH = {"t": "health", "power": "ac", "battery": -1, "thermal": "nominal", "lowPower": False}
MINING = {"t": "state", "mining": True, "paused": "", "running": ["cpu"], "since": SINCE, "miner": "CPU", "threads": 0,
          "error": ""}
STOPPED = dict(MINING, mining=False, running=[], since=0)


def miner(accepted, pad):
    fields = {"net": "online", "detail": "127.0.0.1:3333", "cause": "", "pool": "127.0.0.1:3333", "offlineSince": 0,
              "threads": 4, "refused": "", "loginFailed": "", "prepSince": 0, "prepTook": 0, "prepLast": 0,
              "now": 1234.5, "avg60": 1220, "avg15m": 0, "max": 1301, "rateKnown": True, "lastRate": 1234.5,
              "lastRateAt": SINCE + 50000, "lastError": pad, "exited": False, "exitLine": "", "exitStatus": "",
              "rejectAt": "", "rejectReason": "", "shareAt": SINCE + 55000, "shareOk": True, "shareDiff": 100000,
              "shareMs": 12, "shareReason": "", "accepted": accepted, "rejected": 0, "rateSum": 0, "rateCount": 0,
              "runSince": 0, "runEnd": 0}
    return dict({"t": "miner", "src": "cpu", "full": True}, **fields, samples=[], shares=[])


def write(records):
    return "".join("data: " + json.dumps(r, separators=(",", ":")) + "\n\n" for r in records).encode()


FIRST_A = write([HEALTH, MINING, miner(99, ""), {"t": "backlog", "epoch": 1, "lines": 0, "total": 0}])
# B's first write, cut inside its miner record: health and state are whole.
WHOLE_B = write([HEALTH, STOPPED, miner(0, "x" * 400), {"t": "backlog", "epoch": 2, "lines": 0, "total": 0}])
CUT_B = WHOLE_B[:450]
A_LIVES = 4.0

streams = []  # when each stream opened
lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.startswith("/events"):
            return super().do_GET()
        with lock:
            streams.append(time.time())
            n = len(streams)
        if n > 2:
            self.send_error(503)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if n == 1:
            self.wfile.write(FIRST_A)
            self.wfile.flush()
            time.sleep(A_LIVES)
        else:
            self.wfile.write(CUT_B)
            self.wfile.flush()
            time.sleep(0.3)
        self.close_connection = True


# What the page shows, each time it changes: stream state | badge | CPU accepted.
RECORDER = """(() => {
  if (!window.seen) {
    const look = () => ['streamState', 'stateBadge', 'acc-cpu'].map((id) => document.getElementById(id).textContent).join(' | ');
    window.seen = [look()];
    new MutationObserver(() => { const s = look(); if (s !== window.seen[window.seen.length - 1]) window.seen.push(s); })
      .observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  return true;
})()"""


def main():
    if not shutil.which("chromium"):
        print("skipped: the test needs Chromium (Debian package chromium).")
        return 77
    import page_probe
    dist = sys.argv[1]
    handler = lambda *a, **k: Handler(*a, directory=dist, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    scale = float(os.environ.get("QS_TEST_TIME_SCALE", "1"))
    failures = 0

    def check(what, ok, detail=""):
        nonlocal failures
        print(("ok: " if ok else "FAILED: ") + what + (" (" + detail + ")" if detail else ""))
        failures += 0 if ok else 1

    browser = page_probe.Browser(url)
    try:
        text = lambda i: browser.evaluate("document.getElementById('%s').textContent" % i)
        # Stream A: the page shows the run, live; the recorder starts.
        live = page_probe.check(browser, 20 * scale, "-", [
            "document.getElementById('stateBadge').textContent === 'Mining'",
            "document.getElementById('acc-cpu').textContent === '99'",
            "document.getElementById('streamState').textContent === 'live'"])
        browser.evaluate(RECORDER)
        check("stream A: the page shows the run live with 99 accepted", live)
        # A ends, B fails inside its first write, later streams are refused.
        deadline = time.time() + 30 * scale
        while len(streams) < 3 and time.time() < deadline:
            time.sleep(0.05)
        check("stream B opened and failed, and the page tried again", len(streams) >= 3, "%d streams" % len(streams))
        time.sleep(2.0)
        seen = browser.evaluate("window.seen") or []
        print("  what the page said, in order:")
        for s in seen:
            print("    " + s)
        badge, acc, state = text("stateBadge"), text("acc-cpu"), text("streamState")
        print("  2 s after stream B failed: %s | %s | %s" % (state, badge, acc))
        check("2 s after B failed the page says it has no connection", badge == "No connection to Quarrow", badge)
        check("with A's figures", acc == "99", acc)
        check("as last known", state.startswith("last known at"), state)
        after = seen[next((i for i, s in enumerate(seen) if i > 0 and not s.startswith("live")), len(seen)):]
        check("once A ended the page never said live, Connecting or 0 accepted",
              after and not any(s.startswith("live") or "Connecting" in s or s.endswith("| 0") for s in after),
              "; ".join(after))
    finally:
        browser.close()
        server.shutdown()
    print("%d failed" % failures if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
