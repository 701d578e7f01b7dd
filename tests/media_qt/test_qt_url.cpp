#include "QtUrl.h"

#include <gtest/gtest.h>

#include <QString>

// The Qt callers get the base module's answers as QStrings, with non-ASCII texts intact.
TEST(QtUrl, SplitTakesUserInformationApart)
{
    static const struct {
        const char* url;
        bool info;
        const char* user;
        const char* pass;
        const char* host;
        int port;
        const char* path;
    } rows[] = {
        {"rtsp://admin:secret@10.0.0.5:8554/live", true, "admin", "secret", "10.0.0.5", 8554, "/live"},
        {"rtsp://admin@cam/s", true, "admin", "", "cam", -1, "/s"},
        {"rtsp://admin:p@ss@cam/s", true, "admin", "p@ss", "cam", -1, "/s"},
        {"rtsp://admin:pa/ss@cam/s", true, "admin", "pa/ss", "cam", -1, "/s"},
        {"rtsp://a+b:c+d@cam/s", true, "a+b", "c+d", "cam", -1, "/s"},
        {"rtsp://us%40er:p%2Bw%C3%A9@cam/s", true, "us@er", "p+w\xC3\xA9", "cam", -1, "/s"},
        {"rtsp://[fe80::1]:554/s?x#y", false, "", "", "fe80::1", 554, "/s?x#y"},
        {"rtsp://cam/s@x", false, "", "", "cam", -1, "/s@x"},
        {"10.0.0.5", false, "", "", "", -1, "10.0.0.5"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        const QtUrl::Parts p = QtUrl::split(QString::fromUtf8(r.url));
        EXPECT_EQ(r.info, p.hasUserInfo);
        EXPECT_EQ(QString::fromUtf8(r.user), p.user);
        EXPECT_EQ(QString::fromUtf8(r.pass), p.pass);
        EXPECT_EQ(QString::fromUtf8(r.host), p.host);
        EXPECT_EQ(r.port, p.port);
        EXPECT_EQ(QString::fromUtf8(r.path), p.path);
    }
}

// Long texts are not cut: the wrapper sizes its buffers from the text.
TEST(QtUrl, LongAddressesStayWhole)
{
    const QString path = QStringLiteral("/") + QString(3000, QLatin1Char('p'));
    const QString url = QStringLiteral("rtsp://u:") + QString(500, QLatin1Char('s')) + QStringLiteral("@cam") + path;
    const QtUrl::Parts p = QtUrl::split(url);
    EXPECT_EQ(500, p.pass.size());
    EXPECT_EQ(path, p.path);
    EXPECT_EQ(QStringLiteral("rtsp://cam") + path, QtUrl::stripUserInfo(url));
    EXPECT_EQ(QStringLiteral("rtsp://***@cam") + path, QtUrl::redact(url));
}

TEST(QtUrl, StripRedactAndPrefixes)
{
    static const struct {
        const char* url;
        const char* stripped;
        const char* redacted;
    } rows[] = {
        {"rtsp://u:p@h/x", "rtsp://h/x", "rtsp://***@h/x"},
        {"rtsp://u:p#q@h/x", "rtsp://h/x", "rtsp://***@h/x"},
        {"rtsp://h/x#a@b", "rtsp://h/x#a@b", "rtsp://h/x#a@b"},
        {"rtsp://p2p://u:p@id/tok", "rtsp://p2p://id/tok", "rtsp://p2p://***@id/tok"},
        {"rtsp://@h/x", "rtsp://h/x", "rtsp://***@h/x"},
        {"rtsp://caf\xC3\xA9:pw@h/x", "rtsp://h/x", "rtsp://***@h/x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(QString::fromUtf8(r.stripped), QtUrl::stripUserInfo(QString::fromUtf8(r.url)));
        EXPECT_EQ(QString::fromUtf8(r.redacted), QtUrl::redact(QString::fromUtf8(r.url)));
    }
    EXPECT_EQ(554, QtUrl::defaultPort(QStringLiteral("RTSP")));
    EXPECT_EQ(443, QtUrl::defaultPort(QStringLiteral("wss")));
    EXPECT_EQ(-1, QtUrl::defaultPort(QStringLiteral("ftp")));
    EXPECT_TRUE(QtUrl::isP2PStream(QStringLiteral("RTSP://P2P://id/t")));
    EXPECT_FALSE(QtUrl::isP2PStream(QStringLiteral("p2p://id")));
    EXPECT_TRUE(QtUrl::isP2P(QStringLiteral("P2P://id")));
    EXPECT_FALSE(QtUrl::isP2P(QStringLiteral("rtsp://p2p://id")));
}
