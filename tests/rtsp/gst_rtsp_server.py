#!/usr/bin/python3
"""A GStreamer RTSP server on 127.0.0.1 for the RTSP client tests.

  gst_rtsp_server.py [--port N] [--user U --password P [--auth digest|basic|both]]
                     --stream MOUNT=KIND[+KIND...] [--stream ...] [--record DIR]
                     [--session-timeout S] [--udp-only | --tcp-only] [--multicast GROUP-FIRST:GROUP-LAST]
                     [--tls-cert PEM --tls-key KEY] [--onvif-replay yes|no [--replay-seconds S]]
                     [--request-log FILE] [--audio-wave WAVE] [--audio-hz HZ]

KIND is a payloader: h264 h264hd h264hd25 h264p360 h264p720 h264clock h265 h265p360 h265hd jpeg vp8 mp4v mp4vpacked aac pcmu pcma g726 g722 opus,
or pcmu20 pcmu40 pcma20 pcma40 g726_20 g726_40 (packets of that many ms); a video KIND may name the
videotestsrc pattern after a colon (h264:red; SMPTE bars by default). The mp4v kinds serve a minute
of MPEG-4 that ffmpeg codes at start (patterns smpte and the plain colours only). h265file:PATH
serves the H.265 track of an mp4 file once, at its own pace (depths and chroma formats the live
encoder is too slow for: a 10-bit or a 4:4:4 12-bit camera); h264file:PATH the same for H.264
(a stream that costs the server no encoder). With port 0 the system picks one; the
bound port is printed as "PORT <n>" once the server listens. With --record DIR the server
DESCRIBEs each mount itself, writes DIR/<mount>.sdp and exits. --session-timeout gives every
session that timeout (s) and expires idle sessions each second; --udp-only refuses interleaved
transports (461), --tcp-only unicast and multicast UDP; --multicast serves the mounts only over multicast from that address range.
--tls-cert with --tls-key serves rtsps only. --onvif-replay serves every mount as an ONVIF
recording (S seconds of H.264 in an mp4 made at start, 10 by default) with replay support on or
off.
--request-log appends a line per keep-alive the server answered ("OPTIONS" or "GET_PARAMETER"
and the request's Session header, "-" without one) to FILE, and one per PLAY before it is served:
"PLAY <path> Require=<v> Rate-Control=<v> Range=<v>" ("-" for an absent header).
--audio-wave gives every audio source that audiotestsrc waveform instead of a sine: "ticks" is a
burst of ten periods at the start of each second on silence, a marker whose arrival and whose
sound a test can time. --audio-hz sets the sine's (or the ticks') pitch, 440 Hz by default.
"""
import argparse
import atexit
import os
import socket
import subprocess
import sys
import tempfile
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=15/1 ! "
AUDIO = "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! "

