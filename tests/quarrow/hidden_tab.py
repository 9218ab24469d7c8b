#!/usr/bin/python3
"""Follows a page in a headful Chromium tab (it needs a display: Xvfb) that
is put behind another tab and brought back, through the browser's remote
debugging protocol (standard library only). The browser keeps its own
throttling of hidden tabs: no flag turns it off. With --grace, its strongest
throttling (a hidden page's chained timers woken once a minute) begins that
many seconds after the tab is hidden instead of the browser's own minutes.

    hidden_tab.py [--grace SECONDS] URL

Each line on standard input is a JSON command; what it saw is printed, and
the command is closed by "done NAME passed" or "done NAME failed":

  {"do": "wait", "seconds": S, "exprs": [...]}
      waits until every expression holds in the page ("ok EXPR" or
      "FAILED EXPR"); "=EXPR" is not waited for, its value is printed.
  {"do": "hide"}
      records what the page shows in its first frames each time it becomes
      visible again (a requestAnimationFrame callback registered by a
      visibilitychange listener, which runs after the page's own), then opens
      about:blank in a tab of its own and brings it to the front; passed when
      the page says document.visibilityState "hidden".
  {"do": "heap", "label": L, "seconds": S, "every": E}
      samples performance.memory.usedJSHeapSize after a garbage collection
      every E seconds for S seconds (once without them) and prints "heap L:
      Y MB after a collection (the samples' range), X MB before; renderer Z
      MB; visibility V" (Y the last sample, X the heap before the first
      collection, Z the resident size of the renderer that used the most CPU
      time, the page's), then "heap-mb Y MAX Z".
  {"do": "front", "seconds": S}
      brings the page's tab to the front and prints what it showed then and
      in each of its first 10 frames ("frame I +MS ms: BADGE | STREAM |
      ACCEPTED"), then how long until the badge said "Stopped" (S seconds
      at most); passed when the 10 frames came.

The end of the input ends the browser.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_probe import WebSocket, shown  # noqa: E402

# What the page shows, as one line: its badge, its stream's state and the CPU
# miner's accepted count.
SHOWS = ("[document.getElementById('stateBadge').textContent, document.getElementById('streamState').textContent,"
         " document.getElementById('acc-cpu').textContent].join(' | ')")

# Records what the page shows when it becomes visible again, then in each of
# its first FRAMES frames: the callback is registered after the page's own
# (its listener came first), so it sees what the frame draws.
FRAMES = 10
RECORDER = """(() => {
  window.e2eFrames = [];
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    const t0 = performance.now();
    window.e2eFrames = [{ ms: -1, shows: SHOWS }];
    const step = () => {
      window.e2eFrames.push({ ms: Math.round(performance.now() - t0), shows: SHOWS });
      if (window.e2eFrames.length <= FRAMES) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  return true;
})()""".replace("SHOWS", SHOWS).replace("FRAMES", str(FRAMES))


class Browser:
    """A headful Chromium whose first tab holds the page, driven through one
    browser-wide connection with a session per tab."""

    def __init__(self, url, grace=None):
        self.profile = tempfile.mkdtemp(prefix="qdx-chromium-")
        flags = [] if grace is None else [f"--enable-features=IntensiveWakeUpThrottling:grace_period_seconds/{grace}"]
        self.proc = subprocess.Popen(
            ["chromium", *flags, "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--password-store=basic", "--enable-precise-memory-info",
             "--window-position=0,0", "--window-size=900,900", f"--user-data-dir={self.profile}",
             "--remote-debugging-port=0", url],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(600):
            if os.path.exists(port_file) and len(open(port_file).read().split()) == 2:
                break
            time.sleep(0.1)
        port, path = open(port_file).read().split()
        self.ws = WebSocket(f"ws://127.0.0.1:{port}{path}")
        self.ws.sock.settimeout(120)
        self.next_id = 0
        self.page = None
        for _ in range(300):
            pages = [t for t in self.call("Target.getTargets").get("targetInfos", []) if t.get("type") == "page"]
            if pages:
                self.page = pages[0]["targetId"]
                break
            time.sleep(0.1)
        self.session = self.call("Target.attachToTarget", targetId=self.page, flatten=True)["sessionId"]
        self.blank = None

    def call(self, method, session=None, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        self.ws.send(json.dumps(msg))
        while True:
            answer = json.loads(self.ws.recv())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def evaluate(self, expr, session=None):
        r = self.call("Runtime.evaluate", session or self.session, expression=expr, returnByValue=True)
        return r.get("result", {}).get("value")

    def renderer(self):
        """The resident size in MB of the renderer that used the most CPU time
        (the flooded page's), or None."""
        parent = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    parent[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
        ours, grew = {self.proc.pid}, True
        while grew:
            more = {p for p, pp in parent.items() if pp in ours} - ours
            ours |= more
            grew = bool(more)
        best = None
        for pid in ours:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"--type=renderer" not in f.read():
                        continue
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu = int(fields[11]) + int(fields[12])
                with open(f"/proc/{pid}/status") as f:
                    rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            except (OSError, StopIteration, ValueError, IndexError):
                continue
            if best is None or cpu > best[0]:
                best = (cpu, rss)
        return None if best is None else best[1] / 1024

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def wait(browser, step):
    deadline = time.time() + float(step["seconds"])
    shows = [e[1:] for e in step["exprs"] if e.startswith("=")]
    pending = [e for e in step["exprs"] if not e.startswith("=")]
    exprs = list(pending)
    while pending and time.time() < deadline:
        pending = [e for e in pending if browser.evaluate(f"!!({e})") is not True]
        time.sleep(0.2)
    for e in exprs:
        print(("FAILED " if e in pending else "ok ") + e)
    for e in shows:
        print("value " + shown(browser.evaluate(e)))
    return not pending


def hide(browser, _step):
    browser.evaluate(RECORDER)
    browser.blank = browser.call("Target.createTarget", url="about:blank")["targetId"]
    browser.call("Target.activateTarget", targetId=browser.blank)
    state = None
    for _ in range(100):
        state = browser.evaluate("document.visibilityState")
        if state == "hidden":
            break
        time.sleep(0.1)
    blank = browser.call("Target.attachToTarget", targetId=browser.blank, flatten=True)["sessionId"]
    print(f"the page's visibility: {state}; about:blank's: {browser.evaluate('document.visibilityState', blank)}")
    print("the page shows: " + str(browser.evaluate(SHOWS)))
    return state == "hidden"


def heap_now(browser):
    """The page's JavaScript heap in MB after a garbage collection."""
    browser.call("HeapProfiler.collectGarbage", browser.session)
    return browser.evaluate("performance.memory.usedJSHeapSize") / 1e6


def heap(browser, step):
    """Samples the heap every few seconds for the given seconds (at least
    once); prints the samples' range, the last, and "heap-mb LAST MAX RENDERER"."""
    seconds, every = float(step.get("seconds", 0)), float(step.get("every", 5))
    began = time.time()
    used = browser.evaluate("performance.memory.usedJSHeapSize") / 1e6
    samples = [heap_now(browser)]
    while time.time() - began + every <= seconds:
        time.sleep(max(0.0, began + len(samples) * every - time.time()))
        samples.append(heap_now(browser))
    state = browser.evaluate("document.visibilityState")
    rss = browser.renderer()
    renderer = "?" if rss is None else f"{rss:.0f}"
    spread = "" if len(samples) == 1 else f" (from {min(samples):.1f} to {max(samples):.1f} in {len(samples)} samples)"
    print(f"heap {step['label']}: {samples[-1]:.1f} MB after a collection{spread}, {used:.1f} MB before;"
          f" renderer {renderer} MB; visibility {state}")
    print(f"heap-mb {samples[-1]:.1f} {max(samples):.1f} {renderer}")
    return True


def front(browser, step):
    seconds = float(step["seconds"])
    began = time.time()
    browser.call("Target.activateTarget", targetId=browser.page)
    seen = []
    while time.time() - began < seconds:
        seen = browser.evaluate("window.e2eFrames") or []
        if len(seen) > FRAMES:
            break
        time.sleep(0.1)
    print("the page's visibility: " + str(browser.evaluate("document.visibilityState")))
    for i, f in enumerate(seen[: FRAMES + 1]):
        print(("at visibilitychange: " if i == 0 else f"frame {i} +{f['ms']} ms: ") + str(f["shows"]))
    while time.time() - began < seconds:
        if browser.evaluate("document.getElementById('stateBadge').textContent") == "Stopped":
            print(f"the badge said Stopped {time.time() - began:.1f} s after the tab was brought to the front")
            break
        time.sleep(0.1)
    else:
        print(f"the badge did not say Stopped within {seconds:.0f} s: {browser.evaluate(SHOWS)}")
    return len(seen) > FRAMES


def main():
    # Ended by the test: the browser goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    args = sys.argv[1:]
    grace = None
    if args[0] == "--grace":
        grace, args = int(args[1]), args[2:]
    browser = Browser(args[0], grace)
    commands = {"wait": wait, "hide": hide, "heap": heap, "front": front}
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            step = json.loads(line)
            try:
                ok = commands[step["do"]](browser, step)
            except (RuntimeError, OSError, KeyError, TypeError, ValueError) as e:
                print(f"error: {e}")
                ok = False
            print(f"done {step['do']} {'passed' if ok else 'failed'}", flush=True)
        return 0
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
