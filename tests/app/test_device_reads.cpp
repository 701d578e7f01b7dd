// Every GUI-thread reader of a device's shared lists, one row per path, run again and again
// while a second thread fetches the same device from the canned camera: the lists it reads
// are replaced and freed under it all the while. Cheap paths run hundreds of times; a dialog
// opens twenty times, each opening a whole load from the camera. A reader that walks them or follows the current
// profile itself, instead of taking the registry's copy, reads freed memory here (ASan) or
// races (ThreadSanitizer).
// Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "AddEventAction.h"
#include "AnalyticsSetting.h"
#include "ChannelManager.h"
#include "ChannelManager2.h"
#include "DeviceInfo.h"
#include "DeviceJob.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "DeviceWorkers.h"
#include "EncodingSetting.h"
#include "EncodingSetting2.h"
#include "FloatWidget.h"
#include "ImageSetting.h"
#include "NetworkSetting.h"
#include "OSDSetting.h"
#include "PresetManager.h"
#include "PtzControl.h"
#include "RelayOutputSetting.h"
#include "../dialogs/box_watcher.h"
#include "client_test_support.h"
#include "device_test_support.h"
#include "onvif_api.h"
#include "onvif_trans.h"

namespace {

// Fetches the device again and again, as the information thread and a dialog's re-fetch do:
// every call swaps one of its lists (or its capabilities) under the device lock and frees the
// old one.
class Refetcher
{
public:
    Refetcher(OnvifClient* window, ONVIF_DEVICE_EX* dev) : m_workers(window->deviceWorkers()), m_dev(dev) {}
    ~Refetcher() { stop(); }

    void start()
    {
        m_run = true;
        m_thread = std::thread([this] { loop(); });
    }
    void stop()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    int swaps() const { return m_swaps.load(); }

private:
    void loop()
    {
        const std::function<void()> steps[] = {
            [this] { onvif_api_GetProfiles(m_dev); },
            [this] { onvif_api_GetVideoSources(m_dev); },
            [this] { onvif_api_GetProfiles(m_dev); },
            [this] { onvif_api_GetCapabilities(m_dev); },
            [this] { onvif_api_GetProfiles(m_dev); },
            [this] { onvif_api_GetNodes(m_dev); },
            [this] { onvif_api_GetProfiles(m_dev); },
            [this] { onvif_api_GetConfigurations(m_dev); },
            [this] { onvif_api_GetProfiles(m_dev); },
            [this] { onvif_api_tr2_GetProfiles(m_dev); },
            [this] { onvif_api_GetVideoSourceConfigurations(m_dev); },
            [this] { onvif_api_GetDeviceInformation(m_dev); },
            [this] { onvif_api_tr2_GetProfiles(m_dev); },
            [this] { onvif_api_GetVideoEncoderConfigurations(m_dev); },
            // The workers' own refresh: the current profile travels to the GUI thread.
            [this] { m_workers->getMediaProfiles(m_dev, 0, DeviceFetchSettings()); },
        };
        for (size_t i = 0; m_run; i++) {
            steps[i % (sizeof(steps) / sizeof(steps[0]))]();
            m_swaps++;
        }
    }

    DeviceWorkers* m_workers;
    ONVIF_DEVICE_EX* m_dev;
    std::atomic<bool> m_run{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

class DeviceReadsTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
        ASSERT_TRUE(cam.start());
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window(), 5000);
        rec.online.store(1);
        dev = g_pDevData->addDevice(&rec);
        ASSERT_NE(dev, nullptr);
        ASSERT_TRUE(selectDevice(dev));
        // What the information thread fills before anything reads it.
        ASSERT_EQ(onvif_api_GetCapabilities(dev), 1);
        onvif_api_GetServices(dev);
        onvif_api_GetVideoSources(dev);
        onvif_api_GetNodes(dev);
        onvif_api_GetConfigurations(dev);
        ASSERT_EQ(window()->getMediaProfiles(dev, 0), 1);
        QCoreApplication::processEvents();
        ASSERT_GE(deviceView(dev).profileList.size(), 2) << "the canned camera has main and sub";
        window()->resize(1280, 760);
        window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }
    void TearDown() override { leaveClientSandbox(); }

public:
    // Runs path at least n times while the refetcher runs, and on until the refetcher has
    // swapped lists a few times under it (a fast path finishes n rounds within one fetch).
    void stress(int n, const std::function<void(int)>& path)
    {
        // A dialog's refusal box (the canned camera lacks some operations) would block the
        // run: it is closed.
        BoxWatcher boxes;
        Refetcher r(window(), dev);
        r.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.swaps() > 0; }, 10000));
        const int before = r.swaps();
        QElapsedTimer bound;
        bound.start();
        for (int i = 0; i < n || (r.swaps() - before < kMinSwaps && !bound.hasExpired(30000)); i++)
            path(i);
        const int during = r.swaps() - before;
        r.stop();
        QCoreApplication::processEvents();
        EXPECT_GE(during, kMinSwaps) << "the lists were hardly replaced while the path ran";
    }

    static constexpr int kMinSwaps = 3;
    using ClientWindowFixture::window;
    CannedDevice cam;
    ONVIF_DEVICE_EX* dev = nullptr;
    // The P2P list of a site that names the camera; made by the row that needs it.
    std::unique_ptr<FakeP2PRegistry> site;
};

