// The main window's layout files: the wall exported to and imported from XML (LayoutFile). A
// file holds no login; an imported stream takes the login of the device it names in the list.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <string.h>

#include <QStringList>

#include "DeviceData.h"
#include "FieldText.h"
#include "LayoutFile.h"
#include "PlainText.h"
#include "QtUrl.h"
#include "VideoLayout.h"
#include "WidgetManager.h"
#include "url_util.h"

namespace {

// The host a stream address reaches: "p2p://<id>" for a stream over P2P, else the URL's host;
// either without user information and port, as the device's own host is written.
QString streamHost(const QString& url)
{
    if (QtUrl::isP2PStream(url)) {
        const QString id = QtUrl::p2pDevice(url);
        return id.isEmpty() ? QString() : QStringLiteral(URL_P2P_PREFIX) + id;
    }
    return QtUrl::split(url).host;
}

// Gives each zone the login of the device with its ip and port, only when the zone's stream
// goes to that device's own host: a file must not send a device's password elsewhere. Returns
// the hosts of the zones no device vouches for; their indexes go to unvouched.
QStringList fillZoneLogins(DeviceData* reg, QList<LayoutZone>& zones, QList<int>* unvouched)
{
    QStringList foreign;
    int index = -1;
    if (reg)
        reg->lockDevices();
    const int count = reg ? reg->getDeviceCount() : 0;
    for (LayoutZone& z : zones) {
        index++;
        z.acct.clear();
        z.pass.clear();
        if (z.url.isEmpty())
            continue;
        const QString host = streamHost(z.url);
        bool vouched = false;
        for (int k = 0; k < count && !vouched; k++) {
            ONVIF_DEVICE_EX* d = reg->getDevice(k);
            if (!d)
                continue;
            const QString devHost = fieldText(d->probe.xaddr.host).trimmed();
            if (devHost.isEmpty() || (int)d->probe.xaddr.port != z.port ||
                devHost.compare(z.ip, Qt::CaseInsensitive) != 0 || devHost.compare(host, Qt::CaseInsensitive) != 0)
                continue;
            z.acct = fieldText(d->username);
            z.pass = fieldText(d->password);
            vouched = true;
        }
        if (!vouched) {
            unvouched->append(index);
            const QString shown = host.isEmpty() ? QtUrl::redact(z.url) : host;
            if (!foreign.contains(shown))
                foreign << shown;
        }
    }
    if (reg)
        reg->unlockDevices();
    return foreign;
}

} // namespace

void OnvifClient::slotSaveLayoutToFile(QString path)
{
    VideoLayout layout;
    ui->widgetManager->getLayout(layout.rows, layout.cols, layout.zones);
    if (!LayoutFile::write(path, layout))
        emit saveLayoutResult(0, QStringLiteral("Save layout file failed!"));
}

void OnvifClient::slotLoadLayoutFromFile(QString path)
{
    VideoLayout layout;
    switch (LayoutFile::read(path, &layout)) {
    case LayoutFile::ReadOk:
        break;
    case LayoutFile::ReadOpenFailed:
        emit loadLayoutResult(0, QStringLiteral("Load layout file failed!"));
        return;
    case LayoutFile::ReadBadFormat:
        emit loadLayoutResult(0, QStringLiteral("Invalid file format!"));
        return;
    }
    if (layout.zones.isEmpty())
        return;

    QList<int> unvouched;
    const QStringList foreign = fillZoneLogins(g_pDevData, layout.zones, &unvouched);
    if (!foreign.isEmpty()) {
        const bool play = appAskYesNo(
            this, tr("Load layout"),
            tr("The layout plays streams from hosts that are not in the device list:\n%1\n\nPlay them?")
                .arg(foreign.join(QLatin1Char('\n'))));
        if (!play) {
            for (int i : unvouched) {
                LayoutZone& z = layout.zones[i];
                z.url.clear();
                z.ip.clear();
                z.port = 0;
            }
        }
    }
    ui->widgetManager->setZoneLayout(layout.rows, layout.cols, layout.zones);
    updateLayoutButtons();
}
