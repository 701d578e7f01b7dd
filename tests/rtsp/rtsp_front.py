#!/usr/bin/python3
"""Scripted fronts on 127.0.0.1 before the GStreamer RTSP server, for what it will not do itself.

  rtsp_front.py tunnel --target PORT [--user U --password P] [--redirect] --log FILE
      An HTTP tunnel front: GET and POST heads are written to FILE as they came; with --user a
      GET needs Digest credentials (401 otherwise); with --redirect a GET gets 302. Accepted
      requests go on to the server without their Authorization line and the bytes are relayed.
  rtsp_front.py tunnel --bridge --target PORT --log FILE
      The tunnel ended here: a GET is answered 200 (application/x-rtsp-tunnelled) by the front,
      which opens its own connection to the target's plain RTSP port; the POST with the same
      x-sessioncookie is decoded from base64 into it, and the target's bytes go back on the GET.
  rtsp_front.py ws --target PORT [--mode M] [--user U --password P] [--tls-cert PEM --tls-key KEY]
                   --log FILE
      A WebSocket bridge (subprotocol rtsp.onvif.org): each binary message goes to the server's
      TCP port, the server's bytes come back as binary messages. Modes: plain; split (every
      chunk in three messages of odd sizes); join (what the server sends within 30 ms
      gathered into one message); ping (a ping with payload "abc" first; "PONG abc" is logged when answered); close
      (a close frame after 40 messages). With --user the upgrade needs Digest credentials; with
      --refuse STATUS every upgrade is answered with that HTTP status.

  rtsp_front.py burst --target PORT [--burst-ms MIN-MAX] --log FILE
      A plain RTSP front that sends on what the server sends in bursts, as a camera that
      gathers its packets does: held, and let go together each time a slot of MIN to MAX ms
      (200-250 by default, drawn at random) ends. The client's bytes go on at once. Over UDP
      the front takes the client's ports in SETUP for its own and relays the datagrams the
      same way. Each SETUP's client_port is logged as "SETUP client_port=A-B".
  rtsp_front.py stall --target PORT [--stall-ms N] [--every-ms M] [--stalls K] --log FILE
      The same front, as a camera that stalls now and then: what the server sends goes on at
      once, except that every M ms (5000 by default) from the connection on it is held for N ms
      (250) and then let go together; K times, or for as long as it runs (0, the default). Each
      connection logs "STALLS <first> <every> <stall> <count>": when the first stall begins on
      the monotonic clock, and the period and the stall, all in us.

With --hold-first-ms N a tunnel's GET or a WebSocket upgrade is held N ms before it goes on, as
a server busy with other clients answers; with --held FILE the most of them held at once between
their arrival and the server's first bytes back is written to FILE as "MAX <n>" whenever it grows.

The bound port is printed as "PORT <n>".
"""
import argparse
import asyncio
import base64
import hashlib
import http
import random
import re
import socket
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True     # the shared module leaves no cache in the source tree
from rtsp_peer_util import held_change, read_head  # noqa: E402

REALM = "front"
NONCE = "4f3c1e0d9a8b7766"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(value, method, user, password):
    if not value or not value.lower().startswith("digest "):
        return False
    p = dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:]))
    if p.get("username") != user or p.get("nonce") != NONCE or p.get("realm") != REALM:
        return False
    ha1 = md5("%s:%s:%s" % (user, REALM, password))
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    if "qop" in p:
        want = md5(":".join([ha1, NONCE, p.get("nc", ""), p.get("cnonce", ""), p["qop"], ha2]))
    else:
        want = md5("%s:%s:%s" % (ha1, NONCE, ha2))
    return p.get("response") == want


CHALLENGE = 'Digest realm="%s", nonce="%s", qop="auth"' % (REALM, NONCE)


def log_line(path, text):
    with open(path, "a") as f:
        f.write(text)


