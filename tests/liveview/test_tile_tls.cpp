// A tile playing rtsps from GStreamer's RTSP server with a self-signed certificate: taken on
// first use it plays and says so on the tool tip; a changed certificate on the same address is
// refused and the tile reads why, with both fingerprints.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "../base/http/peer.h"
#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"
#include "tls_pin.h"

namespace {

// Upper limit for each wait, not a delay: qWaitFor() runs the event loop and returns as soon as
// its condition holds, so only a failing run takes the full 20 seconds.
#define TILE_TLS_WAIT_MS 20000

// openssl's SHA-256 fingerprint of a PEM certificate: "AB:CD:...".
std::string openssl_fp(const std::string& pem)
{
    std::string out;
    if (peer::run({"openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"}, &out) != 0)
        return "";
    // The tool prints a label, an equals sign and then the fingerprint. Only what follows the
    // first '=' is kept, so the wording of the label does not matter.
    size_t eq = out.find('=');
    if (eq == std::string::npos)
        return "";
    out = out.substr(eq + 1);
    // A line end left on the string would make it longer than 95 characters and no tool tip would
    // contain it.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Pins are cleared before and after each test, so a certificate remembered elsewhere cannot decide
// the result here, and none from here is left behind.
class TileTls : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override
    {
        rtsp_test_pools();
        tls_pin_clear();
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
    }
    void TearDown() override { tls_pin_clear(); }
};

TEST_F(TileTls, FirstUseIsShownAndAChangedCertificateIsRefused)
{
    ASSERT_TRUE(peer::have_tool("/usr/bin/openssl"));
    peer::TempDir dir;
    peer::Certs certs;
    ASSERT_TRUE(peer::make_certs(dir.path(), &certs));
    const std::string fp1 = openssl_fp(certs.self1);
    const std::string fp2 = openssl_fp(certs.self2);
    // 32 bytes as two hex digits each, plus 31 colons, make 95 characters. This also stops an
    // empty string from a failed openssl_fp() here; contains() would accept it in any tool tip.
    ASSERT_EQ(fp1.size(), 95u);
    ASSERT_NE(fp1, fp2);
    // The port is chosen before either server exists because both must use it: the second
    // certificate counts as changed only when it turns up at the address where the first was
    // taken. Each server lives in its own block, so the first is destroyed before the second asks
    // for the port.
    const int port = peer::free_port();
    const QString url = QString("rtsps://127.0.0.1:%1/cam").arg(port);
    VideoWidget tile;
    tile.resize(480, 270);
    tile.show();

    {
        GstRtspServer srv({"--port", std::to_string(port), "--stream", "cam=h264", "--tls-cert", certs.self1,
                           "--tls-key", certs.self1_key});
        ASSERT_EQ(srv.port(), port);
        tile.playUrl(url, "", "", "127.0.0.1", port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isPlaying(); }, TILE_TLS_WAIT_MS))
            << "text: " << tile.surface()->text().toStdString();
        const QString tip = tile.surface()->toolTip();
        EXPECT_TRUE(tip.contains("not verified")) << tip.toStdString();
        EXPECT_TRUE(tip.contains("trusted on first use")) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromStdString(fp1))) << tip.toStdString();
        tile.slotCloseVideo();
    }
    {
        GstRtspServer srv({"--port", std::to_string(port), "--stream", "cam=h264", "--tls-cert", certs.self2,
                           "--tls-key", certs.self2_key});
        ASSERT_EQ(srv.port(), port);
        tile.playUrl(url, "", "", "127.0.0.1", port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile.surface()->text() == "Certificate changed: refused"; },
                                    TILE_TLS_WAIT_MS))
            << "text: " << tile.surface()->text().toStdString();
        EXPECT_FALSE(tile.isPlaying());
        const QString tip = tile.surface()->toolTip();
        EXPECT_TRUE(tip.contains(QString::fromStdString("pinned SHA-256 " + fp1))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromStdString("now SHA-256 " + fp2))) << tip.toStdString();
        // The name is fixed, so each run overwrites the last picture; RecordProperty() puts its
        // path into the test report.
        const QString shot = QDir::tempPath() + "/marlune_tile_tls_refused.png";
        ASSERT_TRUE(tile.grab().save(shot));
        RecordProperty("screenshot", shot.toStdString());
        tile.slotCloseVideo();
    }
}

}  // namespace
