/*
 * Edits a login in a small form and hands it back through public members. The constructor fills
 * the form from its arguments, and slotConfirm checks both texts before it stores them and accepts
 * the dialog.
 */
#include "SetLoginUser.h"

#include "onvif_device.h"
#include "PlainText.h"
#include "ui_SetLoginUser.h"

// The method is reduced to 0 or 1 because it doubles as the combo index: entry 0 is HTTP Digest,
// entry 1 the token method.
SetLoginUser::SetLoginUser(const QString& user, const QString& password, const QString& host, int authMethod,
                           QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_user(user), m_password(password), m_authMethod(authMethod ? 1 : 0)
{
    ui = new Ui::SetLoginUser;
    ui->setupUi(this);
    setWindowTitle(tr("Set login user") + QStringLiteral(" - %1").arg(host));
    ui->editUsername->setText(user);
    ui->editPassword->setText(password);
    ui->cmbAuthMethod->addItem(QStringLiteral("HTTP Digest"));
    ui->cmbAuthMethod->addItem(QStringLiteral("WS-Username Token"));
    ui->cmbAuthMethod->setCurrentIndex(m_authMethod);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &SetLoginUser::slotConfirm);
}

SetLoginUser::~SetLoginUser()
{
    delete ui;
}

void SetLoginUser::slotConfirm()
{
    // The record keeps ONVIF_CRED_LEN - 1 bytes: a longer text would be cut to a different login
    // silently.
    const int max = ONVIF_CRED_LEN - 1;
    // The limit counts UTF-8 bytes, not characters: "é" takes two.
    if (ui->editUsername->text().toUtf8().size() > max) {
        ui->editUsername->setFocus();
        appInformation(this, tr("Tips"), tr("User name is too long (at most %1 bytes)").arg(max));
        return;
    }
    if (ui->editPassword->text().toUtf8().size() > max) {
        ui->editPassword->setFocus();
        appInformation(this, tr("Tips"), tr("Password is too long (at most %1 bytes)").arg(max));
        return;
    }
    // Stored only after both checks pass, so a cancelled dialog still holds the values it was
    // given.
    m_user = ui->editUsername->text();
    m_password = ui->editPassword->text();
    m_authMethod = ui->cmbAuthMethod->currentIndex();
    accept();
}
