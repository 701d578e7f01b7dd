// The main window as an operator meets it: start-up to a shown window with a full device list,
// and a double click on a camera to the first decoded picture in its tile, with the real RTSP
// player against GStreamer's RTSP server and the canned ONVIF device on 127.0.0.1; and the
// window's 16-tile wall of one 1080p25 stream, drawn into the tiles' X windows, with the
// pointer away from the wall and resting over a tile (its panel shown); and that wall with its
// streams restarted one by one for eleven minutes, its resident memory against what it holds.
//
// Run under Xvfb and in a network namespace of its own:
//   scripts/netns.sh xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_app
// The wall on two cores, the RTSP server elsewhere (Xvfb runs beside the client on its cores),
// as one command line:
//   BENCH_SERVER_CPUS=2-7 taskset -c 0,1 scripts/netns.sh xvfb-run -a -s "-screen 0 1920x1080x24"
//     build/bench/bench_app --benchmark_filter=BM_ClientWall
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "../../tests/app/client_test_support.h"
#include "../bench_main.h"
#include "../camera_clip.h"
#include "../../tests/rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "OnvifClient.h"
#include "RtspPlayer.h"
#include "SettingsStore.h"
#include "FloatWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "plat_memory.h"
#include "video_render.h"
#include "video_render_factory.h"
#include "x11_video_render.h"
#include "ui_OnvifClient.h"

