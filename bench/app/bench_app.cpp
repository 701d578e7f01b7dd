// The main window as an operator meets it: start-up to a shown window with a full device list,
// and a double click on a camera to the first decoded picture in its tile, with the real RTSP
// player against GStreamer's RTSP server and the canned ONVIF device on 127.0.0.1.
//
// Run under Xvfb and in a network namespace of its own:
//   scripts/netns.sh xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_app
#include <benchmark/benchmark.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include "../../tests/app/client_test_support.h"
#include "../../tests/rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "OnvifClient.h"
#include "RtspPlayer.h"
#include "SettingsStore.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "video_render.h"
#include "video_render_factory.h"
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

// Draws through the renderer the tile would have had and notes the first key frame.
class WatchRender : public CVideoRender
{
public:
    explicit WatchRender(CVideoRender* inner) : m_inner(inner) { m_nPixelFormat = inner->pixelFormat(); }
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
        return m_inner->render(frame, mode);
    }
    void resize(int64_t windowSize) override { m_inner->resize(windowSize); }
    void setWindowTitle(const char* title) override { m_inner->setWindowTitle(title); }
    bool wantsFlip() const override { return m_inner->wantsFlip(); }

private:
    CVideoRender* m_inner;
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A settings store, a data folder and a registry of its own; the rest as main() sets it up.
    ClientWindowFixture client;
    if (!client.enterClientSandbox())
        return 1;
    rtsp_msg_buf_init(400);
    setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* {
        auto* p = new CRtspPlayer(parent);
        p->setRenderFactory([](uintptr_t window, int width, int height) -> CVideoRender* {
            CVideoRender* inner = nullptr;
            if (window) {
                inner = createVideoRender(window, width, height, nullptr);
            } else {
                inner = new CNullVideoRender();
                inner->init(0, width, height, 2);
            }
            return inner ? new WatchRender(inner) : nullptr;
        });
        g_players.append(p);
        return p;
    });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    client.leaveClientSandbox();
    return 0;
}
