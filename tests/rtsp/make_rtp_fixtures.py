#!/usr/bin/python3
"""Captures RTP packets from GStreamer payloaders into tests/fixtures/rtp/.

Run with the system python (it needs gi): /usr/bin/python3 tests/rtsp/make_rtp_fixtures.py

File layout: records of a 32-bit big-endian length and that many bytes. The first record is a
text header of "key=value" lines: frames (encoded frames pushed into the payloader), caps (the
payloader's output caps, which carry what an SDP would: sprop-parameter-sets, config, ...) and
width/height where the stream has a picture. Every further record is one RTP packet.
"""
import os
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "rtp")

VIDEO = "videotestsrc num-buffers={n} pattern=ball ! video/x-raw,width={w},height={h},framerate=25/1,format={fmt} ! "
AUDIO = "audiotestsrc num-buffers={n} samplesperbuffer={spb} wave=sine freq=440 ! audio/x-raw,rate={rate},channels=1,format=S16LE ! audioconvert ! "

# name, source, encoder, payloader; small MTUs force fragmentation. The audio captures run
# past the collector's 8160-byte block so that a full block is handed on.
STREAMS = [
    ("h264_fua_stap", VIDEO.format(n=12, w=174, h=142, fmt="I420"),
     "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=6 bframes=0 ! video/x-h264,profile=baseline",
     "rtph264pay mtu=300 config-interval=-1 aggregate-mode=zero-latency pt=96", 12, 174, 142),
    # 4:4:4 with scaling matrices: the SPS fields a plain 4:2:0 stream never has.
    ("h264_high444", VIDEO.format(n=8, w=318, h=238, fmt="Y444"),
     "x264enc speed-preset=veryfast key-int-max=4 bframes=0 option-string=cqm=jvt ! video/x-h264,profile=high-4:4:4",
     "rtph264pay mtu=1400 config-interval=-1 pt=96", 8, 318, 238),
    ("h265_fu_ap", VIDEO.format(n=10, w=192, h=112, fmt="I420"),
     "x265enc speed-preset=ultrafast tune=zerolatency key-int-max=5 ! video/x-h265,profile=main",
     "rtph265pay mtu=300 config-interval=-1 aggregate-mode=zero-latency pt=97", 10, 192, 112),
    ("mjpeg_420", VIDEO.format(n=5, w=160, h=120, fmt="I420"),
     "jpegenc quality=60",
     "rtpjpegpay mtu=400 pt=26", 5, 160, 120),
    ("mpeg4", VIDEO.format(n=10, w=176, h=144, fmt="I420"),
     "avenc_mpeg4 gop-size=5 max-bframes=0",
     "rtpmp4vpay mtu=400 config-interval=-1 max-ptime=1000000 pt=96", 10, 176, 144),
    ("aac", AUDIO.format(n=12, spb=1024, rate=16000),
     "avenc_aac bitrate=32000",
     "rtpmp4gpay mtu=1400 pt=97", None, 0, 0),
    ("aac_frag", AUDIO.format(n=8, spb=1024, rate=16000),
     "avenc_aac bitrate=128000",
     "rtpmp4gpay mtu=120 pt=97", None, 0, 0),
    ("pcmu", AUDIO.format(n=60, spb=160, rate=8000), "mulawenc", "rtppcmupay pt=0", 60, 0, 0),
    ("pcma", AUDIO.format(n=60, spb=160, rate=8000), "alawenc", "rtppcmapay pt=8", 60, 0, 0),
    ("g726", AUDIO.format(n=120, spb=160, rate=8000), "avenc_g726 bitrate=32000", "rtpg726pay max-ptime=20000000 pt=96", None, 0, 0),
    ("g722", AUDIO.format(n=60, spb=320, rate=16000), "avenc_g722", "rtpg722pay pt=9", None, 0, 0),
]


def capture(name, src, enc, pay, frames, width, height):
    first, _, rest = enc.partition(" ")
    enc = f"{first} name=enc {rest}"
    pipe = Gst.parse_launch(f"{src} {enc} ! {pay} ! appsink name=sink sync=false emit-signals=false")
    counted = [0]

    def count(_pad, _info):
        counted[0] += 1
        return Gst.PadProbeReturn.OK

    pipe.get_by_name("enc").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, count)
    sink = pipe.get_by_name("sink")
    pipe.set_state(Gst.State.PLAYING)
    packets = []
    caps = ""
    while True:
        sample = sink.emit("pull-sample")
        if sample is None:
            break
        caps = sample.get_caps().to_string()
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        packets.append(bytes(info.data))
        buf.unmap(info)
    pipe.set_state(Gst.State.NULL)
    if frames is None:
        frames = counted[0]
    header = f"frames={frames}\nwidth={width}\nheight={height}\ncaps={caps}\n".encode()
    path = os.path.join(OUT, name + ".rtp")
    with open(path, "wb") as f:
        for rec in [header] + packets:
            f.write(struct.pack(">I", len(rec)))
            f.write(rec)
    print(f"{name}: {len(packets)} packets, {frames} frames, {os.path.getsize(path)} bytes")


def main():
    Gst.init(None)
    os.makedirs(OUT, exist_ok=True)
    only = set(sys.argv[1:])
    for s in STREAMS:
        if not only or s[0] in only:
            capture(*s)


if __name__ == "__main__":
    main()
