#!/usr/bin/python3
"""Signalling server for the P2P tests (python3-websockets).

Prints "PORT <n>" on its first line once it listens, then serves until it is terminated.
Started inside the test's network namespace, bound to 127.0.0.1 (or --host).

Every message is one JSON text frame. Replies echo the request's "action" and "id", so a
client can tell a reply from an unrelated message (--fault no-echo leaves them out, as a
server that echoes nothing would).

Client side (the workstation, the answerer):
  {"action":"listen","id":ID}         -> {"action":"listen","id":ID,"status":"ok"}
  {"action":"requestOffer","id":ID}   -> {"action":"requestOffer","id":ID,"status":"ok"}
                                         and {"action":"offerRequested","id":ID} to the site
  {"action":"getOffer","id":ID}       -> {"action":"getOffer","id":ID,"offer":TEXT,"status":"ok"}
                                         or {..., "message":"No offer found","status":"error"}
  {"action":"answer","id":ID,"data":TEXT}
        TEXT is the JSON text of {"client_host","sdp","type":"answer","v_code"}.
        A v_code other than the site's  -> {..., "message":"Invalid verify code","status":"error"}
        No site known for ID            -> {..., "message":"Device not found","status":"error"}
        Otherwise the site gets {"action":"answer","id":ID,"answer":ANSWER} (ANSWER: the JSON
        text of {"sdp","type"}, without the code), the stored offer is dropped (it was used;
        --fault keep-offer keeps it) and the client gets {"action":"answer","id":ID,"status":"ok"}.
  any other action                    -> {..., "message":"Unknown action","status":"error"}

Camera-site side (tests/p2p/camera_agent.py, the offerer):
  {"action":"register","id":ID,"role":"camera","v_code":CODE}
        -> {"action":"register","id":ID,"status":"ok"}; the site's code is CODE from now on.
  {"action":"publishOffer","id":ID,"offer":TEXT}
        TEXT is the JSON text of {"sdp","type":"offer"}; it replaces any stored offer.
        -> {"action":"publishOffer","id":ID,"status":"ok"}
  The server sends the site {"action":"offerRequested","id":ID} for every requestOffer and
  {"action":"answer","id":ID,"answer":ANSWER} for every accepted answer.

Options:
  --host ADDR         address to bind (127.0.0.1)
  --port N            port to bind (0: any free one)
  --tls CERT KEY      wss:// with this certificate and key (PEM)
  --site ID:CODE      a site known without a camera connection (repeatable)
  --offer ID:TEXT     an offer stored at start (repeatable)
  --record PATH       every text a client sends, as received, one JSON line each:
                      {"conn":N,"text":TEXT}; {"conn":N,"event":"close","code":C} when its
                      connection ends. Written before the reply goes out.
  --mode ws           a WebSocket test peer instead (below)
  --fault NAME[=ARG]  (repeatable)
     no-offer=N       the first N getOffer answer "No offer found" (-1: every one)
     verify-code      every answer is refused with "Invalid verify code"
     delay=MS         every reply waits MS ms
     duplicate        every reply is sent twice
     unknown-status   replies carry the status "pending"
     no-echo          replies carry neither "action" nor "id"
     interleave       before each reply: {"action":"peerJoined","id":"other","status":"ok"}
                      and {"event":"hello"} (no "status")
     not-json         every reply is the text "ok, but not json"
     close-on=ACTION  a request with this action closes the connection (1011), no reply
     silent           requests are recorded but never answered
     keep-offer       an accepted answer does not drop the stored offer
     offer-object     the offer goes out as a JSON object, not as a string holding it
     blackhole        TCP is accepted but the upgrade is never answered
     bad-accept       the upgrade is answered 101 with a wrong Sec-WebSocket-Accept
     status-200       the upgrade is answered "HTTP/1.1 200 OK"

--mode ws: every text message is echoed, except commands:
  "cmd send N"        one text message of N bytes ("abc...z" repeated)
  "cmd frag N K"      one text message of N bytes sent as K fragments
  "cmd burst C N"     C text messages of N bytes in one go, numbered in their first 6 bytes
  "cmd ping P"        a ping with payload P; once the pong came back, the text "pong P"
  "cmd close"         a close handshake started by the server (code 1000)
  "cmd raw HEX"       the bytes HEX written to the socket as they are (a hand-made frame)
  With --record, {"event":"open","path":P,"host":H,"origin":O} is written when a client
  connects (O null without an Origin line) and {"event":"close","code":C} once it has ended.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import ssl
import sys

import websockets

WS_MAX = 4 * 1024 * 1024


def pattern(n, seed=0):
    abc = b"abcdefghijklmnopqrstuvwxyz"
    return (abc * (n // 26 + 1))[:n].decode()


class Server:
    def __init__(self, args):
        self.args = args
        self.faults = {}
        for f in args.fault or []:
            name, _, arg = f.partition("=")
            self.faults[name] = arg
        self.codes = {}
        self.offers = {}
        self.cameras = {}
        self.no_offer_left = int(self.faults.get("no-offer", "0") or "0")
        for s in args.site or []:
            i, _, c = s.partition(":")
            self.codes[i] = c
        for o in args.offer or []:
            i, _, t = o.partition(":")
            self.offers[i] = t
        self.conn_seq = 0
        self.record = open(args.record, "a", encoding="utf-8") if args.record else None

    def log(self, obj):
        if self.record:
            self.record.write(json.dumps(obj) + "\n")
            self.record.flush()

    async def reply(self, ws, req, body):
        if "silent" in self.faults:
            return
        if "delay" in self.faults:
            await asyncio.sleep(int(self.faults["delay"]) / 1000.0)
        if "unknown-status" in self.faults and "status" in body:
            body["status"] = "pending"
        if "no-echo" not in self.faults:
            body.setdefault("action", req.get("action", ""))
            if "id" in req:
                body.setdefault("id", req["id"])
        text = json.dumps(body, separators=(",", ":"), sort_keys=True)
        if "not-json" in self.faults:
            text = "ok, but not json"
        if "interleave" in self.faults:
            await ws.send('{"action":"peerJoined","id":"other","status":"ok"}')
            await ws.send('{"event":"hello"}')
        await ws.send(text)
        if "duplicate" in self.faults:
            await ws.send(text)

    async def camera_send(self, dev, obj):
        ws = self.cameras.get(dev)
        if ws is not None:
            try:
                await ws.send(json.dumps(obj, separators=(",", ":"), sort_keys=True))
            except websockets.ConnectionClosed:
                pass

    async def handle(self, ws, path=None):
        self.conn_seq += 1
        conn = self.conn_seq
        role_camera = None
        try:
            async for text in ws:
                if isinstance(text, bytes):
                    continue
                try:
                    req = json.loads(text)
                except ValueError:
                    req = None
                if isinstance(req, dict) and req.get("action") in ("register", "publishOffer"):
                    role_camera = await self.camera_request(ws, req)
                    continue
                self.log({"conn": conn, "text": text})
                if not isinstance(req, dict):
                    continue
                action = req.get("action", "")
                if self.faults.get("close-on") == action:
                    await ws.close(code=1011)
                    return
                await self.client_request(ws, req, action)
        except websockets.ConnectionClosed:
            pass
        finally:
            if role_camera is not None and self.cameras.get(role_camera) is ws:
                del self.cameras[role_camera]
            self.log({"conn": conn, "event": "close", "code": ws.close_code})

    async def camera_request(self, ws, req):
        dev = str(req.get("id", ""))
        if req["action"] == "register":
            self.cameras[dev] = ws
            self.codes[dev] = str(req.get("v_code", ""))
        else:
            self.offers[dev] = str(req.get("offer", ""))
        await ws.send(json.dumps({"action": req["action"], "id": dev, "status": "ok"},
                                 separators=(",", ":"), sort_keys=True))
        return dev

    async def client_request(self, ws, req, action):
        dev = str(req.get("id", ""))
        if action == "listen":
            await self.reply(ws, req, {"status": "ok"})
        elif action == "requestOffer":
            await self.camera_send(dev, {"action": "offerRequested", "id": dev})
            await self.reply(ws, req, {"status": "ok"})
        elif action == "getOffer":
            offer = self.offers.get(dev)
            if self.no_offer_left != 0:
                if self.no_offer_left > 0:
                    self.no_offer_left -= 1
                offer = None
            if offer is None:
                await self.reply(ws, req, {"status": "error", "message": "No offer found"})
            elif "offer-object" in self.faults:
                await self.reply(ws, req, {"status": "ok", "offer": json.loads(offer)})
            else:
                await self.reply(ws, req, {"status": "ok", "offer": offer})
        elif action == "answer":
            try:
                data = json.loads(req.get("data", ""))
            except ValueError:
                data = {}
            if not isinstance(data, dict):
                data = {}
            if dev not in self.codes:
                await self.reply(ws, req, {"status": "error", "message": "Device not found"})
            elif "verify-code" in self.faults or data.get("v_code") != self.codes[dev]:
                await self.reply(ws, req, {"status": "error", "message": "Invalid verify code"})
            else:
                answer = json.dumps({"sdp": data.get("sdp", ""), "type": "answer"},
                                    separators=(",", ":"), sort_keys=True)
                await self.camera_send(dev, {"action": "answer", "id": dev, "answer": answer})
                if "keep-offer" not in self.faults:
                    self.offers.pop(dev, None)
                await self.reply(ws, req, {"status": "ok"})
        else:
            await self.reply(ws, req, {"status": "error", "message": "Unknown action"})


async def ws_peer(ws, record):
    """The WebSocket test peer of --mode ws."""
    if record:
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"event": "open", "path": ws.path,
                                "host": ws.request_headers.get("Host", ""),
                                "origin": ws.request_headers.get("Origin")}) + "\n")
    try:
        async for msg in ws:
            if isinstance(msg, str) and msg.startswith("cmd "):
                parts = msg.split(" ")
                cmd = parts[1]
                if cmd == "send":
                    await ws.send(pattern(int(parts[2])))
                elif cmd == "frag":
                    n, k = int(parts[2]), int(parts[3])
                    text = pattern(n)
                    step = max(1, (n + k - 1) // k)
                    await ws.send([text[i:i + step] for i in range(0, n, step)] or [""])
                elif cmd == "burst":
                    c, n = int(parts[2]), int(parts[3])
                    for i in range(c):
                        await ws.send(("%06d" % i) + pattern(max(0, n - 6)))
                elif cmd == "ping":
                    payload = parts[2] if len(parts) > 2 else ""
                    waiter = await ws.ping(payload)
                    await asyncio.wait_for(waiter, 10)
                    await ws.send("pong " + payload)
                elif cmd == "close":
                    await ws.close(code=1000)
                    return
                elif cmd == "raw":
                    ws.transport.write(bytes.fromhex(parts[2]))
            else:
                await ws.send(msg)
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        if record:
            with open(record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"event": "close", "code": ws.close_code}) + "\n")


async def raw_upgrade(reader, writer, fault):
    """Hand-written answers to the upgrade request, for the handshake faults."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = await reader.read(4096)
        if not chunk:
            writer.close()
            return
        data += chunk
    if fault == "blackhole":
        await asyncio.Event().wait()
    key = b""
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
    if fault == "status-200":
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    else:
        accept = base64.b64encode(hashlib.sha1(key + b"x" + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                                  .digest()).decode()
        writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    await writer.drain()
    await asyncio.Event().wait()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--site", action="append")
    ap.add_argument("--offer", action="append")
    ap.add_argument("--record")
    ap.add_argument("--mode", default="signal", choices=["signal", "ws"])
    ap.add_argument("--fault", action="append")
    args = ap.parse_args()

    ctx = None
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])

    raw = [f for f in (args.fault or []) if f in ("blackhole", "bad-accept", "status-200")]
    if raw:
        server = await asyncio.start_server(lambda r, w: raw_upgrade(r, w, raw[0]), args.host, args.port, ssl=ctx)
        port = server.sockets[0].getsockname()[1]
    else:
        if args.mode == "ws":
            handler = lambda ws, path=None: ws_peer(ws, args.record)
        else:
            handler = Server(args).handle
        server = await websockets.serve(handler, args.host, args.port, ssl=ctx, max_size=WS_MAX,
                                        ping_interval=None, compression=None)
        port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