namespace {

const int kSavedDevices = 100;
const int kFirstClosedPort = 20001;     // loopback ports nothing listens on: devices that fail fast
const int kExposeWaitMs = 10000;
const int kInfoWaitMs = 20000;
const int kPictureWaitMs = 10000;
const int kSettleMs = 300;              // after a stop, before the next double click
const double kPictureGoalMs = 1500.0;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs the event loop until cond holds or timeoutMs passed.
template <typename Cond>
bool spinUntil(Cond cond, int timeoutMs)
{
    const Clock::time_point t0 = Clock::now();
    while (!cond()) {
        if (msSince(t0) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

bool exposed(QWidget* w)
{
    QWindow* win = w->windowHandle();
    return win && win->isExposed();
}

OnvifClient* newWindow()
{
    return new OnvifClient(nullptr, kClientWindowFlags);
}

void BM_StartupShownWith100Devices(benchmark::State& state)
{
    QList<ONVIF_DEVICE_EX> list;
    for (int i = 0; i < kSavedDevices; i++)
        list.append(cannedCameraRecord(kFirstClosedPort + i));

    double worst = 0, total = 0;
    int n = 0;
    for (auto _ : state) {
        saveDevices(list);
        const Clock::time_point t0 = Clock::now();
        OnvifClient* w = newWindow();
        w->show();
        const bool shown = spinUntil([w] { return exposed(w); }, kExposeWaitMs);
        const double ms = msSince(t0);
        state.SetIterationTime(ms / 1000.0);
        state.counters["devices"] = g_pDevData->getDeviceCount();
        if (!shown) {
            state.SkipWithError("the window was never exposed");
            delete w;
            return;
        }
        worst = std::max(worst, ms);
        total += ms;
        n++;
        w->close();
        delete w;
    }
    state.counters["startup_mean_ms"] = n ? total / n : 0;
    state.counters["startup_max_ms"] = worst;
    saveDevices({});
}
BENCHMARK(BM_StartupShownWith100Devices)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every player a tile makes is an RTSP player; the tile's own is watched for its first picture.
QList<QPointer<CRtspPlayer>> g_players;

// When the first picture of a key frame reached the tile's renderer. With corrupt output on,
// the decoder hands out pictures of a stream joined between key frames too; those are grey
// smears, and an operator sees the camera only from the next key frame on.
std::atomic<int64_t> g_firstKeyNs{0};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What one tile's player did: its pictures drawn and the threads that did the work.
struct TileLog {
    std::mutex m;
    uint32_t shown = 0;
    int64_t lastPts = 0;                  // of the picture on screen, the sender's time once known
    std::atomic<pid_t> renderTid{0};
    std::atomic<pid_t> receiveTid{0};
    std::atomic<CX11VideoRender*> x11{nullptr};
};
// One per player the tiles made, in the order they made them.
std::map<const CRtspPlayer*, std::shared_ptr<TileLog>> g_tileLogs;
std::mutex g_tileLogsMutex;

// Draws through the renderer the tile would have had and notes the first key frame.
class WatchRender : public CVideoRender
{
public:
    explicit WatchRender(CVideoRender* inner, std::shared_ptr<TileLog> log = nullptr)
        : m_inner(inner), m_log(std::move(log))
    {
        m_nPixelFormat = inner->pixelFormat();
        if (m_log)
            m_log->x11 = dynamic_cast<CX11VideoRender*>(inner);
    }
    ~WatchRender() override { delete m_inner; }
    bool init(uintptr_t window, int width, int height, int pixelFormat) override
    {
        return m_inner->init(window, width, height, pixelFormat);
    }
    void uninit() override { m_inner->uninit(); }
    bool render(AVFrame* frame, int mode) override
    {
        if (frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I) {
            int64_t none = 0;
            g_firstKeyNs.compare_exchange_strong(none, nowNs());
        }
        const bool ok = m_inner->render(frame, mode);
        if (m_log) {
            m_log->renderTid = (pid_t)syscall(SYS_gettid);
            std::lock_guard<std::mutex> lk(m_log->m);
            m_log->shown++;
            m_log->lastPts = frame->pts;
        }
        return ok;
    }
    bool redraw(int mode) override { return m_inner->redraw(mode); }
    void resize(int64_t windowSize) override { m_inner->resize(windowSize); }
    void setWindowTitle(const char* title) override { m_inner->setWindowTitle(title); }
    bool wantsFlip() const override { return m_inner->wantsFlip(); }

private:
    CVideoRender* m_inner;
    std::shared_ptr<TileLog> m_log;
};

bool tileHasPicture(VideoWidget* tile)
{
    for (const QPointer<CRtspPlayer>& p : g_players)
        if (p && p->parent() == tile && p->framesDecoded() > 0)
            return true;
    return false;
}

// Arg 0: the server starts the stream for the tile, so it begins with a key frame. Arg 1:
// another client keeps the stream running, as a camera's encoder always runs, so the tile joins
// somewhere inside the 1 s GOP and waits for the next key frame.
void BM_DoubleClickToFirstPicture(benchmark::State& state)
{
    const bool joinRunning = state.range(0) != 0;
    // H.264 320x240 at 15 fps, a key frame every 15 pictures: a 1 s GOP.
    GstRtspServer server({"--stream", "cam=h264"});
    if (server.port() <= 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/cam";
    CannedDevice camera;
    if (!camera.start()) {
        state.SkipWithError("the canned device did not start");
        return;
    }
    camera.set_answer("media.GetStreamUri", 200, cannedStreamUriAnswer("media.GetStreamUri.xml", url));
    camera.set_answer("media2.GetStreamUri", 200, cannedStreamUriAnswer("media2.GetStreamUri.xml", url));

    std::unique_ptr<CRtspPlayer> keeper;
    if (joinRunning) {
        keeper.reset(new CRtspPlayer(nullptr));
        keeper->setRtpOverUdp(false);
        keeper->setRenderFactory([](uintptr_t, int width, int height) -> CVideoRender* {
            auto* r = new CNullVideoRender();
            r->init(0, width, height, 2);
            return r;
        });
        if (!keeper->open(QString::fromStdString(url), 0) || !keeper->play() ||
            !spinUntil([&] { return keeper->framesDecoded() > 0; }, kPictureWaitMs)) {
            state.SkipWithError("the keeping client got no picture");
            return;
        }
    }

    saveDevices({});
    std::unique_ptr<OnvifClient> w(newWindow());
    w->resize(1280, 760);
    w->show();
    if (!spinUntil([&] { return exposed(w.get()); }, kExposeWaitMs)) {
        state.SkipWithError("the window was never exposed");
        return;
    }

    ONVIF_DEVICE_EX rec = cannedCameraRecord(camera.port(), w.get());
    ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
    if (!dev) {
        state.SkipWithError("the registry is full");
        return;
    }
    dev->infoForce = 1;
    w->getDevInfo(dev);
    if (!spinUntil([dev] { return dev->online.load() == 1 && dev->infoThread.load() == 0 &&
                                  dev->profiles != nullptr; },
                   kInfoWaitMs)) {
        state.SkipWithError("the information thread did not read the camera");
        return;
    }

    const QModelIndex row = g_pDevData->model->index(0, 0);
    VideoWidget* tile = w->form()->widgetManager->widgetAt(0);
    double worst = 0, total = 0, keyWorst = 0, keyTotal = 0;
    int n = 0, keyed = 0;
    for (auto _ : state) {
        g_players.clear();
        g_firstKeyNs.store(0);
        const Clock::time_point t0 = Clock::now();
        const int64_t t0Ns = nowNs();
        w->slotDevDoubleClicked(row);
        const bool shown = spinUntil([tile] { return tileHasPicture(tile); }, kPictureWaitMs);
        const double ms = msSince(t0);
        state.SetIterationTime(ms / 1000.0);
        if (!shown || tile->url().toStdString() != url) {
            state.SkipWithError("no picture reached the tile");
            return;
        }
        worst = std::max(worst, ms);
        total += ms;
        n++;
        if (spinUntil([] { return g_firstKeyNs.load() != 0; }, kPictureWaitMs)) {
            const double keyMs = (double)(g_firstKeyNs.load() - t0Ns) / 1e6;
            keyWorst = std::max(keyWorst, keyMs);
            keyTotal += keyMs;
            keyed++;
        }
        w->slotStopAll();
        // Spread the next join over the GOP.
        spinFor(kSettleMs + (n * 137) % 1000);
    }
    state.counters["first_picture_mean_ms"] = n ? total / n : 0;
    state.counters["first_picture_max_ms"] = worst;
    state.counters["key_picture_mean_ms"] = keyed ? keyTotal / keyed : 0;
    state.counters["key_picture_max_ms"] = keyWorst;
    state.counters["goal_ms"] = kPictureGoalMs;
    state.counters["within_goal"] = worst < kPictureGoalMs;
    w->close();
    w.reset();
    if (keeper)
        keeper->close();
    if (worst >= kPictureGoalMs)
        state.SkipWithError("a first picture took 1.5 s or more");
}
BENCHMARK(BM_DoubleClickToFirstPicture)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

const int kWallTiles = 16;
const int kWallSettleMs = 6000;        // every session's first sender report, the panel built
const int kWallMeasureMs = 10000;
const double kWallShownGoal = 24.5;    // pictures/s of each tile of a 25 fps stream
const double kWallSpreadGoalMs = 40;   // a frame interval
const double kWallWakeGoal = 3.0;      // wake-ups of the process per picture of a tile
const double kWallDrawWakeGoal = 1.5;  // of a drawing thread per picture it draws

// Runs the event loop for ms, as the client's GUI thread does between its events.
void pumpFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The X server at the other end of Qt's connection, whose CPU the wall's drawing costs too.
pid_t xServerPid()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return -1;
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(xcb_get_file_descriptor(x11->connection()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    return cred.pid;
}

double processCpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = st.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(st.substr(close + 2));
    std::string v;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> v; i++)
        if (i >= 14)
            ticks += std::stod(v);
    return ticks / (double)sysconf(_SC_CLK_TCK);
}

long voluntarySwitches(const std::string& task)
{
    std::ifstream in("/proc/self/task/" + task + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return 0;
}

// Wake-ups so far: of the whole process, of the drawing threads and of the receiving ones.
void wallWakeups(const std::vector<std::shared_ptr<TileLog>>& logs, long* all, long* drawing, long* receiving)
{
    *all = *drawing = *receiving = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                *all += voluntarySwitches(e->d_name);
        closedir(d);
    }
    for (const auto& l : logs) {
        if (l->renderTid)
            *drawing += voluntarySwitches(std::to_string(l->renderTid.load()));
        if (l->receiveTid)
            *receiving += voluntarySwitches(std::to_string(l->receiveTid.load()));
    }
}

double percentileOf(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return (double)v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

// GStreamer's server with the wall's 1080p25 stream at "cam". It encodes (or reads a clip) on
// BENCH_SERVER_CPUS when given, apart from the client's cores.
std::unique_ptr<GstRtspServer> startWallServer()
{
    cpu_set_t saved, set;
    const char* cpus = getenv("BENCH_SERVER_CPUS");
    bool moved = false;
    if (cpus && sched_getaffinity(0, sizeof saved, &saved) == 0) {
        CPU_ZERO(&set);
        for (const char* p = cpus; *p;) {
            char* e;
            int a = (int)strtol(p, &e, 10), b = a;
            if (*e == '-')
                b = (int)strtol(e + 1, &e, 10);
            for (int c = a; c <= b && c < CPU_SETSIZE; c++)
                CPU_SET(c, &set);
            if (e == p)
                break;
            p = *e == ',' ? e + 1 : e;
        }
        moved = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    // BENCH_WALL_CLIP=1: from a file, where a busy machine starves the live encoder.
    const char* clipEnv = getenv("BENCH_WALL_CLIP");
    const std::string clip = clipEnv && strcmp(clipEnv, "1") == 0 ? camera_clip("libx264", "yuv420p", 100) : "";
    std::unique_ptr<GstRtspServer> server(
        new GstRtspServer({"--stream", clip.empty() ? "cam=h264hd25" : "cam=h264file:" + clip}));
    if (moved)
        sched_setaffinity(0, sizeof saved, &saved);
    return server;
}

// The main window with an empty device list, shown maximized with its wall of kWallTiles
// tiles; null when it was never exposed.
std::unique_ptr<OnvifClient> showWall()
{
    saveDevices({});
    std::unique_ptr<OnvifClient> w(newWindow());
    w->showMaximized();
    if (!spinUntil([&] { return exposed(w.get()); }, kExposeWaitMs))
        return nullptr;
    w->form()->widgetManager->setLayout(kWallTiles);
    pumpFor(200);
    return w;
}

// Plays url in the tile as an operator does and waits until its stream flows: GStreamer's
// server aborts when PLAYs of one shared stream come close together, so tiles start one at a
// time. The tile's log; null when it made no player.
std::shared_ptr<TileLog> playTile(VideoWidget* tile, const QString& url, int port)
{
    tile->playUrl(url, QString(), QString(), "127.0.0.1", port);
    auto* p = qobject_cast<CRtspPlayer*>(tile->player());
    std::shared_ptr<TileLog> log;
    {
        std::lock_guard<std::mutex> lk(g_tileLogsMutex);
        auto it = g_tileLogs.find(p);
        if (it != g_tileLogs.end())
            log = it->second;
    }
    if (p == nullptr || log == nullptr)
        return nullptr;
    spinUntil([p] { return p->framesReceived() > 0; }, 3000);
    return log;
}

// The main window's wall of 16 tiles, one 1080p25 stream played in each as an operator plays
// it, drawn by the tiles' own renderers. Arg 0: the pointer rests away from the wall; 1: over
// a tile, whose panel shows above its picture. Every tile at 24.5 pictures/s or more, the tiles
// a frame interval apart at most (p95), the process waking at most 3 times per picture of a
// tile and each drawing thread 1.5 times per picture it draws; the X server's CPU beside.
void BM_ClientWall(benchmark::State& state)
{
    const bool pointerOver = state.range(0) != 0;
    std::unique_ptr<GstRtspServer> server = startWallServer();
    if (server->port() <= 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        return;
    }
    const QString url = QString("rtsp://127.0.0.1:%1/cam").arg(server->port());
    const pid_t xserver = xServerPid();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lk(g_tileLogsMutex);
            g_tileLogs.clear();
        }
        std::unique_ptr<OnvifClient> w = showWall();
        if (w == nullptr) {
            state.SkipWithError("the window was never exposed");
            return;
        }
        WidgetManager* grid = w->form()->widgetManager;
        std::vector<std::shared_ptr<TileLog>> logs;
        for (int i = 0; i < kWallTiles; i++) {
            std::shared_ptr<TileLog> log = playTile(grid->widgetAt(i), url, server->port());
            if (log == nullptr) {
                state.SkipWithError("a tile made no player");
                return;
            }
            logs.push_back(log);
        }
        if (!spinUntil([&] {
                for (auto& l : logs) {
                    std::lock_guard<std::mutex> lk(l->m);
                    if (l->shown == 0)
                        return false;
                }
                return true;
            }, 20000)) {
            state.SkipWithError("a tile showed no picture");
            return;
        }
        VideoWidget* hovered = grid->widgetAt(5);
        const QPoint away = w->mapToGlobal(QPoint(20, w->height() / 2));
        QCursor::setPos(pointerOver ? hovered->mapToGlobal(hovered->rect().center()) : away);
        pumpFor(kWallSettleMs);
        const bool panelShown = hovered->floatWidget() && hovered->floatWidget()->isVisible();
        int senderClocked = 0;
        for (int i = 0; i < kWallTiles; i++) {
            auto* p = qobject_cast<CRtspPlayer*>(grid->widgetAt(i)->player());
            senderClocked += p && p->hasSenderClock() ? 1 : 0;
        }

        rusage r0;
        getrusage(RUSAGE_SELF, &r0);
        long all0, draw0, recv0;
        wallWakeups(logs, &all0, &draw0, &recv0);
        const double x0 = xserver > 0 ? processCpuSeconds(xserver) : 0;
        std::vector<uint32_t> shown0, received0;
        for (int i = 0; i < kWallTiles; i++) {
            auto* p = qobject_cast<CRtspPlayer*>(grid->widgetAt(i)->player());
            received0.push_back(p ? p->framesReceived() : 0);
        }
        uint32_t req0 = 0, rt0 = 0, pic0 = 0;
        for (auto& l : logs) {
            std::lock_guard<std::mutex> lk(l->m);
            shown0.push_back(l->shown);
            if (CX11VideoRender* x = l->x11.load()) {
                req0 += x->counts().requests;
                rt0 += x->counts().round_trips;
                pic0 += x->counts().pictures;
            }
        }
        const Clock::time_point t0 = Clock::now();
        std::vector<int64_t> spreads;
        while (msSince(t0) < kWallMeasureMs) {
            // The stream times of the pictures on the tiles at one moment, as a screenshot.
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            uint32_t ref = 0;
            for (size_t i = 0; i < logs.size(); i++) {
                std::lock_guard<std::mutex> lk(logs[i]->m);
                if (i == 0)
                    ref = (uint32_t)logs[i]->lastPts;
                const int64_t d = (int32_t)((uint32_t)logs[i]->lastPts - ref);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            spreads.push_back(hi - lo);
            pumpFor(50);
        }
        const double secs = msSince(t0) / 1000.0;
        rusage r1;
        getrusage(RUSAGE_SELF, &r1);
        long all1, draw1, recv1;
        wallWakeups(logs, &all1, &draw1, &recv1);
        const double xCpu = xserver > 0 ? (processCpuSeconds(xserver) - x0) / secs : 0;
        std::vector<double> fps;
        double pictures = 0;
        uint32_t req1 = 0, rt1 = 0, pic1 = 0;
        for (size_t i = 0; i < logs.size(); i++) {
            std::lock_guard<std::mutex> lk(logs[i]->m);
            fps.push_back((logs[i]->shown - shown0[i]) / secs);
            pictures += logs[i]->shown - shown0[i];
            if (CX11VideoRender* x = logs[i]->x11.load()) {
                req1 += x->counts().requests;
                rt1 += x->counts().round_trips;
                pic1 += x->counts().pictures;
            }
        }
        // Pictures put up again without a new one (exposes, resizes): the panel's doing.
        const double redraws = ((double)(pic1 - pic0) - pictures) / secs;
        state.counters["redraws_per_second"] = redraws;
        if (getenv("BENCH_STAGES"))
            for (size_t i = 0; i < fps.size(); i++)
                fprintf(stderr, "tile %zu: %.2f pictures/s\n", i, fps[i]);
        std::sort(fps.begin(), fps.end());
        // What the server delivered: a starved server shows as few pictures received.
        double receivedMin = 1e9;
        for (int i = 0; i < kWallTiles; i++) {
            auto* p = qobject_cast<CRtspPlayer*>(grid->widgetAt(i)->player());
            receivedMin = std::min(receivedMin, p ? (p->framesReceived() - received0[i]) / secs : 0.0);
        }
        state.counters["received_fps_min"] = receivedMin;
        // Of the pictures decoded, those shrunk band by band as the decoder finished their rows.
        double banded = 0, decoded = 0;
        for (int i = 0; i < kWallTiles; i++)
            if (auto* p = qobject_cast<CRtspPlayer*>(grid->widgetAt(i)->player())) {
                banded += p->bandConversions();
                decoded += p->framesDecoded();
            }
        state.counters["band_share"] = decoded > 0 ? banded / decoded : 0;
        auto cpu = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        const double spreadP95 = percentileOf(spreads, 0.95) / 1000.0;
        const double wakes = pictures > 0 ? (all1 - all0) / pictures : 0;
        const double drawWakes = pictures > 0 ? (draw1 - draw0) / pictures : 0;
        state.counters["shown_fps_min"] = fps.front();
        state.counters["shown_fps_median"] = fps[fps.size() / 2];
        state.counters["spread_p95_ms"] = spreadP95;
        state.counters["spread_max_ms"] = percentileOf(spreads, 1.0) / 1000.0;
        state.counters["cpu_core"] = (cpu(r1) - cpu(r0)) / secs;
        state.counters["xserver_cpu_core"] = xCpu;
        state.counters["wakeups_per_picture"] = wakes;
        state.counters["draw_wakeups_per_picture"] = drawWakes;
        state.counters["receive_wakeups_per_picture"] = pictures > 0 ? (recv1 - recv0) / pictures : 0;
        state.counters["other_wakeups_per_picture"] =
            pictures > 0 ? ((all1 - all0) - (draw1 - draw0) - (recv1 - recv0)) / pictures : 0;
        state.counters["x_requests_per_picture"] = pic1 > pic0 ? (double)(req1 - req0) / (pic1 - pic0) : 0;
        state.counters["x_round_trips_per_picture"] = pic1 > pic0 ? (double)(rt1 - rt0) / (pic1 - pic0) : 0;
        state.counters["sender_clocked_tiles"] = senderClocked;
        state.counters["panel_shown"] = panelShown;
        grid->stopAll();
        w->close();
        w.reset();
        std::string missed;
        auto miss = [&missed](bool bad, const char* what) {
            if (bad)
                missed += (missed.empty() ? "" : "; ") + std::string(what);
        };
        miss(senderClocked != kWallTiles, "a tile had no sender report: picture times not comparable");
        miss(pointerOver && !panelShown, "the hovered tile showed no panel");
        miss(fps.front() < kWallShownGoal, "a tile showed under 24.5 pictures/s");
        miss(spreadP95 > kWallSpreadGoalMs, "tiles of one stream more than a frame interval apart");
        miss(wakes > kWallWakeGoal, "more than 3 wake-ups per picture");
        miss(pic1 == pic0, "no picture reached the X server");
        miss(drawWakes > kWallDrawWakeGoal, "the drawing threads woke more than 1.5 times a picture");
        if (!missed.empty()) {
            std::ostringstream m;
            m << missed << " [";
            for (const auto& c : state.counters)
                m << c.first << "=" << c.second.value << " ";
            m << "]";
            state.SkipWithError(m.str().c_str());
        }
    }
}
BENCHMARK(BM_ClientWall)->Arg(0)->Arg(1)->ArgName("pointer_over_a_tile")->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

const int kRestarts = 60;              // tiles played again, one at a time
const int kRestartGapMs = 10000;       // the wall plays on between them
const double kRestartKeptGoalMb = 16;  // resident memory beyond what is held, after them

// Memory the allocator has handed out and counts as held, in MB.
double heldMb()
{
    const struct mallinfo2 mi = mallinfo2();
    return ((double)mi.uordblks + (double)mi.hblkhd) / 1048576.0;
}

// Resident memory of this process, in MB.
double residentMb()
{
    return bench::resident_kb() / 1024.0;
}

// The wall as it lives for weeks: its streams restart (a camera reconnecting, a tile played
// again) while the others play on, and each restart frees one player's pictures and allocates
// another's on new threads. Resident memory may grow only with what is held: what the
// allocator keeps beyond it (freed pictures nobody uses) stays under 16 MB after 60 restarts
// 10 s apart (about 11 minutes).
void BM_ClientWallRestarts(benchmark::State& state)
{
    std::unique_ptr<GstRtspServer> server = startWallServer();
    if (server->port() <= 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        return;
    }
    const QString url = QString("rtsp://127.0.0.1:%1/cam").arg(server->port());
    for (auto _ : state) {
        std::unique_ptr<OnvifClient> w = showWall();
        if (w == nullptr) {
            state.SkipWithError("the window was never exposed");
            return;
        }
        WidgetManager* grid = w->form()->widgetManager;
        for (int i = 0; i < kWallTiles; i++) {
            if (playTile(grid->widgetAt(i), url, server->port()) == nullptr) {
                state.SkipWithError("a tile made no player");
                return;
            }
        }
        // Every tile decoding, its pools filled: what the wall needs from here on.
        pumpFor(2000);
        const double rss0 = residentMb(), held0 = heldMb();
        double keptMax = 0;
        for (int r = 0; r < kRestarts; r++) {
            pumpFor(kRestartGapMs);
            VideoWidget* tile = grid->widgetAt(r % kWallTiles);
            tile->slotCloseVideo();   // the same stream again would be left playing
            if (playTile(tile, url, server->port()) == nullptr) {
                state.SkipWithError("a tile made no player");
                return;
            }
            keptMax = std::max(keptMax, (residentMb() - rss0) - (heldMb() - held0));
        }
        pumpFor(2000);
        // A wall that lost streams holds less: its figures would compare two different walls.
        const bool allPlaying = spinUntil([&] {
            for (int i = 0; i < kWallTiles; i++) {
                auto* p = qobject_cast<CRtspPlayer*>(grid->widgetAt(i)->player());
                if (p == nullptr || p->framesReceived() == 0)
                    return false;
            }
            return true;
        }, 5000);
        const double rssGrowth = residentMb() - rss0;
        const double heldGrowth = heldMb() - held0;
        const double kept = std::max(keptMax, rssGrowth - heldGrowth);
        state.counters["restarts"] = kRestarts;
        state.counters["rss_mb"] = rss0 + rssGrowth;
        state.counters["rss_growth_mb"] = rssGrowth;
        state.counters["held_growth_mb"] = heldGrowth;
        state.counters["kept_max_mb"] = kept;
        state.counters["goal_kept_mb"] = kRestartKeptGoalMb;
        grid->stopAll();
        w->close();
        w.reset();
        if (!allPlaying) {
            state.SkipWithError("a tile no longer played at the end");
        } else if (kept > kRestartKeptGoalMb) {
            std::ostringstream m;
            m << "resident memory outgrew what is held by up to " << kept << " MB over " << kRestarts
              << " restarts (resident " << rssGrowth << " MB, held " << heldGrowth << " MB)";
            state.SkipWithError(m.str().c_str());
        }
    }
}
BENCHMARK(BM_ClientWallRestarts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // As the client's main does, before any thread starts.
    plat_memory_init();
    QApplication app(argc, argv);
    // A settings store, a data folder and a registry of its own; the rest as main() sets it up.
    ClientWindowFixture client;
    if (!client.enterClientSandbox())
        return 1;
    rtsp_msg_buf_init(400);
    setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* {
        auto* p = new CRtspPlayer(parent);
        auto log = std::make_shared<TileLog>();
        {
            std::lock_guard<std::mutex> lk(g_tileLogsMutex);
            g_tileLogs[p] = log;
        }
        p->setUnitHook([log](int64_t, const uint8_t*, int) { log->receiveTid = (pid_t)syscall(SYS_gettid); });
        // The tiles' windows are on Qt's own display.
        VideoRenderTarget target;
        target.own = true;
        target.x11Display = qtX11Display();
        p->setRenderFactory([log, target](uintptr_t window, int width, int height) -> CVideoRender* {
            CVideoRender* inner = nullptr;
            if (window) {
                inner = createVideoRender(window, width, height, target);
            } else {
                inner = new CNullVideoRender();
                inner->init(0, width, height, 2);
            }
            return inner ? new WatchRender(inner, log) : nullptr;
        });
        g_players.append(p);
        return p;
    });

    const int code = bench::run_benchmarks(&argc, argv);
    client.leaveClientSandbox();
    return code;
}
