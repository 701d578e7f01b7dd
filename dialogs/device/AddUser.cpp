/*
 * Collects one device account in a dialog and checks it locally; it sends nothing itself. The
 * constructor sets up the level list and, for an existing account, preselects its level or puts an
 * unlisted one aside. Confirming copies the form into the public fields first and checks
 * afterwards, so a refused press leaves unchecked text in them and only an accepted dialog vouches
 * for their content.
 */
#include "AddUser.h"

#include <string.h>

#include "FieldText.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "PlainText.h"
#include "ui_AddUser.h"

// Bytes of a user name or password an account record (and the requests) keep.
static const int kAccountTextMax = (int)sizeof(ONVIF_User::Username) - 1;

AddUser::AddUser(ONVIF_User* user, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags)
{
    ui = new Ui::AddUser;
    ui->setupUi(this);
    // The item order is the level value: the index is set from the record's level and handed back
    // as the level, so a new item must sit at the index equal to its level.
    ui->cmbUserLevel->addItem(QStringLiteral("Administrator"));
    ui->cmbUserLevel->addItem(QStringLiteral("Operator"));
    ui->cmbUserLevel->addItem(QStringLiteral("User"));
    ui->cmbUserLevel->setCurrentIndex(0);
    if (user) {
        m_modify = true;
        setWindowTitle(tr("Set User"));
        ui->editUserName->setText(fieldText(user->Username));
        ui->editUserName->setEnabled(false);
        if (user->UserLevel >= 0 && user->UserLevel < ui->cmbUserLevel->count()) {
            ui->cmbUserLevel->setCurrentIndex(user->UserLevel);
        } else {
            // A level the combo does not offer stays the account's own unless changed here;
            // it is named in the empty combo so the operator sees what is kept.
            ui->cmbUserLevel->setPlaceholderText(QString::fromLatin1(onvif_UserLevelToString(user->UserLevel)));
            ui->cmbUserLevel->setCurrentIndex(-1);
            m_keptLevel = user->UserLevel;
        }
    }
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddUser::slotConfirm);
}

AddUser::~AddUser()
{
    delete ui;
}

void AddUser::slotConfirm()
{
    m_userName = ui->editUserName->text();
    m_password = ui->editUserPass->text();
    m_level = ui->cmbUserLevel->currentIndex();
    // Index -1 means the unlisted level was left alone, so that level goes back; with none kept it
    // falls to User.
    if (m_level < 0)
        m_level = m_keptLevel >= 0 ? m_keptLevel : ONVIF_UserLevel_User;

    if (m_userName.isEmpty()) {
        ui->editUserName->setFocus();
        appInformation(nullptr, tr("Tips"), tr("User name can not be empty"));
        return;
    }
    // The limit counts UTF-8 bytes, not characters: ten letters "é" count as 20.
    if (m_userName.toUtf8().size() > kAccountTextMax) {
        ui->editUserName->setFocus();
        appInformation(this, tr("Tips"), tr("User name is too long (at most %1 bytes)").arg(kAccountTextMax));
        return;
    }
    // Two empty password fields match and pass.
    if (ui->editUserPass2->text() != m_password) {
        ui->editUserPass2->setFocus();
        appInformation(this, tr("Tips"), tr("Password does not match"));
        return;
    }
    if (m_password.toUtf8().size() > kAccountTextMax) {
        ui->editUserPass->setFocus();
        appInformation(this, tr("Tips"), tr("Password is too long (at most %1 bytes)").arg(kAccountTextMax));
        return;
    }
    accept();
}
