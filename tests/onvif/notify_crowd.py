#!/usr/bin/python3
"""Many devices' worth of Notify requests at once, for the event listener's load tests.

Opens --clients connections together from --src to 127.0.0.1:--port, each posting the --body
file to --path --posts times (a connection per request, or one kept alive with --keep). Each
request is written in two pieces as soon as the connection is up, whatever the listener has
already answered, and the whole answer is read: its status, its Retry-After and a body of its
Content-Length, then the close when the answer says "Connection: close".

Prints one line of counts: "200 N 503 N retry_after N reset N short N stalled N other N".
A "reset" is a connection reset before the whole answer was read, a "short" one closed early,
a "stalled" one got no whole answer within --wait seconds.
"""
import argparse
import asyncio
import resource
import sys


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    fields = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            fields[name.strip().lower()] = value.strip()
    return status, fields


async def post(args, body, reader, writer, counts):
    head = (f"POST {args.path} HTTP/1.1\r\nHost: 127.0.0.1:{args.port}\r\n"
            f"Content-Type: application/soap+xml\r\nContent-Length: {len(body)}\r\n"
            + ("" if args.keep else "Connection: close\r\n") + "\r\n").encode()
    writer.write(head)
    await writer.drain()
    await asyncio.sleep(0)
    writer.write(body)
    await writer.drain()
    answer = await reader.readuntil(b"\r\n\r\n")
    status, fields = parse_head(answer[:-4])
    length = int(fields.get("content-length", "0"))
    if length:
        await reader.readexactly(length)
    closing = "close" in fields.get("connection", "").lower()
    if closing:
        rest = await reader.read(1)
        if rest:
            counts["other"] += 1
            return False
    if status == 503 and fields.get("retry-after", "").isdigit():
        counts["retry_after"] += 1
    key = str(status) if status in (200, 503) else "other"
    counts[key] += 1
    return not closing


async def client(args, body, counts):
    conn = None
    for _ in range(args.posts):
        try:
            if conn is None:
                conn = await asyncio.open_connection("127.0.0.1", args.port, local_addr=(args.src, 0))
            keep = await asyncio.wait_for(post(args, body, conn[0], conn[1], counts), args.wait)
        except (ConnectionResetError, BrokenPipeError):
            counts["reset"] += 1
            keep = False
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            counts["short"] += 1
            keep = False
        except asyncio.TimeoutError:
            counts["stalled"] += 1
            keep = False
        except OSError:
            counts["other"] += 1
            keep = False
        if not keep and conn is not None:
            conn[1].close()
            try:
                await conn[1].wait_closed()
            except OSError:
                pass
            conn = None
    if conn is not None:
        conn[1].close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", required=True)
    ap.add_argument("--body", required=True)
    ap.add_argument("--src", default="127.0.0.1")
    ap.add_argument("--clients", type=int, default=1000)
    ap.add_argument("--posts", type=int, default=1)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--wait", type=float, default=20)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = args.clients + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    with open(args.body, "rb") as f:
        body = f.read()
    counts = dict.fromkeys(["200", "503", "retry_after", "reset", "short", "stalled", "other"], 0)
    await asyncio.gather(*(client(args, body, counts) for _ in range(args.clients)))
    print(" ".join(f"{k} {v}" for k, v in counts.items()))
    sys.stdout.flush()


if __name__ == "__main__":
    asyncio.run(main())
