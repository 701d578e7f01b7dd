// The device administration dialogs against the canned device: device information, users,
// the client's login, relays and the system log; what each shows from real answers and the
// exact requests each sends. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "AddDevice.h"
#include "AddUser.h"
#include "AppUtils.h"
#include "DeviceData.h"
#include "DeviceInfo.h"
#include "RelayOutputSetting.h"
#include "SetLoginUser.h"
#include "SystemLog.h"
#include "UserManager.h"
#include "../app/device_test_support.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "onvif_api.h"
#include "onvif_tds_types.h"

namespace {

// The path is relative to the onvif fixture directory. Several callers assert that the text is not
// empty before using it, so a fixture that yields nothing ends the test there and is not served as
// a blank answer.
std::string fixture(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

// Bodies may use the prefixes s, tds and tt, which are declared here. An answer in another
// namespace has to bring its own envelope, as the tmd one in RelaysOnTheDeviceIoServiceOnly does.
std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

class AdminDialogTest : public CannedDialogTest
{
protected:
    // These hooks are set through static functions and would outlive the test that set them.
    // Clearing them here also covers UsersTest, which installs typeInto for each of its tests and
    // has no TearDown of its own.
    void TearDown() override
    {
        UserManager::setExec(nullptr);
        SystemLog::setClock(nullptr);
        appSetFileDialogs(nullptr, nullptr);
    }
    // Gives the operation's element from each matching request, in the order the camera got them,
    // so a test can compare it as one string. It looks for the tds prefix; a request written with
    // tmd has to be read through requests_of instead.
    std::vector<std::string> bodies(const std::string& op)
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests()) {
            // A request without a body asks how the server logs in before a large body goes
            // out; it carries nothing typed and this device answers it like any other.
            if (r.op == op && !r.body.empty())
                out.push_back(part(r.body, "tds:" + op));
        }
        return out;
    }
};

// ---- device information ----

TEST(DeviceInfoText, ServiceUri)
{
    // An IPv6 host gets brackets so that its colons cannot be mistaken for the one before the
    // port. A p2p host already carries its scheme, so neither http nor a port is added, and the
    // slash between host and path is put in when the path lacks it.
    const struct
    {
        const char* host;
        const char* path;
        int port;
        bool https;
        const char* want;
    } rows[] = {
        {"192.168.1.64", "/onvif/device_service", 80, false, "http://192.168.1.64:80/onvif/device_service"},
        {"192.168.1.64", "/onvif/device_service", 443, true, "https://192.168.1.64:443/onvif/device_service"},
        {"fe80::1", "/onvif/device_service", 80, false, "http://[fe80::1]:80/onvif/device_service"},
        {"p2p://abc", "onvif/device_service", 0, false, "p2p://abc/onvif/device_service"},
        {"p2p://abc", "/onvif/device_service", 0, false, "p2p://abc/onvif/device_service"},
        {"cam.example", "/x", 8080, false, "http://cam.example:8080/x"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(DeviceInfo::serviceUri(r.host, r.path, r.port, r.https).toStdString(), r.want) << r.host;
}

TEST(DeviceInfoText, ScopesAndVersions)
{
    auto scopes = std::make_unique<tds_GetScopes_RES>();
    const char* items[] = {"onvif://www.onvif.org/name/First", "onvif://www.onvif.org/location/Hall%20A",
                           "onvif://www.onvif.org/Name/Wrong", "onvif://www.onvif.org/name/Second"};
    // count serves as the write index and ends as the number of scopes, here 4.
    for (const char* i : items)
        strcpy(scopes->Scopes[scopes->count++].ScopeItem, i);
    QString name, location;
    DeviceInfo::scopeNameLocation(*scopes, &name, &location);
    EXPECT_EQ(name, "Second") << "the last name scope, compared with case";
    EXPECT_EQ(location, "Hall%20A") << "taken as it is";

    // The result is the highest of the service version and the listed ones, compared as numbers:
    // among 2.6, 2.60 and 2.5 the minor 60 wins. A service version of 2.60 beats a listed 2.40,
    // and with nothing known the text is "0.0".
    const struct
    {
        std::vector<std::pair<int, int>> versions;
        std::pair<int, int> service;
        const char* want;
    } rows[] = {
        {{{2, 0}, {2, 60}, {16, 12}}, {0, 0}, "16.12"},
        {{}, {0, 0}, "0.0"},
        {{{2, 40}}, {2, 60}, "2.60"},
        {{{2, 6}, {2, 60}, {2, 5}}, {0, 0}, "2.60"},
    };
    for (const auto& r : rows) {
        auto caps = std::make_unique<ONVIF_CAPABILITIES>();
        caps->device.Version = {r.service.first, r.service.second};
        for (auto v : r.versions)
            caps->device.SupportedVersions[caps->device.SupportedVersions_count++] = {v.first, v.second};
        EXPECT_EQ(DeviceInfo::highestVersion(*caps).toStdString(), r.want);
    }
}

TEST(DeviceInfoText, InterfaceAddresses)
{
    // The three linked interfaces differ in what they have: a has an address and a MAC, b an IPv6
    // address alone, c a MAC alone. The flags tell which parts are present, and an absent part
    // must add neither text nor a stray comma to the joined lists.
    ONVIF_NetworkInterface a = {}, b = {}, c = {};
    a.next = &b;
    b.next = &c;
    a.IPv4Flag = 1;
    a.IPv4.count = 1;
    strcpy(a.IPv4.address[0].Address, "192.168.1.64");
    a.InfoFlag = 1;
    strcpy(a.Info.HwAddress, "00:11:22:33:44:55");
    b.IPv6Flag = 1;
    b.IPv6.count = 1;
    strcpy(b.IPv6.address[0].Address, "fe80::2");
    c.InfoFlag = 1;
    strcpy(c.Info.HwAddress, "66:77:88:99:aa:bb");
    QString ips, macs;
    DeviceInfo::interfaceTexts(&a, &ips, &macs);
    EXPECT_EQ(ips, "192.168.1.64,fe80::2");
    EXPECT_EQ(macs, "00:11:22:33:44:55,66:77:88:99:aa:bb");
}

TEST_F(AdminDialogTest, DeviceInfoOfflineSendsNothing)
{
    // Must be set before the dialog is built, because the dialog starts its reads as it opens.
    // What it shows while offline, the address and the service URI, comes from the record.
    rec->online.store(0);
    DeviceInfo dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(cam.requests().empty());
    EXPECT_EQ(child<QLineEdit>(&dlg, "editIp")->text(), "127.0.0.1");
    EXPECT_EQ(child<QLineEdit>(&dlg, "editURI")->text(),
              QString("http://127.0.0.1:%1/onvif/device_service").arg(cam.port()));
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editManufacturer")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editName")->text().isEmpty());
}