def pipe(src, dst, on_first=None):
    try:
        while True:
            b = src.recv(65536)
            if not b:
                break
            if on_first:
                on_first()
                on_first = None
            dst.sendall(b)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def tunnel_conn(conn, args):
    head, rest = read_head(conn)
    if head is None:
        conn.close()
        return
    log_line(args.log, head)
    lines = head.split("\r\n")
    auth = ""
    for ln in lines[1:]:
        if ln.lower().startswith("authorization:"):
            auth = ln.split(":", 1)[1].strip()
    if args.bridge:
        bridge_conn(conn, args, lines, rest)
        return
    if lines[0].startswith("GET"):
        if args.redirect:
            conn.sendall(("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d/cam\r\n"
                          "Content-Length: 0\r\n\r\n" % args.target).encode())
            conn.close()
            return
        if args.user and not digest_ok(auth, "GET", args.user, args.password):
            conn.sendall(("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\n"
                          "Content-Length: 0\r\n\r\n" % CHALLENGE).encode())
            conn.close()
            return
    fwd = "\r\n".join(ln for ln in lines if not ln.lower().startswith("authorization:"))
    first = None
    if lines[0].startswith("GET"):
        held_change(args, 1)
        first = [True]

        def answered():
            if first[0]:
                first[0] = False
                held_change(args, -1)
        if args.hold_first_ms:
            time.sleep(args.hold_first_ms / 1000.0)
    try:
        up = socket.create_connection(("127.0.0.1", args.target))
        up.sendall(fwd.encode("latin-1") + rest)
    except OSError:
        if first:
            answered()
        conn.close()
        return
    t = threading.Thread(target=pipe, args=(up, conn, answered if first else None), daemon=True)
    t.start()
    pipe(conn, up)
    t.join()
    if first:
        answered()


bridges = {}       # x-sessioncookie -> the target connection of its GET
bridges_cv = threading.Condition()


def header_of(lines, name):
    for ln in lines[1:]:
        k, _, v = ln.partition(":")
        if k.strip().lower() == name:
            return v.strip()
    return ""


def bridge_conn(conn, args, lines, rest):
    cookie = header_of(lines, "x-sessioncookie")
    if lines[0].startswith("GET"):
        held_change(args, 1)
        if args.hold_first_ms:
            time.sleep(args.hold_first_ms / 1000.0)
        try:
            up = socket.create_connection(("127.0.0.1", args.target))
        except OSError:
            held_change(args, -1)
            conn.close()
            return
        with bridges_cv:
            bridges[cookie] = up
            bridges_cv.notify_all()
        held_change(args, -1)
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                     b"Cache-Control: no-cache\r\n\r\n")
        pipe(up, conn)
        return
    with bridges_cv:
        bridges_cv.wait_for(lambda: cookie in bridges, 10)
        up = bridges.pop(cookie, None)
    if up is None:
        conn.close()
        return
    # Each request is base64 on its own, padded: decode a quartet at a time.
    text = rest
    try:
        while True:
            text = text.replace(b"\r", b"").replace(b"\n", b"")
            n = len(text) // 4 * 4
            if n:
                up.sendall(b"".join(base64.b64decode(text[i:i + 4]) for i in range(0, n, 4)))
                text = text[n:]
            b = conn.recv(65536)
            if not b:
                break
            text += b
    except OSError:
        pass
    conn.close()


