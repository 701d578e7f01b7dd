#pragma once
// The dialog that shows a device's clock and sets its date, time, time zone and daylight
// saving flag: from this computer's clock, from NTP, or to a time the operator enters. The
// device clock is read once on opening (a device job) and then advanced here once a second;
// Confirm sends as a device job too.
#include <QString>
#include <QTimer>
#include <stdint.h>

#include "DialogTitleBar.h"
#include "onvif_util.h"

namespace Ui {
class TimeSetting;
}

class DeviceJobRunner;
struct ONVIF_DEVICE;
struct tds_GetSystemDateAndTime_RES;

#define TIME_SETTING_TICK_MS 1000
#define TIME_SETTING_TZ_MAX 127         // bytes of TZ text a request can carry

class TimeSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    TimeSetting(ONVIF_DEVICE* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~TimeSetting() override;

    // A request is out to the device.
    bool isBusy() const;

    // This computer's clock, seconds since 1970; tests put a fixed one in (NULL: time()).
    typedef int64_t (*ClockFn)();
    static void setClock(ClockFn fn);

    // One second forward on a device clock, with the calendar's rollovers.
    static void advanceOneSecond(ONVIF_DateTime* t);
    // "Current time : 2024-02-29 00:00:00 (UTC)" or "(Local)".
    static QString clockText(const ONVIF_DateTime& t, bool utc);

public slots:
    void slotOptionsChanged(int index);
    void slotConfirm();
    void slotTimeout();
    void slotTimezone();

private:
    void load();
    void showClock(const tds_GetSystemDateAndTime_RES& res);
    void initTimeZones();
    QString newTimeText() const;

    Ui::TimeSetting* ui = nullptr;
    ONVIF_DEVICE* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    QTimer m_timer;
    ONVIF_DateTime m_devTime = {};
    bool m_devTimeUtc = true;
    // A zone goes out only when the device reported one or the operator picked or edited
    // one; otherwise the list's first entry would silently move the camera to UTC-12.
    bool m_zoneChosen = false;
    bool m_clockRead = false;          // the device answered: its clock is shown and ticks
};
