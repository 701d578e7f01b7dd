#pragma once
// The URL module of the base library for QString callers: one rule for where a URL's user
// information ends, so what a tile plays, shows in a tool tip and writes to the log agree.
#include <QString>

namespace QtUrl {

struct Parts
{
    QString scheme;
    QString user;   // %XX decoded; empty without user information
    QString pass;
    bool hasUserInfo = false;
    QString host;   // an IPv6 literal without its brackets
    int port = -1;  // -1 when the URL names none
    QString path;   // path, query and fragment
};

// Splits url. The user information is split at its first ':'; without one it is all user.
Parts split(const QString& url);
// url without the user information of any authority ("rtsp://p2p://u:p@id" included).
QString stripUserInfo(const QString& url);
// url with the user information masked: the text to log or show.
QString redact(const QString& url);
// 554 for rtsp, 322 rtsps, 80 http and ws, 443 https and wss (case ignored); -1 otherwise.
int defaultPort(const QString& scheme);
// "p2p://..." (a P2P service host), case ignored.
bool isP2P(const QString& text);
// "rtsp://p2p://..." (a stream reached over P2P), case ignored.
bool isP2PStream(const QString& text);
// The id of the device a "p2p://" or "rtsp://p2p://" address names, without user information
// and port (url_p2p_device); empty for any other text.
QString p2pDevice(const QString& text);

} // namespace QtUrl
