/*
 * Lists a device's user accounts and adds, changes or deletes them through device jobs. Each
 * change follows one path: check that no job is running, ask the operator, build a request, send
 * it, and on success read the whole list again, so the table shows what the device reports rather
 * than a local edit. Passwords are kept out of the table, and requests that may carry one are
 * wiped when released. Over plain HTTP a non-empty password goes out only after the operator
 * agrees.
 */
#include "UserManager.h"

#include <string.h>

#include <memory>

#include <QMessageBox>

#include "AddUser.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "onvif_util.h"
#include "PlainText.h"
#include "plat_secret.h"
#include "ui_UserManager.h"

#define USER_MANAGER_LEVEL_WIDTH 200

namespace {

// Lets the add and change dialogs be answered by a function instead of a modal loop; null runs the
// dialog itself.
UserManager::ExecFn g_exec = nullptr;

int runDialog(AddUser* dlg)
{
    return g_exec ? g_exec(dlg) : dlg->exec();
}

// Fills an account record from the dialog; no password at all when both fields were left
// empty while modifying, so the account keeps the one it has.
void fillUser(ONVIF_User* u, const AddUser& dlg, bool modify)
{
    setFieldText(u->Username, dlg.m_userName);
    // When adding, the flag is set even for an empty password. When modifying, an empty one leaves
    // the flag at 0 from the zeroed request.
    if (!modify || !dlg.m_password.isEmpty()) {
        u->PasswordFlag = 1;
        setFieldText(u->Password, dlg.m_password);
    }
    u->UserLevel = (ONVIF_UserLevel)dlg.m_level;
}

// A request that may carry a password: one copy, shared by the job, wiped when it goes.
template <class Req> struct Wiped
{
    // Req must be a plain C structure, since it is cleared and wiped as raw bytes.
    Wiped() { memset(&req, 0, sizeof(req)); }
    ~Wiped() { plat_secret_wipe(&req, sizeof(req)); }
    // A copy would be a second place holding the password. Jobs are passed as std::function, which
    // needs copyable captures, so they hold the request through a shared_ptr and the wipe runs
    // when the last holder lets go.
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    Req req;
};

struct UserRow
{
    QString name;
    QString level;
};

} // namespace

// Both callers ask this after their dialog is accepted and before the job starts, and only for a
// non-empty password. A refusal ends the whole change, not just the password part.
bool UserManager::passwordMayGo(const QString& user)
{
    if (m_device->probe.xaddr.flags & ONVIF_XADDR_HTTPS)
        return true;
    // ONVIF carries the account's password in the SOAP body itself: without TLS anyone on the
    // path reads it. Nothing is sent unless the operator says so; the safe answer is the default.
    return appAsk(QMessageBox::Warning, this, tr("Unencrypted connection"),
                  tr("The connection to this device is not encrypted (HTTP, not HTTPS): the password of "
                     "user %1 would cross the network in clear text.\n\nSend it anyway?")
                      .arg(user),
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->tableUser, ui->btnAddUser, ui->btnDeleteUser, ui->btnSetUser});
    onvif_device_lock(device);
    setWindowTitle(tr("User manager") + QStringLiteral(" - %1").arg(fieldText(device->probe.xaddr.host)));
    onvif_device_unlock(device);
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
    // Job callbacks write to the table and the status line, so the jobs are cancelled before ui
    // goes.
    m_jobs->cancel();
    delete ui;
}

bool UserManager::isBusy() const
{
    return m_jobs->isBusy();
}