TEST_F(AdminDialogTest, DeviceInfoOnlineFromRealAnswers)
{
    const std::string info = fixture("2bad/device-4/device.GetDeviceInformation.xml");
    ASSERT_FALSE(info.empty());
    // The scopes hold a location and no name, which is what leaves editName empty for the LAN
    // camera and brings out the P2P names further down.
    cam.set_answer("GetScopes", 200,
                   envelope("<tds:GetScopesResponse><tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>"
                            "onvif://www.onvif.org/location/Gate</tt:ScopeItem></tds:Scopes></tds:GetScopesResponse>"));
    BoxWatcher boxes;
    DeviceInfo dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 0);
    // "Manufacturer>" has 13 characters, so a points at the first character of the value, which
    // runs to the next '<'. The expected text is thus taken from the fixture itself, whatever
    // namespace prefix its tags use.
    const size_t a = info.find("Manufacturer>") + 13;
    EXPECT_EQ(child<QLineEdit>(&dlg, "editManufacturer")->text().toStdString(), info.substr(a, info.find('<', a) - a));
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editName")->text().isEmpty()) << "a LAN camera without a name scope";
    EXPECT_EQ(child<QLineEdit>(&dlg, "editLocation")->text(), "Gate");
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editOnvifVersion")->text().isEmpty());
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editIPAddress")->text().isEmpty());

    // The scopes still give no name, so the P2P fallbacks show in turn: the fixed
    // DEVICE_INFO_P2P_NAME first, then the record's p2pName once it is filled. Each needs a new
    // dialog, since the values are read at opening.
    rec->is_p2p = 1;
    DeviceInfo p2p(rec.get());
    ASSERT_TRUE(waitIdle(&p2p));
    EXPECT_EQ(child<QLineEdit>(&p2p, "editName")->text(), DEVICE_INFO_P2P_NAME);
    strcpy(rec->p2pName, "Front door");
    DeviceInfo named(rec.get());
    ASSERT_TRUE(waitIdle(&named));
    EXPECT_EQ(child<QLineEdit>(&named, "editName")->text(), "Front door");
    shoot(&dlg, "device_info");
}

// A P2P camera that refuses some reads: each is said with the camera's own reason, and the
// addresses its site announced stand in for the ones it did not give.
TEST_F(AdminDialogTest, DeviceInfoOfAP2PCameraSaysEachRefusalAndTakesTheAnnouncedAddresses)
{
    const std::string fault = fixture("2bad/device-4/device.UnknownActionFault.xml");
    ASSERT_FALSE(fault.empty());
    FakeP2PRegistry p2p;
    P2PDeviceInfo& announced = p2p.addInfo("cam-p", "Gate", 80, 1, "");
    strcpy(announced.ip, "192.168.1.64");
    strcpy(announced.mac, "00:40:8c:12:34:56");
    p2p.addInfo("cam-q", "Other", 80, 1, "");
    strcpy(p2p.devices.last().ip, "192.168.1.65");
    rec->is_p2p = 1;
    strcpy(rec->probe.EndpointReference, "urn:uuid:cam-p");
    cam.set_answer("GetScopes", 500, fault);
    cam.set_answer("GetNetworkInterfaces", 500, fault);
    DeviceInfo dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editIPAddress")->text(), "192.168.1.64");
    EXPECT_EQ(child<QLineEdit>(&dlg, "editMACAddress")->text(), "00:40:8c:12:34:56");
    // Each refused read adds a line of its own, name and location before addresses, and the reason
    // is the text of the fault the camera sent.
    EXPECT_EQ(child<QLabel>(&dlg, "labStatus")->text(),
              "Could not read the name and location: Optional Action Not Implemented\n"
              "Could not read the addresses: Optional Action Not Implemented");
    shoot(&dlg, "device_info_p2p_refused");

    // What the camera says of itself comes first; a LAN camera takes nothing announced.
    cam.set_answer("GetNetworkInterfaces", 200, fixture("2bad/device-4/device.GetNetworkInterfaces.xml"));
    DeviceInfo own(rec.get());
    ASSERT_TRUE(waitIdle(&own));
    EXPECT_TRUE(child<QLineEdit>(&own, "editIPAddress")->text().startsWith("192.0.2.13"))
        << child<QLineEdit>(&own, "editIPAddress")->text().toStdString();
    EXPECT_TRUE(child<QLineEdit>(&own, "editMACAddress")->text().startsWith("02:00:00:00:00:15"));
    // The same refusal with the P2P mark removed: cam-p is still announced and still matches the
    // record, yet its address must not appear.
    rec->is_p2p = 0;
    cam.set_answer("GetNetworkInterfaces", 500, fault);
    DeviceInfo lan(rec.get());
    ASSERT_TRUE(waitIdle(&lan));
    EXPECT_TRUE(child<QLineEdit>(&lan, "editIPAddress")->text().isEmpty());
}

// ---- users ----

const char* kUsers =
    "<tds:GetUsersResponse><tds:User><tt:Username>admin</tt:Username><tt:Password>hunter2</tt:Password>"
    "<tt:UserLevel>Administrator</tt:UserLevel></tds:User><tds:User><tt:Username>guest</tt:Username>"
    "<tt:UserLevel>Anonymous</tt:UserLevel></tds:User><tds:User><tt:Username>ops</tt:Username>"
    "<tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:GetUsersResponse>";

// What the next AddUser gets typed, or cancelled when cancel is set.
struct Typing
{
    // The test tables fill this struct by position, as in {false, "op2", "pw", "pw", 1} for
    // cancel, name, pass, pass2 and level. Moving one of these five fields, or adding one between
    // them, would shift the values in those rows. A row of {true} sets cancel and leaves the rest
    // at their defaults.
    bool cancel = false;
    QString name{}, pass{}, pass2{};
    int level = -2;                 // -2: leave the combo as it opened
    QStringList seen{};             // "title|name|pass|pass2|level|nameEnabled|echo" per dialog
    bool shoot = false;             // save each dialog's picture as it opened
    QStringList kept{};             // the level combo's placeholder per dialog
    QList<QWidget*> parents{};      // each dialog's parent widget
    QList<Qt::WindowFlags> flags{}; // and its window flags
};
// Works in both directions: a test sets what is to be typed, and typeInto appends what it saw to
// the lists. Assigning a new Typing therefore changes the input and also drops the earlier
// records.
Typing g_typing;

