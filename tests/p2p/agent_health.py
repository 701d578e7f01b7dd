"""camera_agent.py module: the heartbeat and the device-list requests on "onvifch".

"PING" is answered with "PONG" (the client then says "PONG_OK"). Every PING, PONG_OK and
{"type":"getDevList"} that arrives is written as an event with the agent's CLOCK_MONOTONIC time
in seconds, the clock a test's std::chrono::steady_clock reads too:
    {"event":"ping","t":T}          {"event":"pongOk","t":T}          {"event":"getDevList","t":T}
    {"event":"pong","t":T}          a PONG sent
The request is only recorded here; whatever module answers "getDevList" still gets it.

Options:
  --pong-limit N    answer only the first N PINGs, then stay silent (-1, the default: all)

More agentCmd commands (JSON on "onvifch"):
    {"type":"agentCmd","cmd":"mute"}              stop answering PING on this connection
    {"type":"agentCmd","cmd":"closeControl"}      close "onvifch" only; the connection stays
    {"type":"agentCmd","cmd":"bigText","size":N,"uuid":U}
                                                  one text of N bytes on "onvifch": a device
                                                  list of the one device U, padded to N
"""
import json
import time


def add_options(parser):
    parser.add_argument("--pong-limit", type=int, default=-1)


def big_text(size, uuid):
    # One device with what the client's device-list reader needs to take it.
    device = {"name": "Big", "uuid": uuid, "xaddr": "p2p://10.99.0.9:80/onvif/device_service"}
    msg = {"items": [device], "pad": "", "type": "devlist"}
    base = len(json.dumps(msg, separators=(",", ":"), sort_keys=True))
    msg["pad"] = "x" * max(0, size - base)
    return json.dumps(msg, separators=(",", ":"), sort_keys=True)


def register(agent, opts, handlers):
    state = {"answered": 0, "muted": False}

    def now():
        return time.monotonic()

    async def on_ping(text):
        agent.event({"event": "ping", "t": now()})
        if state["muted"] or (0 <= opts.pong_limit <= state["answered"]):
            return
        state["answered"] += 1
        if agent.send_text("PONG"):
            agent.event({"event": "pong", "t": now()})

    async def on_pong_ok(text):
        agent.event({"event": "pongOk", "t": now()})

    def on_new_connection(pc):
        state["muted"] = False

    agent.on_new_connection.append(on_new_connection)
    agent.text_handlers["PING"] = on_ping
    agent.text_handlers["PONG_OK"] = on_pong_ok

    # Record getDevList ahead of whichever module answers it.
    dispatch = agent.dispatch

    async def recording_dispatch(data):
        if isinstance(data, str) and data.startswith("{"):
            try:
                msg = json.loads(data)
            except ValueError:
                msg = None
            if isinstance(msg, dict) and msg.get("type") == "getDevList":
                agent.event({"event": "getDevList", "t": now()})
                if "getDevList" not in handlers:
                    return
        await dispatch(data)

    agent.dispatch = recording_dispatch

    own_cmd = handlers.get("agentCmd")

    async def on_cmd(msg):
        cmd = msg.get("cmd")
        if cmd == "mute":
            state["muted"] = True
            agent.event({"event": "muted"})
        elif cmd == "closeControl":
            if agent.control is not None:
                agent.control.close()
        elif cmd == "bigText":
            size = int(msg.get("size", 0))
            agent.send_text(big_text(size, str(msg.get("uuid", "big-text-device"))))
            agent.event({"event": "sentText", "size": size})
        elif own_cmd is not None:
            await own_cmd(msg)

    handlers["agentCmd"] = on_cmd
