#!/usr/bin/python3
"""A scripted RTSP server on 127.0.0.1 that records every message byte for byte.

  rtsp_script_server.py --log FILE [--range R] [--refuse-require TAG] [--backchannel]
      Answers OPTIONS, DESCRIBE (one H.264 track; a session-level "a=range:R" when given; with
      --backchannel also a sendonly PCMU medium),
      SETUP (interleaved), PLAY, PAUSE, GET_PARAMETER and TEARDOWN with 200; after each PLAY it
      sends a few interleaved RTP packets. With --refuse-require a request carrying
      "Require: TAG" gets 551 with "Unsupported: TAG".
  rtsp_script_server.py --log FILE --target PORT
      A relay before another server's RTSP port: bytes pass unchanged both ways.

With --rate-kbps N a PLAY starts a stream of N kbit/s instead of the few packets: 30 H.264
access units a second cut into 1400-byte FU-A packets, until the connection goes. With
--h264 FILE (Annex B, an access unit delimiter before each unit) a PLAY starts that stream at 15
units a second from unit --from-au N on, as a camera already streaming it would, over and over;
its parameter sets go into the SDP. With --tls-cert PEM --tls-key KEY the scripted server speaks
rtsps. With --hold-first-ms N each connection's first answer goes out N ms after its request, as
a server busy with other clients answers; with --held FILE the most connections held at once
between their accept and their first answer is written to FILE as "MAX <n>" whenever it grows.
With --stall-at-ms N --stall-ms M a stream stops N ms after PLAY for M ms, as a stalled link
does, then sends what it owes in one burst (TCP keeps everything).

FILE holds one record per RTSP message in the order seen: ">" for what the client sent, "<"
for what a server answered, then the message's bytes exactly (head and body), then the byte
0x1e. Interleaved frames are passed on, not recorded. The bound port is printed as "PORT <n>".
"""
import argparse
import base64
import select
import socket
import ssl
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True     # the shared module leaves no cache in the source tree
from rtsp_peer_util import held_change, tls_server_wrap  # noqa: E402

SEP = b"\x1e"
lock = threading.Lock()
def record(path, direction, data):
    with lock, open(path, "ab") as f:
        f.write(direction + data + SEP)


