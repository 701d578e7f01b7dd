#include "UserManager.h"

#include <string.h>

#include <QMessageBox>

#include "AddUser.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "onvif_util.h"
#include "ui_UserManager.h"

#define USER_MANAGER_LEVEL_WIDTH 200

namespace {

UserManager::ExecFn g_exec = nullptr;

int runDialog(AddUser* dlg)
{
    return g_exec ? g_exec(dlg) : dlg->exec();
}

// Fills an account record from the dialog; no password at all when both fields were left
// empty while modifying, so the account keeps the one it has.
void fillUser(ONVIF_User* u, const AddUser& dlg, bool modify)
{
    setFieldText(u->Username, ADD_USER_TEXT_MAX + 1, dlg.m_userName);
    if (!modify || !dlg.m_password.isEmpty()) {
        u->PasswordFlag = 1;
        setFieldText(u->Password, ADD_USER_TEXT_MAX + 1, dlg.m_password);
    }
    u->UserLevel = (ONVIF_UserLevel)dlg.m_level;
}

void wipe(void* p, size_t n)
{
    volatile unsigned char* b = (volatile unsigned char*)p;
    while (n--)
        *b++ = 0;
}

} // namespace

bool UserManager::passwordMayGo(const QString& user)
{
    if (m_device->probe.xaddr.flags & ONVIF_XADDR_HTTPS)
        return true;
    // ONVIF carries the account's password in the SOAP body itself: without TLS anyone on the
    // path reads it. Nothing is sent unless the operator says so; the safe answer is the default.
    QMessageBox box(QMessageBox::Warning, tr("Unencrypted connection"),
                    tr("The connection to this device is not encrypted (HTTP, not HTTPS): the password of "
                       "user %1 would cross the network in clear text.\n\nSend it anyway?")
                        .arg(user),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void UserManager::setExec(ExecFn fn)
{
    g_exec = fn;
}

UserManager::UserManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::UserManager;
    ui->setupUi(this);
    setWindowTitle(tr("User manager") + QStringLiteral(" - %1").arg(fieldText(device->probe.xaddr.host)));
    // The third column stays in the form for its header only: passwords are never put there.
    ui->tableUser->setColumnHidden(2, true);
    ui->tableUser->setColumnWidth(1, USER_MANAGER_LEVEL_WIDTH);
    loadUsers();
    connect(ui->btnAddUser, &QPushButton::clicked, this, &UserManager::slotAddUser);
    connect(ui->btnDeleteUser, &QPushButton::clicked, this, &UserManager::slotDeleteUser);
    connect(ui->btnSetUser, &QPushButton::clicked, this, &UserManager::slotSetUser);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->tableUser, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem*) { slotSetUser(); });
}

UserManager::~UserManager()
{
    delete ui;
}

void UserManager::loadUsers()
{
    tds_GetUsers_RES res = {};
    if (onvif_tds_GetUsers(m_device, nullptr, &res)) {
        ui->tableUser->setRowCount(0);
        for (ONVIF_User* u = res.User; u; u = u->next) {
            const int row = ui->tableUser->rowCount();
            ui->tableUser->insertRow(row);
            ui->tableUser->setItem(row, 0, new QTableWidgetItem(
                                               fieldText(u->Username)));
            ui->tableUser->setItem(row, 1, new QTableWidgetItem(QString::fromLatin1(onvif_UserLevelToString(u->UserLevel))));
        }
    }
    for (ONVIF_User* u = res.User; u; u = u->next)
        wipe(u->Password, sizeof(u->Password));
    onvif_free_Users(&res.User);
}

void UserManager::slotAddUser()
{
    AddUser dlg(nullptr, this, Qt::WindowCloseButtonHint);
    if (runDialog(&dlg) != QDialog::Accepted)
        return;
    tds_CreateUsers_REQ req;
    memset(&req, 0, sizeof(req));
    fillUser(&req.User, dlg, false);
    if (req.User.Password[0] && !passwordMayGo(fieldText(req.User.Username))) {
        wipe(&req, sizeof(req));
        return;
    }
    const int ok = onvif_tds_CreateUsers(m_device, &req, nullptr);
    wipe(&req, sizeof(req));
    if (!ok) {
        QMessageBox::information(this, tr("Tips"),
                                 tr("Add new user failed! reason : %1").arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    loadUsers();
}

void UserManager::slotDeleteUser()
{
    const int row = ui->tableUser->currentRow();
    if (row < 0)
        return;
    QTableWidgetItem* nameItem = ui->tableUser->item(row, 0);
    if (!nameItem)
        return;
    tds_DeleteUsers_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.Username, ADD_USER_TEXT_MAX + 1, nameItem->text());
    const QString name = fieldText(req.Username);
    if (QMessageBox::question(this, tr("Delete user"), tr("Do you want to delete user %1?").arg(name),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!onvif_tds_DeleteUsers(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Tips"), tr("Delete user %1 failed! reason : %2")
                                                       .arg(name, QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    loadUsers();
}

void UserManager::slotSetUser()
{
    const int row = ui->tableUser->currentRow();
    if (row < 0)
        return;
    QTableWidgetItem* nameItem = ui->tableUser->item(row, 0);
    QTableWidgetItem* levelItem = ui->tableUser->item(row, 1);
    if (!nameItem || !levelItem)
        return;
    ONVIF_User user;
    memset(&user, 0, sizeof(user));
    setFieldText(user.Username, nameItem->text());
    user.UserLevel = (ONVIF_UserLevel)onvif_StringToUserLevel(levelItem->text().toUtf8().constData());

    AddUser dlg(&user, this, Qt::WindowCloseButtonHint);
    if (runDialog(&dlg) != QDialog::Accepted)
        return;
    tds_SetUser_REQ req;
    memset(&req, 0, sizeof(req));
    fillUser(&req.User, dlg, true);
    const QString name = fieldText(req.User.Username);
    if (req.User.Password[0] && !passwordMayGo(name)) {
        wipe(&req, sizeof(req));
        return;
    }
    const int ok = onvif_tds_SetUser(m_device, &req, nullptr);
    wipe(&req, sizeof(req));
    if (!ok) {
        QMessageBox::information(this, tr("Tips"), tr("Set user %1 failed. reason : %2")
                                                       .arg(name, QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    loadUsers();
}
