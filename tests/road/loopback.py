"""The accept loop of the road tests' loopback servers."""

import asyncio
import sys


def serve(port, handler):
    """Runs handler(reader, writer) for every connection to 127.0.0.1:port.
    Prints "listening PORT" once it listens, then runs until stopped. The exit
    status: 1 with a line on standard error when it cannot listen."""
    async def main():
        server = await asyncio.start_server(handler, "127.0.0.1", port)
        print(f"listening {port}", flush=True)
        async with server:
            await server.serve_forever()

    try:
        asyncio.run(main())
    except OSError as e:
        print(f"cannot listen on 127.0.0.1:{port}: {e}", file=sys.stderr)
        return 1
    return 0
