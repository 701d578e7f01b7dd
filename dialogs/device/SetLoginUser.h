#pragma once
// The credentials the client itself logs in to one device with: user name, password and
// authentication method. Sends nothing; the caller stores what was confirmed.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class SetLoginUser;
}

class SetLoginUser : public DialogTitleBar
{
    Q_OBJECT

public:
    // authMethod: 0 HTTP Digest, any other value WS-Username Token.
    SetLoginUser(const QString& user, const QString& password, const QString& host, int authMethod,
                 QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SetLoginUser() override;

    // Read after an accepted exec().
    QString m_user;
    QString m_password;
    int m_authMethod = 0;

public slots:
    void slotConfirm();

private:
    Ui::SetLoginUser* ui = nullptr;
};
