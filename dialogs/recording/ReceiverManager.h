#pragma once
// The receivers of one device (the streams a recorder pulls from other devices): lists them
// and creates, changes and deletes one at a time. The table is the only copy: every change
// reloads it from the device, and a failed reload keeps what it showed and says why. Every
// call is a device job: a silent recorder leaves a busy form that closes at once. When the
// first read fails the form says why and offers no change.
#include <functional>

#include "DialogTitleBar.h"
#include "RecorderCalls.h"

namespace Ui {
class ReceiverManager;
}

struct ONVIF_DEVICE_EX;
class AddReceiver;
class DeviceJobRunner;

class ReceiverManager : public DialogTitleBar
{
    Q_OBJECT

public:
    ReceiverManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ReceiverManager() override;

    // Runs the receiver dialog; tests put their own runner in (null: exec()).
    typedef int (*ExecFn)(AddReceiver* dlg);
    static void setExec(ExecFn fn);

public slots:
    void slotCreate();
    void slotModify();
    void slotDelete();

private:
    // What a change does on the device; refreshReceivers' read follows a change that worked.
    using Change = std::function<bool(ONVIF_DEVICE* dev)>;
    // The message of a change the device refused, given its reason.
    using Refused = std::function<QString(const QString& why)>;
    // Runs change (none: only the read) and then reads the list back, as one device job.
    void refreshReceivers(const QString& busyText, Change change = Change(), Refused refused = Refused());
    void showReceivers(const QVector<RecorderCalls::Receiver>& list);
    void addReceiverRow(const RecorderCalls::Receiver& receiver);

    Ui::ReceiverManager* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    bool m_listed = false;          // a read has worked: the table is the device's
};