// Stands in for running the dialog: UserManager calls it through setExec and acts on the returned
// code, so no modal loop starts. It records the dialog's state first, then types and presses
// Confirm.
int typeInto(AddUser* dlg)
{
    auto* name = dlg->findChild<QLineEdit*>("editUserName");
    auto* pass = dlg->findChild<QLineEdit*>("editUserPass");
    auto* pass2 = dlg->findChild<QLineEdit*>("editUserPass2");
    auto* level = dlg->findChild<QComboBox*>("cmbUserLevel");
    // Taken before anything is typed, and also for a dialog that is then cancelled, so the entry
    // describes the dialog as it opened. Modifying admin gives "Set User|admin|||0|off|hidden":
    // both password fields empty, level index 0, the name locked.
    g_typing.seen << QStringList({dlg->windowTitle(), name->text(), pass->text(), pass2->text(),
                                  QString::number(level->currentIndex()), name->isEnabled() ? "on" : "off",
                                  pass->echoMode() == QLineEdit::Password ? "hidden" : "shown"})
                         .join('|');
    g_typing.kept << level->placeholderText();
    g_typing.parents << dlg->parentWidget();
    g_typing.flags << dlg->windowFlags();
    // The picture's name follows from the state: an enabled name field means adding, and an index
    // below 0 means a level the combo has no entry for.
    if (g_typing.shoot)
        shoot(dlg, name->isEnabled() ? "add_user" : level->currentIndex() < 0 ? "set_user_kept_level" : "set_user");
    if (g_typing.cancel)
        return QDialog::Rejected;
    // The name is locked when a user is modified, so the table rows for a change can leave it
    // empty.
    if (name->isEnabled())
        name->setText(g_typing.name);
    pass->setText(g_typing.pass);
    pass2->setText(g_typing.pass2);
    // -2 is the mark because -1 is a real combo index, the one for no selection, with which a user
    // of level Anonymous opens.
    if (g_typing.level != -2)
        level->setCurrentIndex(g_typing.level);
    // Confirm may raise a message box when it refuses the input. click() runs the slot before it
    // returns, so the watcher has to exist by then.
    BoxWatcher boxes;
    dlg->findChild<QPushButton*>("btnConfirm")->click();
    // When Confirm refused the input, the result is not Accepted and the caller is told Rejected.
    // That is how the row with passwords "a" and "b" ends with nothing sent.
    return dlg->result() == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

class UsersTest : public AdminDialogTest
{
protected:
    // The base SetUp comes first because the answers are set on its camera. g_typing is global and
    // is reset here, so no test starts with another one's input or records.
    void SetUp() override
    {
        AdminDialogTest::SetUp();
        cam.set_answer("GetUsers", 200, envelope(kUsers));
        cam.set_answer("SetUser", 200, envelope("<tds:SetUserResponse/>"));
        cam.set_answer("CreateUsers", 200, envelope("<tds:CreateUsersResponse/>"));
        cam.set_answer("DeleteUsers", 200, envelope("<tds:DeleteUsersResponse/>"));
        g_typing = Typing();
        UserManager::setExec(typeInto);
    }
    // The manager's modify and delete slots act on the table's current row, so it has to be chosen
    // before they are called.
    void selectRow(UserManager& dlg, int row)
    {
        child<QTableWidget>(&dlg, "tableUser")->setCurrentCell(row, 0);
    }
};

TEST_F(UsersTest, ListShowsLevelsAndNoPasswords)
{
    UserManager dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* table = child<QTableWidget>(&dlg, "tableUser");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(1, 0)->text(), "guest");
    EXPECT_EQ(table->item(1, 1)->text(), "Anonymous");
    // The canned answer does carry a password for admin, hunter2, so this check and the one on the
    // line edits below have something to catch.
    for (int r = 0; r < table->rowCount(); r++)
        EXPECT_EQ(table->item(r, 2), nullptr) << "a password kept in the table";
    for (QLineEdit* e : dlg.findChildren<QLineEdit*>())
        EXPECT_NE(e->text(), "hunter2");
    EXPECT_EQ(dlg.windowTitle(), "User manager - 127.0.0.1");
    shoot(&dlg, "user_manager");
}

// Add and Modify open over the manager, with the close button only, as its other dialogs do:
// a parentless one could fall behind the manager and leave it blocked with nothing on top.
TEST_F(UsersTest, AddAndModifyOpenOverTheManager)
{
    UserManager dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    // Cancelling keeps the test to how the dialogs open. typeInto records the parent and the flags
    // before it looks at cancel, giving entry 0 for add and entry 1 for modify.
    g_typing.cancel = true;
    dlg.slotAddUser();
    selectRow(dlg, 2);
    dlg.slotSetUser();
    ASSERT_EQ(g_typing.parents.size(), 2);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i ? "modify" : "add");
        EXPECT_EQ(g_typing.parents[i], &dlg);
        EXPECT_TRUE(g_typing.flags[i].testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(g_typing.flags[i].testFlag(Qt::WindowContextHelpButtonHint));
        // The window type shares its word with the hint bits, so it has to be masked out and
        // compared whole. Testing the Qt::Dialog flag alone would also let through other types
        // that contain its bits.
        EXPECT_EQ(g_typing.flags[i] & Qt::WindowType_Mask, Qt::Dialog);
    }
}

TEST_F(UsersTest, RequestsCarryExactlyWhatWasTyped)
{
    // Row numbers refer to the canned list: 0 is admin, 1 is guest and 2 is ops. The level is the
    // combo's index, where 1 is sent as Operator and 2 as User. A modify with empty password
    // fields must leave the Password element out altogether; an empty element would not be the
    // same request.
    const struct
    {
        const char* name;
        int row;                    // -1: add
        Typing typing;
        const char* op;
        const char* want;           // body of the request; null: nothing sent
    } rows[] = {
        {"add", -1, {false, "op2", "pw", "pw", 1},
         "CreateUsers",
         "<tds:CreateUsers><tds:User><tt:Username>op2</tt:Username><tt:Password>pw</tt:Password>"
         "<tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:CreateUsers>"},
        {"modify with a new password", 2, {false, "", "new", "new", 2},
         "SetUser",
         "<tds:SetUser><tds:User><tt:Username>ops</tt:Username><tt:Password>new</tt:Password>"
         "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:SetUser>"},
        {"modify with both fields empty keeps the password", 0, {false, "", "", "", -2},
         "SetUser",
         "<tds:SetUser><tds:User><tt:Username>admin</tt:Username>"
         "<tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:SetUser>"},
        {"anonymous keeps its level", 1, {false, "", "", "", -2},
         "SetUser",
         "<tds:SetUser><tds:User><tt:Username>guest</tt:Username>"
         "<tt:UserLevel>Anonymous</tt:UserLevel></tds:User></tds:SetUser>"},
        {"cancel sends nothing", 1, {true}, "SetUser", nullptr},
        {"passwords that differ send nothing", -1, {false, "x", "a", "b", 0}, "CreateUsers", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        UserManager dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // Drops the GetUsers of the opening, so that what follows was caused by the add or the
        // modify.
        cam.clear_requests();
        g_typing = r.typing;
        // The device is on plain HTTP: the operator agrees to send the passwords.
        BoxAnswer yes(QMessageBox::Yes);
        if (r.row < 0) {
            dlg.slotAddUser();
            EXPECT_TRUE(waitIdle(&dlg));
        } else {
            selectRow(dlg, r.row);
            dlg.slotSetUser();
            EXPECT_TRUE(waitIdle(&dlg));
        }
        const auto sent = bodies(r.op);
        // A null want covers both the cancelled dialog and the one whose passwords differ; neither
        // may lead to a request of this kind.
        if (!r.want) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], r.want);
        // A password waits for a GetUsers that shows how the device logs in; the list is
        // read again after the change.
        size_t reloads = 0;
        for (const CannedRequest& q : cam.requests()) {
            // The count restarts at the change, so a GetUsers sent ahead of it does not matter.
            // For GetUsers, CreateUsers, GetUsers it runs 1, 0, 1.
            if (q.op == r.op)
                reloads = 0;
            else if (q.op == "GetUsers")
                reloads++;
        }
        EXPECT_EQ(reloads, 1u) << "a successful change reloads the list";
    }
}

