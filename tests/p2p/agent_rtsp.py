"""Stream channels of the test camera site (python3-aiortc).

On "openStream" from the client (on "onvifch") the site opens a data channel labelled "rtspch"
followed by the MD5 of the request's "url" (32 lower-case hex digits) and sends on it a generated
H.264 clip: first a CONFIG message, then every RTP packet of the clip cut into fragments.

    CONFIG   bytes 1, 1 (H.264), then SPS and PPS in Annex B form
    RTP      bytes 2, 1, then count (2), index (2), total (4) big-endian, then the fragment

On "closeStream" it answers {"type":"streamClosed"} and closes that channel. "openStream" is
answered with {"type":"streamOpened"} once the channel is open.

The clip is written once per agent by GStreamer (videotestsrc ! x264enc ! rtph264pay !
rtpstreampay ! filesink): every picture is one access unit, so the client must decode exactly
--stream-frames pictures. With --stream-realtime the packets go out at the clip's own pace (RTP
timestamps), else as fast as the channel takes them.

Events are written as JSON lines through the agent's event writer:
    {"event":"streamOpen","label":L,"url":U}
    {"event":"streamSent","label":L,"packets":N,"messages":M,"bytes":B,"seconds":S}
    {"event":"streamClosed","label":L,"by":"client"|"channel"|"site"}

agentCmd (JSON on "onvifch"):
    {"type":"agentCmd","cmd":"closeStreamChannel","label":L}   the site closes that stream channel
"""
import asyncio
import hashlib
import json
import math
import os
import struct
import subprocess
import tempfile

KIND_CONFIG = 1
KIND_RTP = 2
CODEC_H264 = 1
RTP_CLOCK = 90000
H264_STAP_A = 24
H264_SPS = 7
H264_PPS = 8
BUFFER_HIGH = 1 << 20      # bytes queued in the channel before the sender waits


def add_options(parser):
    parser.add_argument("--stream-frames", type=int, default=60, help="pictures in the generated clip")
    parser.add_argument("--stream-kbps", type=int, default=1000, help="x264 bit rate of the clip")
    parser.add_argument("--stream-size", default="320x240", help="picture size WxH")
    parser.add_argument("--stream-fps", type=int, default=30)
    parser.add_argument("--stream-pattern", default="smpte", help="videotestsrc pattern (snow: hard to compress)")
    parser.add_argument("--stream-mtu", type=int, default=40000, help="largest RTP packet of the clip")
    parser.add_argument("--stream-fragment", type=int, default=16000, help="largest fragment of a packet")
    parser.add_argument("--stream-realtime", action="store_true", help="send at the clip's own pace")
    parser.add_argument("--stream-loop", action="store_true", help="send the clip again and again until closed")


def make_clip(opts, folder):
    width, height = opts.stream_size.split("x")
    path = os.path.join(folder, "clip.rtp")
    pipeline = (
        "videotestsrc num-buffers={n} pattern={pat} ! video/x-raw,format=I420,width={w},height={h},framerate={fps}/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast bitrate={kbps} key-int-max={fps} "
        "! rtph264pay config-interval=1 mtu={mtu} ! rtpstreampay ! filesink location={path}"
    ).format(n=opts.stream_frames, pat=opts.stream_pattern, w=width, h=height, fps=opts.stream_fps,
             kbps=opts.stream_kbps, mtu=opts.stream_mtu, path=path)
    subprocess.run(["gst-launch-1.0", "-q"] + pipeline.split(), check=True, stdout=subprocess.DEVNULL)
    return read_clip(path)


def read_clip(path):
    """RFC 4571 framing: a 2-byte length before every packet. The file can end in a few bytes
    that are no packet of the stream (a cut frame, another payload type): a paced sender would
    wait for their timestamps for hours, so only the stream's own whole packets count."""
    with open(path, "rb") as f:
        data = f.read()
    packets, i = [], 0
    while i + 2 <= len(data):
        (n,) = struct.unpack(">H", data[i:i + 2])
        p = data[i + 2:i + 2 + n]
        i += 2 + n
        if len(p) < n or n < 12 or p[0] >> 6 != 2:
            break
        if packets and p[1] & 0x7F != packets[0][1] & 0x7F:
            break
        packets.append(p)
    return packets


def rtp_payload(packet):
    cc = packet[0] & 0x0F
    off = 12 + 4 * cc
    if packet[0] & 0x10:
        (words,) = struct.unpack(">H", packet[off + 2:off + 4])
        off += 4 + 4 * words
    end = len(packet)
    if packet[0] & 0x20:
        end -= packet[-1]
    return packet[off:end]


def extradata(packets):
    """SPS and PPS of the clip, Annex B, from single-NAL or STAP-A packets."""
    sps = pps = None
    for p in packets:
        pl = rtp_payload(p)
        nals = []
        if pl and pl[0] & 0x1F == H264_STAP_A:
            i = 1
            while i + 2 <= len(pl):
                (n,) = struct.unpack(">H", pl[i:i + 2])
                nals.append(pl[i + 2:i + 2 + n])
                i += 2 + n
        elif pl:
            nals.append(pl)
        for nal in nals:
            t = nal[0] & 0x1F
            if t == H264_SPS and sps is None:
                sps = nal
            elif t == H264_PPS and pps is None:
                pps = nal
        if sps and pps:
            return b"\0\0\0\1" + sps + b"\0\0\0\1" + pps
    raise RuntimeError("clip has no SPS/PPS")