// Opens the device's context menu at its row and closes it as soon as it shows; the entries
// of its "Channels" submenu, "!" marking the checked one.
QStringList contextMenu(OnvifClient* w)
{
    QTreeView* tree = w->form()->devTree;
    const QPoint pos = tree->visualRect(tree->model()->index(0, 0)).center();
    QStringList channels;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == "Channels")
                for (QAction* c : a->menu()->actions())
                    channels << c->text() + (c->isChecked() ? "!" : "");
        menu->close();
    });
    w->slotDevContextMenu(pos);
    return channels;
}

// One GUI path: run it n times; its checks use EXPECT so that a failure names the round.
struct ReadPath
{
    const char* name;
    int rounds;
    std::function<void(DeviceReadsTest*, int round)> run;
};

// Opens a dialog on the device the way its launcher does, lets its first fill (the job's
// answer) arrive, and closes it.
template <typename Dialog>
void openDialog(DeviceReadsTest* t, Dialog* dlg)
{
    dlg->show();
    const QList<DeviceJobRunner*> jobs = dlg->template findChildren<DeviceJobRunner*>();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (DeviceJobRunner* j : jobs)
                if (j->isBusy())
                    return false;
            return true;
        },
        10000))
        << dlg->metaObject()->className() << " still loading";
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->windowTitle().isEmpty());
    delete dlg;
    (void)t;
}

QByteArrayList tokens(ONVIF_DEVICE_EX* dev)
{
    QByteArrayList out;
    for (const DeviceProfileView& p : deviceView(dev).profileList)
        out << p.token;
    return out;
}

QString host(ONVIF_DEVICE_EX* dev)
{
    return QString::fromUtf8(dev->probe.xaddr.host);
}

const Qt::WindowFlags kFlags = Qt::WindowCloseButtonHint;