// ONVIF carries an account's password in the SOAP body. Over plain HTTP the operator is told
// and asked first, No being the default, and nothing carrying it goes out without a Yes; over
// HTTPS it goes without a question. Either way an agreed password is sent exactly once.
TEST_F(UsersTest, PasswordCrossesAPlainConnectionOnlyWithTheOperatorsWord)
{
    // A distinctive text, so finding it in a request body can mean nothing else. The login
    // password of the HTTPS record, "secret", is a part of it but does not contain it, and so
    // cannot be counted by mistake.
    const char* kPass = "Zq7-secret";
    LighttpdDevice tlsCam;
    LighttpdDevice::Options opt;
    opt.https = true;
    ASSERT_TRUE(tlsCam.start(opt)) << tlsCam.error();
    ASSERT_TRUE(tlsCam.add_answer("device.GetUsers.xml", envelope(kUsers)));
    ASSERT_TRUE(tlsCam.add_answer("device.CreateUsers.xml", envelope("<tds:CreateUsersResponse/>")));
    ASSERT_TRUE(tlsCam.add_answer("device.SetUser.xml", envelope("<tds:SetUserResponse/>")));
    // The fixture's rec points at the plain HTTP camera, so the HTTPS one needs a record with its
    // own address, login and timeout.
    std::unique_ptr<ONVIF_DEVICE_EX> tlsRec(new ONVIF_DEVICE_EX());
    onvif_SetDevAddr(tlsRec.get(), "127.0.0.1", tlsCam.port(), 1);
    onvif_SetAuthInfo(tlsRec.get(), "admin", "secret");
    onvif_SetTimeout(tlsRec.get(), 5000);

    const QString pass = QString::fromLatin1(kPass);
    // The HTTPS rows are set to answer No and still expect one request with the password. If a
    // question did appear there, the No would hold the password back and the row would fail on
    // both counts.
    const struct
    {
        const char* name;
        bool https;
        int row;                                // -1: add
        Typing typing;
        QMessageBox::StandardButton answer;     // NoButton: the box's default (Enter)
        bool asked;
        int carried;                            // requests that carry the password
    } rows[] = {
        {"add over http, operator says no", false, -1, {false, "op2", pass, pass, 1}, QMessageBox::No, true, 0},
        {"add over http, Enter takes the default", false, -1, {false, "op2", pass, pass, 1}, QMessageBox::NoButton, true, 0},
        {"add over http, operator says yes", false, -1, {false, "op2", pass, pass, 1}, QMessageBox::Yes, true, 1},
        {"new password over http, no", false, 2, {false, "", pass, pass, 2}, QMessageBox::No, true, 0},
        {"new password over http, yes", false, 2, {false, "", pass, pass, 2}, QMessageBox::Yes, true, 1},
        {"no password typed: nothing to ask", false, 0, {false, "", "", "", -2}, QMessageBox::No, false, 0},
        {"add over https", true, -1, {false, "op2", pass, pass, 1}, QMessageBox::No, false, 1},
        {"new password over https", true, 2, {false, "", pass, pass, 2}, QMessageBox::No, false, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        UserManager dlg(r.https ? tlsRec.get() : rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // The two cameras are handled differently: the plain one has its requests cleared, while
        // for the HTTPS one the number so far is remembered and that many are cut off the front
        // later.
        const size_t before = r.https ? tlsCam.requests().size() : 0;
        cam.clear_requests();
        g_typing = r.typing;
        BoxAnswer answer(r.answer);
        // Runs while the question is still open, the one moment at which its picture can be taken.
        answer.beforeAnswer = [](QMessageBox* box) { shoot(box, "user_password_in_clear"); };
        if (r.row < 0) {
            dlg.slotAddUser();
            EXPECT_TRUE(waitIdle(&dlg));
        } else {
            selectRow(dlg, r.row);
            dlg.slotSetUser();
            EXPECT_TRUE(waitIdle(&dlg));
        }
        EXPECT_EQ(answer.texts.size(), r.asked ? 1 : 0) << answer.texts.join('\n').toStdString();
        if (r.asked && !answer.texts.isEmpty()) {
            EXPECT_TRUE(answer.texts[0].contains("not encrypted")) << answer.texts[0].toStdString();
            // The question has to name the account concerned: op2 as typed when adding, ops from
            // table row 2 when modifying.
            EXPECT_TRUE(answer.texts[0].contains(r.row < 0 ? "op2" : "ops")) << answer.texts[0].toStdString();
        }
        std::vector<CannedRequest> reqs = r.https ? tlsCam.requests() : cam.requests();
        // The min keeps the erase inside the list should it hold fewer requests than were counted
        // before.
        if (r.https)
            reqs.erase(reqs.begin(), reqs.begin() + (long)std::min(before, reqs.size()));
        // Each request adds 0 or 1, however often the password occurs in it, so the total is the
        // number of requests that carried it.
        int carried = 0;
        for (const CannedRequest& q : reqs)
            carried += q.body.find(kPass) != std::string::npos;
        EXPECT_EQ(carried, r.carried);
    }
}

TEST_F(UsersTest, ModifyOpensWithoutPasswordAndHidesTyping)
{
    UserManager dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    // With cancel set, the three dialogs are recorded and photographed but send nothing: admin
    // with a level the combo offers, guest with one it does not, and then a new user.
    g_typing.cancel = true;
    g_typing.shoot = true;
    selectRow(dlg, 0);
    dlg.slotSetUser();
    EXPECT_TRUE(waitIdle(&dlg));
    selectRow(dlg, 1);
    dlg.slotSetUser();
    EXPECT_TRUE(waitIdle(&dlg));
    dlg.slotAddUser();
    EXPECT_TRUE(waitIdle(&dlg));
    // Guest opens at index -1, because Anonymous is not among the combo's entries. The password
    // fields are empty even for admin, whose password was in the camera's answer.
    EXPECT_EQ(g_typing.seen, QStringList({"Set User|admin|||0|off|hidden", "Set User|guest|||-1|off|hidden",
                                          "Add User||||0|on|hidden"}));
    // The kept level is named where the combo would show it.
    EXPECT_EQ(g_typing.kept, QStringList({"", "Anonymous", ""}));
}

TEST_F(UsersTest, RefusalIsShownAndTheListStays)
{
    const std::string weak = fixture("2bad/device-2/device.SetUserWithoutPasswordFault.xml");
    ASSERT_FALSE(weak.empty());
    cam.set_answer("SetUser", 400, weak);
    UserManager dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    // Both fields need the same text, or the dialog would refuse it itself and the camera's
    // refusal would never be reached.
    g_typing.pass = g_typing.pass2 = "1";
    selectRow(dlg, 2);
    // Yes to sending the password over plain HTTP; then the device's refusal.
    BoxAnswer boxes(QMessageBox::Yes);
    dlg.slotSetUser();
    EXPECT_TRUE(waitIdle(&dlg));
    // The order is fixed: first the question about sending the password in clear, then the
    // camera's refusal, which is therefore texts[1]. Each text has the box's title in front,
    // separated by '|'.
    ASSERT_EQ(boxes.texts.size(), 2) << boxes.texts.join('\n').toStdString();
    const QString refusal = boxes.texts[1];
    EXPECT_TRUE(refusal.startsWith("Tips|Set user ops failed. reason : ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("Too weak password.")) << refusal.toStdString();
    EXPECT_EQ(child<QTableWidget>(&dlg, "tableUser")->rowCount(), 3);
}

// The user manager against a camera that says nothing, at opening and at a change.
TEST_F(UsersTest, ASilentCameraNeverHoldsTheWindow)
{
    onvif_SetTimeout(rec.get(), 2000);
    // The first function opens the window and the second makes the change on it. The static_cast
    // holds because the first one builds a UserManager; the two have to be kept in step.
    expectSilentCameraNeverHoldsTheWindow(cam, [&] { return new UserManager(rec.get()); }, [](QDialog* d) {
        auto* dlg = static_cast<UserManager*>(d);
        g_typing = Typing();            // a modify without a new password: nothing to ask first
        child<QTableWidget>(dlg, "tableUser")->setCurrentCell(2, 0);
        dlg->slotSetUser();
    });
}

TEST_F(UsersTest, DeleteAsksNamingTheUser)
{
    UserManager dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    cam.clear_requests();
    // No row has been chosen yet. Nothing here is prepared to answer a box, so a question at this
    // point would leave the call waiting.
    dlg.slotDeleteUser();
    EXPECT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(bodies("DeleteUsers").empty()) << "no row selected";

    // No comes first and then Yes on the same manager. The canned list never changes, so row 2 is
    // ops in both passes.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        cam.clear_requests();
        selectRow(dlg, 2);
        QString asked;
        // Has to be armed before slotDeleteUser, which does not return while its question is open;
        // the timer fires inside the box's own loop. The ASSERT leaves only this function, not the
        // test.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            asked = box->text();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        dlg.slotDeleteUser();
        EXPECT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(asked.contains("ops")) << asked.toStdString();
        const auto sent = bodies("DeleteUsers");
        if (yes) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], "<tds:DeleteUsers><tds:Username>ops</tds:Username></tds:DeleteUsers>");
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// ---- length limits ----

TEST_F(AdminDialogTest, InputLongerThanItsRecordIsRefused)
{
    // "é" is two bytes: a text of limit-1 ASCII bytes and one "é" is one byte too long.
    auto fill = [](int bytes, bool multibyte) {
        // bytes - 1 letters and the two-byte "é" make bytes + 1 bytes but only bytes characters.
        // For 31 that is 32 bytes in 31 characters, a text that a check counting characters would
        // let through.
        return multibyte ? QString(bytes - 1, 'a') + QString::fromUtf8("\xc3\xa9") : QString(bytes, 'a');
    };
    // The limits count bytes of UTF-8, not characters, and the message box is expected to quote
    // the same number.
    const struct
    {
        const char* dialog;
        const char* field;
        int limit;
    } rows[] = {
        {"AddDevice", "editIp", 127},   {"AddDevice", "editUser", 31}, {"AddDevice", "editPass", 31},
        {"SetLoginUser", "editUsername", 31}, {"SetLoginUser", "editPassword", 31},
        {"AddUser", "editUserName", 99}, {"AddUser", "editUserPass", 99},
    };
    for (const auto& r : rows) {
        for (int extra = 0; extra <= 2; extra++) {
            // 0: exactly the limit; 1: one ASCII byte over; 2: the limit crossed inside "é".
            SCOPED_TRACE(QString("%1 %2 %3").arg(r.dialog, r.field).arg(extra).toStdString());
            QString text = extra == 0 ? fill(r.limit, false) : extra == 1 ? fill(r.limit + 1, false)
                                                                           : fill(r.limit, true);
            // A host name's parts have at most 63 letters: the host at its limit has two.
            if (!strcmp(r.field, "editIp"))
                text[63] = QLatin1Char('.');
            std::unique_ptr<QDialog> dlg;
            if (!strcmp(r.dialog, "AddDevice")) {
                dlg.reset(new AddDevice(nullptr));
                // The other fields get valid values first, so that a refusal can come only from
                // the field under test. When that field is editIp, this address is overwritten
                // below.
                child<QLineEdit>(dlg.get(), "editIp")->setText("10.0.0.1");
                child<QLineEdit>(dlg.get(), "editPort")->setText("80");
            } else if (!strcmp(r.dialog, "SetLoginUser")) {
                dlg.reset(new SetLoginUser("u", "p", "h", 0));
            } else {
                dlg.reset(new AddUser(nullptr));
                child<QLineEdit>(dlg.get(), "editUserName")->setText("u");
            }
            auto* edit = child<QLineEdit>(dlg.get(), r.field);
            edit->setText(text);
            // The repeated password has to match, or the box would be about the difference and not
            // about the length.
            if (!strcmp(r.field, "editUserPass"))
                child<QLineEdit>(dlg.get(), "editUserPass2")->setText(text);
            // Shown and not executed, so the click below returns to the test and the focus can be
            // checked afterwards.
            dlg->show();
            BoxWatcher boxes;
            child<QPushButton>(dlg.get(), "btnConfirm")->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(dlg->result() == QDialog::Accepted, extra == 0);
            EXPECT_EQ(boxes.seen.count, extra == 0 ? 0 : 1);
            // A refusal must state the limit and put the focus back on the offending field, so
            // that the user can correct it at once.
            if (extra) {
                EXPECT_TRUE(boxes.seen.text.contains(QString::number(r.limit))) << boxes.seen.text.toStdString();
                EXPECT_EQ(dlg->focusWidget(), edit);
            }
        }
    }
}

TEST_F(AdminDialogTest, LoginUserDialog)
{
    // Methods 0 and 1 select the entry of the same index; 7 selects entry 1 as well.
    const struct
    {
        int method;
        int wantIndex;
    } rows[] = {{0, 0}, {1, 1}, {7, 1}};
    for (const auto& r : rows) {
        SetLoginUser dlg("admin", "pw", "192.168.1.64", r.method);
        EXPECT_EQ(dlg.windowTitle(), "Set login user - 192.168.1.64");
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbAuthMethod")->currentIndex(), r.wantIndex);
        EXPECT_EQ(child<QLineEdit>(&dlg, "editPassword")->echoMode(), QLineEdit::Password);
    }
    // click() runs the confirm slot directly, so the three result members are filled when it
    // returns. The password was left alone and comes back as it was given to the constructor.
    SetLoginUser dlg("admin", "pw", "192.168.1.64", 0);
    child<QLineEdit>(&dlg, "editUsername")->clear();
    child<QComboBox>(&dlg, "cmbAuthMethod")->setCurrentIndex(1);
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "an empty user name is accepted";
    EXPECT_EQ(dlg.m_user, "");
    EXPECT_EQ(dlg.m_password, "pw");
    EXPECT_EQ(dlg.m_authMethod, 1);
    shoot(&dlg, "set_login_user");
}

// ---- relays ----

const char* kRelays =
    "<tds:GetRelayOutputsResponse><tds:RelayOutputs token=\"R1\"><tt:Properties><tt:Mode>Monostable</tt:Mode>"
    "<tt:DelayTime>PT0S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties></tds:RelayOutputs>"
    "<tds:RelayOutputs token=\"R2\"><tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT5000S</tt:DelayTime>"
    "<tt:IdleState>closed</tt:IdleState></tt:Properties></tds:RelayOutputs></tds:GetRelayOutputsResponse>";

TEST_F(AdminDialogTest, RelaysShowAndSendTheirSettings)
{
    cam.set_answer("GetRelayOutputs", 200, envelope(kRelays));
    cam.set_answer("SetRelayOutputSettings", 200, envelope("<tds:SetRelayOutputSettingsResponse/>"));
    cam.set_answer("SetRelayOutputState", 200, envelope("<tds:SetRelayOutputStateResponse/>"));
    RelayOutputSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* list = child<QListWidget>(&dlg, "listRelays");
    ASSERT_EQ(list->count(), 2);
    // No relay is selected at opening, so the detail fields are checked after a row has been
    // chosen.
    EXPECT_EQ(list->currentRow(), -1);
    // Delays outside the spin box's range show as its ends: the camera's PT0S appears as 1 and its
    // PT5000S as 1000. Choosing a row is enough to fill the fields.
    const struct
    {
        int row;
        const char* mode;
        const char* idle;
        int delay;
    } rows[] = {{0, "monostable", "open", 1}, {1, "bistable", "closed", 1000}};
    for (const auto& r : rows) {
        list->setCurrentRow(r.row);
        EXPECT_EQ(child<QLabel>(&dlg, "labRelayToken")->text(), r.row ? "R2" : "R1");
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbRelayMode")->currentText(), r.mode);
        EXPECT_EQ(child<QComboBox>(&dlg, "cmbIdleState")->currentText(), r.idle);
        EXPECT_EQ(child<QSpinBox>(&dlg, "spinDelayTime")->value(), r.delay);
    }
    // Back to R1, with its delay and mode changed and its idle state left alone. The request must
    // then hold two new values, PT7S and Bistable, and "open" as it was read.
    list->setCurrentRow(0);
    child<QSpinBox>(&dlg, "spinDelayTime")->setValue(7);
    child<QComboBox>(&dlg, "cmbRelayMode")->setCurrentIndex(0);
    cam.clear_requests();
    child<QPushButton>(&dlg, "btnSet")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    auto sent = bodies("SetRelayOutputSettings");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "<tds:SetRelayOutputSettings><tds:RelayOutputToken>R1</tds:RelayOutputToken><tds:Properties>"
                       "<tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT7S</tt:DelayTime><tt:IdleState>open</tt:IdleState>"
                       "</tds:Properties></tds:SetRelayOutputSettings>");
    // Setting reads the relays once more and fills the list anew, and the selection has to survive
    // that.
    EXPECT_EQ(list->currentRow(), 0) << "the same row after the reload";
    EXPECT_EQ(bodies("GetRelayOutputs").size(), 1u);

    cam.clear_requests();
    // Activate is pressed twice on purpose: the dialog must send the second request too, although
    // it equals the first. Waiting after each click lets one request finish before the next
    // begins.
    child<QPushButton>(&dlg, "btnActivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    child<QPushButton>(&dlg, "btnActivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    child<QPushButton>(&dlg, "btnDeactivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    sent = bodies("SetRelayOutputState");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("<tds:LogicalState>active</tds:LogicalState>"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_NE(sent[2].find("<tds:LogicalState>inactive</tds:LogicalState>"), std::string::npos) << sent[2];
    shoot(&dlg, "relay_output");

    // Refusals are shown, not swallowed.
    const char* ops[] = {"SetRelayOutputSettings", "SetRelayOutputState"};
    // The answers are replaced only now, after the successful part, and the list stays as read, so
    // the three clicks below reach the camera and are refused.
    for (const char* op : ops) {
        cam.set_answer(op, 500, fixture("2bad/device-4/device.UnknownActionFault.xml"));
    }
    BoxWatcher boxes;
    child<QPushButton>(&dlg, "btnSet")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    child<QPushButton>(&dlg, "btnActivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    child<QPushButton>(&dlg, "btnDeactivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    ASSERT_EQ(boxes.seen.all.size(), 3);
    // seen.all holds every box in order with its title in front, unlike seen.text, which is the
    // text alone.
    EXPECT_TRUE(boxes.seen.all[0].startsWith("Tips|Set relay output settings failed! reason : "));
    EXPECT_TRUE(boxes.seen.all[1].startsWith("Tips|Set relay output state failed! reason : "));
}

TEST_F(AdminDialogTest, NoRelaysNothingSent)
{
    cam.set_answer("GetRelayOutputs", 200, fixture("onvif-nvt/family-e/core/GetRelayOutputs.Response.xml"));
    RelayOutputSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(child<QListWidget>(&dlg, "listRelays")->count(), 0);
    // Clears the read made at opening. The final check then covers every kind of request, so even
    // a reload of the empty list would fail it.
    cam.clear_requests();
    for (const char* b : {"btnSet", "btnActivate", "btnDeactivate"}) {
        child<QPushButton>(&dlg, b)->click();
        EXPECT_TRUE(waitIdle(&dlg));
    }
    EXPECT_TRUE(cam.requests().empty());
}

// The device service lists no relay, the device IO service reports one: it is read, set and
// switched on the device IO service's address.
TEST_F(AdminDialogTest, RelaysOnTheDeviceIoServiceOnly)
{
    // The prefix before the dot ties an answer to one service. Both services have an operation
    // called GetRelayOutputs, and a plain name could not give them different answers.
    cam.set_answer("device.GetRelayOutputs", 200, fixture("onvif-nvt/family-e/core/GetRelayOutputs.Response.xml"));
    cam.set_answer("deviceio.GetRelayOutputs", 200,
                   envelope("<tds:GetRelayOutputsResponse><tds:RelayOutputs token=\"DO1\"><tt:Properties>"
                            "<tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT2S</tt:DelayTime><tt:IdleState>closed"
                            "</tt:IdleState></tt:Properties></tds:RelayOutputs></tds:GetRelayOutputsResponse>"));
    // Written out in full because envelope() does not declare the tmd prefix this answer uses. The
    // state answer below uses tds and can go through envelope().
    cam.set_answer("deviceio.SetRelayOutputSettings", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tmd=\"http://www.onvif.org/ver10/"
                   "deviceIO/wsdl\"><s:Body><tmd:SetRelayOutputSettingsResponse/></s:Body></s:Envelope>");
    cam.set_answer("deviceio.SetRelayOutputState", 200, envelope("<tds:SetRelayOutputStateResponse/>"));
    // The record has to say that the device IO service exists, that it has relays and at which
    // path. That path is the one expected as the uri of the requests below.
    rec->caps.deviceIO.Supported = 1;
    rec->caps.deviceIO.RelayOutputs = 1;
    rec->caps.deviceIO.RelayOutputsFlag = 1;
    strcpy(rec->caps.deviceIO.XAddr.path, "/onvif/DeviceIO");
    RelayOutputSetting dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_TRUE(dlg.viaDeviceIO());
    auto* list = child<QListWidget>(&dlg, "listRelays");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "DO1");
    // The empty list from the device service makes the dialog ask again; back() is the second
    // request, which went to the device IO address.
    EXPECT_EQ(requests_of("GetRelayOutputs").size(), 2u) << "the device service first";
    EXPECT_EQ(requests_of("GetRelayOutputs").back().uri, "/onvif/DeviceIO");

    list->setCurrentRow(0);
    cam.clear_requests();
    child<QPushButton>(&dlg, "btnSet")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    child<QPushButton>(&dlg, "btnActivate")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    const auto settings = requests_of("SetRelayOutputSettings");
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].uri, "/onvif/DeviceIO");
    // The device IO form of the request differs from the device one: the token is an attribute of
    // RelayOutput, not an element of its own. The settings are those that were read, since no
    // field was changed.
    EXPECT_NE(settings[0].body.find("<tmd:RelayOutput token=\"DO1\"><tt:Properties><tt:Mode>Bistable</tt:Mode>"
                                    "<tt:DelayTime>PT2S</tt:DelayTime><tt:IdleState>closed</tt:IdleState>"),
              std::string::npos)
        << settings[0].body;
    const auto state = requests_of("SetRelayOutputState");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].uri, "/onvif/DeviceIO");
    // Switching keeps the tds body of the device service, so the address and the action are what
    // mark it as meant for device IO.
    EXPECT_NE(state[0].action.find("deviceio"), std::string::npos) << state[0].action;
    EXPECT_EQ(part(state[0].body, "tds:SetRelayOutputState"),
              "<tds:SetRelayOutputState><tds:RelayOutputToken>DO1</tds:RelayOutputToken>"
              "<tds:LogicalState>active</tds:LogicalState></tds:SetRelayOutputState>");
    // One read now, against two at opening. It belongs to the Set; Activate caused none, or there
    // would be more.
    EXPECT_EQ(requests_of("GetRelayOutputs").size(), 1u) << "read back after Set";
}

