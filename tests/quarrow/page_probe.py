#!/usr/bin/python3
"""Loads a page in headless Chromium and waits until every given JavaScript
expression is true, through the browser's remote debugging protocol (standard
library only). Prints one line per expression: "ok <expr>" or "FAILED <expr>".

    page_probe.py URL SECONDS SCREENSHOT_OR_- EXPR...

An expression that begins with "=" is not waited for: its value is printed
after the wait, as "value <value>", to say what the page showed.

With --steps the one page follows a whole run: each line on standard input is
a JSON step {"name", "seconds", "shot", "exprs"}, answered as above and closed
by "step NAME passed" or "step NAME failed"; the end of the input ends it.

    page_probe.py --steps URL
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request


class WebSocket:
    def __init__(self, url):
        assert url.startswith("ws://")
        hostport, path = url[5:].split("/", 1)
        host, port = hostport.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("websocket handshake failed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("websocket refused: " + head.decode(errors="replace"))

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("websocket closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._recv_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._recv_exact(8))[0]
            payload = self._recv_exact(n)
            opcode = b0 & 0x0F
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if b0 & 0x80:
                    return message.decode()
            elif opcode == 0x8:
                raise RuntimeError("websocket closed")


class Browser:
    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="qdx-chromium-")
        self.proc = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--window-size=480,1400", f"--user-data-dir={self.profile}", "--remote-debugging-port=0", url],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        for _ in range(100):
            pages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5))
            pages = [p for p in pages if p.get("type") == "page"]
            if pages:
                break
            time.sleep(0.1)
        self.ws = WebSocket(pages[0]["webSocketDebuggerUrl"])
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                return msg.get("result", {})

    def evaluate(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True)
        return r.get("result", {}).get("value")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def shown(value):
    """A value as a line says it: a text as it is, anything else as JSON."""
    return value if isinstance(value, str) else json.dumps(value)


def check(browser, seconds, shot, exprs):
    """Waits for every expression ("=EXPR" only shows its value); prints the
    outcome; True when all hold."""
    deadline = time.time() + seconds
    shows = [e[1:] for e in exprs if e.startswith("=")]
    exprs = [e for e in exprs if not e.startswith("=")]
    pending = list(exprs)
    while pending and time.time() < deadline:
        pending = [e for e in pending if browser.evaluate(f"!!({e})") is not True]
        time.sleep(0.2)
    if shot != "-":
        data = browser.call("Page.captureScreenshot", format="png").get("data", "")
        with open(shot, "wb") as f:
            f.write(base64.b64decode(data))
    for e in exprs:
        print(("FAILED " if e in pending else "ok ") + e)
    for e in shows:
        print("value " + shown(browser.evaluate(e)))
    if pending:
        print("body: " + str(browser.evaluate("document.body.innerText"))[:2000])
        # The log view, which the body's text above may have cut: its last lines.
        log = browser.evaluate("(document.getElementById('log') || {}).innerText || ''")
        for line in str(log).splitlines()[-60:]:
            print("log: " + line)
    return not pending


def main():
    if sys.argv[1] == "--steps":
        browser = Browser(sys.argv[2])
        try:
            for line in sys.stdin:
                if not line.strip():
                    continue
                step = json.loads(line)
                ok = check(browser, float(step["seconds"]), step.get("shot", "-"), step["exprs"])
                print(f"step {step['name']} {'passed' if ok else 'failed'}", flush=True)
            return 0
        finally:
            browser.close()
    url, seconds, shot, exprs = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:]
    browser = Browser(url)
    try:
        return 0 if check(browser, seconds, shot, exprs) else 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
