/*
 * Drives the AddDevice dialog through its child widgets, found by object name, and checks what it
 * shows, what it refuses and what it hands back. A null device opens it for adding, a device
 * record for modifying. Input is set or typed into the fields and confirm is clicked; the tests
 * then read the warning box, the dialog result and public fields such as host, port and
 * authMethod. A refusal opens a modal box, so a BoxWatcher has to be alive before the click or the
 * click would not return. Tables of rows feed the parameterised tests, and two screenshot paths
 * run when MARLUNE_SCREENSHOT_DIR is set.
 */
#include "AddDevice.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "../app/app_instance.h"
#include "../app/client_test_support.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"

namespace {

// What a warning box said; empty when none came up.
struct BoxSeen
{
    QString title;
    QString text;
    // Lets a test tell one box from several in a row, since title and text keep the last one
    // alone.
    int count = 0;
};

// Closes every message box that comes up while the watcher lives, keeping the last title and
// text, so a refused confirm never blocks the test.
class BoxWatcher
{
public:
    BoxWatcher()
    {
        // Interval 0 fires whenever an event loop is idle. A modal message box runs its own nested
        // loop inside the click, so the timer still ticks there while the test's own code is
        // blocked.
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The box is a local matter of the dialog and no pointer to it is at hand, so it is
            // looked for among the application's top-level windows on each tick.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box that is already closed may still exist as an object; the visibility check
                // keeps it from being counted twice.
                if (box && box->isVisible()) {
                    seen.title = box->windowTitle();
                    seen.text = box->text();
                    seen.count++;
                    // Ends the box's nested loop as if OK had been pressed, which lets the blocked
                    // click() in the test go on.
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start();
    }
    BoxSeen seen;

private:
    // A member, so the timer and its connection end with the watcher and the lambda is not called
    // with a dead this.
    QTimer m_timer;
};

// Records a failure naming the missing widget and then returns null. ASSERT_NE would not compile
// here, because it returns without a value.
template <typename T>
T* child(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Builds a record in memory with no device behind it. The HTTPS choice is stored as
// probe.xaddr.flags, 1 or 0, and wsSecurity is the value the modify tests expect back as the index
// of the authentication combo box.
ONVIF_DEVICE_EX makeDevice(const char* host, int port, bool https, uint32_t wsSecurity, const char* user,
                           const char* pass)
{
    ONVIF_DEVICE_EX d;
    setFieldText(d.probe.xaddr.host, QByteArray(host));
    d.probe.xaddr.port = (uint32_t)port;
    d.probe.xaddr.flags = https ? 1 : 0;
    d.ws_security = wsSecurity;
    setFieldText(d.username, QByteArray(user));
    setFieldText(d.password, QByteArray(pass));
    return d;
}

class AddDeviceTest : public ::testing::Test
{
protected:
    // Widgets can't be created without a QApplication, so it is brought up before each test body.
    void SetUp() override { testApplication(); }

    // Types the fields and presses confirm once; returns what the warning box said.
    BoxSeen confirm(AddDevice& dlg, const QString& host, const QString& port, const QString& user = QString(),
                    const QString& pass = QString())
    {
        // setText() bypasses the field's validator, so values such as "" or "0" reach the dialog's
        // own check on confirm. Tests that want the validator involved send key events instead.
        child<QLineEdit>(&dlg, "editIp")->setText(host);
        child<QLineEdit>(&dlg, "editPort")->setText(port);
        child<QLineEdit>(&dlg, "editUser")->setText(user);
        child<QLineEdit>(&dlg, "editPass")->setText(pass);
        // Must exist before the click: click() runs the confirm handler at once and would hang in
        // the warning box. Each call has its own watcher, so the count covers this attempt alone,
        // even when one dialog is confirmed twice.
        BoxWatcher watcher;
        child<QPushButton>(&dlg, "btnConfirm")->click();
        return watcher.seen;
    }
};

// The dialog's texts are compared with these word for word, so a changed wording there has to be
// changed here too.
const char* const kAddressTitle = "Invalid camera address";
const char* const kPortTitle = "Invalid ONVIF port";
const char* const kEmptyHost = "Enter the camera IP address or host name.";
const char* const kUrlHost = "Enter only the host name or IP address, without a URL path.";
const char* const kBadPort = "Enter a port number between 1 and 65535.";
const char* const kNoHost = "The camera address is no IP address or host name. A host name has letters, digits, "
                            "\"-\" and \"_\" only, in parts joined by dots.";

// One confirm attempt and its outcome. When wantTitle is null the test returns early, so wantText
// and wantFocus are not read and may be null.
struct ConfirmRow
{
    const char* name;
    const char* host;
    const char* port;
    const char* wantTitle;      // nullptr: accepted
    const char* wantText;
    const char* wantFocus;      // the field that gets the focus after a refusal
    const char* wantHost;       // result field, also after a refusal
    // The port is handed back even when the host was refused: an empty host with port "80" still
    // expects 80. An empty port field gives 0.
    int wantPort;
};

const ConfirmRow kConfirmRows[] = {
    {"plain_ipv4", "192.168.1.64", "80", nullptr, nullptr, nullptr, "192.168.1.64", 80},
    {"blanks_around_host_trimmed", "  \t192.168.1.64  ", "80", nullptr, nullptr, nullptr, "192.168.1.64", 80},
    {"host_name", "camera.example.local", "8000", nullptr, nullptr, nullptr, "camera.example.local", 8000},
    {"ipv6_literal_passes", "fe80::1ff:fe23:4567:890a", "80", nullptr, nullptr, nullptr,
     "fe80::1ff:fe23:4567:890a", 80},
    {"highest_port_passes", "10.0.0.5", "65535", nullptr, nullptr, nullptr, "10.0.0.5", 65535},
    {"lowest_port_passes", "10.0.0.5", "1", nullptr, nullptr, nullptr, "10.0.0.5", 1},
    {"empty_host", "", "80", kAddressTitle, kEmptyHost, "editIp", "", 80},
    {"blank_host", "    ", "80", kAddressTitle, kEmptyHost, "editIp", "", 80},
    {"url_with_scheme", "http://192.168.1.64", "80", kAddressTitle, kUrlHost, "editIp", "http://192.168.1.64", 80},
    {"url_with_path", "192.168.1.64/onvif/device_service", "80", kAddressTitle, kUrlHost, "editIp",
     "192.168.1.64/onvif/device_service", 80},
    {"blank_inside_host", "192.168 .1.64", "80", kAddressTitle, kNoHost, "editIp", "192.168 .1.64", 80},
    // A line break would be saved and drawn as part of the host, the card over two lines.
    {"line_break_inside_host", "cam\nevil", "80", kAddressTitle, kNoHost, "editIp", "cam\nevil", 80},
    {"crlf_between_hosts", "10.0.0.5\r\n10.0.0.6", "80", kAddressTitle, kNoHost, "editIp", "10.0.0.5\r\n10.0.0.6", 80},
    {"line_separator_inside_host", "cam\u2028evil", "80", kAddressTitle, kNoHost, "editIp", "cam\u2028evil", 80},
    {"markup_for_host", "<b>cam", "80", kAddressTitle, kNoHost, "editIp", "<b>cam", 80},
    {"host_with_port", "10.0.0.5:8080", "80", kAddressTitle, kNoHost, "editIp", "10.0.0.5:8080", 80},
    {"empty_port", "10.0.0.5", "", kPortTitle, kBadPort, "editPort", "10.0.0.5", 0},
    {"port_zero", "10.0.0.5", "0", kPortTitle, kBadPort, "editPort", "10.0.0.5", 0},
    {"host_checked_before_port", "", "", kAddressTitle, kEmptyHost, "editIp", "", 0},
};

// Joins the shared fixture with the row parameter, so the parameterised tests keep SetUp() and
// confirm().
class AddDeviceConfirm : public AddDeviceTest, public ::testing::WithParamInterface<ConfirmRow>
{
};

TEST_P(AddDeviceConfirm, ChecksInputAndKeepsWhatWasTyped)
{
    const ConfirmRow& row = GetParam();
    AddDevice dlg(nullptr);
    // show() instead of exec(), so control stays with the test and the dialog can be examined
    // after the click. It has to be on screen because visibility and focus are checked below.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const BoxSeen box = confirm(dlg, QString::fromUtf8(row.host), QString::fromUtf8(row.port), "admin", "pa ss");

    // The result fields hold this attempt, refused or not.
    EXPECT_EQ(dlg.host, QString::fromUtf8(row.wantHost));
    EXPECT_EQ(dlg.port, row.wantPort);
    EXPECT_EQ(dlg.user, QString("admin"));
    EXPECT_EQ(dlg.password, QString("pa ss"));
    // An accepted row ends here; the checks below are for refusals and would use the row's null
    // pointers.
    if (!row.wantTitle) {
        EXPECT_EQ(box.count, 0) << box.text.toStdString();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        return;
    }
    // Exactly one, also when both fields are wrong: the first refusal ends the attempt.
    EXPECT_EQ(box.count, 1);
    EXPECT_EQ(box.title, QString::fromUtf8(row.wantTitle));
    EXPECT_EQ(box.text, QString::fromUtf8(row.wantText));
    EXPECT_TRUE(dlg.isVisible());
    // A dialog that was never finished has result 0, the same value as Rejected. The visibility
    // check above is what shows that it stayed open.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Without a window manager the dialog may not be active: ask for its focus child.
    EXPECT_EQ(dlg.focusWidget(), child<QWidget>(&dlg, row.wantFocus))
        << (dlg.focusWidget() ? dlg.focusWidget()->objectName().toStdString() : "none");
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AddDeviceConfirm, ::testing::ValuesIn(kConfirmRows),
                         [](const ::testing::TestParamInfo<ConfirmRow>& info) { return std::string(info.param.name); });

TEST_F(AddDeviceTest, EmptyCredentialsAreAccepted)
{
    AddDevice dlg(nullptr);
    // User and password are left at their default, a null QString, for which isEmpty() is also
    // true. The dialog is not shown; clicking confirm works on a hidden one as well.
    const BoxSeen box = confirm(dlg, "10.0.0.5", "80");
    EXPECT_EQ(box.count, 0);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.user.isEmpty());
    EXPECT_TRUE(dlg.password.isEmpty());
    EXPECT_FALSE(dlg.https);
    // Index 1 of the combo box, the entry preset when adding.
    EXPECT_EQ(dlg.authMethod, 1);
}

// With the refused text selected, the next key typed replaces it. The same dialog is used for both
// attempts, so this also shows that it can be confirmed again after a refusal, and that the
// selection goes to the field at fault.
TEST_F(AddDeviceTest, RefusedPortIsSelectedForRetyping)
{
    AddDevice dlg(nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    confirm(dlg, "10.0.0.5", "0");
    auto* port = child<QLineEdit>(&dlg, "editPort");
    EXPECT_EQ(port->selectedText(), QString("0"));
    confirm(dlg, "10.0.0.5/x", "80");
    auto* ip = child<QLineEdit>(&dlg, "editIp");
    EXPECT_EQ(ip->selectedText(), QString("10.0.0.5/x"));
}

// Whatever the validator lets through while typing, no port outside 1..65535 is accepted.
TEST_F(AddDeviceTest, TypedPortsOutsideTheRangeNeverPass)
{
    // Here the keys pass the validator one by one. It drops the "a" of "80a", leaving 80, and the
    // "-" of "-1", leaving 1, so both are accepted. "65536", "99999" and "0" can't be dropped
    // while typing, as they could be unfinished input, and are refused on confirm. The port of a
    // refused row is not read.
    const struct
    {
        const char* typed;
        bool accepted;
        int port;
    } rows[] = {{"65535", true, 65535}, {"8080", true, 8080}, {"80a", true, 80},
                {"65536", false, 0}, {"99999", false, 0}, {"0", false, 0}, {"-1", true, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        AddDevice dlg(nullptr);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        child<QLineEdit>(&dlg, "editIp")->setText("10.0.0.5");
        auto* port = child<QLineEdit>(&dlg, "editPort");
        // The field opens with "80"; without clearing it the typed digits would be added to that.
        port->clear();
        QTest::keyClicks(port, QString::fromLatin1(r.typed));
        BoxWatcher watcher;
        child<QPushButton>(&dlg, "btnConfirm")->click();
        // The message shows what was left in the field after the validator, which can differ from
        // the typed text.
        EXPECT_EQ(dlg.result() == QDialog::Accepted, r.accepted) << port->text().toStdString();
        if (r.accepted) {
            EXPECT_EQ(dlg.port, r.port);
        } else {
            EXPECT_EQ(watcher.seen.text, QString(kBadPort));
        }
    }
}

// The field's text after the HTTPS box is ticked and then after it is unticked again, starting
// from startPort with the box off.
struct HttpsRow
{
    const char* name;
    const char* startPort;
    const char* afterCheck;
    const char* afterUncheck;
};

// 80, 443 and an empty field count as not chosen by the user and follow the scheme. " 443 " is
// taken as 443 in spite of its blanks, so unticking turns it into 80. An empty field does not
// become empty again: it goes to 443 and then 80. Other ports, such as 8443, are left alone.
const HttpsRow kHttpsRows[] = {
    {"default_80_swaps", "80", "443", "80"},
    {"empty_takes_the_scheme_port", "", "443", "80"},
    {"blanks_around_443", " 443 ", "443", "80"},
    {"chosen_port_stays", "8080", "8080", "8080"},
    {"other_port_stays", "8443", "8443", "8443"},
};

class AddDeviceHttps : public AddDeviceTest, public ::testing::WithParamInterface<HttpsRow>
{
};

TEST_P(AddDeviceHttps, PortFollowsTheSchemeOnlyWhenItWasTheDefault)
{
    const HttpsRow& row = GetParam();
    AddDevice dlg(nullptr);
    auto* port = child<QLineEdit>(&dlg, "editPort");
    auto* https = child<QCheckBox>(&dlg, "chkHttps");
    port->setText(QString::fromLatin1(row.startPort));
    // setChecked() signals the change at once, so the port can be read on the next line without
    // running the event loop. The second step starts from the text the first one left.
    https->setChecked(true);
    EXPECT_EQ(port->text(), QString::fromLatin1(row.afterCheck));
    https->setChecked(false);
    EXPECT_EQ(port->text(), QString::fromLatin1(row.afterUncheck));
}

INSTANTIATE_TEST_SUITE_P(Rows, AddDeviceHttps, ::testing::ValuesIn(kHttpsRows),
                         [](const ::testing::TestParamInfo<HttpsRow>& info) { return std::string(info.param.name); });

TEST_F(AddDeviceTest, AddModeStartsWithDefaults)
{
    // The null record is what selects add mode.
    AddDevice dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), QString("Add device"));
    EXPECT_EQ(child<QPushButton>(&dlg, "btnConfirm")->text(), QString("Add camera"));
    EXPECT_EQ(child<QLabel>(&dlg, "labelTitle")->text(), QString("Camera connection"));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editPort")->text(), QString("80"));
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editIp")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editUser")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editPass")->text().isEmpty());
    EXPECT_FALSE(child<QCheckBox>(&dlg, "chkHttps")->isChecked());
    auto* auth = child<QComboBox>(&dlg, "cmbAuthMethod");
    // ASSERT, because the item texts below are read by index. Their order matters too: the index
    // is what the dialog hands back as authMethod.
    ASSERT_EQ(auth->count(), 2);
    EXPECT_EQ(auth->itemText(0), QString("HTTP Digest"));
    EXPECT_EQ(auth->itemText(1), QString("WS-Username Token"));
    EXPECT_EQ(auth->currentIndex(), 1);
}

// What a record holds and what the form should make of it. plainBasic stands last with a default,
// so rows can leave it out.
struct ModifyRow
{
    const char* name;
    const char* host;
    int port;
    bool https;
    uint32_t wsSecurity;
    const char* wantPort;
    // Index in the authentication combo box: ws_security 0 gives entry 0, HTTP Digest, and 1 gives
    // entry 1, WS-Username Token.
    int wantAuth;
    uint32_t plainBasic = 0;
};

const ModifyRow kModifyRows[] = {
    {"https_443_digest", "10.0.0.5", 443, true, 0, "443", 0},
    // The HTTPS box is filled before it is wired: opening never rewrites the port.
    {"https_on_port_80_kept", "10.0.0.6", 80, true, 1, "80", 1},
    {"http_8000_ws_token", "cam.local", 8000, false, 1, "8000", 1},
    {"basic_allowed_without_tls", "10.0.0.7", 80, false, 0, "80", 0, 1},
    {"ipv6_host", "fe80::1", 80, false, 0, "80", 0},
};

class AddDeviceModify : public AddDeviceTest, public ::testing::WithParamInterface<ModifyRow>
{
};

// Makes the round trip from record to form to result fields without editing anything, so each
// value has to come back as it went in.
TEST_P(AddDeviceModify, FormComesFromTheDevice)
{
    const ModifyRow& row = GetParam();
    ONVIF_DEVICE_EX dev = makeDevice(row.host, row.port, row.https, row.wsSecurity, "operator", "s3cret!");
    dev.plain_basic = row.plainBasic;
    // Taken before the dialog is opened, so a change made while filling the form would show as
    // well as one made on confirm.
    const ONVIF_DEVICE_EX before = dev;
    AddDevice dlg(&dev);
    EXPECT_EQ(dlg.windowTitle(), QString("Modify device - %1").arg(row.host));
    EXPECT_EQ(child<QPushButton>(&dlg, "btnConfirm")->text(), QString("Modify"));
    EXPECT_EQ(child<QLabel>(&dlg, "labelTitle")->text(), QString("Edit camera connection"));
    EXPECT_EQ(child<QLabel>(&dlg, "labelDescription")->text(),
              QString("Update the ONVIF address or credentials for this camera."));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editIp")->text(), QString(row.host));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editPort")->text(), QString(row.wantPort));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editUser")->text(), QString("operator"));
    EXPECT_EQ(child<QLineEdit>(&dlg, "editPass")->text(), QString("s3cret!"));
    EXPECT_EQ(child<QCheckBox>(&dlg, "chkHttps")->isChecked(), row.https);
    EXPECT_EQ(child<QComboBox>(&dlg, "cmbAuthMethod")->currentIndex(), row.wantAuth);
    EXPECT_EQ(child<QCheckBox>(&dlg, "chkPlainBasic")->isChecked(), row.plainBasic != 0);

    // Confirm hands the values back and leaves the record alone.
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.host, QString(row.host));
    EXPECT_EQ(dlg.port, row.port);
    EXPECT_EQ(dlg.https, row.https);
    EXPECT_EQ(dlg.authMethod, row.wantAuth);
    EXPECT_EQ(dlg.plainBasic, row.plainBasic != 0);
    EXPECT_EQ(dlg.user, QString("operator"));
    EXPECT_EQ(dlg.password, QString("s3cret!"));
    // A byte comparison of the probe part, which holds the host, port and HTTPS flag set by
    // makeDevice().
    EXPECT_EQ(memcmp(&before.probe, &dev.probe, sizeof(dev.probe)), 0);
}