KINDS = {
    "h264": VIDEO + "x264enc tune=zerolatency key-int-max=15 ! rtph264pay config-interval=1",
    # 1080p30 at 4 Mbit/s with a 1 s GOP, for the player's benchmarks.
    "h264hd": "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! video/x-raw,format=I420,width=1920,height=1080,"
              "framerate=30/1 ! x264enc tune=zerolatency speed-preset=superfast bitrate=4000 key-int-max=30 "
              "! rtph264pay config-interval=1",
    "h265": VIDEO + "x265enc tune=zerolatency key-int-max=15 ! rtph265pay config-interval=1",
    # 720p30 and 1080p25 (a camera's main stream) for the per-tile and wall benchmarks.
    "h264p720": "videotestsrc is-live=true pattern=smpte horizontal-speed=6 ! video/x-raw,format=I420,width=1280,"
                "height=720,framerate=30/1 ! x264enc tune=zerolatency speed-preset=superfast bitrate=2000 "
                "key-int-max=30 ! rtph264pay config-interval=1",
    "h264hd25": "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! video/x-raw,format=I420,width=1920,"
                "height=1080,framerate=25/1 ! x264enc tune=zerolatency speed-preset=superfast bitrate=4000 "
                "key-int-max=25 ! rtph264pay config-interval=1",
    # 360p and 1080p at 30 fps with a 1 s GOP in both codecs, for the player's cold-start benchmark.
    "h264p360": "videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,format=I420,width=640,"
                "height=360,framerate=30/1 ! x264enc tune=zerolatency speed-preset=superfast bitrate=1000 "
                "key-int-max=30 ! rtph264pay config-interval=1",
    "h265p360": "videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,format=I420,width=640,"
                "height=360,framerate=30/1 ! x265enc tune=zerolatency speed-preset=superfast bitrate=1000 "
                "key-int-max=30 ! rtph265pay config-interval=1",
    "h265hd": "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! video/x-raw,format=I420,width=1920,"
              "height=1080,framerate=30/1 ! x265enc tune=zerolatency speed-preset=ultrafast bitrate=4000 "
              "key-int-max=30 ! rtph265pay config-interval=1",
    "h265file": "filesrc location=%s ! qtdemux ! h265parse ! rtph265pay config-interval=1",
    "h264file": "filesrc location=%s ! qtdemux ! h264parse ! rtph264pay config-interval=1",
    # Bars scrolling 8 px to the left each frame (640 px: 80 frames a turn) under a running clock: two
    # pictures tell their distance in frames by their shift, and a person reads the clock.
    "h264clock": "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! video/x-raw,format=I420,width=640,"
                 "height=360,framerate=25/1 ! timeoverlay halignment=center valignment=bottom "
                 "font-desc=\"Sans 28\" ! x264enc tune=zerolatency speed-preset=superfast bitrate=1500 "
                 "key-int-max=25 ! rtph264pay config-interval=1",
    "jpeg": VIDEO + "jpegenc ! rtpjpegpay",
    # A codec the client does not decode, for choosing among video tracks.
    "vp8": VIDEO + "vp8enc deadline=1 ! rtpvp8pay",
    # avenc_mpeg4 stops at the flushing seek of PLAY, so MPEG-4 comes coded beforehand. mp4v sends
    # one VOP per packet as cameras do; mp4vpacked lets rtpmp4vpay pack the tiny P-VOPs of a still
    # pattern three to a packet (200 ms) under the first one's timestamp. Unbounded it would
    # fill the MTU, a second of pictures at once.
    "mp4v": "filesrc location=%s ! qtdemux ! mpeg4videoparse ! rtpmp4vpay config-interval=1 max-ptime=1000000",
    "mp4vpacked": "filesrc location=%s ! qtdemux ! mpeg4videoparse ! rtpmp4vpay config-interval=1 "
                  "max-ptime=200000000",
    "aac": AUDIO + "audio/x-raw,rate=16000,channels=2 ! voaacenc ! rtpmp4gpay",
    "pcmu": AUDIO + "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay",
    "pcma": AUDIO + "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay",
    "g726": AUDIO + "audio/x-raw,rate=8000,channels=1 ! avenc_g726 bitrate=32000 ! rtpg726pay",
    "g722": AUDIO + "audio/x-raw,rate=16000,channels=1 ! avenc_g722 ! rtpg722pay",
    "opus": AUDIO + "audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay",
}

# G.711 and G.726 cut into packets of a fixed time, as cameras send them (ptime in ms); the
# marker bit comes only on the first packet (RFC 3551).
for _ms in (20, 40):
    _pt = " min-ptime=%d max-ptime=%d" % (_ms * 1000000, _ms * 1000000)
    KINDS["pcmu%d" % _ms] = KINDS["pcmu"] + _pt
    KINDS["pcma%d" % _ms] = KINDS["pcma"] + _pt
    KINDS["g726_%d" % _ms] = KINDS["g726"] + _pt

MP4V_SECONDS = 60
# ffmpeg's sources for the patterns an mp4v mount takes.
MP4V_PATTERNS = {"smpte": "smptebars=", "red": "color=c=red:", "green": "color=c=green:",
                 "blue": "color=c=blue:", "white": "color=c=white:", "black": "color=c=black:"}
mp4v_files = {}


def mp4v_file(pattern):
    """Codes the pattern as MPEG-4 (320x240, 15 fps, a key frame each second) into an unlinked
    file and returns a path to it that lives as long as this process, which nothing must clean."""
    if pattern not in MP4V_PATTERNS:
        sys.exit("bad pattern mp4v:%s" % pattern)
    if pattern not in mp4v_files:
        with tempfile.NamedTemporaryFile(suffix=".mp4") as tmp:
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            MP4V_PATTERNS[pattern] + "size=320x240:rate=15", "-t", str(MP4V_SECONDS),
                            "-c:v", "mpeg4", "-g", "15", "-q:v", "5", tmp.name],
                           stdout=subprocess.DEVNULL, check=True)
            fd = os.open(tmp.name, os.O_RDONLY)
        mp4v_files[pattern] = "/proc/self/fd/%d" % fd
    return mp4v_files[pattern]


