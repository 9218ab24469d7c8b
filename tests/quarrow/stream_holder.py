#!/usr/bin/python3
"""Holds event streams of the page server open without the window's key, as a
local process may: COUNT streams, each read and thrown away, each closed and
opened again when it is AGE seconds old (just short of the server's stream
tenure), a refused one (503) tried again every second. Runs until killed;
prints "holding N" whenever the number held changes.

    stream_holder.py PORT COUNT AGE
"""
import socket
import sys
import threading
import time

held = 0
lock = threading.Lock()


def change(delta):
    global held
    with lock:
        held += delta
        print("holding %d" % held, flush=True)


def one(port, age):
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
            head = s.recv(64)
        except OSError:
            time.sleep(1)
            continue
        if not head.startswith(b"HTTP/1.1 200"):
            s.close()
            time.sleep(1)
            continue
        change(1)
        until = time.time() + age
        s.settimeout(1)
        try:
            while time.time() < until:
                try:
                    if not s.recv(65536):
                        break
                except socket.timeout:
                    pass
        except OSError:
            pass
        s.close()
        change(-1)


def main():
    port, count, age = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    for _ in range(count):
        threading.Thread(target=one, args=(port, age), daemon=True).start()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