def rtp_messages(packet, part):
    count = max(1, math.ceil(len(packet) / part))
    out = []
    for i in range(count):
        chunk = packet[i * part:(i + 1) * part]
        out.append(bytes([KIND_RTP, CODEC_H264]) + struct.pack(">HHI", count, i, len(packet)) + chunk)
    return out


def stream_label(url):
    return "rtspch" + hashlib.md5(url.encode("utf-8")).hexdigest()


class StreamChannels:
    """The site's stream channels; agent gives pc (RTCPeerConnection), send_control(dict) and
    event(dict)."""

    def __init__(self, agent, opts):
        self.agent = agent
        self.opts = opts
        self.channels = {}
        self.tasks = {}
        self.folder = tempfile.mkdtemp(prefix="agent-rtsp-")
        self.clip = None

    def clip_packets(self):
        if self.clip is None:
            packets = make_clip(self.opts, self.folder)
            self.clip = (packets, extradata(packets))
        return self.clip

    async def on_open_stream(self, msg):
        url = msg.get("url", "")
        label = stream_label(url)
        if msg.get("label") != label or msg.get("hash") != label[6:]:
            self.agent.event({"event": "streamBadRequest", "url": url, "label": msg.get("label")})
            return
        old = self.channels.pop(label, None)
        if old is not None:
            old.close()
        packets, extra = self.clip_packets()
        ch = self.agent.pc.createDataChannel(label)
        self.channels[label] = ch
        self.agent.event({"event": "streamOpen", "label": label, "url": url})

        @ch.on("open")
        def on_open():
            self.agent.send_control({"type": "streamOpened", "label": label})
            self.tasks[label] = asyncio.ensure_future(self.send_clip(ch, label, packets, extra))

        @ch.on("close")
        def on_close():
            if self.channels.get(label) is ch:
                del self.channels[label]
                self.agent.event({"event": "streamClosed", "label": label, "by": "channel"})

    async def on_close_stream(self, msg):
        label = msg.get("label", "")
        self.agent.send_control({"type": "streamClosed", "label": label})
        ch = self.channels.pop(label, None)
        task = self.tasks.pop(label, None)
        if task:
            task.cancel()
        if ch is not None:
            ch.close()
            self.agent.event({"event": "streamClosed", "label": label, "by": "client"})

    async def drain(self, ch):
        while ch.bufferedAmount > BUFFER_HIGH and ch.readyState == "open":
            await asyncio.sleep(0.002)

    async def send_clip(self, ch, label, packets, extra):
        loop = asyncio.get_event_loop()
        sent = msgs = size = 0
        ch.send(bytes([KIND_CONFIG, CODEC_H264]) + extra)
        start = loop.time()
        first_ts = None
        offset = 0.0
        try:
            while True:
                for p in packets:
                    if ch.readyState != "open":
                        return
                    if self.opts.stream_realtime:
                        (ts,) = struct.unpack(">I", p[4:8])
                        if first_ts is None:
                            first_ts = ts
                        due = start + offset + ((ts - first_ts) & 0xFFFFFFFF) / RTP_CLOCK
                        delay = due - loop.time()
                        if delay > 0:
                            await asyncio.sleep(delay)
                    for m in rtp_messages(p, self.opts.stream_fragment):
                        ch.send(m)
                        msgs += 1
                        size += len(m)
                    sent += 1
                    await self.drain(ch)
                if not self.opts.stream_loop:
                    break
                offset = loop.time() - start
                first_ts = None
            self.agent.event({"event": "streamSent", "label": label, "packets": sent, "messages": msgs,
                              "bytes": size, "seconds": loop.time() - start})
        except asyncio.CancelledError:
            pass


    def on_new_connection(self, pc):
        # The channels of the previous connection went with it.
        for task in self.tasks.values():
            task.cancel()
        self.tasks.clear()
        self.channels.clear()


def register(agent, opts, handlers):
    """Adds the stream handlers to the agent's control-message table."""
    streams = StreamChannels(agent, opts)
    handlers["openStream"] = streams.on_open_stream
    handlers["closeStream"] = streams.on_close_stream
    own_cmd = handlers.get("agentCmd")

    async def on_cmd(msg):
        if msg.get("cmd") == "closeStreamChannel":
            # The site ends a stream by itself: its channel closes, no "streamClosed" text.
            label = msg.get("label", "")
            ch = streams.channels.pop(label, None)
            task = streams.tasks.pop(label, None)
            if task:
                task.cancel()
            if ch is not None:
                ch.close()
                agent.event({"event": "streamClosed", "label": label, "by": "site"})
        elif own_cmd is not None:
            await own_cmd(msg)

    handlers["agentCmd"] = on_cmd
    agent.on_new_connection.append(streams.on_new_connection)
    return streams
