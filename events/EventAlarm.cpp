#include "EventAlarm.h"

#include <string.h>

#include <QCoreApplication>

#include "DeviceData.h"
#include "FieldText.h"

namespace {

EventAlarmHook& hook()
{
    static EventAlarmHook h;
    return h;
}

} // namespace

EventAlarm eventAlarmFor(const ONVIF_DEVICE_EX* device, int n)
{
    EventAlarm a;
    // The main window's texts, so they share its translations.
    a.title = QCoreApplication::translate("OnvifClient", "Event alarm");
    const QString hostText = device ? fieldText(device->probe.xaddr.host) : QString();
    const char* form = n < 2 ? "Device %1 received %2 event alarm" : "Device %1 received %2 event alarms";
    // %2 in plain decimal whatever the locale: it is a count, not a figure to group.
    a.text = QCoreApplication::translate("OnvifClient", form).arg(hostText, QString::number(n));
    return a;
}

void setEventAlarmHook(EventAlarmHook h)
{
    hook() = std::move(h);
}

bool showEventAlarm(const EventAlarm& alarm)
{
    if (!hook())
        return false;
    hook()(alarm);
    return true;
}
