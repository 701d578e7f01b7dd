"""camera_agent.py module: ONVIF SOAP relayed over "onvifch" to real ONVIF devices.

A {"type":"soap","rid":R,"uuid":U,"url":A,"soapAction":S,"body":B} is posted over HTTP to the
ONVIF device --soap-forward names for U (the tests' canned device), and its answer goes back as
{"type":"soapResp","rid":R,"status":HTTP status,"body":answer}. The request must name a device
of the site's list (agent_devlist) by its uuid AND carry that device's own address as "url"
(its "xaddr" in p2p:// form); anything else is refused with status 404 and no forwarding, so a
request that reached the wrong device shows.
    {"event":"soap","uuid":U,"url":A,"action":S,"status":N,"size":B}   forwarded and answered (B
                                                                          characters of answer)
    {"event":"soapRefused","uuid":U,"url":A}                    refused
    {"event":"soapHeld","rid":R,"action":A}                     held (see soapHold)

Options:
  --soap-forward UUID=URL   where the requests of device UUID go (repeatable)
  --soap-pad BYTES          every forwarded answer gets BYTES spaces before its closing Envelope
                            tag: a large answer that is still the device's own

More agentCmd commands (JSON on "onvifch"):
    {"type":"agentCmd","cmd":"soapHold","on":true}   keep requests unanswered until "on":false
"""
import asyncio
import re
import urllib.error
import urllib.request


ENVELOPE_END = re.compile(r"</[A-Za-z0-9_-]*:?Envelope>\s*$")


def add_options(parser):
    parser.add_argument("--soap-forward", action="append", default=[])
    parser.add_argument("--soap-pad", type=int, default=0)


def pad(text, size):
    m = ENVELOPE_END.search(text)
    if size <= 0 or m is None:
        return text
    return text[:m.start()] + " " * size + text[m.start():]


def p2p_form(xaddr):
    for scheme in ("http://", "https://"):
        if xaddr.lower().startswith(scheme):
            return "p2p://" + xaddr[len(scheme):]
    return xaddr if xaddr.startswith("p2p://") else "p2p://" + xaddr


def post(url, action, body):
    req = urllib.request.Request(url, data=body.encode("utf-8"), method="POST")
    req.add_header("Content-Type", 'application/soap+xml; charset=utf-8; action="%s"' % action)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")
    except OSError:
        return 502, ""


def register(agent, opts, handlers):
    # Without a device to forward to, "soap" stays unanswered as in the other tests.
    if not opts.soap_forward:
        return
    targets = dict(item.split("=", 1) for item in opts.soap_forward)
    state = {"hold": False, "held": []}

    def announced(uuid):
        for d in getattr(agent, "devices", []) or []:
            if isinstance(d, dict) and d.get("uuid") == uuid:
                return p2p_form(str(d.get("xaddr", "")))
        return None

    async def answer(msg):
        rid, uuid, url = msg.get("rid", 0), msg.get("uuid", ""), msg.get("url", "")
        action, body = msg.get("soapAction", ""), msg.get("body", "")
        if uuid not in targets or announced(uuid) != url:
            agent.event({"event": "soapRefused", "uuid": uuid, "url": url})
            agent.send_control({"type": "soapResp", "rid": rid, "status": 404, "body": ""})
            return
        loop = asyncio.get_running_loop()
        status, text = await loop.run_in_executor(None, post, targets[uuid], action, body)
        text = pad(text, opts.soap_pad)
        agent.event({"event": "soap", "uuid": uuid, "url": url, "action": action, "status": status,
                     "size": len(text)})
        agent.send_control({"type": "soapResp", "rid": rid, "status": status, "body": text})

    async def on_soap(msg):
        if state["hold"]:
            state["held"].append(msg)
            agent.event({"event": "soapHeld", "rid": msg.get("rid", 0), "action": msg.get("soapAction", "")})
            return
        await answer(msg)

    handlers["soap"] = on_soap

    own_cmd = handlers.get("agentCmd")

    async def on_cmd(msg):
        if msg.get("cmd") == "soapHold":
            state["hold"] = bool(msg.get("on"))
            if not state["hold"]:
                held, state["held"] = state["held"], []
                for m in held:
                    await answer(m)
        elif own_cmd is not None:
            await own_cmd(msg)

    handlers["agentCmd"] = on_cmd