def serve(args, handle):
    """Listens on 127.0.0.1, prints the port and hands each connection to its own thread."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(16)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    while True:
        c, _ = srv.accept()
        threading.Thread(target=handle, args=(c, args), daemon=True).start()


class Holder:
    """What goes to the client, held by a thread of its own that decides when to let it go."""

    def __init__(self):
        self.cv = threading.Condition()
        self.held = []
        self.closed = False
        threading.Thread(target=self.run, daemon=True).start()

    def put(self, send, data):
        with self.cv:
            self.held.append((send, data))
            self.cv.notify_all()

    def close(self):
        with self.cv:
            self.closed = True
            self.cv.notify_all()

    @staticmethod
    def send_all(out):
        for send, data in out:
            try:
                send(data)
            except OSError:
                pass


class Burster(Holder):
    """Holds what goes to the client and lets it all go together when each slot ends."""

    def __init__(self, lo_ms, hi_ms, seed):
        self.rng = random.Random(seed)
        self.lo, self.hi = lo_ms, hi_ms
        super().__init__()

    def run(self):
        while True:
            with self.cv:
                # The slot is the peer's own pace: waited out unless the connection ends.
                self.cv.wait_for(lambda: self.closed, self.rng.uniform(self.lo, self.hi) / 1000.0)
                if self.closed:
                    return
                out, self.held = self.held, []
            self.send_all(out)


class Staller(Holder):
    """Sends on what goes to the client at once, but for stall seconds every period it holds it
    all and then lets it go together."""

    def __init__(self, stall_ms, every_ms, count):
        self.stall, self.every, self.count = stall_ms / 1000.0, every_ms / 1000.0, count
        self.first = time.monotonic() + self.every
        super().__init__()

    def stalled_until(self, now):
        if now < self.first or (self.count and (now - self.first) // self.every >= self.count):
            return None
        end = self.first + (now - self.first) // self.every * self.every + self.stall
        return end if now < end else None

    def run(self):
        while True:
            with self.cv:
                while True:
                    if self.closed:
                        return
                    now = time.monotonic()
                    until = self.stalled_until(now)
                    if until is None and self.held:
                        break
                    self.cv.wait(until - now if until is not None else None)
                out, self.held = self.held, []
            self.send_all(out)


CLIENT_PORT = re.compile(rb"client_port=(\d+)-(\d+)")


def udp_pair():
    """Two UDP sockets on consecutive ports, the first even, as RTP and RTCP take them."""
    while True:
        a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        a.bind(("127.0.0.1", 0))
        port = a.getsockname()[1]
        if port % 2 == 0 and port < 65535:
            b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                b.bind(("127.0.0.1", port + 1))
                return a, b
            except OSError:
                b.close()
        a.close()


def relay_udp(sock, to, burster):
    try:
        while True:
            d = sock.recv(65536)
            burster.put(lambda data, s=sock: s.sendto(data, to), d)
    except OSError:
        pass


burst_seed = [0]


def burst_conn(conn, args):
    if args.kind == "stall":
        burster = Staller(args.stall_ms, args.every_ms, args.stalls)
        log_line(args.log, "STALLS %d %d %d %d\n" % (burster.first * 1e6, args.every_ms * 1000, args.stall_ms * 1000,
                                                      args.stalls))
    else:
        lo, _, hi = args.burst_ms.partition("-")
        burst_seed[0] += 1
        burster = Burster(int(lo), int(hi or lo), burst_seed[0])
    try:
        up = socket.create_connection(("127.0.0.1", args.target))
    except OSError:
        conn.close()
        return
    ours = {}          # our port pair -> the client's, as written in SETUP
    socks = []

    def down():
        try:
            while True:
                b = up.recv(65536)
                if not b:
                    break
                for mine, theirs in ours.items():
                    b = b.replace(b"client_port=%d-%d" % mine, b"client_port=%d-%d" % theirs)
                burster.put(conn.sendall, b)
        except OSError:
            pass
        burster.put(lambda _: conn.shutdown(socket.SHUT_RDWR), b"")

    t = threading.Thread(target=down, daemon=True)
    t.start()
    try:
        while True:
            b = conn.recv(65536)
            if not b:
                break
            m = CLIENT_PORT.search(b)
            if m and b.startswith(b"SETUP"):
                theirs = (int(m.group(1)), int(m.group(2)))
                log_line(args.log, "SETUP client_port=%d-%d\n" % theirs)
                rtp, rtcp = udp_pair()
                socks += [rtp, rtcp]
                mine = (rtp.getsockname()[1], rtcp.getsockname()[1])
                ours[mine] = theirs
                for s, port in ((rtp, theirs[0]), (rtcp, theirs[1])):
                    threading.Thread(target=relay_udp, args=(s, ("127.0.0.1", port), burster), daemon=True).start()
                b = b[:m.start()] + b"client_port=%d-%d" % mine + b[m.end():]
            up.sendall(b)
    except OSError:
        pass
    for s in [up] + socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()
    t.join()
    burster.close()
    conn.close()


def run_ws(args):
    import websockets
    import websockets.server

    async def process_request(path, headers):
        log_line(args.log, "GET %s\r\n%s\r\n" % (path, str(headers)))
        if args.refuse:
            return (http.HTTPStatus(args.refuse), [], b"refused\n")
        if args.user and not digest_ok(headers.get("Authorization", ""), "GET", args.user, args.password):
            return (http.HTTPStatus.UNAUTHORIZED, [("WWW-Authenticate", CHALLENGE)], b"")
        # Counted from the upgrade's arrival to the server's first answer through it.
        held_change(args, 1)
        if args.hold_first_ms:
            await asyncio.sleep(args.hold_first_ms / 1000.0)
        return None

    async def handler(ws, path=None):
        first = [True]

        def answered():
            if first[0]:
                first[0] = False
                held_change(args, -1)
        try:
            await serve_ws(ws, answered)
        finally:
            answered()

    async def serve_ws(ws, answered):
        reader, writer = await asyncio.open_connection("127.0.0.1", args.target)
        if args.mode == "ping":
            waiter = await ws.ping(b"abc")

            async def pong():
                await waiter
                log_line(args.log, "PONG abc\n")
            asyncio.ensure_future(pong())

        async def up():
            try:
                async for m in ws:
                    writer.write(m if isinstance(m, bytes) else m.encode())
                    await writer.drain()
            except websockets.ConnectionClosed:
                pass
            writer.close()

        async def down():
            sent = 0
            pending = b""
            while True:
                b = await reader.read(65536)
                if not b:
                    break
                answered()
                if args.mode == "split":
                    a, c = len(b) // 3 | 1, 2 * len(b) // 3 | 1
                    for part in (b[:a], b[a:c], b[c:]):
                        if part:
                            await ws.send(part)
                elif args.mode == "join":
                    # What follows within 30 ms goes into the same message.
                    pending = b
                    while True:
                        try:
                            more = await asyncio.wait_for(reader.read(65536), 0.03)
                        except asyncio.TimeoutError:
                            break
                        if not more:
                            break
                        pending += more
                    await ws.send(pending)
                else:
                    await ws.send(b)
                sent += 1
                if args.mode == "close" and sent >= 40:
                    await ws.close()
                    return

        asyncio.ensure_future(up())
        try:
            await down()
        except websockets.ConnectionClosed:
            pass

    ctx = None
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)

    async def main():
        server = await websockets.server.serve(handler, "127.0.0.1", args.port, subprotocols=["rtsp.onvif.org"],
                                               process_request=process_request, ssl=ctx, max_size=None,
                                               compression=None)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()

    asyncio.run(main())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=["tunnel", "ws", "burst", "stall"])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--redirect", action="store_true")
    ap.add_argument("--bridge", action="store_true")
    ap.add_argument("--mode", default="plain", choices=["plain", "split", "join", "ping", "close"])
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--refuse", type=int)
    ap.add_argument("--hold-first-ms", type=int, default=0)
    ap.add_argument("--held")
    ap.add_argument("--burst-ms", default="200-250")
    ap.add_argument("--stall-ms", type=int, default=250)
    ap.add_argument("--every-ms", type=int, default=5000)
    ap.add_argument("--stalls", type=int, default=0)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    open(args.log, "w").close()
    if args.kind == "tunnel":
        serve(args, tunnel_conn)
    elif args.kind in ("burst", "stall"):
        serve(args, burst_conn)
    else:
        run_ws(args)


if __name__ == "__main__":
    sys.exit(main())
