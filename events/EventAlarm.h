#pragma once
// The tray alarm of an event batch: its texts, and the hook through which it is shown. The
// tray icon belongs to the main window, which installs the hook; without one nothing shows.
#include <functional>

#include <QString>

struct ONVIF_DEVICE_EX;

#define EVENT_ALARM_SHOW_MS 60000       // how long the tray message stays up

struct EventAlarm
{
    QString title;
    QString text;
    int timeoutMs = EVENT_ALARM_SHOW_MS;
};

// The alarm for a batch of n messages from device.
EventAlarm eventAlarmFor(const ONVIF_DEVICE_EX* device, int n);

using EventAlarmHook = std::function<void(const EventAlarm& alarm)>;
// Installs the hook (an empty one removes it); GUI thread.
void setEventAlarmHook(EventAlarmHook hook);
// Shows the alarm through the hook; false when none is installed.
bool showEventAlarm(const EventAlarm& alarm);
