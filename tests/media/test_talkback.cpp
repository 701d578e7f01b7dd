// Talk-back end to end: a 1 kHz tone as the captured input, encoded and sent on the ONVIF
// backchannel of GStreamer's ONVIF RTSP server, which decodes it into a file that sox measures.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell_out.h"
#include "private_pulse.h"
#include "audio_capture.h"
#include "plat_audio_input.h"
#include "../base/log_capture.h"
#include "http/peer.h"
#include "tls_pin.h"
#include "rtsp_bc.h"
#include "rtsp_client.h"
#include "../rtsp/rtsp_session_util.h"
#include "../rtsp/rtsp_test_util.h"

namespace {

#define TONE_AMPLITUDE 0.5      // of full scale, both channels
#define TONE_HZ        1000
#define TALK_MS        5000
#define START_WAIT_MS  20000

std::string talk_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/talkbackXXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir;
}

// The input device: SDL's disk driver reads the tone as 48 kHz stereo float, the format the
// capture asks for; it must be set before SDL's audio starts.
void use_tone_input()
{
    static bool done = false;
    const std::string in = talk_dir() + "/tone.raw";
    if (!done) {
        shell_out("sox -n -r 48000 -c 2 -e floating-point -b 32 -t raw " + in + " synth 30 sine " +
            std::to_string(TONE_HZ) + " vol " + std::to_string(TONE_AMPLITUDE) + " 2>&1");
        audio_capture_install_backchannel();
        done = true;
    }
    // Every time: the player cases in between set SDL's driver to their own.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
}

struct SoxStat {
    double seconds = -1;
    double rms = -1;
    double freq = -1;
};

double field(const std::string& text, const std::string& name)
{
    size_t at = text.find(name);
    if (at == std::string::npos)
        return -1;
    at = text.find(':', at);
    return at == std::string::npos ? -1 : strtod(text.c_str() + at + 1, nullptr);
}

