#!/usr/bin/env python3
"""A loopback front for the test pools, for a desktop application built with
both pool endpoints on one port: each connection goes to the pool its first
line is meant for, then bytes pass both ways unchanged. The CPU miner opens
with a JSON-RPC "login"; every other first line (the GPU miner's stratum
dialects) goes to the Ethash pool.

    pool_front.py PORT [rx=PORT] [eth=PORT]

Prints "listening PORT" once it listens on 127.0.0.1, then "<pool> <method>"
for every connection it passes on ("none <method>" when that pool is not
given: the connection is closed). Runs until stopped."""

import asyncio
import json
import sys

import loopback


def pool_of(first_line):
    try:
        request = json.loads(first_line)
        method = request.get("method", "") if isinstance(request, dict) else ""
    except ValueError:
        method = ""
    return ("rx" if method == "login" else "eth"), str(method)


async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(client_reader, client_writer, ports):
    first = await client_reader.readline()
    pool, method = pool_of(first)
    port = ports.get(pool)
    print(f"{pool if port else 'none'} {method}", flush=True)
    if not port or not first:
        client_writer.close()
        return
    try:
        pool_reader, pool_writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        client_writer.close()
        return
    pool_writer.write(first)
    await asyncio.gather(pump(client_reader, pool_writer), pump(pool_reader, client_writer))


def main(argv):
    if len(argv) < 2 or not all(a.partition("=")[0] in ("rx", "eth") for a in argv[2:]):
        print(__doc__, file=sys.stderr)
        return 2
    ports = {name: int(value) for name, _, value in (a.partition("=") for a in argv[2:])}
    return loopback.serve(int(argv[1]), lambda r, w: serve(r, w, ports))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
