"""camera_agent.py module: the device list of the camera site on "onvifch".

With --devices, {"type":"getDevList"} is answered with {"type":"devlist","items":[...]}
(compact, keys sorted): the items given as a JSON array, or the two scripted cameras below for
"--devices scripted". The items go out as given, so a test can send odd types and hostile sizes
too. Without --devices the request is not answered (the other tests' sites announce nothing).
    {"event":"devlistSent","count":N}     a list of N items went out

Options:
  --devices JSON    the items of every list, or "scripted"

More agentCmd commands (JSON on "onvifch"):
    {"type":"agentCmd","cmd":"setDevices","items":[...]}   replace the items and send them now
"""
import json

DEFAULT_DEVICES = [
    {"uuid": "site-cam-1", "name": "Camera 1", "manufacturer": "Scripted", "model": "S-1",
     "ip": "10.99.0.1", "port": 8001, "online": 1,
     "xaddr": "http://10.99.0.1:8001/onvif/device_service",
     "auth": {"user": "viewer", "pass": "cam1-pass"},
     "profiles": [{"uri": "rtsp://10.99.0.1:8554/cam1/main/stream1"}]},
    {"uuid": "site-cam-2", "name": "Camera 2", "manufacturer": "Scripted", "model": "S-2",
     "ip": "10.99.0.1", "port": 8002, "online": True,
     "xaddr": "http://10.99.0.1:8002/onvif/device_service",
     "profiles": [{"uri": "rtsp://10.99.0.1:8554/cam2/main/stream1"}]},
]


def add_options(parser):
    parser.add_argument("--devices", default=None)


def register(agent, opts, handlers):
    if opts.devices is None:
        agent.devices = []
    elif opts.devices == "scripted":
        agent.devices = list(DEFAULT_DEVICES)
    else:
        agent.devices = json.loads(opts.devices)

    def send_list():
        items = agent.devices
        if agent.send_control({"type": "devlist", "items": items}):
            agent.event({"event": "devlistSent",
                         "count": len(items) if isinstance(items, list) else -1})

    async def on_get_dev_list(msg):
        send_list()

    if opts.devices is not None:
        handlers["getDevList"] = on_get_dev_list

    own_cmd = handlers.get("agentCmd")

    async def on_cmd(msg):
        if msg.get("cmd") == "setDevices":
            agent.devices = msg.get("items", [])
            send_list()
        elif own_cmd is not None:
            await own_cmd(msg)

    handlers["agentCmd"] = on_cmd