const ReadPath kPaths[] = {
    {"TreeModelAndCard", 300,
     [](DeviceReadsTest* t, int) {
         QAbstractItemModel* m = t->window()->form()->devTree->model();
         for (int c = 0; c < m->columnCount(); c++)
             for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole, Qt::EditRole})
                 m->data(m->index(0, c), role);
         // The card names the camera by the device information a fetch replaces.
         EXPECT_FALSE(DeviceModel::cardText(t->dev).isEmpty());
         t->window()->form()->devTree->viewport()->repaint();
     }},
    {"StreamColumn", 300,
     [](DeviceReadsTest*, int) {
         const QString uri = g_pDevData->model->index(0, DEVICE_COL_RTSP).data().toString();
         EXPECT_TRUE(uri.isEmpty() || uri.startsWith("rtsp://")) << uri.toStdString();
     }},
    {"ChannelSelection", 300,
     [](DeviceReadsTest* t, int round) {
         const QByteArrayList have = tokens(t->dev);
         if (have.isEmpty())
             return;
         QAction a(QString("Channel %1").arg(round % have.size() + 1));
         a.setData(have[round % have.size()]);
         t->window()->slotChannelSelected(&a);
         const QByteArray now = deviceCurrentProfileToken(t->dev);
         EXPECT_TRUE(now.isEmpty() || tokens(t->dev).contains(now) || have.contains(now)) << now.toStdString();
     }},
    {"TileStreamChoice", 300,
     [](DeviceReadsTest* t, int round) {
         DeviceUtils::isNvr(t->dev);
         DeviceUtils::selectNvrVideoSource(t->dev, 0, round % 2);
         deviceHasStreamUri(t->dev);
     }},
    {"TilePtzHooks", 200,
     [](DeviceReadsTest* t, int) {
         const VideoPtzHooks h = PtzControl::hooks();
         EXPECT_TRUE(h.hasPtz(host(t->dev), (int)t->dev->probe.xaddr.port));
         const QString profile = h.move(host(t->dev), (int)t->dev->probe.xaddr.port, 0.5f, 0);
         if (!profile.isEmpty())
             h.stop(host(t->dev), (int)t->dev->probe.xaddr.port, profile, nullptr);
         // The keys' calls go out on the device's lane: each round's are through before the next.
         EXPECT_TRUE(QTest::qWaitFor([] { return !PtzControl::lanesBusy(); }, 10000));
     }},
    {"TilePanel", 20,
     [](DeviceReadsTest* t, int) {
         // The tile's float panel reads capabilities, PTZ node and video source when it opens.
         auto* w = new FloatWidget(host(t->dev), (int)t->dev->probe.xaddr.port, t->window());
         delete w;
     }},
    {"DeviceInfoDialog", 20, [](DeviceReadsTest* t, int) { openDialog(t, new DeviceInfo(t->dev, t->window(), kFlags)); }},
    {"EncodingSettingDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new EncodingSetting(t->dev, t->window(), kFlags)); }},
    {"EncodingSetting2Dialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new EncodingSetting2(t->dev, t->window(), kFlags)); }},
    {"ImageSettingDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new ImageSetting(t->dev, t->window(), kFlags)); }},
    {"RelayOutputDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new RelayOutputSetting(t->dev, t->window(), kFlags)); }},
    {"NetworkSettingDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new NetworkSetting(t->dev, t->window(), kFlags)); }},
    {"OsdSettingDialog", 20, [](DeviceReadsTest* t, int) { openDialog(t, new OSDSetting(t->dev, t->window(), kFlags)); }},
    {"ChannelManagerDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new ChannelManager(t->dev, t->window(), kFlags)); }},
    {"ChannelManager2Dialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new ChannelManager2(t->dev, t->window(), kFlags)); }},
    {"PresetManagerDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new PresetManager(t->dev, t->window(), kFlags)); }},
    {"AnalyticsDialog", 20,
     [](DeviceReadsTest* t, int) { openDialog(t, new AnalyticsSetting(t->dev, t->window(), kFlags)); }},
    {"P2PSyncPass", 100,
     [](DeviceReadsTest* t, int round) {
         // The site's list names this camera: every pass writes its login and P2P address
         // again while the refetcher's calls read them.
         static const char kUuid[] = "read-paths-cam";
         if (!t->site) {
             t->site = std::make_unique<FakeP2PRegistry>();
             t->site->addInfo(kUuid, "Site camera", t->cam.port(), 1, "");
             onvif_device_lock(t->dev);
             setFieldText(t->dev->probe.EndpointReference, QByteArray(DEVICE_URN_UUID) + kUuid);
             onvif_device_unlock(t->dev);
         }
         const QByteArray pass = "site-pass-" + QByteArray::number(round % 2);
         setFieldText(t->site->devices[0].password, pass);
         g_pDevData->addP2PDevice();
         onvif_device_lock(t->dev);
         const QByteArray host(t->dev->probe.xaddr.host), password(t->dev->password);
         onvif_device_unlock(t->dev);
         EXPECT_EQ(host, QByteArray("p2p://") + kUuid);
         EXPECT_EQ(password, pass);
     }},
    {"EventActionDialog", 20,
     [](DeviceReadsTest* t, int) {
         openDialog(t, new AddEventAction(g_pDevData->model, t->dev, t->window(), kFlags));
     }},
};

class DeviceReadPaths : public DeviceReadsTest, public ::testing::WithParamInterface<ReadPath>
{
};

TEST_P(DeviceReadPaths, WhileTheDeviceIsFetchedAgain)
{
    const ReadPath& p = GetParam();
    stress(p.rounds, [&](int round) { p.run(this, round); });
}

INSTANTIATE_TEST_SUITE_P(Gui, DeviceReadPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<ReadPath>& i) { return std::string(i.param.name); });

// The context menu's row; its channels show at least sometimes, so the row reads something.
TEST_F(DeviceReadsTest, ContextMenu)
{
    int shown = 0;
    stress(300, [&](int) { shown += contextMenu(window()).isEmpty() ? 0 : 1; });
    EXPECT_GT(shown, 0) << "no menu showed its channels";
}

} // namespace
