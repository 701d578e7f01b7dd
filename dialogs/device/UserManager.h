#pragma once
// The accounts of one device: lists them (GetUsers) and adds, changes and deletes one at a
// time; every successful change reloads the list from the device. Each request is a device
// job; a list that could not be read says why. Passwords are neither shown nor kept: the
// device's answer may carry them, the table never does.
#include <functional>

#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class UserManager;
}

struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
class AddUser;
class DeviceJobRunner;

class UserManager : public DialogTitleBar
{
    Q_OBJECT

public:
    UserManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~UserManager() override;

    // A request is out to the device.
    bool isBusy() const;

    // Runs the account dialog; tests put their own runner in (null: exec()).
    typedef int (*ExecFn)(AddUser* dlg);
    static void setExec(ExecFn fn);

public slots:
    void slotAddUser();
    void slotDeleteUser();
    void slotSetUser();

private:
    void loadUsers();
    bool selectedUser(QString* name, QString* level) const;
    // true when a request carrying user's password may go: over HTTPS always, over a plain
    // connection only when the operator agrees.
    bool passwordMayGo(const QString& user);
    // Sends one change as a job; on success the list is read again, on failure failText of
    // the reason is shown.
    void change(const QString& busyText, std::function<int(ONVIF_DEVICE*)> send,
                std::function<QString(const QString&)> failText);

    Ui::UserManager* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
};