// What could not be read is said where the dialog shows it, not left blank.
TEST_F(AdminDialogTest, AFailedFirstReadIsSaid)
{
    const std::string fault = fixture("2bad/device-4/device.UnknownActionFault.xml");
    ASSERT_FALSE(fault.empty());
    // The refusals are added one at a time, and each dialog lives in a block of its own, so it is
    // gone before the answers change for the next one.
    cam.set_answer("GetRelayOutputs", 500, fault);
    {
        RelayOutputSetting dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(child<QLabel>(&dlg, "labStatus")->text().startsWith("Could not read the relays: "))
            << child<QLabel>(&dlg, "labStatus")->text().toStdString();
        // With no relay read there is nothing to set or switch, so the buttons must be disabled
        // and not merely do nothing.
        for (const char* b : {"btnSet", "btnActivate", "btnDeactivate"})
            EXPECT_FALSE(child<QPushButton>(&dlg, b)->isEnabled()) << b;
        shoot(&dlg, "relay_unread");
    }
    cam.set_answer("GetDeviceInformation", 500, fault);
    {
        DeviceInfo dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(child<QLabel>(&dlg, "labStatus")->text().startsWith("Could not read the device information: "))
            << child<QLabel>(&dlg, "labStatus")->text().toStdString();
        EXPECT_TRUE(child<QLineEdit>(&dlg, "editManufacturer")->text().isEmpty());
        shoot(&dlg, "device_info_unread");
    }
    cam.set_answer("GetUsers", 500, fault);
    {
        UserManager dlg(rec.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(child<QLabel>(&dlg, "labStatus")->text().startsWith("Could not read the users: "))
            << child<QLabel>(&dlg, "labStatus")->text().toStdString();
        shoot(&dlg, "user_manager_unread");
    }
    // Comes last because it changes the record all these dialogs share. No wait is needed here:
    // the message is there when the constructor returns.
    rec->online.store(0);
    {
        DeviceInfo dlg(rec.get());
        EXPECT_EQ(child<QLabel>(&dlg, "labStatus")->text(), "The device is offline: only its address is shown.");
    }
}

// ---- system log ----

TEST(SystemLogName, HostsGiveSafeFileNames)
{
    // Single digits in the date and time show that the name does not pad them with zeros:
    // 2026-12-6-9-5.
    const QDateTime when(QDate(2026, 12, 6), QTime(9, 5));
    // Colons, slashes and the percent sign are dropped, while letters, digits, '-', '_' and inner
    // dots stay. "../../etc/passwd" also loses its leading dots and becomes "etcpasswd", which
    // names neither another directory nor a hidden file.
    const struct
    {
        const char* host;
        int type;
        const char* want;
    } rows[] = {
        {"192.168.1.64", 0, "192.168.1.64-2026-12-6-9-5-System.txt"},
        {"192.168.1.64", 1, "192.168.1.64-2026-12-6-9-5-Access.txt"},
        {"p2p://abc-def", 0, "p2pabc-def-2026-12-6-9-5-System.txt"},
        {"fe80::1%eth0", 0, "fe801eth0-2026-12-6-9-5-System.txt"},
        {"../../etc/passwd", 0, "etcpasswd-2026-12-6-9-5-System.txt"},
        {"cam_1.local", 0, "cam_1.local-2026-12-6-9-5-System.txt"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SystemLog::proposedFileName(QString::fromUtf8(r.host), when, r.type).toStdString(), r.want);
}

// Replaces the log dialog's clock, so labels and file names can be compared exactly. The 30
// seconds appear in neither.
QDateTime fixedLocal()
{
    return QDateTime(QDate(2026, 12, 6), QTime(9, 5, 30));
}

// g_proposed receives what the save dialog was offered, and g_saveAs is the path answerSave gives
// back.
QString g_proposed;
QString g_saveAs;
// Takes the place of the file dialog and returns at once. The third argument is the path the
// dialog would start with, which is where the proposed file name arrives.
QString answerSave(QWidget*, const QString&, const QString& dir, const QString&)
{
    g_proposed = dir;
    return g_saveAs;
}

TEST_F(AdminDialogTest, SystemLogFetchLabelAndSave)
{
    cam.set_answer("GetSystemLog", 200,
                   envelope("<tds:GetSystemLogResponse><tds:SystemLog><tt:String>line one\nline \xc3\xa9"
                            "</tt:String></tds:SystemLog></tds:GetSystemLogResponse>"));
    // Set before the dialog is built, because the dialog fetches the system log at opening and
    // puts the time in its label.
    SystemLog::setClock(fixedLocal);
    BoxWatcher boxes;
    SystemLog dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_EQ(child<QLabel>(&dlg, "labTips")->text(), "System log at 9:5 on 2026/12/6");
    // The "é" is two bytes in UTF-8, so it would come out wrong if the text were decoded byte by
    // byte; the saved file is checked for the same text.
    EXPECT_EQ(child<QPlainTextEdit>(&dlg, "editLog")->toPlainText(), QString::fromUtf8("line one\nline \xc3\xa9"));
    auto sent = bodies("GetSystemLog");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "<tds:GetSystemLog><tds:LogType>System</tds:LogType></tds:GetSystemLog>");

    // Choosing another type and pressing Get fetches anew; the label and the proposed file name
    // must both follow, from System to Access.
    child<QComboBox>(&dlg, "cmbLogType")->setCurrentIndex(1);
    child<QPushButton>(&dlg, "btnGet")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(child<QLabel>(&dlg, "labTips")->text(), "Access log at 9:5 on 2026/12/6");

    // Must outlive the save and the reading back, since the directory and its files are removed
    // when it is destroyed.
    QTemporaryDir dir;
    g_saveAs = dir.filePath("log.txt");
    appSetFileDialogs(nullptr, answerSave);
    child<QPushButton>(&dlg, "btnSave")->click();
    EXPECT_EQ(g_proposed, "127.0.0.1-2026-12-6-9-5-Access.txt");
    QFile f(g_saveAs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QString::fromUtf8("line one\nline \xc3\xa9"));
    shoot(&dlg, "system_log");
}

TEST_F(AdminDialogTest, SystemLogUnreachableShowsTheFailureFirst)
{
    // The camera is stopped before the dialog opens, so the very first fetch fails; the short
    // timeout keeps the test quick.
    cam.stop();
    onvif_SetTimeout(rec.get(), 500);
    // A marker: the variable is global and may hold a name from another test, so only a known
    // value can show that answerSave was not called.
    g_proposed = "untouched";
    appSetFileDialogs(nullptr, answerSave);
    BoxWatcher boxes;
    SystemLog dlg(rec.get());
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_TRUE(boxes.seen.text.startsWith("Get system log failed! reason : ")) << boxes.seen.text.toStdString();
    // The label keeps the text it had from the form, as no log was fetched to describe.
    EXPECT_EQ(child<QLabel>(&dlg, "labTips")->text(), "TextLabel");
    child<QPushButton>(&dlg, "btnSave")->click();
    EXPECT_EQ(g_proposed, "untouched") << "save without a fetch";
}

// Each of these dialogs against a camera that says nothing: opening and its button hold
// nothing, and the dialog can be left at once.
TEST_F(AdminDialogTest, ASilentCameraNeverHoldsTheWindow)
{
    // The relay answer provides the row that the confirm step of RelayOutputSetting selects before
    // it presses Set.
    cam.set_answer("GetRelayOutputs", 200, envelope(kRelays));
    cam.set_answer("GetSystemLog", 200,
                   envelope("<tds:GetSystemLogResponse><tds:SystemLog><tt:String>x</tt:String></tds:SystemLog>"
                            "</tds:GetSystemLogResponse>"));
    onvif_SetTimeout(rec.get(), 2000);
    // Each row gives a way to open a dialog and a step to run on it. DeviceInfo has no such step
    // and passes nullptr, so any code that runs confirm has to allow for an empty function.
    const struct
    {
        const char* name;
        std::function<QDialog*()> open;
        std::function<void(QDialog*)> confirm;
    } rows[] = {
        {"DeviceInfo", [&] { return new DeviceInfo(rec.get()); }, nullptr},
        {"RelayOutputSetting", [&] { return new RelayOutputSetting(rec.get()); },
         [](QDialog* d) {
             child<QListWidget>(d, "listRelays")->setCurrentRow(0);
             child<QPushButton>(d, "btnSet")->click();
         }},
        {"SystemLog", [&] { return new SystemLog(rec.get()); },
         [](QDialog* d) { child<QPushButton>(d, "btnGet")->click(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectSilentCameraNeverHoldsTheWindow(cam, r.open, r.confirm);
    }
}

} // namespace