class Splitter:
    """Cuts a TCP byte stream into RTSP messages and interleaved frames."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        out = []
        while self.buf:
            if self.buf[:1] == b"$":
                if len(self.buf) < 4:
                    break
                n = struct.unpack(">H", self.buf[2:4])[0]
                if len(self.buf) < 4 + n:
                    break
                out.append(("frame", self.buf[:4 + n]))
                self.buf = self.buf[4 + n:]
                continue
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                break
            head = self.buf[:end + 4]
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            if len(self.buf) < end + 4 + length:
                break
            out.append(("msg", self.buf[:end + 4 + length]))
            self.buf = self.buf[end + 4 + length:]
        return out


def header(msg, name):
    for line in msg.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == name.lower().encode():
            return v.strip().decode()
    return None


def rtp_frames(seq, ts):
    """Interleaved H.264 on channel 0: SPS, PPS and an IDR slice, one access unit."""
    out = b""
    nals = [bytes.fromhex("6742c01e95a0500000"), bytes.fromhex("68ce3c80"), b"\x65" + b"\x88" * 40]
    for i, nal in enumerate(nals):
        marker = 0x80 if i == len(nals) - 1 else 0
        pkt = struct.pack(">BBHII", 0x80, marker | 96, (seq + i) & 0xFFFF, ts, 0x1234) + nal
        out += b"$\x00" + struct.pack(">H", len(pkt)) + pkt
    return out


def fu_a_unit(seq, ts, size):
    """One access unit of size bytes as interleaved FU-A packets on channel 0."""
    out = b""
    chunk = 1400 - 12 - 2
    left = size
    first = True
    while left > 0:
        n = min(left, chunk)
        left -= n
        marker = 0x80 if left == 0 else 0
        fu = bytes([0x7C, (0x80 if first else 0) | (0x40 if left == 0 else 0) | 5])
        pkt = struct.pack(">BBHII", 0x80, marker | 96, seq & 0xFFFF, ts, 0x1234) + fu + b"\x5a" * n
        out += b"$\x00" + struct.pack(">H", len(pkt)) + pkt
        seq += 1
        first = False
    return out, seq


def h264_units(path):
    """The access units of an Annex B file (each a list of NAL units, split at delimiters), its
    SPS and its PPS."""
    data = open(path, "rb").read()
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    nals = []
    for k, at in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        nals.append(data[at:end].rstrip(b"\x00"))
    units, sps, pps = [], None, None
    for nal in nals:
        t = nal[0] & 0x1F
        if t == 9 or not units:
            units.append([])
        if t == 7 and sps is None:
            sps = nal
        if t == 8 and pps is None:
            pps = nal
        units[-1].append(nal)
    return units, sps, pps


def h264_packets(nals, seq, ts):
    """One access unit as interleaved RTP on channel 0: single NAL units, FU-A above 1388 bytes."""
    out = b""
    pkts = []
    for nal in nals:
        if len(nal) <= 1388:
            pkts.append(nal)
            continue
        head, body = nal[0], nal[1:]
        first = True
        while body:
            chunk, body = body[:1386], body[1386:]
            fu = bytes([(head & 0xE0) | 28, (0x80 if first else 0) | (0x40 if not body else 0) | (head & 0x1F)])
            pkts.append(fu + chunk)
            first = False
    for k, p in enumerate(pkts):
        marker = 0x80 if k == len(pkts) - 1 else 0
        rtp = struct.pack(">BBHII", 0x80, marker | 96, seq & 0xFFFF, ts, 0x4321) + p
        out += b"$\x00" + struct.pack(">H", len(rtp)) + rtp
        seq += 1
    return out, seq


def answer_for(msg, args):
    method = msg.split(b" ", 1)[0].decode()
    cseq = header(msg, "CSeq") or "0"
    extra = ""
    body = b""
    status = "200 OK"
    if args.refuse_require and header(msg, "Require") == args.refuse_require:
        status = "551 Option not supported"
        extra = "Unsupported: %s\r\n" % args.refuse_require
    elif method == "OPTIONS":
        extra = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, GET_PARAMETER, TEARDOWN\r\n"
    elif method == "DESCRIBE":
        sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=recording\r\nt=0 0\r\n"
        if args.range:
            sdp += "a=range:%s\r\n" % args.range
        fmtp = "packetization-mode=1"
        if args.h264:
            _, sps, pps = h264_units(args.h264)
            fmtp += ";sprop-parameter-sets=%s,%s" % (base64.b64encode(sps).decode(), base64.b64encode(pps).decode())
        sdp += ("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=fmtp:96 %s\r\na=control:track1\r\n" % fmtp)
        if args.backchannel:
            sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\na=sendonly\r\n"
        body = sdp.encode()
        extra = "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
    elif method == "SETUP":
        inter = "0-1"
        tr = header(msg, "Transport") or ""
        if "interleaved=" in tr:
            inter = tr.split("interleaved=", 1)[1].split(";")[0]
        extra = ("Session: script1;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;"
                 "interleaved=%s\r\n" % inter)
    else:
        extra = "Session: script1\r\n"
    answer = ("RTSP/1.0 %s\r\nCSeq: %s\r\n%s\r\n" % (status, cseq, extra)).encode() + body
    return method, status, answer


def scripted(conn, args):
    """One thread reads requests and paces the stream: a TLS session is not shared by two."""
    if args.tls_cert:
        conn = tls_server_wrap(conn, args.tls_cert, args.tls_key)
        if conn is None:
            held_change(args, -1)
            return
    split = Splitter()
    seq = 1
    ts = 0
    streaming = False
    period = 1.0 / 15 if args.h264 else 1.0 / 30
    unit = int(args.rate_kbps * 1000 / 8 / 30) if args.rate_kbps else 0
    units = h264_units(args.h264)[0] if args.h264 else []
    at_unit = args.from_au
    next_at = 0.0
    started = 0.0
    first = True
    try:
        while True:
            ready = isinstance(conn, ssl.SSLSocket) and conn.pending() > 0
            if not ready:
                wait = max(0.0, next_at - time.monotonic()) if streaming else None
                ready = bool(select.select([conn], [], [], wait)[0])
            if ready:
                try:
                    data = conn.recv(65536)
                except ssl.SSLWantReadError:
                    data = None
                if data == b"":
                    return
                for kind, msg in split.feed(data or b""):
                    if kind != "msg":
                        continue
                    record(args.log, b">", msg)
                    method, status, answer = answer_for(msg, args)
                    record(args.log, b"<", answer)
                    if first:
                        if args.hold_first_ms:
                            time.sleep(args.hold_first_ms / 1000.0)
                        # Counted off before the answer leaves: the client may open the next
                        # connection as soon as it has read it.
                        first = False
                        held_change(args, -1)
                    conn.sendall(answer)
                    if method == "PLAY" and status.startswith("200"):
                        if unit or units:
                            streaming = True
                            next_at = time.monotonic()
                            started = next_at
                        else:
                            for _ in range(5):
                                conn.sendall(rtp_frames(seq, ts))
                                seq += 3
                                ts += 6000
            if streaming and args.stall_ms:
                since = (time.monotonic() - started) * 1000
                if args.stall_at_ms <= since < args.stall_at_ms + args.stall_ms:
                    # Owed units pile up; the next pass after the stall sends them all.
                    next_wake = started + (args.stall_at_ms + args.stall_ms) / 1000.0
                    time.sleep(max(0.0, min(0.05, next_wake - time.monotonic())))
                    continue
            # Everything owed goes out in one write: written unit by unit, a client woken by
            # each write takes it before the next one comes, and a backlog never waits behind it.
            owed = []
            while streaming and time.monotonic() >= next_at:
                if units:
                    au, seq = h264_packets(units[at_unit % len(units)], seq, ts)
                    at_unit += 1
                    ts += 6000
                else:
                    au, seq = fu_a_unit(seq, ts, unit)
                    ts += 3000
                owed.append(au)
                next_at += period
            if owed:
                conn.sendall(b"".join(owed))
    except OSError:
        return
    finally:
        if first:
            held_change(args, -1)


def relay_one(src, dst, direction, path):
    split = Splitter()
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            for kind, msg in split.feed(data):
                if kind == "msg":
                    record(path, direction, msg)
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relayed(conn, args):
    up = socket.create_connection(("127.0.0.1", args.target))
    t = threading.Thread(target=relay_one, args=(up, conn, b"<", args.log), daemon=True)
    t.start()
    relay_one(conn, up, b">", args.log)
    t.join()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--range")
    ap.add_argument("--refuse-require")
    ap.add_argument("--target", type=int)
    ap.add_argument("--rate-kbps", type=int, default=0)
    ap.add_argument("--h264")
    ap.add_argument("--from-au", type=int, default=0)
    ap.add_argument("--backchannel", action="store_true")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--hold-first-ms", type=int, default=0)
    ap.add_argument("--held")
    ap.add_argument("--stall-at-ms", type=int, default=0)
    ap.add_argument("--stall-ms", type=int, default=0)
    args = ap.parse_args()
    open(args.log, "wb").close()
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    print("PORT %d" % ls.getsockname()[1], flush=True)
    serve = relayed if args.target else scripted
    while True:
        conn, _ = ls.accept()
        if not args.target:
            held_change(args, 1)
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
