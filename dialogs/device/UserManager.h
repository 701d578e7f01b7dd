#pragma once
// The accounts of one device: lists them (GetUsers) and adds, changes and deletes one at a
// time; every successful change reloads the list from the device. Passwords are neither shown
// nor kept: the device's answer may carry them, the table never does.
#include "DialogTitleBar.h"

namespace Ui {
class UserManager;
}

struct ONVIF_DEVICE_EX;
class AddUser;

class UserManager : public DialogTitleBar
{
    Q_OBJECT

public:
    UserManager(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~UserManager() override;

    // Runs the account dialog; tests put their own runner in (null: exec()).
    typedef int (*ExecFn)(AddUser* dlg);
    static void setExec(ExecFn fn);

public slots:
    void slotAddUser();
    void slotDeleteUser();
    void slotSetUser();

private:
    void loadUsers();
    // true when a request carrying user's password may go: over HTTPS always, over a plain
    // connection only when the operator agrees.
    bool passwordMayGo(const QString& user);

    Ui::UserManager* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
