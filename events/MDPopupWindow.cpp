/*
 * Plays the live streams of alarming devices in a grid of its own and decides when that window may
 * appear. addDevice skips a device that already plays, then finds a tile for it, growing the grid
 * when none is idle, and starts the stream with the credentials kept apart from the address.
 * Showing is separate: showIfDue compares the clock with the moment closeEvent recorded, so
 * devices can be added while the window stays hidden.
 */
#include "MDPopupWindow.h"

#include <string.h>

#include <chrono>

#include <QCloseEvent>

#include "DeviceData.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "QtUrl.h"
#include "SettingsStore.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "ui_MDPopupWindow.h"

namespace {

const Qt::WindowFlags kPopupHints =
    Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint;

MDPopupWindow::ClockFn g_clock = nullptr;

int64_t popupNowMs()
{
    if (g_clock)
        return g_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The next grid when every tile is busy: 1 -> 4 -> 9 -> 16 -> 32; 0 when it cannot grow.
int grownLayout(int tiles)
{
    // Counts between two grid sizes go to the next size up, so 6 tiles become 9. With 32 tiles, or
    // none, no branch applies and the result is 0.
    if (tiles >= 1 && tiles <= 3)
        return 4;
    if (tiles >= 4 && tiles <= 8)
        return 9;
    if (tiles >= 9 && tiles <= 15)
        return 16;
    if (tiles >= 16 && tiles < MD_POPUP_MAX_TILES)
        return MD_POPUP_MAX_TILES;
    return 0;
}

} // namespace

void MDPopupWindow::setClock(ClockFn fn)
{
    g_clock = fn;
}

MDPopupWindow::MDPopupWindow(QWidget* parent, Qt::WindowFlags flags) : DialogTitleBar(parent, flags)
{
    // A grid makes itself the process's "latest grid"; that stays the main window's wall.
    QPointer<WidgetManager> wall = g_pWidgetManager;
    ui = new Ui::MDPopupWindow;
    ui->setupUi(this);
    g_pWidgetManager = wall;
    setWindowFlags(Qt::Dialog | kPopupHints);
    ui->videoParent->setLayout(1);
}

MDPopupWindow::~MDPopupWindow()
{
    delete ui;
}

WidgetManager* MDPopupWindow::grid() const
{
    return ui->videoParent;
}

// Host and port must both match, so two cameras behind one host on different ports get a tile
// each. A tile without a url does not count, whatever address it holds.
bool MDPopupWindow::isPlaying(const QString& host, int port) const
{
    WidgetManager* wall = ui->videoParent;
    for (int i = 0; i < wall->widgetCount(); i++) {
        VideoWidget* w = wall->widgetAt(i);
        if (w && !w->url().isEmpty() && w->ip() == host && w->port() == port)
            return true;
    }
    return false;
}

void MDPopupWindow::addDevice(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    const QString host = fieldText(device->probe.xaddr.host);
    const int port = (int)device->probe.xaddr.port;
    if (isPlaying(host, port))
        return;

    WidgetManager* wall = ui->videoParent;
    VideoWidget* tile = wall->idleWidget();
    if (!tile) {
        if (const int next = grownLayout(wall->widgetCount())) {
            wall->setLayout(next);
            tile = wall->idleWidget();
        }
    }
    // A full grid of 32 gives up its first tile's stream.
    if (!tile)
        tile = wall->widgetAt(0);
    if (!tile)
        return;

    QString user = fieldText(device->username);
    QString pass = fieldText(device->password);
    QString url = deviceCurrentStreamUri(device);
    // The tile is first changed further down, so a device without a stream address does not
    // interrupt a first tile picked for reuse.
    if (url.isEmpty())
        return;

    // Credentials inside the camera's address travel beside it, never in the tile's url (it is
    // shown in tool tips); the device's own win when it has them.
    const QtUrl::Parts parts = QtUrl::split(url);
    if (parts.hasUserInfo) {
        // User and password are taken as a pair: a device with an empty user gets both from the
        // address, even if it has a password of its own.
        if (user.isEmpty()) {
            user = parts.user;
            pass = parts.pass;
        }
        url = QtUrl::stripUserInfo(url);
    }
    tile->setStreamKind(VIDEO_STREAM_MAIN);
    tile->setRenderMode(getVideoRenderMode());
    tile->playUrl(url, user, pass, host, port, 0, 0, 0);
}

void MDPopupWindow::showIfDue()
{
    // Without m_closed, the initial 0 would count as a close and hold back the window while the
    // clock is still below the limit. After a close at 50000, an alarm at 60000 stays quiet and
    // one at 60001 shows the window.
    if (m_closed && popupNowMs() - m_lastCloseMs <= MD_POPUP_QUIET_MS)
        return;
    show();
}

void MDPopupWindow::closeEvent(QCloseEvent* event)
{
    // Each close restarts the quiet period, because the newest time replaces the earlier one.
    m_lastCloseMs = popupNowMs();
    m_closed = true;
    DialogTitleBar::closeEvent(event);
}
