#pragma once
// The receivers of one device (the streams a recorder pulls from other devices): lists them
// and creates, changes and deletes one at a time. The table is the only copy: every change
// reloads it from the device, and a failed reload keeps what it showed and says why.
#include "DialogTitleBar.h"
#include "RecorderCalls.h"

namespace Ui {
class ReceiverManager;
}

struct ONVIF_DEVICE_EX;
class AddReceiver;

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
    void refreshReceivers();
    void addReceiverRow(const RecorderCalls::Receiver& receiver);

    Ui::ReceiverManager* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