// Modifying, the host is checked as when adding: one with a line break stays in the form, the
// dialog open and the record as it was.
TEST_F(AddDeviceTest, ModifyRefusesAHostWithALineBreak)
{
    ONVIF_DEVICE_EX dev = makeDevice("10.0.0.5", 80, false, 1, "operator", "s3cret!");
    // The three passes share one record, each with a new dialog. It is compared once after the
    // loop, so a change made by any pass is found.
    const ONVIF_DEVICE_EX before = dev;
    for (const char* typed : {"10.0.0.5\nevil", "10.0.0.5\r\n10.0.0.6", "cam\u2029evil"}) {
        SCOPED_TRACE(typed);
        AddDevice dlg(&dev);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* ip = child<QLineEdit>(&dlg, "editIp");
        // Set by code, not by keys, so that the break characters arrive in the field as they are.
        ip->setText(QString::fromUtf8(typed));
        BoxWatcher watcher;
        child<QPushButton>(&dlg, "btnConfirm")->click();
        EXPECT_EQ(watcher.seen.count, 1);
        EXPECT_EQ(watcher.seen.title, QString(kAddressTitle));
        EXPECT_EQ(watcher.seen.text, QString(kNoHost));
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(ip->selectedText(), ip->text());
    }
    EXPECT_EQ(memcmp(&before.probe, &dev.probe, sizeof(dev.probe)), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AddDeviceModify, ::testing::ValuesIn(kModifyRows),
                         [](const ::testing::TestParamInfo<ModifyRow>& info) { return std::string(info.param.name); });

// The fingerprint text the dialog is expected to show: byte repeated TLS_FP_LEN times with colons
// between, as in "22:22:22". The colon comes before each byte but the first, so there is none at
// either end. byte is hex text, so "22" matches memory filled with 0x22.
static std::string repeatedFp(const char* byte)
{
    std::string s;
    for (int i = 0; i < TLS_FP_LEN; i++)
        s += std::string(i ? ":" : "") + byte;
    return s;
}

// A refused certificate is shown with the pinned and the new fingerprint; only a tick takes it.
TEST_F(AddDeviceTest, RefusedCertificateIsShownAndTakenOnlyWhenTicked)
{
    struct Row
    {
        const char* name;
        int state;
        const char* firstLine;   // empty: nothing is shown
    };
    // The two refusal states differ in their first line alone; the fingerprints follow in the same
    // form. An unverified certificate that was not refused shows neither label nor check box.
    const Row rows[] = {
        {"no refusal", TLS_TRUST_UNVERIFIED, ""},
        {"changed certificate", TLS_TRUST_CHANGED, "The certificate of 10.0.0.9:8443 changed."},
        {"verified before, not now", TLS_TRUST_DOWNGRADE, "The certificate of 10.0.0.9:8443 no longer verifies."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_DEVICE_EX dev = makeDevice("10.0.0.9", 443, true, 0, "operator", "pw");
        dev.tls.state = r.state;
        // fp is the certificate met now and pinned the one kept from before. Different fill bytes
        // make a mix-up of the two visible in the label.
        memset(dev.tls.fp, 0x11, TLS_FP_LEN);
        memset(dev.tls.pinned, 0x22, TLS_FP_LEN);
        strncpy(dev.tls_host, "10.0.0.9", sizeof(dev.tls_host) - 1);
        // Differs from the record's ONVIF port 443 on purpose of the check: the label must name
        // tls_host and tls_port, so it has to say 8443.
        dev.tls_port = 8443;
        // Each state is confirmed with and without the tick. Where the box is hidden it is not
        // touched, and both passes expect acceptCertificate to be false.
        for (bool tick : {false, true}) {
            AddDevice dlg(&dev);
            auto* label = child<QLabel>(&dlg, "labelCertChange");
            auto* box = child<QCheckBox>(&dlg, "chkAcceptCert");
            const bool shown = r.firstLine[0] != '\0';
            // The dialog has not been shown, so isVisible() would be false for any child.
            // isVisibleTo() tells whether the child would appear once the dialog is shown.
            EXPECT_EQ(label->isVisibleTo(&dlg), shown);
            EXPECT_EQ(box->isVisibleTo(&dlg), shown);
            if (shown) {
                EXPECT_EQ(label->text(), QString(r.firstLine) + "\nPinned SHA-256: " +
                                             QString::fromStdString(repeatedFp("22")) + "\nNow SHA-256: " +
                                             QString::fromStdString(repeatedFp("11")));
                EXPECT_EQ(box->text(), QString("Trust the new certificate"));
                EXPECT_FALSE(box->isChecked());
                box->setChecked(tick);
                // Saves one picture, for the changed certificate with the box ticked, and just
                // when the screenshot folder is set.
                if (tick && !qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR") && r.state == TLS_TRUST_CHANGED) {
                    dlg.show();
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
                    EXPECT_TRUE(saveShot(&dlg, "add_device_certificate.png"));
                }
            }
            // Confirm succeeds without the tick too: leaving it off does not block the other
            // changes, it just keeps acceptCertificate false.
            child<QPushButton>(&dlg, "btnConfirm")->click();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.acceptCertificate, shown && tick);
        }
    }
}

TEST_F(AddDeviceTest, CancelAfterARefusedAttemptRejects)
{
    AddDevice dlg(nullptr);
    BoxWatcher watcher;
    // exec() blocks, so the steps are queued first and run once its event loop starts. The first
    // click returns after the watcher has closed the warning box, and then cancel ends exec().
    QTimer::singleShot(0, &dlg, [&dlg] {
        dlg.findChild<QLineEdit*>("editIp")->setText("http://10.0.0.5/onvif");
        dlg.findChild<QPushButton*>("btnConfirm")->click();
        dlg.findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(watcher.seen.count, 1);
    EXPECT_EQ(watcher.seen.text, QString(kUrlHost));
    // The refused values stay in the fields; the caller ignores them after a reject.
    EXPECT_EQ(dlg.host, QString("http://10.0.0.5/onvif"));
}

TEST_F(AddDeviceTest, ConfirmEndsExecAccepted)
{
    AddDevice dlg(nullptr);
    // Queued before exec() for the same reason as in the cancel test. No watcher is needed, as
    // these values are accepted without a box.
    QTimer::singleShot(0, &dlg, [&dlg] {
        dlg.findChild<QLineEdit*>("editIp")->setText("10.0.0.7");
        dlg.findChild<QCheckBox*>("chkHttps")->setChecked(true);
        dlg.findChild<QComboBox*>("cmbAuthMethod")->setCurrentIndex(0);
        dlg.findChild<QPushButton*>("btnConfirm")->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(dlg.host, QString("10.0.0.7"));
    // No port was typed: ticking HTTPS turned the preset 80 into 443.
    EXPECT_EQ(dlg.port, 443);
    EXPECT_TRUE(dlg.https);
    EXPECT_EQ(dlg.authMethod, 0);
}

TEST_F(AddDeviceTest, EscapeDoesNotClose)
{
    AddDevice dlg(nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // A plain QDialog rejects on Escape, so the dialog has to handle the key itself for this to
    // hold.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(AddDeviceTest, ShowPasswordSwitchesTheEchoMode)
{
    AddDevice dlg(nullptr);
    auto* pass = child<QLineEdit>(&dlg, "editPass");
    auto* show = child<QCheckBox>(&dlg, "chkShowPassword");
    // The password starts hidden, and unticking the box has to hide it again.
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    show->setChecked(true);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Normal);
    show->setChecked(false);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
}

TEST_F(AddDeviceTest, FormLayoutAndProperties)
{
    AddDevice dlg(nullptr);
    EXPECT_EQ(dlg.objectName(), QString("AddDevice"));
    // 520 x 430 unless the rows need more, so no field is squeezed.
    EXPECT_EQ(dlg.size(), QSize(520, 430).expandedTo(dlg.sizeHint()));
    EXPECT_GE(dlg.height(), dlg.minimumSizeHint().height());
    // The smallest size the user can shrink the window to, which is less than the opening size
    // checked above.
    EXPECT_EQ(dlg.minimumSize(), QSize(500, 410));

    // property() gives an invalid value for a name that was never set, and toBool() makes that
    // false, so a missing or misspelt property fails here.
    EXPECT_TRUE(child<QLabel>(&dlg, "labelTitle")->property("heading").toBool());
    auto* desc = child<QLabel>(&dlg, "labelDescription");
    EXPECT_TRUE(desc->property("subtle").toBool());
    EXPECT_TRUE(desc->wordWrap());
    auto* hint = child<QLabel>(&dlg, "labelSecurityHint");
    EXPECT_TRUE(hint->property("subtle").toBool());
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(child<QGroupBox>(&dlg, "connectionGroup")->title(), QString("Connection details"));
    auto* confirm = child<QPushButton>(&dlg, "btnConfirm");
    EXPECT_TRUE(confirm->property("primary").toBool());
    EXPECT_TRUE(confirm->isDefault());
    EXPECT_EQ(child<QPushButton>(&dlg, "btnCancel")->text(), QString("Cancel"));

    auto* form = dlg.findChild<QFormLayout*>("formLayout");
    // ASSERT, since the layout is dereferenced right after.
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->horizontalSpacing(), 14);
    EXPECT_EQ(form->verticalSpacing(), 9);
    EXPECT_EQ(form->fieldGrowthPolicy(), QFormLayout::ExpandingFieldsGrow);

    // A label passes the focus to its buddy when its shortcut is used, so each one has to point at
    // the field beside it.
    const struct
    {
        const char* label;
        const char* text;
        const char* field;
    } buddies[] = {{"labelHost", "Host or IP address", "editIp"},
                   {"labelPort", "ONVIF port", "editPort"},
                   {"labelUsername", "Username", "editUser"},
                   {"labelPassword", "Password", "editPass"},
                   {"labelAuthMethod", "Authentication", "cmbAuthMethod"}};
    for (const auto& b : buddies) {
        SCOPED_TRACE(b.label);
        auto* label = child<QLabel>(&dlg, b.label);
        EXPECT_EQ(label->text(), QString(b.text));
        EXPECT_EQ(label->buddy(), child<QWidget>(&dlg, b.field));
    }

    auto* ip = child<QLineEdit>(&dlg, "editIp");
    EXPECT_EQ(ip->maxLength(), 253);
    EXPECT_TRUE(ip->placeholderText().contains(" or "));
    auto* port = child<QLineEdit>(&dlg, "editPort");
    EXPECT_EQ(port->maximumWidth(), 130);
    EXPECT_EQ(port->placeholderText(), QString("80"));
    EXPECT_TRUE(port->inputMethodHints() & Qt::ImhDigitsOnly);
    // The cast gives null for a missing validator or one of another type, and the ASSERT stops
    // before its range is read.
    auto* validator = qobject_cast<const QIntValidator*>(port->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), 1);
    EXPECT_EQ(validator->top(), 65535);
    EXPECT_EQ(child<QLineEdit>(&dlg, "editUser")->maxLength(), 255);
    auto* pass = child<QLineEdit>(&dlg, "editPass");
    EXPECT_EQ(pass->maxLength(), 255);
    EXPECT_EQ(pass->placeholderText(), QString("Camera password"));
    EXPECT_EQ(child<QCheckBox>(&dlg, "chkHttps")->text(), QString("Use HTTPS for the ONVIF connection"));
    EXPECT_EQ(child<QCheckBox>(&dlg, "chkShowPassword")->text(), QString("Show password"));
    auto* plainBasic = child<QCheckBox>(&dlg, "chkPlainBasic");
    EXPECT_EQ(plainBasic->text(), QString("Allow Basic authentication without encryption"));
    EXPECT_FALSE(plainBasic->isChecked()) << "off unless the operator turns it on";

    // Tab walks the fields in form order, then confirm before cancel.
    const char* order[] = {"editIp", "editPort", "editUser", "editPass", "chkShowPassword",
                           "cmbAuthMethod", "chkHttps", "chkPlainBasic", "btnConfirm", "btnCancel"};
    // Compares neighbours, so ten names give nine pairs; i + 1 keeps the last access inside the
    // array.
    for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); i++) {
        SCOPED_TRACE(order[i]);
        QWidget* next = child<QWidget>(&dlg, order[i])->nextInFocusChain();
        // The focus chain is a ring through the window's widgets, including labels and hidden ones
        // that Tab passes over. These are skipped until a real tab stop is found; reaching the
        // dialog itself ends the walk, so it can't circle for ever.
        while (next && next != &dlg && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(&dlg)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, child<QWidget>(&dlg, order[i + 1]));
    }
}

TEST_F(AddDeviceTest, OpensWithTheFocusOnTheAddress)
{
    AddDevice dlg(nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.focusWidget(), child<QWidget>(&dlg, "editIp"));
}

// With MARLUNE_SCREENSHOT_DIR set, both modes are saved there as PNG, styled as the program is.
TEST_F(AddDeviceTest, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR"))
        GTEST_SKIP() << "MARLUNE_SCREENSHOT_DIR not set";
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    // The style sheet belongs to the application shared by the tests of this process, so the old
    // one is kept and put back after the pictures.
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromLatin1(css.readAll()));

    ONVIF_DEVICE_EX dev = makeDevice("192.168.1.64", 443, true, 0, "operator", "s3cret!");
    // Mode 0 is the add form, mode 1 the modify form filled from dev.
    for (int mode = 0; mode < 2; mode++) {
        AddDevice dlg(mode ? &dev : nullptr);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        EXPECT_TRUE(saveShot(&dlg, mode ? "add_device_modify.png" : "add_device_add.png"));
    }
    qApp->setStyleSheet(previous);
}

} // namespace
