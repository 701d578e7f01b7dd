#!/usr/bin/python3
"""Camera site of the P2P tests (python3-aiortc): the offering side of the link.

Registers with tests/p2p/signal_server.py as a camera site, publishes an offer with the control
channel "onvifch" in it and applies the answer the server forwards. Started inside the test's
network namespace; ICE runs over the namespace's veth pair (10.99.0.1, 10.99.0.2), since the
client's ICE gathers no candidate from a loopback interface.

  camera_agent.py --signal ws://127.0.0.1:PORT --id ID --code CODE --events PATH [options]

Events are JSON lines appended to --events (flushed one by one), so a test waits for a line
instead of a time. The agent's own:
    {"event":"ready","fingerprint":FP}           registered, first offer published
    {"event":"offerPublished","ufrag":U,"fingerprint":FP,"seq":N}
    {"event":"offerRequested"}
    {"event":"answered","seq":N}                 an answer was applied to offer N
    {"event":"answerIgnored","seq":N}            an answer came for an offer already answered
    {"event":"pcState","state":S,"seq":N}        connection state of offer N's connection
    {"event":"channelOpen","label":L} / {"event":"channelClosed","label":L}
    {"event":"text","data":T}                    a control text no handler took (first 200 chars)
    {"event":"json","type":T}                    a control JSON object no handler took
    {"event":"sent","size":N}                    answer to agentCmd "send"

Options:
  --cert PATH       DTLS certificate and key (PEM, one file): loaded when it exists, else made
                    and written there, so a restarted agent keeps the site's identity. Without
                    it every offer has a new certificate.
  --reoffer MODE    on "offerRequested": "fresh" (default) publishes a new offer when the last
                    one was answered or its connection ended, else publishes the last one
                    again; "never" publishes nothing (with the server's --fault keep-offer the
                    client then only ever sees the offer it answered already).
  --modules LIST    comma-separated agent modules to load (default: every agent_*.py here).

Control messages (on "onvifch", from the client): "PING" is answered "PONG"; other plain texts
go to agent.text_handlers[text],
JSON objects to handlers[type]; what none takes is written as a "text" or "json" event.
The agent's own JSON message, for tests:
    {"type":"agentCmd","cmd":"close"}             closes the connection gracefully
    {"type":"agentCmd","cmd":"send","size":N}     sends one binary message of N bytes on
                                                  "onvifch": 4 bytes big-endian N - 4, then
                                                  bytes i % 251 (a cut message shows)

Modules: every tests/p2p/agent_<topic>.py may define add_options(parser) and must define
register(agent, opts, handlers). The agent gives them:
    agent.pc                  the current RTCPeerConnection (a new one per offer)
    agent.control             the current "onvifch" RTCDataChannel
    agent.send_control(obj)   a JSON object on "onvifch" (compact, keys sorted), if open
    agent.send_text(text)     a text on "onvifch", if open
    agent.event(obj)          one event line
    agent.text_handlers       dict: exact text -> coroutine function(text)
    agent.on_new_connection   list of functions(pc) called for every new RTCPeerConnection
    handlers                  dict: JSON "type" -> coroutine function(message dict)
"""
import argparse
import asyncio
import glob
import importlib
import json
import os
import struct
import sys

import websockets
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.rtcdtlstransport import RTCCertificate
from OpenSSL import crypto

HERE = os.path.dirname(os.path.abspath(__file__))


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), sort_keys=True)


def sdp_value(sdp, prefix):
    for line in sdp.splitlines():
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    return ""


def load_certificate(path):
    """The site's DTLS identity: the same file gives the same fingerprint."""
    if not path:
        return None
    if os.path.exists(path):
        with open(path, "rb") as f:
            pem = f.read()
        return RTCCertificate(key=crypto.load_privatekey(crypto.FILETYPE_PEM, pem),
                              cert=crypto.load_certificate(crypto.FILETYPE_PEM, pem))
    cert = RTCCertificate.generateCertificate()
    with open(path, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, cert._key))
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert._cert))
    return cert


