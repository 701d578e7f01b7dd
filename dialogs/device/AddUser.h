#pragma once
// Enters one device account: user name, the password twice, and its level. In modify mode
// the name is fixed and the level of the record preselected; a password is never filled in.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class AddUser;
}

struct ONVIF_User;

class AddUser : public DialogTitleBar
{
    Q_OBJECT

public:
    // user null: add mode; otherwise the account to modify.
    AddUser(ONVIF_User* user, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddUser() override;

    // Read after an accepted exec().
    QString m_userName;
    QString m_password;
    int m_level = 0;                    // ONVIF_UserLevel, or the record's own in modify mode

public slots:
    void slotConfirm();

private:
    Ui::AddUser* ui = nullptr;
    bool m_modify = false;
    int m_keptLevel = -1;               // Anonymous or Extended of the record, kept as is
};
