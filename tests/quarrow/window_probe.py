#!/usr/bin/python3
"""Waits until every given JavaScript expression is true in the page of the
application's own window, through the web engine's remote inspector (the
application runs with WEBKIT_INSPECTOR_HTTP_SERVER=HOST:PORT). Prints one line
per expression: "ok <expr>" or "FAILED <expr>". Standard library only.

    window_probe.py HOST:PORT SECONDS EXPR...

An expression that begins with "=" is not waited for: its value is printed
after the wait, as "value <value>", to say what the page showed.

With --held, the page is loaded again with its event stream held back (the
inspector intercepts the request for /events); the expressions are checked
while it is held, then the stream is let through.

    window_probe.py --held HOST:PORT SECONDS EXPR...
"""
import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_probe import WebSocket, shown  # noqa: E402


class WindowPage:
    """The window's page as the inspector's Target domain shows it; a page
    loaded anew (after its web process ended) is a new target."""

    def __init__(self, hostport):
        html = urllib.request.urlopen(f"http://{hostport}/", timeout=10).read().decode()
        path = re.search(r"(socket/\d+/\d+/WebPage)", html)
        if not path:
            raise RuntimeError("the inspector lists no page")
        self.ws = WebSocket(f"ws://{hostport}/{path.group(1)}")
        self.ws.sock.settimeout(5)
        self.target = None
        self.next_id = 0
        self.events = []

    def _handle(self, msg):
        method = msg.get("method")
        if method == "Target.targetCreated":
            self.target = msg["params"]["targetInfo"]["targetId"]
        elif method == "Target.targetDestroyed" and msg["params"].get("targetId") == self.target:
            self.target = None
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(msg["params"]["message"])
        return None

    def call(self, method, params=None, seconds=5):
        """The target's reply to one command, None when it gives none in
        time; every event that comes meanwhile goes to self.events."""
        deadline = time.time() + seconds
        while self.target is None and time.time() < deadline:
            self._handle(json.loads(self.ws.recv()))
        if self.target is None:
            return None
        self.next_id += 1
        inner = {"id": self.next_id, "method": method, "params": params or {}}
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        while time.time() < deadline:
            reply = self._handle(json.loads(self.ws.recv()))
            if reply and reply.get("id") == self.next_id:
                return reply.get("result", {})
            if reply and "method" in reply:
                self.events.append(reply)
            if self.target is None:
                return None
        return None

    def evaluate(self, expr):
        reply = self.call("Runtime.evaluate", {"expression": expr, "returnByValue": True})
        return reply.get("result", {}).get("value") if reply else None

    def hold_stream(self, seconds):
        """Loads the page again with its request for /events held; the id of
        the held request, or None."""
        self.call("Network.enable")
        self.call("Network.setInterceptionEnabled", {"enabled": True})
        self.call("Network.addInterception", {"url": "/events([?]|$)", "stage": "request", "isRegex": True})
        self.call("Page.reload")
        deadline = time.time() + seconds
        while time.time() < deadline:
            for e in self.events:
                if e["method"] == "Network.requestIntercepted":
                    return e["params"]["requestId"]
            self.call("Runtime.evaluate", {"expression": "0"})
        return None

    def release_stream(self, request):
        self.call("Network.setInterceptionEnabled", {"enabled": False})
        self.call("Network.interceptContinue", {"requestId": request, "stage": "request"})


def main():
    held = sys.argv[1] == "--held"
    args = sys.argv[2:] if held else sys.argv[1:]
    hostport, seconds, exprs = args[0], float(args[1]), args[2:]
    deadline = time.time() + seconds
    page = None
    request = None
    if held:
        page = WindowPage(hostport)
        request = page.hold_stream(seconds)
        if request is None:
            print("FAILED the page's request for /events was not held")
            return 1
        print("held the page's request for /events")
    shows = [e[1:] for e in exprs if e.startswith("=")]
    exprs = [e for e in exprs if not e.startswith("=")]
    pending = list(exprs)
    while pending and time.time() < deadline:
        try:
            page = page or WindowPage(hostport)
            pending = [e for e in pending if page.evaluate(f"!!({e})") is not True]
        except (OSError, RuntimeError, ValueError):
            if held:
                break  # the held page must stay the same page
            page = None  # the inspector is not up yet, or the page went away
        time.sleep(0.2)
    for e in exprs:
        print(("FAILED " if e in pending else "ok ") + e)
    for e in shows:
        try:
            page = page or WindowPage(hostport)
            print("value " + shown(page.evaluate(e)))
        except (OSError, RuntimeError, ValueError) as err:
            print("value not read: %s" % err)
    if pending and page:
        # What the form's fields hold: innerText leaves them out.
        print("fields: " + str(page.evaluate(
            "JSON.stringify(Array.from(document.querySelectorAll('input')).map("
            "(i) => (i.id || i.name) + '=' + (i.type === 'radio' || i.type === 'checkbox' ? i.checked : i.value)))")))
        print("body: " + str(page.evaluate("document.body.innerText"))[:2000])
    if request is not None:
        page.release_stream(request)
    return 1 if pending else 0


if __name__ == "__main__":
    sys.exit(main())
