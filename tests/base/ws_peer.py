#!/usr/bin/python3
"""WebSocket peer for test_ws_frame: echoes every message on 127.0.0.1.

Prints the port it listens on, then serves until stdin closes or it is terminated.
"""
import asyncio
import sys

import websockets


async def echo(ws, path=None):
    try:
        async for msg in ws:
            await ws.send(msg)
    except websockets.ConnectionClosed:
        pass


async def main():
    loop = asyncio.get_running_loop()
    async with websockets.serve(echo, "127.0.0.1", 0, max_size=4 * 1024 * 1024,
                                ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        # Serve until the test closes our stdin.
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