class Agent:
    def __init__(self, opts):
        self.opts = opts
        self.pc = None
        self.control = None
        self.ws = None
        self.seq = 0
        self.answered = False
        self.offer_text = None
        self.handlers = {"agentCmd": self.on_agent_cmd}
        # The heartbeat: a camera answers every "PING" (a module may take the word over).
        self.text_handlers = {"PING": self.on_ping}
        self.on_new_connection = []
        self.events = open(opts.events, "a", encoding="utf-8") if opts.events else sys.stdout
        self.cert = load_certificate(opts.cert)

    # --- what modules use ---

    def event(self, obj):
        self.events.write(compact(obj) + "\n")
        self.events.flush()

    def send_text(self, text):
        ch = self.control
        if ch is not None and ch.readyState == "open":
            ch.send(text)
            return True
        return False

    def send_control(self, obj):
        return self.send_text(compact(obj))

    # --- signalling ---

    async def signal(self, obj):
        await self.ws.send(compact(obj))

    async def new_offer(self):
        old = self.pc
        if old is not None:
            await old.close()
        self.seq += 1
        seq = self.seq
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        if self.cert is not None:
            # aiortc makes a certificate per connection; a camera site keeps its own.
            pc._RTCPeerConnection__certificates = [self.cert]
        self.pc = pc
        self.answered = False
        control = pc.createDataChannel("onvifch")
        self.control = control
        self.wire_control(control)

        @pc.on("connectionstatechange")
        async def on_state():
            self.event({"event": "pcState", "state": pc.connectionState, "seq": seq})

        for fn in self.on_new_connection:
            fn(pc)
        await pc.setLocalDescription(await pc.createOffer())
        sdp = pc.localDescription.sdp
        self.offer_text = compact({"sdp": sdp, "type": "offer"})
        await self.publish()

    async def publish(self):
        sdp = json.loads(self.offer_text)["sdp"]
        await self.signal({"action": "publishOffer", "id": self.opts.id, "offer": self.offer_text})
        self.event({"event": "offerPublished", "ufrag": sdp_value(sdp, "a=ice-ufrag:"),
                    "fingerprint": sdp_value(sdp, "a=fingerprint:"), "seq": self.seq})

    async def on_signal(self, msg):
        action = msg.get("action")
        if action == "answer":
            if self.answered or self.pc is None:
                self.event({"event": "answerIgnored", "seq": self.seq})
                return
            answer = json.loads(msg.get("answer", "{}"))
            self.answered = True
            await self.pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))
            self.event({"event": "answered", "seq": self.seq})
        elif action == "offerRequested":
            self.event({"event": "offerRequested"})
            if self.opts.reoffer == "never":
                return
            ended = self.pc is None or self.pc.connectionState in ("closed", "failed")
            if self.answered or ended:
                await self.new_offer()
            else:
                await self.publish()

    # --- control channel ---

    def wire_control(self, ch):
        @ch.on("open")
        def on_open():
            self.event({"event": "channelOpen", "label": ch.label})

        @ch.on("close")
        def on_close():
            self.event({"event": "channelClosed", "label": ch.label})

        @ch.on("message")
        def on_message(data):
            asyncio.ensure_future(self.dispatch(data))

    async def dispatch(self, data):
        if isinstance(data, bytes):
            self.event({"event": "binary", "size": len(data)})
            return
        fn = self.text_handlers.get(data)
        if fn is not None:
            await fn(data)
            return
        try:
            msg = json.loads(data)
        except ValueError:
            msg = None
        if isinstance(msg, dict):
            fn = self.handlers.get(msg.get("type"))
            if fn is not None:
                await fn(msg)
            else:
                self.event({"event": "json", "type": msg.get("type")})
            return
        self.event({"event": "text", "data": data[:200]})

    async def on_ping(self, text):
        self.send_text("PONG")

    async def on_agent_cmd(self, msg):
        cmd = msg.get("cmd")
        if cmd == "close":
            await self.pc.close()
        elif cmd == "send":
            size = int(msg.get("size", 0))
            body = bytes(i % 251 for i in range(max(0, size - 4)))
            self.control.send(struct.pack(">I", len(body)) + body)
            self.event({"event": "sent", "size": size})

    # --- main ---

    async def run(self):
        async with websockets.connect(self.opts.signal, max_size=None, ping_interval=None) as ws:
            self.ws = ws
            await self.signal({"action": "register", "id": self.opts.id, "role": "camera",
                               "v_code": self.opts.code})
            reply = json.loads(await ws.recv())
            if reply.get("status") != "ok":
                raise RuntimeError("register refused: %r" % reply)
            await self.new_offer()
            fp = json.loads(self.offer_text)["sdp"]
            self.event({"event": "ready", "fingerprint": sdp_value(fp, "a=fingerprint:")})
            async for text in ws:
                try:
                    msg = json.loads(text)
                except ValueError:
                    continue
                if isinstance(msg, dict) and "status" not in msg:
                    await self.on_signal(msg)


def load_modules(names):
    if names:
        files = [os.path.join(HERE, n if n.endswith(".py") else n + ".py") for n in names.split(",")]
    else:
        files = sorted(glob.glob(os.path.join(HERE, "agent_*.py")))
    sys.path.insert(0, HERE)
    return [importlib.import_module(os.path.splitext(os.path.basename(f))[0]) for f in files]


def main():
    pre = argparse.ArgumentParser(add_help=False)
    pre.add_argument("--modules", default="")
    known, _ = pre.parse_known_args()
    modules = load_modules(known.modules)

    ap = argparse.ArgumentParser()
    ap.add_argument("--signal", required=True)
    ap.add_argument("--id", required=True)
    ap.add_argument("--code", required=True)
    ap.add_argument("--events")
    ap.add_argument("--cert")
    ap.add_argument("--reoffer", default="fresh", choices=["fresh", "never"])
    ap.add_argument("--modules", default="")
    for m in modules:
        if hasattr(m, "add_options"):
            m.add_options(ap)
    opts = ap.parse_args()

    agent = Agent(opts)
    for m in modules:
        m.register(agent, opts, agent.handlers)
    try:
        asyncio.run(agent.run())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
