// The player against FFmpeg on streams from GStreamer's RTSP server, each side's pictures counted.
// Per tile: one stream (360p, 720p, 1080p H.264, 1080p H.265; 10-bit and 4:4:4 12-bit H.265
// cameras from ffmpeg-made clips, also with a busy process beside) played into a 480x270 tile (a
// 4x4 wall on a 1080p screen; receive + decode + convert + present to a null target), or at the
// picture's own size beside an ffmpeg converting to BGRA too; its CPU side by side with
// "ffmpeg -threads 1" reading the same URL into its null muxer over the same seconds, each side's
// CPU above decoding (the same units decoded alone afterwards), wake-ups per picture, and the
// receive -> present latency of each picture. Goals: 1.1x FFmpeg's CPU (the clips 1.2x, own size
// 1.0x), every picture received shown, at most 3 wake-ups per picture.
// Cold start: a fresh server per run (H.264 and H.265, 360p and 1080p at 30 fps), so the player
// meets the encoder's and its own decoder's start; latency and queue depth after the first second.
// Wall: 16 tiles of one 1080p25 stream (and 32 of a 360p one), beside as many single-threaded
// FFmpegs of the same stream; how far apart the tiles are is the stream time between the
// pictures they show at one moment. Drawn into native windows of an Xvfb the benchmark starts on
// its own cores (its CPU counted into the wall's), and into nothing as the floor.
// Wall cold start: 16 tiles of a server already sending reach their first picture within 2x of
// one tile's.
// Video against audio: each picture's distance from the audio clock as it is drawn.
// Stall: a camera's link stalls 3 s and bursts; how soon the tile is live again, beside ffmpeg.
// Unseen and stopped: the same wall when nobody sees it (decoded, nothing converted or drawn:
// at most 0.9x the CPU seen), then with its server frozen (at most 2 wake-ups a second a tile).
//
// Run pinned, with the servers elsewhere, e.g.:
//   BENCH_SERVER_CPUS=0-5 taskset -c 6,7 scripts/netns.sh build/bench/bench_player
// The process exits with 1 when a benchmark missed a goal.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <locale>
#include <memory>
#include <sstream>
#include <thread>

#include "../../tests/base/http/peer.h"
#include "../../tests/media_qt/native_surface.h"
#include "../bench_main.h"
#include "../camera_clip.h"
#include "../../tests/rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "sys_buf.h"
#include "sys_log.h"
#include "sys_os.h"
#include "video_decoder.h"
#include "video_render.h"
#include "video_render_factory.h"
#include "x11_video_render.h"

