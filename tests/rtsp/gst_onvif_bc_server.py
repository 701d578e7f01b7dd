#!/usr/bin/python3
"""An ONVIF RTSP server with an audio backchannel on 127.0.0.1, for the talk-back tests.

  gst_onvif_bc_server.py [--port N] --codec pcmu|pcma|g726|aac|g722|opus --out FILE [--mount /bc]
                         [--tls-cert PEM --tls-key KEY]

The mount serves a small MJPEG picture; a DESCRIBE that requires the ONVIF backchannel also gets a
sendonly audio medium of the codec. What the client sends on it is decoded and written to FILE as
raw signed 16-bit little-endian mono PCM at 8 kHz, unbuffered: the file grows as the audio is
decoded, so a test can wait for what it sent before TEARDOWN, which drops what the backchannel
pipeline still holds. The bound port is printed as "PORT <n>" once the server listens; the server
runs until it is terminated. With --tls-cert it serves rtsps only.
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

# A live source makes the PLAY seek of the backchannel media fail (503); the server's sinks pace
# this one instead.
VIDEO = ("( videotestsrc is-live=false ! video/x-raw,format=I420,width=160,height=120,framerate=5/1 "
         "! jpegenc ! rtpjpegpay name=pay0 )")

# RTP caps of the backchannel and the elements that turn it into S16 mono PCM.
# AAC-LC, 8 kHz, mono: AudioSpecificConfig 00010 1011 0001 000 = 0x1588. The config must be typed
# as a string: a bare 1588 parses as an integer, which the depayloader ignores, and the decoder
# then gets no codec data and fails on every frame.
CODECS = {
    "pcmu": ('application/x-rtp,media=audio,payload=0,clock-rate=8000,encoding-name=PCMU',
             "rtppcmudepay ! mulawdec"),
    "pcma": ('application/x-rtp,media=audio,payload=8,clock-rate=8000,encoding-name=PCMA',
             "rtppcmadepay ! alawdec"),
    "g726": ('application/x-rtp,media=audio,payload=97,clock-rate=8000,encoding-name=G726-32',
             "rtpg726depay ! avdec_g726"),
    "aac": ('application/x-rtp,media=audio,payload=96,clock-rate=8000,encoding-name=MPEG4-GENERIC,'
            'mode=AAC-hbr,streamtype=5,sizelength=13,indexlength=3,indexdeltalength=3,'
            'config=(string)1588',
            "rtpmp4gdepay ! avdec_aac"),
    # G.722 codes 16 kHz under an 8 kHz RTP clock (RFC 3551).
    "g722": ('application/x-rtp,media=audio,payload=9,clock-rate=8000,encoding-name=G722',
             "rtpg722depay ! avdec_g722"),
    # RFC 7587: Opus always names 48 kHz and two channels.
    "opus": ('application/x-rtp,media=audio,payload=98,clock-rate=48000,encoding-name=OPUS,'
             'encoding-params=(string)2',
             "rtpopusdepay ! opusdec"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--codec", required=True, choices=sorted(CODECS))
    ap.add_argument("--out", required=True)
    ap.add_argument("--mount", default="/bc")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()
    Gst.init(None)

    caps, decode = CODECS[args.codec]
    server = GstRtspServer.RTSPOnvifServer.new()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPOnvifMediaFactory.new()
    # Without this media type the factory's media cannot answer DESCRIBE (400).
    factory.set_media_gtype(GstRtspServer.RTSPOnvifMedia)
    factory.set_launch(VIDEO)
    factory.set_backchannel_launch(
        '( capsfilter caps="%s" name=depay_backchannel ! %s ! audioconvert ! audioresample ! '
        'audio/x-raw,format=S16LE,channels=1,rate=8000 ! '
        'filesink location=%s async=false buffer-mode=unbuffered )'
        % (caps, decode, args.out))
    factory.set_shared(False)
    if args.tls_cert:
        # TLS needs an auth object; every client gets the role that may play.
        auth = GstRtspServer.RTSPAuth()
        auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(args.tls_cert, args.tls_key))
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "anonymous")
        auth.set_default_token(token)
        server.set_auth(auth)
        factory.add_role_from_structure(Gst.Structure.new_from_string(
            "anonymous, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
    server.get_mount_points().add_factory(args.mount, factory)
    # The media with a backchannel cannot seek; PLAY's "npt=0.000-" would fail it (503), and a
    # live picture starts now anyway.
    def pre_play(client, ctx):
        ctx.request.remove_header(GstRtsp.RTSPHeaderField.RANGE, -1)
        return GstRtsp.RTSPStatusCode.OK

    server.connect("client-connected",
                   lambda srv, client: client.connect("pre-play-request", pre_play))
    if server.attach(None) == 0:
        print("attach failed", file=sys.stderr)
        return 1
    print("PORT %d" % server.get_bound_port(), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
