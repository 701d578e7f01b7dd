// The tile's PTZ requests against the canned camera (a real PTZ camera's answers): which
// device and profile they go to, the exact move and stop bodies, and what a missing device,
// a camera without PTZ or a refused Stop give. Run through scripts/netns.sh.
#include "PtzControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTest>

#include "../app/client_test_support.h"
#include "DeviceData.h"
#include "canned_device.h"
#include "onvif_api.h"

namespace {

// A look is a hover or a selection on the GUI thread: it must never wait for a camera.
const int kLookMaxMs = 500;

class PtzControlTest : public ::testing::Test, public ClientWindowFixture
{
protected:
    CannedDevice cam;
    ONVIF_DEVICE_EX* dev = nullptr;
    QString ip = "127.0.0.1";

    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(cam.start());
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port());
        dev = g_pDevData->addDevice(&rec);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(1, onvif_api_GetCapabilities(dev)) << onvif_GetErrString(dev);
        ASSERT_EQ(1, onvif_api_GetProfiles(dev)) << onvif_GetErrString(dev);
        // The camera's recorded Stop answer, whatever axes the request names.
        std::string stop = canned_read_file(canned_default_answers() + "/ptz.StopWithoutAxes.xml");
        ASSERT_FALSE(stop.empty());
        cam.set_answer("ptz.Stop", 200, stop);
        cam.clear_requests();
    }
    void TearDown() override { leaveClientSandbox(); }

    std::vector<CannedRequest> ptzRequests()
    {
        std::vector<CannedRequest> out;
        for (const CannedRequest& r : cam.requests())
            if (r.action.find("ptz/wsdl") != std::string::npos)
                out.push_back(r);
        return out;
    }
    // The text between <s:Body> and </s:Body>.
    static std::string body(const CannedRequest& r)
    {
        size_t a = r.body.find("<s:Body>");
        size_t b = r.body.find("</s:Body>");
        if (a == std::string::npos || b == std::string::npos)
            return r.body;
        return r.body.substr(a + 8, b - a - 8);
    }
    // What a queued Stop came to: 1 reached the camera, 0 did not, -1 never told.
    int stopOutcome(const QString& profile, bool panTilt, bool zoom, const QString& host = QString())
    {
        int stopped = -1;
        PtzControl::queueStop(host.isEmpty() ? ip : host, cam.port(), profile, panTilt, zoom,
                              [&](bool ok) { stopped = ok; });
        return QTest::qWaitFor([&] { return stopped != -1; }, 10000) ? stopped : -1;
    }
};

// The tile asks on every hover and selection: the nodes are read once, off the window, and
// the looks before they are in say no at once.
TEST_F(PtzControlTest, NodesAreReadOnceOffTheWindowThenKnown)
{
    EXPECT_FALSE(PtzControl::hasPtz(ip, cam.port()));
    EXPECT_FALSE(PtzControl::hasPtz(ip, cam.port())) << "still being read";
    ASSERT_TRUE(QTest::qWaitFor([&] { return PtzControl::hasPtz(ip, cam.port()); }, 5000));
    EXPECT_TRUE(PtzControl::hasPtz(ip, cam.port()));
    std::vector<CannedRequest> reqs = ptzRequests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("GetNodes", reqs[0].op);
}

// A PTZ camera that stopped answering: each look returns at once, and once the read has
// failed the next look asks again.
TEST_F(PtzControlTest, ASilentCameraNeverHoldsALook)
{
    cam.fail(CannedFault::Silence);
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(PtzControl::hasPtz(ip, cam.port()));
    EXPECT_LT(took.elapsed(), kLookMaxMs) << "a look waited for the camera";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ptzRequests().size() == 1; }, 5000));
    // The camera is back; the silent read still runs out its time-out, then a look asks again.
    cam.fail(CannedFault::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PtzControl::hasPtz(ip, cam.port()); }, 30000));
    EXPECT_EQ(2u, ptzRequests().size());
}