void UserManager::loadUsers()
{
    // The job fills these rows and the completion callback shows them; both share the list because
    // loadUsers() has returned by then. Only names and levels are copied into it, never passwords.
    auto rows = std::make_shared<QList<UserRow>>();
    if (m_jobs->start(
            tr("Reading the users..."),
            [rows](ONVIF_DEVICE* dev) {
                // Zeroed so that the loop and the free below find an empty list if the call fails
                // before it stores any user.
                tds_GetUsers_RES res = {};
                const int ok = onvif_tds_GetUsers(dev, nullptr, &res);
                // Runs after a failed call as well, so passwords in a partly received list are
                // wiped too; rows are collected only on success.
                for (ONVIF_User* u = res.User; u; u = u->next) {
                    // The device may send passwords along: they stay here and are wiped.
                    plat_secret_wipe(u->Password, sizeof(u->Password));
                    if (ok)
                        rows->append({fieldText(u->Username),
                                      QString::fromLatin1(onvif_UserLevelToString(u->UserLevel))});
                }
                // The rows hold their own copies of the text, so the device's list can be freed on
                // success and failure alike.
                onvif_free_Users(&res.User);
                return ok;
            },
            [this, rows](const DeviceJobResult& r) {
                if (!r.ok) {
                    // The table keeps what it showed; the line says why it is not the device's list.
                    appSetPlainText(ui->labStatus, tr("Could not read the users: %1").arg(r.errText));
                    return;
                }
                // Cleared only once a good answer is in hand. This also drops the current row, so
                // the operator has to pick a user again after each reload.
                ui->tableUser->setRowCount(0);
                for (const UserRow& u : *rows) {
                    const int row = ui->tableUser->rowCount();
                    ui->tableUser->insertRow(row);
                    // The table takes ownership of the items. Column 0 holds the name and column 1
                    // the level, which selectedUser() reads back by the same numbers.
                    ui->tableUser->setItem(row, 0, new QTableWidgetItem(u.name));
                    ui->tableUser->setItem(row, 1, new QTableWidgetItem(u.level));
                }
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// The common way out for add, change and delete. The caller supplies the request and the wording
// of a failure, and the reason is filled in when the job ends.
void UserManager::change(const QString& busyText, std::function<int(ONVIF_DEVICE*)> send,
                         std::function<QString(const QString&)> failText)
{
    if (m_jobs->start(busyText, std::move(send), [this, failText](const DeviceJobResult& r) {
            if (!r.ok) {
                appInformation(this, tr("Tips"), failText(r.errText));
                return;
            }
            // The reload is a new job started from the completion of the finished one. After a
            // failure there is no reload and the table stays as it was.
            loadUsers();
        }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// The user row the operator picked, unless a change is still on its way.
bool UserManager::selectedUser(QString* name, QString* level) const
{
    if (m_jobs->isBusy())
        return false;
    // currentRow() is -1 when nothing is picked. A caller that passes no level pointer, as
    // deleting does, needs only the name; on false neither output is written.
    const int row = ui->tableUser->currentRow();
    const QTableWidgetItem* nameItem = row >= 0 ? ui->tableUser->item(row, 0) : nullptr;
    const QTableWidgetItem* levelItem = row >= 0 ? ui->tableUser->item(row, 1) : nullptr;
    if (!nameItem || (level && !levelItem))
        return false;
    *name = nameItem->text();
    if (level)
        *level = levelItem->text();
    return true;
}

void UserManager::slotAddUser()
{
    // Checked before the dialog opens, so the operator does not fill in a form that could not be
    // sent.
    if (m_jobs->isBusy())
        return;
    AddUser dlg(nullptr, this, Qt::WindowCloseButtonHint);
    if (runDialog(&dlg) != QDialog::Accepted)
        return;
    auto w = std::make_shared<Wiped<tds_CreateUsers_REQ>>();
    fillUser(&w->req.User, dlg, false);
    // An empty password has nothing to expose, so no question is asked for it.
    if (w->req.User.Password[0] && !passwordMayGo(fieldText(w->req.User.Username)))
        return;
    change(tr("Adding the user..."), [w](ONVIF_DEVICE* dev) { return onvif_tds_CreateUsers(dev, &w->req, nullptr); },
           [this](const QString& why) { return tr("Add new user failed! reason : %1").arg(why); });
}

void UserManager::slotDeleteUser()
{
    QString shownName;
    if (!selectedUser(&shownName, nullptr))
        return;
    tds_DeleteUsers_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.Username, shownName);
    // Read back from the request, so the question and the failure text show the name as it will be
    // sent.
    const QString name = fieldText(req.Username);
    if (!appAskYesNo(this, tr("Delete user"), tr("Do you want to delete user %1?").arg(name)))
        return;
    // This request carries no password, so a plain copy in the job is enough.
    change(tr("Deleting the user..."), [req](ONVIF_DEVICE* dev) mutable { return onvif_tds_DeleteUsers(dev, &req, nullptr); },
           [this, name](const QString& why) { return tr("Delete user %1 failed! reason : %2").arg(name, why); });
}

void UserManager::slotSetUser()
{
    QString shownName, shownLevel;
    if (!selectedUser(&shownName, &shownLevel))
        return;
    // Declared before the dialog, which is given its address, so it outlives the dialog. Its
    // password stays empty because the table has none to offer.
    ONVIF_User user;
    memset(&user, 0, sizeof(user));
    setFieldText(user.Username, shownName);
    // The table holds the level as the text loadUsers() made from the enum, so it is turned back
    // here to preselect it in the dialog.
    user.UserLevel = (ONVIF_UserLevel)onvif_StringToUserLevel(shownLevel.toUtf8().constData());

    AddUser dlg(&user, this, Qt::WindowCloseButtonHint);
    if (runDialog(&dlg) != QDialog::Accepted)
        return;
    auto w = std::make_shared<Wiped<tds_SetUser_REQ>>();
    // Modify mode: with the password left empty the request has no password flag and the question
    // below is skipped.
    fillUser(&w->req.User, dlg, true);
    const QString name = fieldText(w->req.User.Username);
    if (w->req.User.Password[0] && !passwordMayGo(name))
        return;
    change(tr("Changing the user..."), [w](ONVIF_DEVICE* dev) { return onvif_tds_SetUser(dev, &w->req, nullptr); },
           [this, name](const QString& why) { return tr("Set user %1 failed. reason : %2").arg(name, why); });
}
