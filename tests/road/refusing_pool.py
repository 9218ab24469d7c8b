#!/usr/bin/env python3
"""A loopback stratum pool that refuses every login with the given message,
as a pool refuses a wallet address it does not know.

    refusing_pool.py PORT MESSAGE

Prints "listening PORT" once it listens on 127.0.0.1, then "refused <method>"
for every login it answers. Runs until stopped."""

import json
import sys

import loopback


async def serve(reader, writer, message):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                request = json.loads(line)
            except ValueError:
                continue
            if not isinstance(request, dict):
                continue
            method = str(request.get("method", ""))
            answer = {"id": request.get("id"), "jsonrpc": "2.0",
                      "error": {"code": -1, "message": message}}
            writer.write((json.dumps(answer) + "\n").encode())
            await writer.drain()
            print(f"refused {method}", flush=True)
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return loopback.serve(int(argv[1]), lambda r, w: serve(r, w, argv[2]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
