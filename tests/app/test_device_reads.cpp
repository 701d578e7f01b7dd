// Every GUI-thread reader of a device's shared lists, run hundreds of times while a second
// thread fetches the same device again from the canned camera: the lists it reads are
// replaced and freed under it all the while. A reader that walks them or follows the current
// profile itself, instead of taking the registry's copy, reads freed memory here (ASan) or
// races (ThreadSanitizer).
// Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "DeviceModel.h"
#include "DeviceView.h"
#include "DeviceWorkers.h"
#include "client_test_support.h"
#include "onvif_api.h"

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
        rec.online = 1;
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

    // Runs path n times while the refetcher runs; the refetcher must have swapped lists
    // during the run.
    void stress(int n, const std::function<void(int)>& path)
    {
        Refetcher r(window(), dev);
        r.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.swaps() > 0; }, 10000));
        const int before = r.swaps();
        for (int i = 0; i < n; i++)
            path(i);
        const int during = r.swaps() - before;
        r.stop();
        QCoreApplication::processEvents();
        EXPECT_GT(during, 0) << "nothing was fetched while the path ran";
    }

    CannedDevice cam;
    ONVIF_DEVICE_EX* dev = nullptr;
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

TEST_F(DeviceReadsTest, ContextMenu)
{
    int shown = 0;
    stress(300, [&](int) { shown += contextMenu(window()).isEmpty() ? 0 : 1; });
    EXPECT_GT(shown, 0) << "no menu showed its channels";
}

} // namespace