SoxStat stat_of(const std::string& raw)
{
    std::string t = shell_out("sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " -n stat 2>&1");
    SoxStat s;
    s.seconds = field(t, "Length (seconds)");
    s.rms = field(t, "RMS     amplitude");
    s.freq = field(t, "Rough   frequency");
    return s;
}

long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The server writes as packets come; after TEARDOWN the size stops changing.
long settled_size(const std::string& path)
{
    long last = -2;
    auto until = SteadyClock::now() + std::chrono::seconds(5);
    while (SteadyClock::now() < until) {
        long now = file_size(path);
        if (now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return last;
}

// GStreamer's server drops what its backchannel pipeline still holds when TEARDOWN comes, so a
// session stopped right after its last packet loses that packet there. Before stopping, wait
// until the server wrote what was sent: bytes of it, or (bytes < 0) until its file stops growing.
void wait_written(const std::string& path, long bytes)
{
    if (bytes < 0) {
        settled_size(path);
        return;
    }
    auto until = SteadyClock::now() + std::chrono::milliseconds(START_WAIT_MS);
    while (file_size(path) < bytes && SteadyClock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

uint32_t bc_seq(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    uint32_t v = ctx->bc.seq;
    sys_os_mutex_leave(ctx->tx_mutex);
    return v;
}

bool wait_capture(rtsp_client_ctx* ctx, int ms)
{
    auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < until) {
        // The session publishes its capture before starting it: wait for it to run, or the
        // microphone would be switched on before any audio can come.
        sys_os_mutex_enter(ctx->tx_mutex);
        auto* c = static_cast<CAudioCapture*>(ctx->bc.capture);
        bool running = c && c->isCapturing();
        sys_os_mutex_leave(ctx->tx_mutex);
        if (running)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// How much audio the session's capture has delivered so far, in seconds of its source rate.
double captured_seconds(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    auto* c = static_cast<CAudioCapture*>(ctx->bc.capture);
    double v = (c && c->sourceRate() > 0) ? (double)c->capturedFrames() / c->sourceRate() : -1;
    sys_os_mutex_leave(ctx->tx_mutex);
    return v;
}

// The microphone's on-interval: what the capture delivered in it, and how long it was on.
struct OnInterval {
    double captured = 0;    // s of audio handed to the encoder
    double wall = 0;        // s of wall time
};

// One talking session against its own server.
struct Talk {
    std::string out;
    GstRtspServer server;
    TestSession s;
    uint32_t seq0 = 0;

    Talk(const std::string& codec, const std::string& name, bool udp, uint32_t device = 0)
        : out(talk_dir() + "/" + name + ".raw"),
          server({"--codec", codec, "--out", out}, "gst_onvif_bc_server.py")
    {
        unlink(out.c_str());
        s.ctx->bc.device_index = device;
        rtsp_set_backchannel(s.ctx, 1);
        rtsp_set_rtp_over_udp(s.ctx, udp ? 1 : 0);
    }
    bool start()
    {
        return server.port() > 0 && rtsp_start_url(s.ctx, rtsp_url(server.port(), "bc").c_str(),
                                                   nullptr, nullptr) &&
               s.wait_event(RTSP_EVE_CONNSUCC, START_WAIT_MS);
    }
    void mic(bool on)
    {
        if (on)
            seq0 = bc_seq(s.ctx);
        rtsp_set_bc_data(s.ctx, on ? 1 : 0);
    }
    uint32_t packets() { return (bc_seq(s.ctx) - seq0) & 0xFFFF; }
    // Talks for ms of wall time. A loaded machine's capture may deliver less audio than that;
    // the server's file must then hold what was delivered, not what the clock says.
    OnInterval talk(int ms)
    {
        OnInterval on;
        auto t0 = SteadyClock::now();
        mic(true);
        double c0 = captured_seconds(s.ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        mic(false);
        double c1 = captured_seconds(s.ctx);
        on.wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        on.captured = (c0 < 0 || c1 < 0) ? -1 : c1 - c0;
        return on;
    }
    void stop()
    {
        rtsp_stop(s.ctx);
        s.close();
    }
};

struct TalkRow {
    const char* codec;
    bool udp;
    int frame_samples;      // 8 kHz samples one encoded frame carries, 0 = not checked
    double slack;           // s: the codec's frame (G.726: 256 ms) widens the base margin
};

// The file may differ from what was captured by a partly encoded frame and a device read at
// each end of the on-interval: 2 x (128 ms frame + 20 ms), more for codecs with longer frames.
#define CAPTURED_MARGIN_S 0.3

// The captured audio must still keep up with the clock roughly: a stalled capture fails.
void expect_capture_kept_up(const OnInterval& on)
{
    EXPECT_GE(on.captured, 0.6 * on.wall) << "the capture delivered " << on.captured
                                          << " s of audio in " << on.wall << " s";
}

// Five seconds of talking on a started session: the tone arrives at the server as captured.
// frame_samples: 8 kHz samples one encoded frame carries (0: not checked); slack: s the
// codec's frame widens the margin by.
void expect_tone_arrives(Talk& t, int frame_samples, double slack)
{
    ASSERT_TRUE(wait_capture(t.s.ctx, START_WAIT_MS));
    EXPECT_EQ(rtsp_get_bc_data(t.s.ctx), 0);
    OnInterval on = t.talk(TALK_MS);
    uint32_t packets = t.packets();
    wait_written(t.out, frame_samples > 0 ? (long)packets * frame_samples * 2 : -1);
    t.stop();

    expect_capture_kept_up(on);
    long size = settled_size(t.out);
    ASSERT_GT(size, 0);
    SoxStat st = stat_of(t.out);
    EXPECT_NEAR(st.seconds, on.captured, CAPTURED_MARGIN_S + slack);
    EXPECT_NEAR(st.freq, TONE_HZ, 30);
    // Stereo of equal channels mixes down to the same amplitude: RMS of a sine is A / sqrt 2.
    EXPECT_NEAR(st.rms, TONE_AMPLITUDE / 1.41421356, 0.05);
    ::testing::Test::RecordProperty("packets", (int)packets);
    ::testing::Test::RecordProperty("bytes", (int)size);
    ::testing::Test::RecordProperty("captured_ms", (int)(on.captured * 1000));
    if (frame_samples > 0)
        EXPECT_EQ(size / 2, (long)packets * frame_samples);
    else
        EXPECT_GT(packets, 0u);
}

class TalkBack : public ::testing::TestWithParam<TalkRow> {};

TEST_P(TalkBack, FiveSecondsOfToneArrive)
{
    const TalkRow& r = GetParam();
    use_tone_input();
    Talk t(r.codec, std::string(r.codec) + (r.udp ? "_udp" : "_tcp"), r.udp);
    ASSERT_GT(t.server.port(), 0);
    ASSERT_TRUE(t.start());
    expect_tone_arrives(t, r.frame_samples, r.slack);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TalkBack,
                         ::testing::Values(TalkRow{"pcmu", true, 1024, 0},
                                           TalkRow{"pcmu", false, 1024, 0},
                                           TalkRow{"pcma", true, 1024, 0},
                                           TalkRow{"pcma", false, 1024, 0},
                                           TalkRow{"g726", false, 0, 0.3},
                                           TalkRow{"aac", true, 0, 0.3},
                                           TalkRow{"aac", false, 0, 0.3},
                                           TalkRow{"g722", true, 0, 0},
                                           TalkRow{"g722", false, 0, 0},
                                           TalkRow{"opus", true, 0, 0},
                                           TalkRow{"opus", false, 0, 0}),
                         [](const ::testing::TestParamInfo<TalkRow>& i) {
                             return std::string(i.param.codec) + (i.param.udp ? "_udp" : "_tcp");
                         });

// The backchannel over TLS: GStreamer's ONVIF server serving rtsps itself, and behind the
// WebSocket bridge speaking wss. The tone must come out of the server's decoder, every packet.
TEST(TalkBackSecure, ToneArrivesOverRtspsAndWss)
{
    use_tone_input();
    peer::TempDir dir;
    peer::Certs certs;
    ASSERT_TRUE(peer::make_certs(dir.path(), &certs));
    ASSERT_TRUE(tls_trust_set_ca_file(certs.ca.c_str()));
    tls_pin_clear();
    const int talk_ms = 3000;
    for (const char* scheme : {"rtsps", "wss"}) {
        SCOPED_TRACE(scheme);
        bool ws = std::string(scheme) == "wss";
        std::string out = talk_dir() + "/secure_" + scheme + ".raw";
        unlink(out.c_str());
        std::vector<std::string> args = {"--codec", "pcmu", "--out", out};
        if (!ws)
            args.insert(args.end(), {"--tls-cert", certs.srv, "--tls-key", certs.srv_key});
        GstRtspServer server(args, "gst_onvif_bc_server.py");
        ASSERT_GT(server.port(), 0);
        int port = server.port();
        std::unique_ptr<GstRtspServer> bridge;
        if (ws) {
            bridge.reset(new GstRtspServer({"ws", "--target", std::to_string(port), "--log", dir / "front.log",
                                            "--tls-cert", certs.srv, "--tls-key", certs.srv_key},
                                           "rtsp_front.py"));
            ASSERT_GT(bridge->port(), 0);
            port = bridge->port();
        }
        TestSession s;
        s.ctx->bc.device_index = 0;
        rtsp_set_backchannel(s.ctx, 1);
        std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/bc";
        ASSERT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), nullptr, nullptr));
        ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, START_WAIT_MS));
        ASSERT_TRUE(wait_capture(s.ctx, START_WAIT_MS));
        EXPECT_EQ(1, rtsp_get_backchannel(s.ctx));
        uint32_t seq0 = bc_seq(s.ctx);
        rtsp_set_bc_data(s.ctx, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(talk_ms));
        rtsp_set_bc_data(s.ctx, 0);
        uint32_t packets = (bc_seq(s.ctx) - seq0) & 0xFFFF;
        wait_written(out, (long)packets * 1024 * 2);
        rtsp_stop(s.ctx);
        s.close();
        EXPECT_GT(packets, 0u);
        long size = settled_size(out);
        ASSERT_GT(size, 0);
        // Every packet sent came out whole (1024 samples of PCMU each): nothing lost on the
        // way, whatever a loaded machine did to the talking time.
        EXPECT_EQ(size / 2, (long)packets * 1024);
        SoxStat st = stat_of(out);
        EXPECT_NEAR(st.freq, TONE_HZ, 30);
    }
    tls_trust_set_ca_file(nullptr);
    tls_pin_clear();
}

TEST(TalkBackSwitch, MicrophoneOffSendsNothing)
{
    use_tone_input();
    Talk t("pcmu", "off", true);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(wait_capture(t.s.ctx, START_WAIT_MS));
    t.seq0 = bc_seq(t.s.ctx);
    t.mic(false);
    // The capture runs all along; two seconds of its audio must not reach the camera.
    const double c0 = captured_seconds(t.s.ctx);
    ASSERT_TRUE(peer::wait_for([&] { return captured_seconds(t.s.ctx) >= c0 + 2.0; }, START_WAIT_MS))
        << "the capture delivered " << captured_seconds(t.s.ctx) - c0 << " s";
    EXPECT_EQ(t.packets(), 0u);
    t.stop();
    EXPECT_LE(settled_size(t.out), 0);
}

TEST(TalkBackSwitch, DeviceOutsideTheListCapturesNothing)
{
    use_tone_input();
    int count = CWAudioCapture::getDeviceNums();
    ASSERT_GT(count, 0);
    struct Row {
        const char* name;
        uint32_t device;
    } rows[] = {{"index equal to the count", (uint32_t)count}, {"unknown name", (uint32_t)-1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Talk t("pcmu", "nodev", true, row.device);
        ASSERT_TRUE(t.start());
        t.mic(true);
        // Playing is reached, the capture is never taken: nothing can be sent.
        EXPECT_FALSE(wait_capture(t.s.ctx, 1000));
        EXPECT_EQ(t.packets(), 0u);
        t.stop();
    }
    EXPECT_EQ(CWAudioCapture::getDeviceIndex("no such microphone"), -1);
}

TEST(TalkBackSwitch, TwoSessionsShareOneCapture)
{
    use_tone_input();
    Talk a("pcmu", "share_a", true);
    Talk b("pcma", "share_b", false);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(wait_capture(a.s.ctx, START_WAIT_MS));
    ASSERT_TRUE(wait_capture(b.s.ctx, START_WAIT_MS));
    EXPECT_EQ(a.s.ctx->bc.capture, b.s.ctx->bc.capture);
    auto* cap = (CAudioCapture*)a.s.ctx->bc.capture;
    EXPECT_EQ(cap->useCount(), 2);
    a.mic(true);
    b.mic(true);
    // Both talk from the one capture.
    EXPECT_TRUE(peer::wait_for([&] { return a.packets() > 0 && b.packets() > 0; }, START_WAIT_MS))
        << a.packets() << " and " << b.packets() << " packets";
    wait_written(a.out, (long)a.packets() * 1024 * 2);
    a.stop();
    // The first release keeps the capture for the other session, which goes on talking.
    EXPECT_TRUE(cap->isCapturing());
    EXPECT_EQ(cap->useCount(), 1);
    uint32_t before = b.packets();
    EXPECT_TRUE(peer::wait_for([&] { return b.packets() > before; }, START_WAIT_MS));
    b.stop();
    // The last release deleted it: a new use starts a fresh instance.
    CAudioCapture* again = CWAudioCapture::getInstance(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->useCount(), 1);
    EXPECT_FALSE(again->isCapturing());
    again->freeInstance(0);
    EXPECT_GT(settled_size(a.out), 0);
    EXPECT_GT(settled_size(b.out), 0);
}

// Talking through the capture device index: the tone reaches the server.
void expect_tone_through(int index, const std::string& name)
{
    Talk t("pcmu", name, true, (uint32_t)index);
    ASSERT_TRUE(t.start());
    expect_tone_arrives(t, 1024, 0);
}

TEST(TalkBackByName, PulseAudioMicrophoneIsCapturedAnUnknownNameIsNot)
{
    use_tone_input();
    PrivatePulse pulse(TONE_HZ, TONE_AMPLITUDE);
    // CI must not pass this by not running it.
    ASSERT_TRUE(pulse.why.empty()) << pulse.why;

    int index = CWAudioCapture::getDeviceIndex("talkback_mic");   // case does not matter
    ASSERT_GE(index, 0) << "SDL's pulseaudio driver did not list " PULSE_MIC_NAME;
    char name[PLAT_AUDIO_INPUT_NAME_LEN] = "";
    ASSERT_TRUE(CWAudioCapture::getDeviceName(index, name, sizeof(name)));
    EXPECT_STREQ(name, PULSE_MIC_NAME);
    EXPECT_EQ(CWAudioCapture::getDeviceIndex("no such microphone"), -1);

    {
        SCOPED_TRACE("by name");
        expect_tone_through(index, "pulse_named");
    }
    {
        SCOPED_TRACE("unknown name");
        LogCapture log(LOG_LV_WARN);
        Talk t("pcmu", "pulse_unknown", true,
               (uint32_t)CWAudioCapture::getDeviceIndex("no such microphone"));
        ASSERT_TRUE(t.start());
        t.mic(true);
        EXPECT_FALSE(wait_capture(t.s.ctx, 1000));
        EXPECT_EQ(t.packets(), 0u);
        t.stop();
        EXPECT_LE(settled_size(t.out), 0);
        EXPECT_TRUE(log.contains("rtsp_bc_start, no capture device")) << log.text();
    }
}

// An output device is a talk-back source too: what an application plays on the speaker is
// captured from its monitor and reaches the camera.
TEST(TalkBackByName, WhatASpeakerPlaysIsCapturedFromItsMonitor)
{
    use_tone_input();
    PrivatePulse pulse(TONE_HZ, TONE_AMPLITUDE);
    ASSERT_TRUE(pulse.why.empty()) << pulse.why;
    ASSERT_TRUE(pulse.playOnSpeaker()) << pulse.why;

    int index = CWAudioCapture::getDeviceIndex(PULSE_MONITOR_NAME);
    ASSERT_GE(index, 0) << "SDL's pulseaudio driver did not list " PULSE_MONITOR_NAME;
    EXPECT_NE(index, CWAudioCapture::getDeviceIndex(PULSE_MIC_NAME));
    char name[PLAT_AUDIO_INPUT_NAME_LEN] = "";
    ASSERT_TRUE(CWAudioCapture::getDeviceName(index, name, sizeof(name)));
    EXPECT_STREQ(name, PULSE_MONITOR_NAME);
    expect_tone_through(index, "pulse_monitor");
}

}  // namespace
