#!/usr/bin/env python3
"""A loopback stratum pool that refuses every login with the given message,
as a pool refuses a wallet address it does not know.

    refusing_pool.py PORT MESSAGE

Prints "listening PORT" once it listens on 127.0.0.1, then "refused <method>"
for every login it answers. Runs until stopped."""

import asyncio
import json
import sys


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


async def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    server = await asyncio.start_server(lambda r, w: serve(r, w, argv[2]), "127.0.0.1", int(argv[1]))
    print(f"listening {argv[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        sys.exit(asyncio.run(main(sys.argv)))
    except OSError as e:
        print(f"cannot listen on 127.0.0.1:{sys.argv[1]}: {e}", file=sys.stderr)
        sys.exit(1)
