#pragma once
// Fetches a device's system or access log, shows it as text and saves it to a file. The
// system log is fetched as a device job as soon as the dialog opens.
#include <QDateTime>
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class SystemLog;
}

class DeviceJobRunner;
struct ONVIF_DEVICE_EX;

class SystemLog : public DialogTitleBar
{
    Q_OBJECT

public:
    SystemLog(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SystemLog() override;

    // A fetch is out to the device.
    bool isBusy() const;

    // "<host>-<y>-<m>-<d>-<h>-<min>-<type>.txt"; of the host only letters, digits, '.', '_'
    // and '-' are kept, so a device's address never picks the folder or the name's form.
    static QString proposedFileName(const QString& host, const QDateTime& when, int type);
    // This computer's local time; tests put a fixed one in (null: now).
    typedef QDateTime (*ClockFn)();
    static void setClock(ClockFn fn);

public slots:
    void slotGet();
    void slotSave();

private:
    void initUI();
    void initConnections();
    QString host() const;

    Ui::SystemLog* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    QDateTime m_fetched;                // local time of the last successful fetch
    int m_type = 0;                     // its log type
};
