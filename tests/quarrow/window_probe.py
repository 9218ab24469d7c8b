#!/usr/bin/python3
"""Waits until every given JavaScript expression is true in the page of the
application's own window, through the web engine's remote inspector (the
application runs with WEBKIT_INSPECTOR_HTTP_SERVER=HOST:PORT). Prints one line
per expression: "ok <expr>" or "FAILED <expr>". Standard library only.

    window_probe.py HOST:PORT SECONDS EXPR...
"""
import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_probe import WebSocket  # noqa: E402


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

    def _handle(self, msg):
        method = msg.get("method")
        if method == "Target.targetCreated":
            self.target = msg["params"]["targetInfo"]["targetId"]
        elif method == "Target.targetDestroyed" and msg["params"].get("targetId") == self.target:
            self.target = None
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(msg["params"]["message"])
        return None

    def evaluate(self, expr):
        deadline = time.time() + 5
        while self.target is None and time.time() < deadline:
            self._handle(json.loads(self.ws.recv()))
        if self.target is None:
            return None
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expr, "returnByValue": True}}
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        while time.time() < deadline:
            reply = self._handle(json.loads(self.ws.recv()))
            if reply and reply.get("id") == self.next_id:
                return reply.get("result", {}).get("result", {}).get("value")
            if self.target is None:
                return None
        return None


def main():
    hostport, seconds, exprs = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    deadline = time.time() + seconds
    page = None
    pending = list(exprs)
    while pending and time.time() < deadline:
        try:
            page = page or WindowPage(hostport)
            pending = [e for e in pending if page.evaluate(f"!!({e})") is not True]
        except (OSError, RuntimeError, ValueError):
            page = None  # the inspector is not up yet, or the page went away
        time.sleep(0.2)
    for e in exprs:
        print(("FAILED " if e in pending else "ok ") + e)
    if pending and page:
        # What the form's fields hold: innerText leaves them out.
        print("fields: " + str(page.evaluate(
            "JSON.stringify(Array.from(document.querySelectorAll('input')).map("
            "(i) => (i.id || i.name) + '=' + (i.type === 'radio' || i.type === 'checkbox' ? i.checked : i.value)))")))
        print("body: " + str(page.evaluate("document.body.innerText"))[:2000])
    return 1 if pending else 0


if __name__ == "__main__":
    sys.exit(main())