namespace {

const int kRunSeconds = 12;
const int kWarmupMs = 2000;
const int kFfmpegSeconds = 120;         // longer than any run; stopped by a signal
const int kTileW = 480, kTileH = 270;
const int kTileFormat = 8;              // BGRA, what the X11 tile takes
const double kShownGoal = 0.98;         // of the pictures the tile received

double rusageSeconds(const rusage& r)
{
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The GStreamer server encodes; its CPU is not the player's. With BENCH_SERVER_CPUS ("0-5")
// it is started on those cores while this process keeps its own.
class ServerCpus {
public:
    ServerCpus()
    {
        const char* list = getenv("BENCH_SERVER_CPUS");
        if (list == nullptr || sched_getaffinity(0, sizeof(m_saved), &m_saved) != 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        int a = 0, b = -1;
        for (const char* p = list; *p;) {
            char* e;
            a = (int)strtol(p, &e, 10);
            b = a;
            if (*e == '-')
                b = (int)strtol(e + 1, &e, 10);
            for (int c = a; c <= b && c < CPU_SETSIZE; c++)
                CPU_SET(c, &set);
            p = *e == ',' ? e + 1 : e;
            if (e == p && *e)
                break;
        }
        m_bSet = sched_setaffinity(0, sizeof(set), &set) == 0;
    }
    ~ServerCpus()
    {
        if (m_bSet)
            sched_setaffinity(0, sizeof(m_saved), &m_saved);
    }

private:
    cpu_set_t m_saved;
    bool m_bSet = false;
};

// A server with one mount "cam" of a kind, started on the server's cores; its URL in *url.
// Null, with the run failed, when it did not start.
std::unique_ptr<GstRtspServer> startMount(benchmark::State& state, const char* kind, std::string* url)
{
    ServerCpus cpus;
    std::unique_ptr<GstRtspServer> server(new GstRtspServer({"--stream", std::string("cam=") + kind}));
    if (server->port() == 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        return nullptr;
    }
    *url = "rtsp://127.0.0.1:" + std::to_string(server->port()) + "/cam";
    return server;
}

// Matches each picture's draw with the moment its access unit went to the decoder.
struct LatencyLog {
    std::mutex m;
    std::map<int64_t, int64_t> arrived;   // picture time -> wall µs
    std::vector<int64_t> latencies;
    bool recording = false;
    int64_t firstUnit = 0;    // wall µs of the first access unit
    int64_t firstDrawn = 0;   // wall µs of the first picture presented
    int64_t rendererMade = 0; // wall µs the render thread asked for its renderer
    int64_t firstShownUnit = 0; // wall µs the access unit of the first picture shown arrived
    int64_t lastPts = 0;      // of the picture on screen
    int64_t lastArrival = 0;  // wall µs its access unit reached the decoder
    uint32_t shown = 0;       // new pictures presented
    std::map<uint32_t, int64_t> drawnAt;  // while recording: picture time -> wall µs drawn
    std::atomic<pid_t> receiveTid{0};     // the thread that hands access units to the decoder
    std::atomic<pid_t> renderTid{0};      // the thread that draws
    std::atomic<class DrawnRender*> drawer{nullptr};   // the window's renderer, when it has one

    void unit(int64_t pts)
    {
        int64_t t = nowUs();
        receiveTid = (pid_t)syscall(SYS_gettid);
        std::lock_guard<std::mutex> lk(m);
        if (firstUnit == 0)
            firstUnit = t;
        arrived.emplace(pts, t);
    }
    void drawn(int64_t pts)
    {
        int64_t t = nowUs();
        renderTid = (pid_t)syscall(SYS_gettid);
        std::lock_guard<std::mutex> lk(m);
        shown++;
        lastPts = pts;
        if (recording)
            drawnAt.emplace((uint32_t)pts, t);
        if (firstDrawn == 0)
            firstDrawn = t;
        auto it = arrived.find(pts);
        if (it == arrived.end())
            return;
        if (firstShownUnit == 0)
            firstShownUnit = it->second;
        lastArrival = it->second;
        if (recording)
            latencies.push_back(t - it->second);
        arrived.erase(arrived.begin(), std::next(it));
    }
    uint32_t shownCount()
    {
        std::lock_guard<std::mutex> lk(m);
        return shown;
    }
};

class TimingRender : public CNullVideoRender {
public:
    TimingRender(LatencyLog* log, int format) : CNullVideoRender(format), m_log(log) {}
    bool render(AVFrame* frame, int mode) override
    {
        bool ok = CNullVideoRender::render(frame, mode);
        m_log->drawn(frame->pts);
        return ok;
    }

private:
    LatencyLog* m_log;
};

// The tile's real renderer into its window, each new picture noted as TimingRender does.
class DrawnRender : public CVideoRender {
public:
    DrawnRender(LatencyLog* log, CVideoRender* inner) : m_log(log), m_inner(inner)
    {
        m_nPixelFormat = inner->pixelFormat();
    }
    ~DrawnRender() override { delete m_inner; }
    void uninit() override { m_inner->uninit(); }
    bool render(AVFrame* frame, int mode) override
    {
        bool ok = m_inner->render(frame, mode);
        m_log->drawn(frame->pts);
        return ok;
    }
    bool redraw(int mode) override { return m_inner->redraw(mode); }
    void resize(int64_t windowSize) override { m_inner->resize(windowSize); }
    bool wantsFlip() const override { return m_inner->wantsFlip(); }
    // What the X server was asked for; zeros for another renderer.
    X11_RENDER_COUNTS counts() const
    {
        auto* x = dynamic_cast<CX11VideoRender*>(m_inner);
        return x ? x->counts() : X11_RENDER_COUNTS{0, 0, 0, 0};
    }

private:
    LatencyLog* m_log;
    CVideoRender* m_inner;
};

// A missed goal fails the run; the library drops a failed run's counters, so the message
// carries them.
void failWith(benchmark::State& state, const std::string& why)
{
    std::ostringstream m;
    m.imbue(std::locale::classic());
    m.precision(4);
    m << why << " [";
    const char* sep = "";
    for (const auto& c : state.counters) {
        m << sep << c.first << "=" << c.second.value;
        sep = " ";
    }
    m << "]";
    state.SkipWithError(m.str().c_str());
}

double percentile(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return (double)v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

// Starts argv (argv[0] found on PATH) with its input and output on /dev/null; its pid.
pid_t spawnQuiet(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// ffmpeg decoding on one thread into its null muxer, its progress (frames decoded) in a file;
// with a filter (vf), it also converts each picture as the filter says.
pid_t startFfmpeg(const std::string& url, const std::string& progress, int seconds, const char* vf = nullptr)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-threads", "1", "-rtsp_transport", "tcp",
                                     "-i", url, "-t", std::to_string(seconds), "-threads", "1"};
    if (vf)
        argv.insert(argv.end(), {"-filter_threads", "1", "-vf", vf});
    argv.insert(argv.end(), {"-progress", progress, "-stats_period", "0.1", "-f", "null", "-"});
    return spawnQuiet(argv);
}

// "; the server died of signal N" (or exited) when the RTSP server is no longer running, else
// empty: a peer that went away explains why nothing came.
std::string serverGone(pid_t serverPid)
{
    // Not reaped here: its owner still signals and reaps it, and a pid reaped early could be
    // another process's by then.
    siginfo_t info = {};
    if (serverPid <= 0 || waitid(P_PID, (id_t)serverPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != serverPid)
        return "";
    return info.si_code == CLD_EXITED ? "; the server exited with " + std::to_string(info.si_status)
                                      : "; the server died of signal " + std::to_string(info.si_status);
}

// Whether ffmpeg gets a first picture from url within 15 s: tells a server that sends
// nothing from tiles that lose what it sends.
bool ffmpegGetsAPicture(const std::string& url)
{
    return peer::run({"ffmpeg", "-nostdin", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-f", "null", "-"},
                     nullptr, 15000) == 0;
}

// The last value of key ("frame=", "out_time_us=") ffmpeg wrote to its progress file; -1
// before any.
int64_t ffmpegProgress(const std::string& progress, const std::string& key)
{
    std::ifstream f(progress);
    std::string line;
    int64_t v = -1;
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0)
            v = strtoll(line.c_str() + key.size(), nullptr, 10);
    return v;
}

long ffmpegFrames(const std::string& progress)
{
    return (long)ffmpegProgress(progress, "frame=");
}

// Until each of the ffmpegs writing these files decoded a picture, at most 20 s.
void waitFfmpegStarted(const std::string* progress, int n)
{
    const int64_t deadline = nowUs() + 20000000LL;
    for (int i = 0; i < n; i++)
        while (ffmpegFrames(progress[i]) <= 0 && nowUs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string procField(pid_t pid, const char* file, int field)
{
    std::ifstream f("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/" + file);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream in(s.substr(close + 2));
    std::string v;
    for (int i = 3; i <= field && in >> v; i++) {
    }
    return v;
}

// ffmpeg's CPU so far, read from /proc since it is still running.
double childCpuSeconds(pid_t pid)
{
    std::string u = procField(pid, "stat", 14), s = procField(pid, "stat", 15);
    if (u.empty() || s.empty())
        return -1;
    return (std::stod(u) + std::stod(s)) / (double)sysconf(_SC_CLK_TCK);
}

// Context switches of every thread of this process so far: the voluntary ones are wake-ups
// (a thread slept and was woken), the others preemptions (the machine's other work).
void threadSwitches(long* voluntary, long* preempted)
{
    *voluntary = *preempted = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                *voluntary += strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                *preempted += strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    closedir(d);
}

// Voluntary context switches of one thread of this process so far.
long taskWakeups(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return 0;
}

long contextSwitches()
{
    long v, n;
    threadSwitches(&v, &n);
    return v + n;
}

// How a player shows its pictures: a tile of the wall's X11 renderer (BGRA) of w x h (0 x 0: no
// size given, the picture's own), or the player's default YUV420P renderer.
struct TileView {
    bool tile;
    int w, h;
};
const TileView kWallTile = {true, kTileW, kTileH};
const TileView kPlainView = {false, 0, 0};

// Each access unit that goes to a player's decoder, its bytes.
typedef std::function<void(const uint8_t* data, int length)> UnitSink;

// Plays url over TCP with every picture's latency kept in lat, shown as view says. False when
// it did not start.
// With a window, the tile's own renderer draws into it, as in the client.
bool playTimed(CRtspPlayer& p, LatencyLog& lat, const std::string& url, TileView view = kPlainView,
               UnitSink units = nullptr, uintptr_t window = 0)
{
    p.setRtpOverUdp(false);
    p.setUnitHook([&lat, units](int64_t pts, const uint8_t* data, int length) {
        lat.unit(pts);
        if (units)
            units(data, length);
    });
    const int format = view.tile ? kTileFormat : 2;
    // Found here, on the GUI thread, as the player finds its own.
    const VideoRenderTarget target = videoRenderTarget(window);
    p.setRenderFactory([&lat, format, target](uintptr_t window, int w, int h) -> CVideoRender* {
        {
            std::lock_guard<std::mutex> lk(lat.m);
            lat.rendererMade = nowUs();
        }
        if (window) {
            CVideoRender* inner = createVideoRender(window, w, h, target);
            DrawnRender* r = inner ? new DrawnRender(&lat, inner) : nullptr;
            lat.drawer = r;
            return r;
        }
        TimingRender* r = new TimingRender(&lat, format);
        r->init(0, w, h, format);
        return r;
    });
    if (view.tile && view.w > 0)
        p.setWindowSize(video_window_size(view.w, view.h));
    return p.open(QString::fromStdString(url), window) && p.play();
}

struct StreamMode {
    const char* name;
    const char* kind;   // mount kind of tests/rtsp/gst_rtsp_server.py
};

// An H.265 camera's stream as ffmpeg codes it (camera_clip.h): 1080p25 in a pixel format
// GStreamer's live encoder is too slow for here.
std::string cameraClip(const std::string& pixfmt)
{
    return camera_clip("libx265", pixfmt, 40);
}

// A process spinning beside the player on the cores this one may use, as another program busy
// on the operator's machine is.
struct BusyProcess {
    pid_t pid = -1;
    BusyProcess()
    {
        pid = fork();
        if (pid == 0) {
            for (volatile unsigned long i = 0;; i++) {
            }
        }
    }
    ~BusyProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The access units a tile decoded, kept to be decoded once more alone: the decoder's share of
// the tile's CPU, taken in the same process on the same cores once the stream is over (a
// decoding program beside it on another core gave figures that doubled with that core's state).
struct UnitRecord {
    std::mutex m;
    std::vector<std::vector<uint8_t>> units;   // each with the decoder's read-ahead padding
    size_t windowFirst = SIZE_MAX, windowEnd = SIZE_MAX;   // the units of the measured seconds

    void add(const uint8_t* data, int length)
    {
        std::vector<uint8_t> u((size_t)length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        memcpy(u.data(), data, (size_t)length);
        std::lock_guard<std::mutex> lk(m);
        units.push_back(std::move(u));
    }
    void markStart()
    {
        std::lock_guard<std::mutex> lk(m);
        windowFirst = units.size();
    }
    void markEnd()
    {
        std::lock_guard<std::mutex> lk(m);
        windowEnd = units.size();
    }
    // Thread CPU seconds the window's units take a decoder of the player's kind, which first
    // decodes those before them; -1 when it cannot.
    double decodeSeconds(int codec)
    {
        std::lock_guard<std::mutex> lk(m);
        CVideoDecoder dec;
        if (windowFirst >= windowEnd || windowEnd > units.size() || !dec.initApp(codec, nullptr, 0, HW_DECODING_NONE))
            return -1;
        double cpu = 0;
        for (size_t i = 0; i < windowEnd; i++) {
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            dec.decode(units[i].data(), (int)(units[i].size() - AV_INPUT_BUFFER_PADDING_SIZE), (int64_t)i);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            if (i >= windowFirst)
                cpu += (double)(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
        }
        dec.uninit();
        return cpu;
    }
};

// One tile beside "ffmpeg -threads 1" on the same stream: a GStreamer mount (kind) or an
// ffmpeg-made camera clip (clipPixfmt), shown in a BGRA tile of w x h (0 x 0: at the picture's
// own size, where ffmpeg converts each picture too, with vf). Goals: CPU at most goal x ffmpeg's,
// every picture received shown (a clip: 24.5 of its 25 a second), at most 3 wake-ups per
// picture, nothing through the scaler on the receive thread. busy: a spinning process beside.
struct TileMode {
    const char* name;
    const char* kind;
    const char* clipPixfmt;
    int w, h;
    const char* vf;
    double goal;
    double stretch;   // a lower ratio also reported against (0: none)
    bool busy;
};

const TileMode kTileModes[] = {
    {"h264_360p", "h264p360", nullptr, kTileW, kTileH, nullptr, 1.1, 0, false},
    {"h264_720p", "h264p720", nullptr, kTileW, kTileH, nullptr, 1.1, 0, false},
    {"h264_1080p", "h264hd", nullptr, kTileW, kTileH, nullptr, 1.1, 1.0, false},
    {"h265_1080p", "h265hd", nullptr, kTileW, kTileH, nullptr, 1.1, 0, false},
    {"h264_1080p_own_size", "h264hd", nullptr, 0, 0, "format=bgra", 1.0, 0, false},
    {"h265_main10_1080p25", nullptr, "yuv420p10le", kTileW, kTileH, nullptr, 1.2, 0, false},
    {"h265_444_12bit_1080p25", nullptr, "yuv444p12le", kTileW, kTileH, nullptr, 1.2, 0, false},
    {"h265_main10_1080p25_busy", nullptr, "yuv420p10le", kTileW, kTileH, nullptr, 1.2, 0, true},
    {"h265_444_12bit_1080p25_busy", nullptr, "yuv444p12le", kTileW, kTileH, nullptr, 1.2, 0, true},
};

// With BENCH_TILE_CLIP=1 the 1080p H.264 and H.265 tiles get a 1080p25 stream from a file the
// server sends (camera_clip.h) instead of its live encoder, which a busy machine starves into
// sending fewer pictures, and in bursts.
std::string tileKind(const char* kind)
{
    const char* clip = getenv("BENCH_TILE_CLIP");
    if (clip == nullptr || strcmp(clip, "1") != 0)
        return kind;
    std::string path;
    if (strcmp(kind, "h264hd") == 0)
        path = camera_clip("libx264", "yuv420p", 40);
    else if (strcmp(kind, "h265hd") == 0)
        path = camera_clip("libx265", "yuv420p", 40);
    if (path.empty())
        return kind;
    return (strcmp(kind, "h264hd") == 0 ? "h264file:" : "h265file:") + path;
}

const double kWakeGoal = 3.0;        // wake-ups per shown picture of a tile
const double kClipShownGoal = 24.5;  // pictures/s of a 25 fps camera

void BM_PlayerVsFfmpeg(benchmark::State& state, const TileMode& mode)
{
    std::string url;
    std::unique_ptr<GstRtspServer> server;
    if (mode.clipPixfmt) {
        const std::string clip = cameraClip(mode.clipPixfmt);
        if (clip.empty()) {
            state.SkipWithError("ffmpeg could not make the camera's clip");
            return;
        }
        server = startMount(state, ("h265file:" + clip).c_str(), &url);
    } else {
        server = startMount(state, tileKind(mode.kind).c_str(), &url);
    }
    if (!server)
        return;
    char progress[] = "/tmp/bench_player_ffXXXXXX";
    int pfd = mkstemp(progress);
    if (pfd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(pfd);
    for (auto _ : state) {
        std::unique_ptr<BusyProcess> busy(mode.busy ? new BusyProcess : nullptr);
        LatencyLog lat;
        UnitRecord units;
        CRtspPlayer p;
        if (!playTimed(p, lat, url, TileView{true, mode.w, mode.h},
                       [&units](const uint8_t* d, int n) { units.add(d, n); })) {
            state.SkipWithError("play failed");
            break;
        }
        // One client at a time through the shared media's start.
        for (int i = 0; i < 500 && p.framesReceived() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_t ff = startFfmpeg(url, progress, kFfmpegSeconds, mode.vf);
        // ffmpeg probes the stream (up to 5 s) before its first picture.
        const std::string progressPath(progress);
        waitFfmpegStarted(&progressPath, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupMs));

        rusage r0;
        getrusage(RUSAGE_SELF, &r0);
        long vol0, pre0;
        threadSwitches(&vol0, &pre0);
        const long draw0 = taskWakeups(lat.renderTid), recv0 = taskWakeups(lat.receiveTid);
        double ff0 = childCpuSeconds(ff);
        long ffFrames0 = ffmpegFrames(progress);
        uint32_t dec0 = p.framesDecoded(), shown0 = lat.shownCount(), rec0 = p.framesReceived();
        uint32_t slow0 = p.scalerConversions(), skips0 = p.lagSkips();
        {
            std::lock_guard<std::mutex> lk(lat.m);
            lat.recording = true;
        }
        units.markStart();
        int64_t t0 = nowUs();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds - 2));
        units.markEnd();
        double wall = (nowUs() - t0) / 1e6;
        rusage r1;
        getrusage(RUSAGE_SELF, &r1);
        long vol1, pre1;
        threadSwitches(&vol1, &pre1);
        const long draw1 = taskWakeups(lat.renderTid), recv1 = taskWakeups(lat.receiveTid);
        double ff1 = childCpuSeconds(ff);
        long ffFrames1 = ffmpegFrames(progress);
        uint32_t dec1 = p.framesDecoded(), shown1 = lat.shownCount(), rec1 = p.framesReceived();
        uint32_t slow1 = p.scalerConversions(), skips1 = p.lagSkips();
        const int codec = p.getVideoCodec();
        state.counters["playing"] = p.isPlaying();
        p.close();
        kill(ff, SIGTERM);
        waitpid(ff, nullptr, 0);
        busy.reset();
        // The decoder alone on the window's units, in this process on these cores.
        const double decodeCore = units.decodeSeconds(codec) / wall;

        double ours = (rusageSeconds(r1) - rusageSeconds(r0)) / wall;
        double theirs = (ff1 - ff0) / wall;
        std::vector<int64_t> l;
        {
            std::lock_guard<std::mutex> lk(lat.m);
            l = lat.latencies;
        }
        const double ratio = theirs > 0 ? ours / theirs : 0;
        const double shownFps = (shown1 - shown0) / wall;
        const double receivedFps = (rec1 - rec0) / wall;
        const double ffFps = ffFrames0 >= 0 ? (ffFrames1 - ffFrames0) / wall : 0;
        const double shownPictures = std::max(1u, shown1 - shown0);
        const double wakes = (vol1 - vol0) / shownPictures;
        state.counters["player_cpu_core"] = ours;
        state.counters["ffmpeg_cpu_core"] = theirs;
        state.counters["ratio"] = ratio;
        state.counters["goal"] = mode.goal;
        if (mode.stretch > 0)
            state.counters["stretch_met"] = ratio <= mode.stretch;
        state.counters["decode_cpu_core"] = decodeCore;
        state.counters["player_above_decode_core"] = ours - decodeCore;
        state.counters["ffmpeg_above_decode_core"] = theirs - decodeCore;
        state.counters["decoded_fps"] = (dec1 - dec0) / wall;
        state.counters["received_fps"] = receivedFps;
        state.counters["shown_fps"] = shownFps;
        state.counters["ffmpeg_fps"] = ffFps;
        state.counters["wakeups_per_picture"] = wakes;
        state.counters["draw_wakeups_per_picture"] = (draw1 - draw0) / shownPictures;
        state.counters["receive_wakeups_per_picture"] = (recv1 - recv0) / shownPictures;
        state.counters["preempted_per_picture"] = (pre1 - pre0) / shownPictures;
        state.counters["scaler_conversions"] = slow1 - slow0;
        state.counters["lag_skips"] = skips1 - skips0;
        state.counters["lat_median_ms"] = percentile(l, 0.5) / 1000.0;
        state.counters["lat_p99_ms"] = percentile(l, 0.99) / 1000.0;
        std::string missed;
        auto miss = [&missed](bool bad, const std::string& what) {
            if (bad)
                missed += (missed.empty() ? "" : "; ") + what;
        };
        miss(theirs <= 0 || ffFps <= 0, "ffmpeg decoded nothing");
        miss(shownFps < receivedFps * kShownGoal, "the tile showed fewer pictures than it received");
        miss(mode.clipPixfmt && shownFps < kClipShownGoal, "the tile showed under 24.5 pictures/s");
        miss(ratio > mode.goal, "the tile took more than " + std::to_string(mode.goal).substr(0, 3) +
                                    "x the CPU of ffmpeg -threads 1");
        miss(wakes > kWakeGoal, "more than 3 wake-ups per picture");
        miss(slow1 != slow0, "pictures converted by the scaler on the receive thread");
        if (!missed.empty())
            failWith(state, missed);
    }
    unlink(progress);
}

const StreamMode kColdModes[] = {
    {"h264_360p", "h264p360"},
    {"h264_1080p", "h264hd"},
    {"h265_360p", "h265p360"},
    {"h265_1080p", "h265hd"},
};
const int kColdRuns = 3;
const int kColdSettleMs = 1000;     // from the first picture; the backlog must be gone by then
const int kColdMeasureMs = 5000;
const int kColdFirstPictureMs = 15000;

void BM_PlayerColdStart(benchmark::State& state, const StreamMode& mode)
{
    std::vector<int64_t> all;
    int queueMax = 0;
    double queueSum = 0, cpuSeconds = 0, wallSeconds = 0;
    int queueSamples = 0;
    uint32_t decodedFrames = 0;
    for (auto _ : state) {
        for (int run = 0; run < kColdRuns; run++) {
            std::string url;
            auto server = startMount(state, mode.kind, &url);
            if (!server)
                return;
            LatencyLog lat;
            CRtspPlayer p;
            if (!playTimed(p, lat, url)) {
                state.SkipWithError("play failed");
                return;
            }
            int64_t deadline = nowUs() + kColdFirstPictureMs * 1000LL;
            int64_t first = 0;
            while (first == 0 && nowUs() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard<std::mutex> lk(lat.m);
                first = lat.firstDrawn;
            }
            if (first == 0) {
                state.SkipWithError("no picture");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(first + kColdSettleMs * 1000LL - nowUs()));
            rusage r0;
            getrusage(RUSAGE_SELF, &r0);
            uint32_t dec0 = p.framesDecoded();
            {
                std::lock_guard<std::mutex> lk(lat.m);
                lat.recording = true;
            }
            int64_t t0 = nowUs(), end = t0 + kColdMeasureMs * 1000LL;
            while (nowUs() < end) {
                int q = p.queuedFrames();
                queueMax = std::max(queueMax, q);
                queueSum += q;
                queueSamples++;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            rusage r1;
            getrusage(RUSAGE_SELF, &r1);
            wallSeconds += (nowUs() - t0) / 1e6;
            cpuSeconds += rusageSeconds(r1) - rusageSeconds(r0);
            decodedFrames += p.framesDecoded() - dec0;
            {
                std::lock_guard<std::mutex> lk(lat.m);
                lat.recording = false;
                all.insert(all.end(), lat.latencies.begin(), lat.latencies.end());
            }
            p.close();
        }
    }
    double fps = wallSeconds > 0 ? decodedFrames / wallSeconds : 0;
    state.counters["decoded_fps"] = fps;
    // Decode time per picture, taken at its upper bound: the player's whole CPU per picture.
    double decodeMs = decodedFrames ? cpuSeconds * 1000.0 / decodedFrames : 0;
    state.counters["decode_ms"] = decodeMs;
    state.counters["lat_budget_ms"] = fps > 0 ? 1000.0 / fps + decodeMs : 0;
    state.counters["lat_median_ms"] = percentile(all, 0.5) / 1000.0;
    state.counters["lat_p99_ms"] = percentile(all, 0.99) / 1000.0;
    state.counters["lat_samples"] = (double)all.size();
    state.counters["queue_max"] = queueMax;
    state.counters["queue_mean"] = queueSamples ? queueSum / queueSamples : 0;
    if (all.empty())
        failWith(state, "no latency measured");
    else if (percentile(all, 0.99) / 1000.0 > state.counters["lat_budget_ms"])
        failWith(state, "p99 latency over its budget");
}

// A wall of tiles of one stream, each with its own latency log.
struct Wall {
    std::vector<std::unique_ptr<LatencyLog>> logs;
    std::vector<std::unique_ptr<CRtspPlayer>> players;
    std::vector<int64_t> firstDecoded;   // wall µs a tile's decoder gave its first picture
    std::vector<int64_t> videoOpened;    // wall µs its decoder and pipeline were open (after SETUP)
    std::vector<int64_t> played;         // wall µs each tile was told to play

    // One tile at a time, each until its stream flows (3 s at most): Debian 12's GStreamer RTSP
    // server aborts now and then (an assertion in gst_rtsp_media_get_rates) when PLAYs of one
    // shared stream come close together, and the wall then showed nothing. With windows, tile i
    // draws into windows[i].
    bool open(const std::string& url, int tiles, TileView view = kWallTile,
              const std::vector<uintptr_t>* windows = nullptr)
    {
        for (int i = 0; i < tiles; i++) {
            logs.emplace_back(new LatencyLog);
            players.emplace_back(new CRtspPlayer);
            played.push_back(nowUs());
            if (!playTimed(*players.back(), *logs.back(), url, view, nullptr, windows ? (*windows)[(size_t)i] : 0))
                return false;
            const int64_t until = nowUs() + 3000000;
            while (players.back()->framesReceived() == 0 && nowUs() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Until every tile showed a picture; the wall µs of the last first picture, 0 on timeout.
    int64_t waitAllShown(int64_t deadlineUs)
    {
        firstDecoded.resize(players.size(), 0);
        videoOpened.resize(players.size(), 0);
        for (;;) {
            int64_t last = 0;
            bool all = true;
            for (size_t i = 0; i < players.size(); i++) {
                if (videoOpened[i] == 0 && players[i]->isVideoInited())
                    videoOpened[i] = nowUs();
                if (firstDecoded[i] == 0 && players[i]->framesDecoded() > 0)
                    firstDecoded[i] = nowUs();
            }
            for (auto& l : logs) {
                std::lock_guard<std::mutex> lk(l->m);
                all = all && l->firstDrawn != 0;
                last = std::max(last, l->firstDrawn);
            }
            if (all)
                return last;
            if (nowUs() > deadlineUs)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void close()
    {
        for (auto& p : players)
            p->close();
        players.clear();
        logs.clear();
    }
};

const int kWallTiles = 16;
const int kWallSettleMs = 6000;      // long enough for every session's first sender report
const int kWallMeasureMs = 10000;
const double kWallShownGoal = 24.5;  // pictures/s per tile of 25
const double kWallSpreadGoalMs = 40; // one frame interval
const double kWallRssGoalMb = 40;    // per 1080p tile

// Opens the wall's tiles on url and waits for every tile's first picture; false, with the run
// failed, when one showed none.
bool openShownWall(benchmark::State& state, Wall& wall, const std::string& url, pid_t serverPid,
                   int tiles = kWallTiles, TileView view = kWallTile,
                   const std::vector<uintptr_t>* windows = nullptr)
{
    const bool opened = wall.open(url, tiles, view, windows);
    if (opened && wall.waitAllShown(nowUs() + 20000000LL) != 0)
        return true;
    // Which step the tiles that show nothing stopped at.
    std::string why = opened ? "" : "; a tile did not open";
    for (size_t i = 0; i < wall.players.size(); i++) {
        CRtspPlayer& p = *wall.players[i];
        bool drawn;
        {
            std::lock_guard<std::mutex> lk(wall.logs[i]->m);
            drawn = wall.logs[i]->firstDrawn != 0;
        }
        if (!drawn)
            why += "; tile " + std::to_string(i) + ": playing " + std::to_string(p.isPlaying()) + ", received " +
                   std::to_string(p.framesReceived()) + ", decoded " + std::to_string(p.framesDecoded()) +
                   ", lag skips " + std::to_string(p.lagSkips());
    }
    why += serverGone(serverPid);
    wall.close();
    why += ffmpegGetsAPicture(url) ? "; ffmpeg then got a picture" : "; ffmpeg then got none either";
    state.SkipWithError(("a tile showed no picture" + why).c_str());
    return false;
}

// A wall of tiles of one stream, then as many single-threaded FFmpegs of the same stream:
// pictures shown per tile, how far apart the tiles' pictures are, CPU, wake-ups per picture
// shown and memory beside the FFmpegs'. 16 tiles of 1080p25 in 480x270 (goals: 1.2x the
// FFmpegs' CPU, 24.5 pictures/s a tile, a frame interval apart, 40 MB a tile) and 32 of 360p30
// in 240x270 (1.1x, 29.4 pictures/s); both at most 3 wake-ups per picture.
// Drawn into real windows on the benchmark's own X server (as the client draws them), whose
// CPU counts into the wall's, the drawing thread waking at most 1.5 times a picture; beside
// them the same walls drawn into nothing, the floor.
struct WallMode {
    const char* name;
    const char* kind;
    int tiles;
    TileView view;
    double shownGoal;    // pictures/s of every tile
    double cpuGoal;      // of the FFmpegs'
    bool stepGoal;       // tiles within a frame interval of each other
    double rssGoalMb;    // per tile (0: reported only)
    bool windows;        // drawn into X windows; else into nothing
};

const WallMode kWallModes[] = {
    {"16x1080p25", "h264hd25", 16, kWallTile, kWallShownGoal, 1.2, true, kWallRssGoalMb, true},
    {"32x360p", "h264p360", 32, TileView{true, 240, 270}, 29.4, 1.1, false, 0, true},
    {"16x1080p25/null_renderer", "h264hd25", 16, kWallTile, kWallShownGoal, 1.2, true, kWallRssGoalMb, false},
    {"32x360p/null_renderer", "h264p360", 32, TileView{true, 240, 270}, 29.4, 1.1, false, 0, false},
};
const double kDrawWakeGoal = 1.5;    // wake-ups of the drawing thread per picture it draws
const int kWallColumns[] = {4, 6};   // 16 tiles in 4 columns, 32 in 6 (the client's layouts)

// The benchmark's own X server (main starts it): where the wall's windows are.
pid_t g_xserverPid = -1;

// Runs the event loop for ms, as the client's GUI thread does between its events.
void pumpFor(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The wall's window: n tiles of w x h, each a native X window, in rows of cols.
struct WallWindow {
    std::unique_ptr<QWidget> top;
    std::vector<uintptr_t> ids;

    bool open(int n, int w, int h)
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        const int cols = n <= 16 ? kWallColumns[0] : kWallColumns[1];
        top.reset(new QWidget);
        top->setAttribute(Qt::WA_NoSystemBackground);
        top->resize(cols * w, (n + cols - 1) / cols * h);
        for (int i = 0; i < n; i++) {
            auto* t = new NativeSurface(top.get());
            t->setGeometry(i % cols * w, i / cols * h, w, h);
            ids.push_back((uintptr_t)t->winId());   // the X window exists before its player
        }
        top->show();
        const int64_t until = nowUs() + 10000000;
        while (!(top->windowHandle() && top->windowHandle()->isExposed()) && nowUs() < until)
            pumpFor(10);
        return top->windowHandle() && top->windowHandle()->isExposed();
    }
};

// The wake-ups of the wall's drawing threads and of its receiving threads.
void wallWakeups(const Wall& wall, long* drawing, long* receiving)
{
    *drawing = *receiving = 0;
    for (const auto& l : wall.logs) {
        if (l->renderTid.load())
            *drawing += taskWakeups(l->renderTid.load());
        if (l->receiveTid.load() && l->receiveTid.load() != l->renderTid.load())
            *receiving += taskWakeups(l->receiveTid.load());
    }
}

X11_RENDER_COUNTS wallRequests(const Wall& wall)
{
    X11_RENDER_COUNTS sum = {0, 0, 0, 0};
    for (const auto& l : wall.logs)
        if (DrawnRender* d = l->drawer.load()) {
            X11_RENDER_COUNTS c = d->counts();
            sum.pictures += c.pictures;
            sum.requests += c.requests;
            sum.round_trips += c.round_trips;
            sum.flushes += c.flushes;
        }
    return sum;
}

// With BENCH_WALL_CLIP=1 the 1080p25 walls get their stream from a file the server sends
// (camera_clip.h), not from its live encoder: on a machine whose other cores are busy, the
// encoder falls behind and every tile with it.
std::string wallKind(const char* kind)
{
    const char* clip = getenv("BENCH_WALL_CLIP");
    if (clip == nullptr || strcmp(clip, "1") != 0 || strcmp(kind, "h264hd25") != 0)
        return kind;
    const std::string path = camera_clip("libx264", "yuv420p", 100);
    return path.empty() ? kind : "h264file:" + path;
}

void BM_Wall(benchmark::State& state, const WallMode& mode)
{
    std::string url;
    auto server = startMount(state, wallKind(mode.kind).c_str(), &url);
    if (!server)
        return;
    for (auto _ : state) {
        const long rss0 = bench::resident_kb(0);
        WallWindow window;
        if (mode.windows && !window.open(mode.tiles, mode.view.w, mode.view.h)) {
            state.SkipWithError("no X server for the wall's windows (the benchmark starts Xvfb)");
            break;
        }
        Wall wall;
        if (!openShownWall(state, wall, url, server->pid(), mode.tiles, mode.view,
                           mode.windows ? &window.ids : nullptr))
            break;
        pumpFor(kWallSettleMs);
        rusage r0;
        getrusage(RUSAGE_SELF, &r0);
        long vol0, pre0, draw0, recv0;
        threadSwitches(&vol0, &pre0);
        wallWakeups(wall, &draw0, &recv0);
        const double x0 = mode.windows ? childCpuSeconds(g_xserverPid) : 0;
        const X11_RENDER_COUNTS req0 = wallRequests(wall);
        std::vector<uint32_t> shown0, received0;
        uint32_t band0 = 0;
        for (auto& p : wall.players) {
            received0.push_back(p->framesReceived());
            band0 += p->bandConversions();
        }
        for (auto& l : wall.logs) {
            shown0.push_back(l->shownCount());
            std::lock_guard<std::mutex> lk(l->m);
            l->recording = true;
        }
        const int64_t t0 = nowUs(), end = t0 + kWallMeasureMs * 1000LL;
        int senderClocked = 0;
        for (auto& p : wall.players)
            senderClocked += p->hasSenderClock() ? 1 : 0;
        std::vector<int64_t> spreads, arrivalSpreads;
        long rssPeak = 0;
        while (nowUs() < end) {
            // What a screenshot shows: the stream times of the pictures on the tiles at one
            // moment. After its first sender report a tile's picture time is the server's
            // clock, the same for every session of the stream, so tiles showing one picture
            // agree to the microsecond. The arrival times of those pictures' access units are
            // kept beside it: they also carry the order the server writes to its clients in.
            int64_t lo = INT64_MAX, hi = INT64_MIN, alo = INT64_MAX, ahi = 0;
            uint32_t ref = 0;
            for (size_t i = 0; i < wall.logs.size(); i++) {
                LatencyLog* l = wall.logs[i].get();
                std::lock_guard<std::mutex> lk(l->m);
                if (i == 0)
                    ref = (uint32_t)l->lastPts;
                const int64_t d = (int32_t)((uint32_t)l->lastPts - ref);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                alo = std::min(alo, l->lastArrival);
                ahi = std::max(ahi, l->lastArrival);
            }
            spreads.push_back(hi - lo);
            arrivalSpreads.push_back(ahi - alo);
            rssPeak = std::max(rssPeak, bench::resident_kb(0));
            pumpFor(50);
        }
        const double secs = (nowUs() - t0) / 1e6;
        rusage r1;
        getrusage(RUSAGE_SELF, &r1);
        long vol1, pre1, draw1, recv1;
        threadSwitches(&vol1, &pre1);
        wallWakeups(wall, &draw1, &recv1);
        const double xCpu = mode.windows ? (childCpuSeconds(g_xserverPid) - x0) / secs : 0;
        const X11_RENDER_COUNTS req1 = wallRequests(wall);
        uint32_t band1 = 0;
        for (auto& p : wall.players)
            band1 += p->bandConversions();
        std::vector<int64_t> shownFps, latMedian;
        // What the server delivered: a starved server shows as few pictures received, not as
        // a slow player.
        int64_t receivedFpsMin = INT64_MAX;
        for (size_t i = 0; i < wall.players.size(); i++)
            receivedFpsMin = std::min(receivedFpsMin,
                                      (int64_t)((wall.players[i]->framesReceived() - received0[i]) * 1000 / secs));
        if (getenv("BENCH_STAGES"))
            for (size_t i = 0; i < wall.players.size(); i++)
                fprintf(stderr, "tile %zu: received %u decoded %u shown %u dropped %u lag skips %u\n", i,
                        wall.players[i]->framesReceived(), wall.players[i]->framesDecoded(),
                        wall.logs[i]->shownCount(), wall.players[i]->framesDropped(), wall.players[i]->lagSkips());
        double shownTotal = 0;
        for (size_t i = 0; i < wall.logs.size(); i++) {
            shownTotal += wall.logs[i]->shownCount() - shown0[i];
            shownFps.push_back((int64_t)((wall.logs[i]->shownCount() - shown0[i]) * 1000 / secs));
            std::lock_guard<std::mutex> lk(wall.logs[i]->m);
            latMedian.push_back((int64_t)percentile(wall.logs[i]->latencies, 0.5));
        }
        const double ours = (rusageSeconds(r1) - rusageSeconds(r0)) / secs + xCpu;
        // How far apart in time the tiles put up each picture that all of them showed.
        std::vector<int64_t> switchSpreads;
        {
            std::map<uint32_t, std::pair<int64_t, int64_t>> span;   // picture -> first, last draw
            std::map<uint32_t, int> tilesDrawn;
            for (auto& l : wall.logs) {
                std::lock_guard<std::mutex> lk(l->m);
                for (const auto& d : l->drawnAt) {
                    auto it = span.emplace(d.first, std::make_pair(d.second, d.second)).first;
                    it->second.first = std::min(it->second.first, d.second);
                    it->second.second = std::max(it->second.second, d.second);
                    tilesDrawn[d.first]++;
                }
            }
            for (const auto& sp : span)
                if (tilesDrawn[sp.first] == mode.tiles)
                    switchSpreads.push_back(sp.second.second - sp.second.first);
        }
        wall.close();
        window.top.reset();

        // The peers, same stream, same length.
        std::vector<pid_t> ff;
        std::vector<std::string> progress;
        for (int i = 0; i < mode.tiles; i++) {
            char path[] = "/tmp/bench_wall_ffXXXXXX";
            int fd = mkstemp(path);
            if (fd >= 0)
                ::close(fd);
            progress.push_back(path);
            // One at a time, as the tiles: the server must not see their PLAYs close together.
            ff.push_back(startFfmpeg(url, path, kFfmpegSeconds));
            waitFfmpegStarted(&progress.back(), 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWallSettleMs));
        double ffCpu0 = 0, ffCpu1 = 0;
        std::vector<long> ffFrames0;
        for (int i = 0; i < mode.tiles; i++) {
            ffCpu0 += childCpuSeconds(ff[i]);
            ffFrames0.push_back(ffmpegFrames(progress[i]));
        }
        const int64_t f0 = nowUs();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWallMeasureMs));
        const double ffSecs = (nowUs() - f0) / 1e6;
        long ffRss = 0;
        std::vector<int64_t> ffFps;
        for (int i = 0; i < mode.tiles; i++) {
            ffCpu1 += childCpuSeconds(ff[i]);
            ffRss += bench::resident_kb(ff[i]);
            ffFps.push_back((int64_t)((ffmpegFrames(progress[i]) - ffFrames0[i]) * 1000 / ffSecs));
        }
        for (int i = 0; i < mode.tiles; i++) {
            kill(ff[i], SIGTERM);
            waitpid(ff[i], nullptr, 0);
            unlink(progress[i].c_str());
        }
        const double theirs = (ffCpu1 - ffCpu0) / ffSecs;
        const double ratio = theirs > 0 ? ours / theirs : 0;
        const double rssTileMb = (rssPeak - rss0) / 1024.0 / mode.tiles;
        const double spreadP95 = percentile(spreads, 0.95) / 1000.0;
        std::sort(shownFps.begin(), shownFps.end());
        std::sort(latMedian.begin(), latMedian.end());
        state.counters["shown_fps_min"] = shownFps.front() / 1000.0;
        state.counters["shown_fps_median"] = percentile(shownFps, 0.5) / 1000.0;
        state.counters["received_fps_min"] = receivedFpsMin / 1000.0;
        state.counters["ffmpeg_fps_min"] = *std::min_element(ffFps.begin(), ffFps.end()) / 1000.0;
        state.counters["cpu_core"] = ours;
        state.counters["xserver_cpu_core"] = xCpu;
        state.counters["ffmpeg_cpu_core"] = theirs;
        state.counters["ratio"] = ratio;
        state.counters["spread_p95_ms"] = spreadP95;
        state.counters["spread_max_ms"] = percentile(spreads, 1.0) / 1000.0;
        state.counters["same_picture_share"] =
            spreads.empty() ? 0 : (double)std::count(spreads.begin(), spreads.end(), 0) / (double)spreads.size();
        // Finer than the percentile, which moves in whole frame intervals: how often some tile
        // was more than one picture behind another.
        state.counters["apart_share"] =
            spreads.empty() ? 0
                            : (double)std::count_if(spreads.begin(), spreads.end(),
                                                    [](int64_t s) { return s > kWallSpreadGoalMs * 1000; }) /
                                  (double)spreads.size();
        state.counters["switch_spread_p95_ms"] = percentile(switchSpreads, 0.95) / 1000.0;
        state.counters["switch_spread_max_ms"] = percentile(switchSpreads, 1.0) / 1000.0;
        state.counters["arrival_spread_p95_ms"] = percentile(arrivalSpreads, 0.95) / 1000.0;
        state.counters["arrival_spread_max_ms"] = percentile(arrivalSpreads, 1.0) / 1000.0;
        state.counters["sender_clocked_tiles"] = senderClocked;
        state.counters["lat_median_spread_ms"] = (latMedian.back() - latMedian.front()) / 1000.0;
        // Tiles in step wait for the slowest: what that costs each, from access unit to screen.
        state.counters["lat_median_ms"] = percentile(latMedian, 0.5) / 1000.0;
        state.counters["lat_median_max_ms"] = latMedian.back() / 1000.0;
        state.counters["rss_mb_per_tile"] = rssTileMb;
        state.counters["ffmpeg_rss_mb_each"] = ffRss / 1024.0 / mode.tiles;
        const double wakes = shownTotal > 0 ? (vol1 - vol0) / shownTotal : 0;
        state.counters["wakeups_per_picture"] = wakes;
        // By thread: each tile's drawing thread and its receiving (and decoding) thread.
        const double drawWakes = shownTotal > 0 ? (draw1 - draw0) / shownTotal : 0;
        state.counters["draw_wakeups_per_picture"] = drawWakes;
        state.counters["receive_wakeups_per_picture"] = shownTotal > 0 ? (recv1 - recv0) / shownTotal : 0;
        state.counters["other_wakeups_per_picture"] =
            shownTotal > 0 ? ((vol1 - vol0) - (draw1 - draw0) - (recv1 - recv0)) / shownTotal : 0;
        const double drawn = req1.pictures - req0.pictures;
        if (mode.windows) {
            state.counters["x_requests_per_picture"] = drawn > 0 ? (req1.requests - req0.requests) / drawn : 0;
            state.counters["x_round_trips_per_picture"] =
                drawn > 0 ? (req1.round_trips - req0.round_trips) / drawn : 0;
        }
        state.counters["preempted_per_picture"] = shownTotal > 0 ? (pre1 - pre0) / shownTotal : 0;
        // Pictures shrunk band by band while decoded, per picture shown.
        state.counters["band_share"] = shownTotal > 0 ? (band1 - band0) / shownTotal : 0;
        state.counters["goal"] = mode.cpuGoal;
        std::string missed;
        auto miss = [&missed](bool bad, const std::string& what) {
            if (bad)
                missed += (missed.empty() ? "" : "; ") + what;
        };
        miss(senderClocked != mode.tiles, "a tile had no sender report: picture times not comparable");
        miss(theirs <= 0, "ffmpeg decoded nothing" + serverGone(server->pid()));
        miss(shownFps.front() / 1000.0 < mode.shownGoal,
             "a tile showed under " + std::to_string(mode.shownGoal).substr(0, 4) + " pictures/s");
        miss(ratio > mode.cpuGoal, "more than " + std::to_string(mode.cpuGoal).substr(0, 3) + "x the CPU of " +
                                       std::to_string(mode.tiles) + " ffmpeg -threads 1");
        miss(mode.stepGoal && spreadP95 > kWallSpreadGoalMs, "tiles of one stream more than a frame interval apart");
        miss(mode.rssGoalMb > 0 && rssTileMb > mode.rssGoalMb, "more than 40 MB per tile");
        miss(wakes > kWakeGoal, "more than 3 wake-ups per picture");
        miss(mode.windows && drawn <= 0, "no picture reached the X server");
        miss(mode.windows && drawWakes > kDrawWakeGoal, "the drawing threads woke more than 1.5 times a picture");
        if (!missed.empty())
            failWith(state, missed);
    }
}

// A wall started while its server is stopped (SIGSTOP) for a few seconds (BENCH_STOP_MS), as a
// camera busy with other work answers nobody for a while: every tile must reach its first
// picture once the server goes on, by itself. A tile whose stream ended or failed opens it again
// 5 s later and data coming back cancels that, as the wall's tiles do. Beside it, in the same
// run, the same wall started on a server that was not stopped. Run it with the server's core
// busy too (BENCH_SERVER_CPUS on one core, busy loops there) for a starved server.
const int kStarvedStopMs = 6000;
const int kStarvedWaitMs = 60000;
const int kTileRetryMs = 5000;

struct TileEvents {
    std::mutex m;
    std::vector<std::pair<int64_t, int>> events;   // wall µs, notify code
    int64_t retryAt = 0;                           // wall µs the tile opens its stream again
    int retries = 0;
};

void BM_WallStarved(benchmark::State& state)
{
    const char* stopEnv = getenv("BENCH_STOP_MS");
    const int stopMs = stopEnv ? (int)strtol(stopEnv, nullptr, 10) : kStarvedStopMs;
    for (auto _ : state) {
        for (int stop : {0, 1}) {
            std::string url;
            auto server = startMount(state, "h264hd25", &url);
            if (!server)
                return;
            Wall w;
            std::vector<std::unique_ptr<TileEvents>> ev;
            const int64_t t0 = nowUs();
            for (int i = 0; i < kWallTiles; i++) {
                w.logs.emplace_back(new LatencyLog);
                w.players.emplace_back(new CRtspPlayer);
                ev.emplace_back(new TileEvents);
                TileEvents* e = ev.back().get();
                QObject::connect(w.players.back().get(), &CVideoPlayer::notify, w.players.back().get(), [e](int code) {
                    std::lock_guard<std::mutex> lk(e->m);
                    e->events.emplace_back(nowUs(), code);
                    if (code == PLAYER_RESUMED)
                        e->retryAt = 0;
                    else if (code == PLAYER_STOPPED || code == PLAYER_CONNFAIL || code == PLAYER_NOSIGNAL ||
                             code == PLAYER_NODATA || code == PLAYER_TIMEOUT || code == PLAYER_STATUSERR)
                        e->retryAt = nowUs() + kTileRetryMs * 1000LL;
                }, Qt::DirectConnection);
                if (!playTimed(*w.players.back(), *w.logs.back(), url, kWallTile)) {
                    state.SkipWithError("play failed");
                    return;
                }
            }
            if (stop) {
                kill(server->pid(), SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(stopMs));
                kill(server->pid(), SIGCONT);
            }
            const int64_t resumed = nowUs(), deadline = t0 + kStarvedWaitMs * 1000LL;
            int64_t last = 0;
            for (;;) {
                bool all = true;
                last = 0;
                for (size_t i = 0; i < w.logs.size(); i++) {
                    {
                        std::lock_guard<std::mutex> lk(w.logs[i]->m);
                        all = all && w.logs[i]->firstDrawn != 0;
                        last = std::max(last, w.logs[i]->firstDrawn);
                    }
                    bool reopen = false;
                    {
                        std::lock_guard<std::mutex> lk(ev[i]->m);
                        if (ev[i]->retryAt && nowUs() >= ev[i]->retryAt) {
                            ev[i]->retryAt = 0;
                            ev[i]->retries++;
                            reopen = true;
                        }
                    }
                    if (reopen) {
                        w.players[i]->close();
                        playTimed(*w.players[i], *w.logs[i], url, kWallTile);
                    }
                }
                if (all || nowUs() > deadline)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            int shown = 0, retries = 0;
            for (size_t i = 0; i < w.logs.size(); i++) {
                std::lock_guard<std::mutex> lk(w.logs[i]->m);
                std::lock_guard<std::mutex> lk2(ev[i]->m);
                shown += w.logs[i]->firstDrawn != 0;
                retries += ev[i]->retries;
                if (getenv("BENCH_STAGES")) {
                    std::string codes;
                    for (auto& c : ev[i]->events)
                        codes += " " + std::to_string(c.second) + "@" + std::to_string((c.first - t0) / 1000);
                    fprintf(stderr, "%s tile %zu drawn %lld events%s\n", stop ? "stopped" : "free", i,
                            w.logs[i]->firstDrawn ? (long long)(w.logs[i]->firstDrawn - t0) / 1000 : -1LL,
                            codes.c_str());
                }
            }
            w.close();
            const std::string k = stop ? "stopped" : "free";
            state.counters[k + "_tiles_shown"] = shown;
            state.counters[k + "_retries"] = retries;
            state.counters[k + "_last_first_ms"] = shown == kWallTiles ? (last - resumed) / 1000.0 : -1;
        }
    }
    if (state.counters["free_tiles_shown"] < kWallTiles || state.counters["stopped_tiles_shown"] < kWallTiles)
        failWith(state, "a tile showed no picture");
}
BENCHMARK(BM_WallStarved)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const int kUnseenMeasureMs = 8000;
// Of the same tiles seen. Unseen tiles still decode, which is most of it; only converting and
// drawing are saved (0.80-0.93 measured), while tiles that convert anyway stay at 0.97 or more.
const double kUnseenCpuGoal = 0.95;
const double kStoppedWakeGoal = 2.0;      // wake-ups per second per tile
const double kStoppedCpuGoal = 0.02;      // of a core, the whole wall of 16, the measuring included

// 16 tiles of one 1080p25 stream as the operator leaves them: seen (the reference), then nobody
// sees them (window minimised, page not shown): decoding goes on, nothing is converted or
// drawn; then the server stops sending (frozen): nothing comes, nothing should run.
void BM_WallUnseenAndStopped(benchmark::State& state)
{
    std::string url;
    auto server = startMount(state, "h264hd25", &url);
    if (!server)
        return;
    for (auto _ : state) {
        Wall wall;
        if (!openShownWall(state, wall, url, server->pid()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWallSettleMs));
        struct Phase {
            double cpu = 0, wakes = 0, shownFps = 0, decodedFps = 0;
        };
        auto measure = [&wall](int ms) {
            Phase ph;
            rusage r0, r1;
            std::vector<uint32_t> shown0, dec0;
            for (size_t i = 0; i < wall.players.size(); i++) {
                shown0.push_back(wall.logs[i]->shownCount());
                dec0.push_back(wall.players[i]->framesDecoded());
            }
            const long cs0 = contextSwitches();
            getrusage(RUSAGE_SELF, &r0);
            const int64_t t0 = nowUs();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            getrusage(RUSAGE_SELF, &r1);
            const double secs = (nowUs() - t0) / 1e6;
            ph.cpu = (rusageSeconds(r1) - rusageSeconds(r0)) / secs;
            ph.wakes = (contextSwitches() - cs0) / secs / (double)wall.players.size();
            double sh = 1e9, dec = 1e9;
            for (size_t i = 0; i < wall.players.size(); i++) {
                sh = std::min(sh, (wall.logs[i]->shownCount() - shown0[i]) / secs);
                dec = std::min(dec, (wall.players[i]->framesDecoded() - dec0[i]) / secs);
            }
            ph.shownFps = sh;
            ph.decodedFps = dec;
            return ph;
        };
        const Phase seen = measure(kUnseenMeasureMs);
        for (auto& p : wall.players)
            p->setShown(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Phase unseen = measure(kUnseenMeasureMs);
        for (auto& p : wall.players)
            p->setShown(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(server->pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const Phase stopped = measure(kUnseenMeasureMs / 2);
        kill(server->pid(), SIGCONT);
        wall.close();

        const double ratio = seen.cpu > 0 ? unseen.cpu / seen.cpu : 0;
        state.counters["seen_cpu_core"] = seen.cpu;
        state.counters["seen_shown_fps_min"] = seen.shownFps;
        state.counters["seen_wakes_per_tile_s"] = seen.wakes;
        state.counters["unseen_cpu_core"] = unseen.cpu;
        state.counters["unseen_ratio"] = ratio;
        state.counters["unseen_shown_fps_max"] = unseen.shownFps;
        state.counters["unseen_decoded_fps_min"] = unseen.decodedFps;
        state.counters["unseen_wakes_per_tile_s"] = unseen.wakes;
        state.counters["stopped_cpu_core"] = stopped.cpu;
        state.counters["stopped_wakes_per_tile_s"] = stopped.wakes;
        std::string missed;
        auto miss = [&missed](bool bad, const char* what) {
            if (bad)
                missed += std::string(missed.empty() ? "" : "; ") + what;
        };
        miss(seen.shownFps < kWallShownGoal, "seen: a tile showed under 24.5 pictures/s");
        miss(unseen.decodedFps < kWallShownGoal, "unseen: a tile decoded under 24.5 pictures/s");
        miss(ratio > kUnseenCpuGoal, "unseen tiles took more than 0.95x the CPU of seen ones");
        miss(stopped.wakes > kStoppedWakeGoal, "a stopped stream woke a tile more than twice a second");
        miss(stopped.cpu > kStoppedCpuGoal, "a stopped wall took 2 % of a core or more");
        if (!missed.empty())
            failWith(state, missed);
    }
}
BENCHMARK(BM_WallUnseenAndStopped)->Name("BM_WallUnseenAndStopped/16x1080p25")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Connections the kernel dropped for a full listen queue, in this namespace (the server's).
long listenOverflows()
{
    std::ifstream f("/proc/net/netstat");
    std::string names, values;
    while (std::getline(f, names) && std::getline(f, values)) {
        if (names.compare(0, 7, "TcpExt:") != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows")
                return strtol(value.c_str(), nullptr, 10);
    }
    return 0;
}

const int kWallColdRuns = 5;
const double kWallColdGoal = 2.0;   // a wall tile's play to first picture, in a single tile's

// 16 tiles of a 360p stream the server is already sending (a keeping client holds it) against
// one tile: from play to the first picture, and the player's share of it (from its first access
// unit to its first picture; the rest is the handshake and the server). The wall's tiles join one
// at a time (the server cannot take PLAYs close together), so each tile is timed from its own
// play: the slowest of the wall against a single tile. From the first play to the last picture
// is kept beside it (wall_last_first_ms), the joins' queue included.
void BM_WallColdStart(benchmark::State& state)
{
    std::string url;
    auto server = startMount(state, "h264p360", &url);
    if (!server)
        return;
    Wall keeper;
    if (!keeper.open(url, 1) || keeper.waitAllShown(nowUs() + 15000000LL) == 0) {
        keeper.close();
        state.SkipWithError("the keeping client got no picture");
        return;
    }
    std::vector<int64_t> one, oneShare, sixteen, sixteenTile, sixteenShare, sixteenOpen, sixteenDecodeWait,
        sixteenPresentWait;
    std::map<std::string, std::vector<int64_t>> stages;
    const long overflows0 = listenOverflows();
    for (auto _ : state) {
        for (int run = 0; run < kWallColdRuns; run++) {
            for (int tiles : {1, kWallTiles}) {
                Wall w;
                const int64_t t0 = nowUs();
                const bool ok = w.open(url, tiles);
                if (tiles > 1)
                    sixteenOpen.push_back(nowUs() - t0);
                const int64_t last = ok ? w.waitAllShown(nowUs() + 15000000LL) : 0;
                int64_t share = 0, decodeWait = 0, presentWait = 0, slowest = 0;
                for (size_t i = 0; i < w.logs.size(); i++) {
                    LatencyLog* l = w.logs[i].get();
                    std::lock_guard<std::mutex> lk(l->m);
                    // The wait for a whole picture (a key frame) is the stream's; the player's
                    // share starts with the access unit of the picture it shows first.
                    if (l->firstShownUnit && l->firstDrawn)
                        share = std::max(share, l->firstDrawn - l->firstShownUnit);
                    if (l->firstDrawn && i < w.played.size())
                        slowest = std::max(slowest, l->firstDrawn - w.played[i]);
                    // Split at the decoder's first picture (polled, 2 ms).
                    if (i < w.firstDecoded.size() && w.firstDecoded[i] && l->firstUnit && l->firstDrawn) {
                        decodeWait = std::max(decodeWait, w.firstDecoded[i] - l->firstUnit);
                        presentWait = std::max(presentWait, l->firstDrawn - w.firstDecoded[i]);
                    }
                }
                // When the slowest tile reached each stage, from play.
                const char* stageNames[] = {"opened", "unit", "shown_unit", "decoded", "renderer", "drawn"};
                int64_t stageAt[6] = {0, 0, 0, 0, 0, 0};
                for (size_t i = 0; i < w.logs.size(); i++) {
                    LatencyLog* l = w.logs[i].get();
                    std::lock_guard<std::mutex> lk(l->m);
                    const int64_t at[6] = {i < w.videoOpened.size() ? w.videoOpened[i] : 0, l->firstUnit,
                                           l->firstShownUnit, i < w.firstDecoded.size() ? w.firstDecoded[i] : 0,
                                           l->rendererMade, l->firstDrawn};
                    for (int k = 0; k < 6; k++)
                        if (at[k])
                            stageAt[k] = std::max(stageAt[k], at[k] - t0);
                }
                if (getenv("BENCH_STAGES")) {
                    for (size_t i = 0; i < w.logs.size(); i++) {
                        LatencyLog* l = w.logs[i].get();
                        std::lock_guard<std::mutex> lk(l->m);
                        fprintf(stderr, "tile %zu opened %lld unit %lld shown unit %lld decoded %lld renderer %lld drawn %lld\n", i,
                                (long long)(w.videoOpened[i] - t0) / 1000, (long long)(l->firstUnit - t0) / 1000,
                                (long long)(l->firstShownUnit - t0) / 1000,
                                (long long)(w.firstDecoded[i] - t0) / 1000, (long long)(l->rendererMade - t0) / 1000,
                                (long long)(l->firstDrawn - t0) / 1000);
                    }
                }
                for (int k = 0; k < 6; k++)
                    stages[std::string(tiles > 1 ? "wall_" : "one_") + stageNames[k] + "_ms"].push_back(stageAt[k]);
                if (tiles > 1) {
                    sixteenDecodeWait.push_back(decodeWait);
                    sixteenPresentWait.push_back(presentWait);
                }
                w.close();
                if (last == 0) {
                    state.SkipWithError("a tile showed no picture");
                    keeper.close();
                    return;
                }
                (tiles == 1 ? one : sixteen).push_back(last - t0);
                if (tiles > 1)
                    sixteenTile.push_back(slowest);
                (tiles == 1 ? oneShare : sixteenShare).push_back(share);
                // The next join lands elsewhere in the GOP.
                std::this_thread::sleep_for(std::chrono::milliseconds(300 + 137 * run));
            }
        }
    }
    keeper.close();
    // Each costs its tile a SYN retransmission (1 s).
    state.counters["listen_overflows"] = (double)(listenOverflows() - overflows0);
    const double oneMs = percentile(one, 0.5) / 1000.0, sixteenMs = percentile(sixteen, 0.5) / 1000.0;
    state.counters["one_first_ms"] = oneMs;
    state.counters["one_player_share_ms"] = percentile(oneShare, 0.5) / 1000.0;
    state.counters["wall_last_first_ms"] = sixteenMs;
    state.counters["wall_last_first_max_ms"] = percentile(sixteen, 1.0) / 1000.0;
    state.counters["wall_player_share_ms"] = percentile(sixteenShare, 0.5) / 1000.0;
    state.counters["wall_open_calls_ms"] = percentile(sixteenOpen, 0.5) / 1000.0;
    state.counters["wall_unit_to_decoded_ms"] = percentile(sixteenDecodeWait, 0.5) / 1000.0;
    state.counters["wall_decoded_to_shown_ms"] = percentile(sixteenPresentWait, 0.5) / 1000.0;
    for (const auto& st : stages)
        state.counters[st.first] = percentile(st.second, 0.5) / 1000.0;
    const double tileMs = percentile(sixteenTile, 0.5) / 1000.0;
    state.counters["wall_slowest_tile_ms"] = tileMs;
    state.counters["ratio"] = oneMs > 0 ? tileMs / oneMs : 0;
    const double oneShareMs = percentile(oneShare, 0.5) / 1000.0;
    state.counters["player_share_ratio"] = oneShareMs > 0 ? percentile(sixteenShare, 0.5) / 1000.0 / oneShareMs : 0;
    if (oneMs <= 0 || tileMs > oneMs * kWallColdGoal)
        failWith(state, "a tile of a 16-tile wall took over 2x a single tile's time to its first picture");
}
BENCHMARK(BM_WallColdStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Video against audio: a camera-like stream of H.264 and PCMU, the sound played through SDL's
// disk driver into /dev/null at the device's pace. For each picture drawn, its distance from the
// audio clock at that moment. Goal: every picture within 200 ms of its sound.
const int kAvWarmupMs = 2000;
const int kAvMeasureMs = 20000;
const int32_t kAvGoalUs = 200000;

void BM_VideoAudioOffset(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    for (auto _ : state) {
        GstRtspServer server({"--stream", "av=h264+pcmu"});
        if (server.port() == 0) {
            state.SkipWithError("GStreamer's RTSP server did not start");
            return;
        }
        std::mutex m;
        std::vector<int64_t> skews;
        bool recording = false;
        int unclocked = 0;
        CRtspPlayer p;
        p.setPresentHook([&](int64_t, int32_t skewUs) {
            std::lock_guard<std::mutex> lk(m);
            if (!recording)
                return;
            if (skewUs == VIDEO_NO_SKEW)
                unclocked++;
            else
                skews.push_back(skewUs);
        });
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/av";
        if (!p.open(QString::fromStdString(url), 0) || !p.play()) {
            state.SkipWithError("play failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAvWarmupMs));
        {
            std::lock_guard<std::mutex> lk(m);
            recording = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAvMeasureMs));
        p.close();
        std::lock_guard<std::mutex> lk(m);
        if (skews.empty()) {
            state.SkipWithError("no picture drawn with an audio clock");
            return;
        }
        std::vector<int64_t> mag;
        for (int64_t v : skews)
            mag.push_back(v < 0 ? -v : v);
        std::sort(skews.begin(), skews.end());
        state.counters["skew_min_ms"] = skews.front() / 1000.0;
        state.counters["skew_median_ms"] = percentile(skews, 0.5) / 1000.0;
        state.counters["skew_max_ms"] = skews.back() / 1000.0;
        state.counters["abs_skew_p99_ms"] = percentile(mag, 0.99) / 1000.0;
        state.counters["pictures"] = (double)skews.size();
        state.counters["pictures_without_clock"] = unclocked;
        if (percentile(mag, 1.0) > kAvGoalUs)
            failWith(state, "a picture more than 200 ms from its sound");
    }
}
BENCHMARK(BM_VideoAudioOffset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A camera's link stalls for 3 s, then its backlog arrives in one burst (TCP keeps it all): how
// long until the picture shown is again within 200 ms of the sender, for the player and for
// "ffmpeg -threads 1" on the same scripted camera (1080p15 H.264, a key frame a second) in the
// same run. Goal: the player live again within 1 s of the burst.
const int kStallAtMs = 3000;
const int kStallMs = 3000;
const int kStallAfterMs = 6000;            // measured after the burst
const int64_t kStallBehindUs = 200000;
const int64_t kStallCatchUpGoalUs = 1000000;

// (wall µs, stream µs) of each picture as it comes out.
struct StallTrace {
    std::mutex m;
    std::vector<std::pair<int64_t, int64_t>> s;
    int64_t lastRaw = 0, unwrapped = 0;
    bool any = false;
    void addWrapped(int64_t wall, int64_t pts32)
    {
        std::lock_guard<std::mutex> lk(m);
        unwrapped = any ? unwrapped + (int32_t)(uint32_t)(pts32 - lastRaw) : 0;
        lastRaw = pts32;
        any = true;
        s.push_back({wall, unwrapped});
    }
    void add(int64_t wall, int64_t stream)
    {
        std::lock_guard<std::mutex> lk(m);
        if (s.empty() || s.back().second != stream)
            s.push_back({wall, stream});
    }
    std::vector<std::pair<int64_t, int64_t>> copy()
    {
        std::lock_guard<std::mutex> lk(m);
        return s;
    }
};

struct CatchUp {
    bool burst = false;
    int64_t catchUpUs = -1;      // from the burst until every later picture is within 200 ms
    int64_t worstAfterUs = 0;    // behind, from then on
    int64_t worstUs = 0;         // behind, over the whole burst
};

// The burst is the first picture after a gap of a second; on time is the least wall - stream
// before it.
CatchUp analyseStall(const std::vector<std::pair<int64_t, int64_t>>& s)
{
    CatchUp c;
    size_t burst = 0;
    for (size_t i = 1; i < s.size() && burst == 0; i++)
        if (s[i].first - s[i - 1].first >= 1000000)
            burst = i;
    if (burst == 0)
        return c;
    c.burst = true;
    // The first pictures are left out: the camera's first unit has timestamp 0, which the
    // player shows at the unanchored time 0.
    int64_t base = INT64_MAX;
    for (size_t i = std::min<size_t>(5, burst / 2); i < burst; i++)
        base = std::min(base, s[i].first - s[i].second);
    size_t settled = s.size();
    for (size_t i = s.size(); i-- > burst;) {
        if (s[i].first - s[i].second - base > kStallBehindUs)
            break;
        settled = i;
    }
    for (size_t i = burst; i < s.size(); i++) {
        const int64_t behind = s[i].first - s[i].second - base;
        c.worstUs = std::max(c.worstUs, behind);
        if (i >= settled)
            c.worstAfterUs = std::max(c.worstAfterUs, behind);
    }
    if (settled < s.size())
        c.catchUpUs = s[settled].first - s[burst].first;
    return c;
}

void BM_StallCatchUp(benchmark::State& state)
{
    char dir[] = "/tmp/bench_stall_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string clip = std::string(dir) + "/cam.h264", progress = std::string(dir) + "/ff.progress";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=15 -t 10 -c:v "
                             "libx264 -preset veryfast -b:v 4M -g 15 -keyint_min 15 -bf 0 -pix_fmt yuv420p "
                             "-x264-params aud=1 '" + clip + "'";
    if (system(make.c_str()) != 0) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<GstRtspServer> cam;
        {
            ServerCpus cpus;
            cam.reset(new GstRtspServer({"--log", std::string(dir) + "/rtsp.log", "--h264", clip, "--stall-at-ms",
                                         std::to_string(kStallAtMs), "--stall-ms", std::to_string(kStallMs)},
                                        "rtsp_script_server.py"));
        }
        if (cam->port() == 0) {
            state.SkipWithError("the scripted camera did not start");
            break;
        }
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(cam->port()) + "/cam";
        StallTrace ours, theirs;
        LatencyLog lat;
        CRtspPlayer p;
        p.setPresentHook([&ours](int64_t pts, int32_t) { ours.addWrapped(nowUs(), pts); });
        rusage r0;
        getrusage(RUSAGE_SELF, &r0);
        const int64_t t0 = nowUs();
        if (!playTimed(p, lat, url, kWallTile)) {
            state.SkipWithError("play failed");
            break;
        }
        pid_t ff = startFfmpeg(url, progress, kFfmpegSeconds);
        const int64_t end = t0 + (kStallAtMs + kStallMs + kStallAfterMs + 3000) * 1000LL;
        int queueMax = 0;
        long rssMax = 0;
        while (nowUs() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int64_t t = ffmpegProgress(progress, "out_time_us=");
            if (t >= 0)
                theirs.add(nowUs(), t);
            queueMax = std::max(queueMax, p.queuedFrames());
            rssMax = std::max(rssMax, bench::resident_kb(0));
        }
        const double wall = (nowUs() - t0) / 1e6;
        rusage r1;
        getrusage(RUSAGE_SELF, &r1);
        const uint32_t skips = p.lagSkips(), dropped = p.framesDropped();
        const uint32_t received = p.framesReceived(), decoded = p.framesDecoded();
        p.close();
        kill(ff, SIGTERM);
        waitpid(ff, nullptr, 0);

        const CatchUp a = analyseStall(ours.copy()), b = analyseStall(theirs.copy());
        state.counters["catch_up_ms"] = a.catchUpUs / 1000.0;
        state.counters["behind_max_ms"] = a.worstUs / 1000.0;
        state.counters["behind_after_ms"] = a.worstAfterUs / 1000.0;
        state.counters["ffmpeg_catch_up_ms"] = b.catchUpUs / 1000.0;
        state.counters["ffmpeg_behind_max_ms"] = b.worstUs / 1000.0;
        state.counters["lag_skips"] = skips;
        state.counters["units_not_decoded"] = (double)received - decoded;
        state.counters["queue_dropped"] = dropped;
        state.counters["queue_max"] = queueMax;
        state.counters["rss_max_mb"] = rssMax / 1024.0;
        state.counters["player_cpu_core"] = (rusageSeconds(r1) - rusageSeconds(r0)) / wall;
        if (!a.burst)
            failWith(state, "the player saw no stall");
        else if (a.catchUpUs < 0 || a.catchUpUs > kStallCatchUpGoalUs)
            failWith(state, "the player was not within 200 ms of the camera 1 s after the burst");
    }
    system((std::string("rm -rf '") + dir + "'").c_str());
}
BENCHMARK(BM_StallCatchUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int runAll(int* pargc, char** argv);

// Xvfb on the cores this process runs on, as an operator's X server shares the client's
// machine; its display number in *display. -1 when it did not start.
pid_t startXvfb(std::string* display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1640x24", "-nolisten", "tcp",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    pollfd p = {fds[0], POLLIN, 0};
    ssize_t n = pid > 0 && poll(&p, 1, 20000) == 1 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    if (n <= 0 || buf[0] < '0' || buf[0] > '9') {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    *display = ":" + std::to_string(strtol(buf, nullptr, 10));
    return pid;
}

int main(int argc, char** argv)
{
    // The walls draw into windows of an X server of their own.
    std::string display;
    g_xserverPid = startXvfb(&display);
    if (g_xserverPid > 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        fprintf(stderr, "Xvfb did not start: the walls drawn into windows will fail\n");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int code;
    {
        QApplication app(argc, argv);
        code = runAll(&argc, argv);
    }
    if (g_xserverPid > 0) {
        kill(g_xserverPid, SIGTERM);
        waitpid(g_xserverPid, nullptr, 0);
    }
    return code;
}

int runAll(int* pargc, char** argv)
{
    // The RTSP session's message records, as the application sets them up at start.
    sys_buf_init(600);
    rtsp_msg_buf_init(RTSP_MSG_POOL_NUM);
    if (const char* log = getenv("BENCH_PLAYER_LOG")) {
        log_init(log);
        log_set_level(LOG_LV_DEBUG);
    }
    for (const WallMode& m : kWallModes)
        benchmark::RegisterBenchmark((std::string("BM_Wall/") + m.name).c_str(), BM_Wall, m)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    for (const TileMode& m : kTileModes)
        benchmark::RegisterBenchmark((std::string("BM_PlayerVsFfmpeg/") + m.name).c_str(), BM_PlayerVsFfmpeg, m)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    for (const StreamMode& m : kColdModes)
        benchmark::RegisterBenchmark((std::string("BM_PlayerColdStart/") + m.name).c_str(), BM_PlayerColdStart, m)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    return bench::run_benchmarks(pargc, argv);
}