TEST_F(PtzControlTest, KeyMoveAndStopBodies)
{
    VideoPtzHooks h = PtzControl::hooks();
    QString profile = h.move(ip, cam.port(), -0.5f, 0);
    EXPECT_EQ("Profile_1", profile);
    int stopped = -1;
    h.stop(ip, cam.port(), profile, [&](bool ok) { stopped = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped != -1; }, 5000));
    EXPECT_EQ(1, stopped);
    std::vector<CannedRequest> reqs = ptzRequests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("ContinuousMove", reqs[0].op);
    EXPECT_EQ("<tptz:ContinuousMove><tptz:ProfileToken>Profile_1</tptz:ProfileToken>"
              "<tptz:Velocity><tt:PanTilt x=\"-0.500000\" y=\"0.000000\"></tt:PanTilt></tptz:Velocity>"
              "</tptz:ContinuousMove>",
              body(reqs[0]));
    EXPECT_EQ("Stop", reqs[1].op);
    EXPECT_EQ("<tptz:Stop><tptz:ProfileToken>Profile_1</tptz:ProfileToken>"
              "<tptz:PanTilt>true</tptz:PanTilt></tptz:Stop>",
              body(reqs[1]));
}

// An arrow key on a camera that stopped answering: the move and its Stop return at once, and
// the Stop that never reached the camera is told afterwards.
TEST_F(PtzControlTest, ArrowKeysNeverWaitForASilentCamera)
{
    VideoPtzHooks h = PtzControl::hooks();
    cam.fail(CannedFault::Silence);
    QElapsedTimer took;
    took.start();
    const QString profile = h.move(ip, cam.port(), 0.5f, 0);
    int stopped = -1;
    h.stop(ip, cam.port(), profile, [&](bool ok) { stopped = ok; });
    EXPECT_LT(took.elapsed(), kLookMaxMs) << "a key waited for the camera";
    EXPECT_EQ("Profile_1", profile);
    EXPECT_EQ(-1, stopped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped != -1; }, 30000));
    EXPECT_EQ(0, stopped) << "the Stop never reached the camera";
}

TEST_F(PtzControlTest, ZoomMoveStopsOnlyTheZoom)
{
    QString profile = PtzControl::queueMove(ip, cam.port(), false, 0, 0, true, 0.3f);
    ASSERT_EQ("Profile_1", profile);
    EXPECT_EQ(1, stopOutcome(profile, false, true));
    std::vector<CannedRequest> reqs = ptzRequests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_NE(std::string::npos,
              body(reqs[0]).find("<tptz:Velocity><tt:Zoom x=\"0.300000\"></tt:Zoom></tptz:Velocity>"));
    EXPECT_EQ(std::string::npos, body(reqs[0]).find("PanTilt"));
    EXPECT_EQ(std::string::npos, body(reqs[0]).find("Timeout"));
    EXPECT_EQ("<tptz:Stop><tptz:ProfileToken>Profile_1</tptz:ProfileToken>"
              "<tptz:Zoom>true</tptz:Zoom></tptz:Stop>",
              body(reqs[1]));
}

TEST_F(PtzControlTest, ARefusedStopIsReported)
{
    cam.fail(CannedFault::SoapFault);
    EXPECT_EQ(0, stopOutcome("Profile_1", true, false));
    cam.fail(CannedFault::None);
    EXPECT_EQ(0, stopOutcome("", true, false)) << "no profile, nothing to stop";
}

TEST_F(PtzControlTest, NoDeviceOrNoPtzServiceSendsNothing)
{
    EXPECT_FALSE(PtzControl::hasPtz("127.0.0.9", cam.port()));
    EXPECT_TRUE(PtzControl::queueMove("127.0.0.9", cam.port(), true, 0.5f, 0, false, 0).isEmpty());
    EXPECT_EQ(0, stopOutcome("Profile_1", true, false, "127.0.0.9"));
    dev->caps.ptz.Supported = 0;
    EXPECT_FALSE(PtzControl::hasPtz(ip, cam.port()));
    EXPECT_TRUE(cam.requests().empty());
}

} // namespace
