#pragma once
// The text that carries one device from the tree onto a tile or a zone:
// "url=<stream>;acct=<user>;pass=<password>;ip=<host>;port=<port>". It holds a password, so it
// travels only under our private MIME type and drop targets take it only from our own widgets.
#include <QByteArray>
#include <QString>

class QMimeData;
class QObject;

#define DEVICE_DRAG_MIME "application/x-marlune-device"

struct DeviceDragFields
{
    QString url;
    QString acct;
    QString pass;
    QString ip;
    int port = 0;
};

namespace DeviceDragText {

QString build(const DeviceDragFields& f);
// The text in the local 8-bit encoding, under DEVICE_DRAG_MIME only.
QMimeData* toMimeData(const DeviceDragFields& f);
// Splits a drag text into its five fields; false when a piece is missing or out of order.
// Values are not escaped, so the password is taken as everything between ";pass=" and the
// last ";ip=".
bool parse(const QString& text, DeviceDragFields* out);
// What a drop target calls: false unless the drag started in this process (source is the
// drag's source widget, null for drags from other applications) and carries our MIME type.
bool fromDrop(const QMimeData* mime, const QObject* source, DeviceDragFields* out);

} // namespace DeviceDragText