# Payloaders of a static payload type keep it (RFC 3551); the others get 96 and up.
STATIC_PT = {"pcmu", "pcma", "g722", "pcmu20", "pcmu40", "pcma20", "pcma40"}


recording = []


def recording_file(seconds):
    """seconds of H.264 at 15 fps in an mp4, made once."""
    if not recording:
        fd, path = tempfile.mkstemp(suffix=".mp4")
        os.close(fd)
        p = Gst.parse_launch("videotestsrc num-buffers=%d ! video/x-raw,format=I420,width=320,height=240,"
                             "framerate=15/1 ! x264enc key-int-max=15 ! h264parse ! mp4mux ! filesink location=%s"
                             % (15 * seconds, path))
        p.set_state(Gst.State.PLAYING)
        p.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        p.set_state(Gst.State.NULL)
        recording.append(path)
        atexit.register(os.unlink, path)
    return recording[0]


AUDIO_WAVE = ["sine", 440]


def launch_line(kinds):
    parts = []
    for i, text in enumerate(kinds):
        k, _, pattern = text.partition(":")
        if k not in KINDS:
            sys.exit("unknown kind %s" % k)
        line = KINDS[k]
        if k.startswith("mp4v"):
            line = line % mp4v_file(pattern or "smpte")
        elif k in ("h264file", "h265file"):
            if not os.path.isfile(pattern) or '"' in pattern or " " in pattern:
                sys.exit("bad file %s" % text)
            line = line % pattern
        elif pattern:
            if not line.startswith("videotestsrc ") or not pattern.replace("-", "").isalnum():
                sys.exit("bad pattern %s" % text)
            line = line.replace("videotestsrc ", "videotestsrc pattern=%s " % pattern, 1)
        line = line.replace("audiotestsrc is-live=true wave=sine ",
                            "audiotestsrc is-live=true wave=%s freq=%d " % (AUDIO_WAVE[0], AUDIO_WAVE[1]))
        pt = "" if k in STATIC_PT else " pt=%d" % (96 + i)
        parts.append("%s name=pay%d%s" % (line, i, pt))
    return "( " + " ".join(parts) + " )"


def parse_mount(text):
    mount, _, kinds = text.partition("=")
    if not mount or not kinds:
        sys.exit("bad mount %s" % text)
    return "/" + mount.strip("/"), kinds.split("+")


