/*
 * Passes QString addresses to the C functions of url_util.h and brings the answers back. Text goes
 * down as UTF-8 into a zero-filled buffer sized from the input, and comes back up to the first
 * zero byte. rewrite() is the common path of stripUserInfo() and redact(), which differ only in
 * the C function they hand it. No state is kept between calls, so their order does not matter.
 */
#include "QtUrl.h"

#include <QByteArray>
#include <QUrl>

#include "url_util.h"

namespace QtUrl {

Parts split(const QString& url)
{
    Parts p;
    const QByteArray u8 = url.toUtf8();
    // Every part fits in the whole text, so none is cut.
    const int size = u8.size() + 1;
    QByteArray scheme(size, '\0'), host(size, '\0'), path(size, '\0');
    url_split(u8.constData(), scheme.data(), size, nullptr, 0, nullptr, 0, host.data(), size, &p.port,
              path.data(), size);
    p.scheme = QString::fromUtf8(scheme.constData());
    p.host = QString::fromUtf8(host.constData());
    p.path = QString::fromUtf8(path.constData());

    URL_SPAN s;
    if (url_span(u8.constData(), &s) && s.at >= 0) {
        const QByteArray info = u8.mid(s.auth, s.at - s.auth);
        const int colon = info.indexOf(':');
        p.hasUserInfo = true;
        p.user = QUrl::fromPercentEncoding(colon < 0 ? info : info.left(colon));
        if (colon >= 0)
            p.pass = QUrl::fromPercentEncoding(info.mid(colon + 1));
    }
    return p;
}

static QString rewrite(const QString& url, int (*fn)(const char*, char*, int))
{
    const QByteArray u8 = url.toUtf8();
    // The mask may be longer than what it replaces ("rtsp://@h" becomes "rtsp://***@h").
    QByteArray out(u8.size() + (int)sizeof(URL_REDACT_MASK) + 1, '\0');
    // A zero from fn gives a null QString, not a partly written buffer.
    if (!fn(u8.constData(), out.data(), out.size()))
        return QString();
    return QString::fromUtf8(out.constData());
}

QString stripUserInfo(const QString& url)
{
    return rewrite(url, url_strip_userinfo);
}

QString redact(const QString& url)
{
    return rewrite(url, url_redact);
}

int defaultPort(const QString& scheme)
{
    return url_default_port(scheme.toUtf8().constData());
}

bool isP2P(const QString& text)
{
    return url_is_p2p(text.toUtf8().constData()) != 0;
}

bool isP2PStream(const QString& text)
{
    return url_is_p2p_stream(text.toUtf8().constData()) != 0;
}

QString p2pDevice(const QString& text)
{
    const QByteArray u8 = text.toUtf8();
    // The id is part of the text, so it is never cut.
    QByteArray id(u8.size() + 1, '\0');
    if (!url_p2p_device(u8.constData(), id.data(), id.size(), nullptr))
        return QString();
    return QString::fromUtf8(id.constData());
}

} // namespace QtUrl
