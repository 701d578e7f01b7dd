/*
 * Packs a device's stream address, login, host and port into one line of text for a drag, and
 * unpacks it at the drop. toMimeData encodes what build returns and fromDrop decodes it for parse,
 * so both ends must keep the same 8-bit encoding and the same order of keys.
 */
#include "DeviceDragText.h"

#include <QMimeData>
#include <QObject>

namespace DeviceDragText {

QString build(const DeviceDragFields& f)
{
    return QStringLiteral("url=") + f.url + QStringLiteral(";acct=") + f.acct + QStringLiteral(";pass=") + f.pass +
           QStringLiteral(";ip=") + f.ip + QStringLiteral(";port=%1").arg(f.port);
}

QMimeData* toMimeData(const DeviceDragFields& f)
{
    QMimeData* mime = new QMimeData;
    mime->setData(QStringLiteral(DEVICE_DRAG_MIME), build(f).toLocal8Bit());
    return mime;
}

bool parse(const QString& text, DeviceDragFields* out)
{
    static const QString kUrl = QStringLiteral("url=");
    static const QString kAcct = QStringLiteral(";acct=");
    static const QString kPass = QStringLiteral(";pass=");
    static const QString kIp = QStringLiteral(";ip=");
    static const QString kPort = QStringLiteral(";port=");
    if (!out || !text.startsWith(kUrl))
        return false;
    const int acct = text.indexOf(kAcct, kUrl.size());
    if (acct < 0)
        return false;
    const int pass = text.indexOf(kPass, acct + kAcct.size());
    const int port = text.lastIndexOf(kPort);
    if (pass < 0 || port < pass)
        return false;
    const int ip = text.lastIndexOf(kIp, port);
    if (ip < pass + kPass.size() || ip + kIp.size() > port)
        return false;
    bool ok = false;
    const int portValue = text.mid(port + kPort.size()).toInt(&ok);
    if (!ok || portValue < 0 || portValue > 65535)
        return false;
    // Nothing is written to out before every check has passed, so a refused text leaves the
    // caller's fields as they were.
    out->url = text.mid(kUrl.size(), acct - kUrl.size());
    out->acct = text.mid(acct + kAcct.size(), pass - acct - kAcct.size());
    out->pass = text.mid(pass + kPass.size(), ip - pass - kPass.size());
    out->ip = text.mid(ip + kIp.size(), port - ip - kIp.size());
    out->port = portValue;
    return true;
}

bool fromDrop(const QMimeData* mime, const QObject* source, DeviceDragFields* out)
{
    if (!mime || !source || !mime->hasFormat(QStringLiteral(DEVICE_DRAG_MIME)))
        return false;
    return parse(QString::fromLocal8Bit(mime->data(QStringLiteral(DEVICE_DRAG_MIME))), out);
}

} // namespace DeviceDragText