def describe(port, mount):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    req = ("DESCRIBE rtsp://127.0.0.1:%d%s RTSP/1.0\r\nCSeq: 1\r\n"
           "Accept: application/sdp\r\n" % (port, mount))
    s.sendall((req + "\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        body += s.recv(4096)
    s.close()
    return body[:length]


def share_udp_ports():
    """Lets a receiver on this host bind the multicast ports the server's sockets hold."""
    for name in os.listdir("/proc/self/fd"):
        try:
            sk = socket.socket(fileno=int(name))
        except (OSError, ValueError):
            continue
        try:
            if sk.type == socket.SOCK_DGRAM:
                sk.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        finally:
            sk.detach()


def multicast_warm_up(port, mounts, ready):
    """SETUPs each mount once so its multicast sockets exist, then shares their ports. The
    connection stays open, which keeps the shared media alive."""
    conns = []
    for m in mounts:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        base = "rtsp://127.0.0.1:%d%s" % (port, m)
        s.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % base).encode())
        data = b""
        while b"a=control:stream=0" not in data:
            data += s.recv(4096)
        s.sendall(("SETUP %s/stream=0 RTSP/1.0\r\nCSeq: 2\r\n"
                   "Transport: RTP/AVP;multicast\r\n\r\n" % base).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        conns.append(s)
    share_udp_ports()
    ready(conns)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--stream", action="append", default=[])
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--auth", default="digest", choices=["digest", "basic", "both"])
    ap.add_argument("--record")
    ap.add_argument("--session-timeout", type=int, default=0)
    ap.add_argument("--udp-only", action="store_true")
    ap.add_argument("--tcp-only", action="store_true")
    ap.add_argument("--multicast")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--onvif-replay", choices=["yes", "no"])
    ap.add_argument("--replay-seconds", type=int, default=10)
    ap.add_argument("--request-log")
    ap.add_argument("--audio-wave", default="sine", choices=["sine", "ticks"])
    ap.add_argument("--audio-hz", type=int, default=440, choices=range(20, 20001), metavar="HZ")
    args = ap.parse_args()
    AUDIO_WAVE[0] = args.audio_wave
    AUDIO_WAVE[1] = args.audio_hz

    Gst.init(None)
    server = GstRtspServer.RTSPOnvifServer() if args.onvif_replay else GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()

    auth = None
    role = None
    if args.user or args.tls_cert:
        auth = GstRtspServer.RTSPAuth()
        server.set_auth(auth)
    if args.tls_cert:
        auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(args.tls_cert, args.tls_key))
        if not args.user:
            # Without users every client gets the role that may play.
            role = "anonymous"
            token = GstRtspServer.RTSPToken()
            token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, role)
            auth.set_default_token(token)
    if args.user:
        role = "user"
        methods = {"digest": GstRtsp.RTSPAuthMethod.DIGEST,
                   "basic": GstRtsp.RTSPAuthMethod.BASIC,
                   "both": GstRtsp.RTSPAuthMethod.DIGEST | GstRtsp.RTSPAuthMethod.BASIC}
        auth.set_supported_methods(methods[args.auth])
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        auth.add_digest(args.user, args.password, token)
        basic = GstRtspServer.RTSPAuth.make_basic(args.user, args.password)
        auth.add_basic(basic, token)

    names = []
    for text in args.stream:
        mount, kinds = parse_mount(text)
        if args.onvif_replay:
            f = GstRtspServer.RTSPOnvifMediaFactory()
            f.set_media_gtype(GstRtspServer.RTSPOnvifMedia)
            f.set_replay_support(args.onvif_replay == "yes")
            f.set_launch("( filesrc location=%s ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 )"
                         % recording_file(args.replay_seconds))
        else:
            f = GstRtspServer.RTSPMediaFactory()
            f.set_launch(launch_line(kinds))
        f.set_shared(True)
        if args.udp_only:
            f.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
        if args.tcp_only:
            f.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        if args.multicast:
            first, _, last = args.multicast.partition(":")
            pool = GstRtspServer.RTSPAddressPool()
            pool.add_range(first, last or first, 5000, 5100, 1)
            f.set_address_pool(pool)
            f.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST)
        if role:
            f.add_role_from_structure(Gst.Structure.new_from_string(
                role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        mounts.add_factory(mount, f)
        names.append(mount)

    if args.session_timeout > 0:
        def new_session(client, session):
            session.set_timeout(args.session_timeout)

        server.connect("client-connected",
                       lambda srv, client: client.connect("new-session", new_session))
        pool = server.get_session_pool()
        GLib.timeout_add_seconds(1, lambda: pool.cleanup() >= 0)

    if args.request_log:
        open(args.request_log, "w").close()

        def logged(name):
            def handler(client, ctx):
                res, sid = ctx.request.get_header(GstRtsp.RTSPHeaderField.SESSION, 0)
                if res != GstRtsp.RTSPResult.OK or not sid:
                    sid = "-"
                with open(args.request_log, "a") as fh:
                    fh.write("%s %s\n" % (name, sid))
            return handler

        def play_logged(client, ctx):
            # The replay headers as the server read them, "-" for an absent one.
            fields = []
            for name in ("Require", "Rate-Control", "Range"):
                value = ctx.request.get_header(GstRtsp.rtsp_find_header_field(name), 0)
                fields.append("%s=%s" % (name, value[1] if value[0] == GstRtsp.RTSPResult.OK and value[1] else "-"))
            with open(args.request_log, "a") as fh:
                fh.write("PLAY %s %s\n" % (ctx.uri.abspath if ctx.uri else "-", " ".join(fields)))
            return GstRtsp.RTSPStatusCode.OK

        def watch(srv, client):
            client.connect("options-request", logged("OPTIONS"))
            client.connect("get-parameter-request", logged("GET_PARAMETER"))
            client.connect("pre-play-request", play_logged)

        server.connect("client-connected", watch)

    if server.attach(None) == 0:
        sys.exit("attach failed")
    port = server.get_bound_port()
    loop = GLib.MainLoop()

    if args.record:
        def record():
            for m in names:
                sdp = describe(port, m)
                with open(os.path.join(args.record, m.strip("/") + ".sdp"), "wb") as fh:
                    fh.write(sdp)
            GLib.idle_add(loop.quit)
        threading.Thread(target=record, daemon=True).start()
    elif args.multicast:
        keep = []

        def ready(conns):
            keep.extend(conns)
            print("PORT %d" % port, flush=True)
        threading.Thread(target=multicast_warm_up, args=(port, names, ready), daemon=True).start()
    else:
        print("PORT %d" % port, flush=True)
    loop.run()


if __name__ == "__main__":
    main()
