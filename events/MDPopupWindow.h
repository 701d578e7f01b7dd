#pragma once
// The window that pops up with live video when devices report motion: a grid of its own that
// plays every alarming device once and grows as more of them alarm. Closing it only hides it;
// its tiles play on, and an alarm shows it again once the operator has had 10 s of quiet.
#include <stdint.h>

#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class MDPopupWindow;
}

class QCloseEvent;
class WidgetManager;
struct ONVIF_DEVICE_EX;

#define MD_POPUP_QUIET_MS 10000         // after a close, alarms add video but do not show
#define MD_POPUP_MAX_TILES 32

class MDPopupWindow : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit MDPopupWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MDPopupWindow() override;

    // Plays the device's current profile in the grid unless a tile already plays the device.
    void addDevice(ONVIF_DEVICE_EX* device);
    bool isPlaying(const QString& host, int port) const;
    // Shows the window unless the operator closed it within the last MD_POPUP_QUIET_MS.
    void showIfDue();
    WidgetManager* grid() const;

    // Monotonic milliseconds, 64 bits so weeks of uptime never wrap; tests put their own in
    // (null: the system's steady clock).
    typedef int64_t (*ClockFn)();
    static void setClock(ClockFn fn);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::MDPopupWindow* ui = nullptr;
    bool m_closed = false;              // the operator has closed it at least once
    int64_t m_lastCloseMs = 0;
};
