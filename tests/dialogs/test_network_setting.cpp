// The network settings dialog against the canned device: every tab loaded from real answers,
// nothing sent when nothing changed, the refusals with their texts, the reboot the device asks
// for, the question before a change that could cut the client off, the device record
// following a new address, and the reload on the device's Hello. Run through scripts/netns.sh.
#include "NetworkSetting.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "DeviceData.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "network_answers.h"
#include "onvif_probe.h"
#include "ws_announcer.h"

namespace {

// point() stores this endpoint reference in the device record, and the Hello tests announce the
// same text. The two must stay identical: a Hello under "urn:uuid:other" is expected to cause no
// reload.
const char* kEpr = "urn:uuid:6a1e0c52-0f6b-4f51-9c3e-5b0e7d2a1c01";

// Looks up a descendant by object name and by type T, at any depth. The dialog's object names are
// therefore part of what these tests rely on: a renamed widget, or one of another class, fails
// here with the name printed.
template <typename T> T* child(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The window as it shows, under MARLUNE_SCREENSHOT_DIR when that is set.
void shoot(QWidget* w, const char* name)
{
    // Unset or empty means an ordinary run, so the tests can call this unconditionally and no
    // picture is written.
    if (qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR"))
        return;
    // Pending layout and paint events run first, so that the grab shows the widget in its present
    // state.
    QCoreApplication::processEvents();
    w->grab().save(qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR") + QStringLiteral("/%1.png").arg(QLatin1String(name)));
}

// Answers every message box, question boxes with `answer`.
class Answerer
{
public:
    // Must be alive before the click that may open a box, because a modal box blocks its caller
    // until someone presses a button. `answer` matters just for boxes that offer Yes; the others
    // get OK.
    explicit Answerer(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer)
    {
        // The slot runs inside the modal box's own event loop, which is how it can press a button
        // while the code that opened the box is still waiting.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Boxes that are already closed or not yet shown are passed over, so a box is
                // recorded while it is up and not again after its click.
                if (!box || !box->isVisible())
                    continue;
                // Title and text are joined as "title|text", for example "Tips|Invalid gateway.",
                // so one string comparison checks both. The order of the list is the order in
                // which the boxes appeared.
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                // Clicked, not done(): question() reports the button that was clicked.
                if (QAbstractButton* b = box->button(box->button(QMessageBox::Yes) ? answer_ : QMessageBox::Ok))
                    b->click();
                else
                    box->done(QMessageBox::Ok);
            }
        });
        // A zero interval fires whenever the event loop has nothing else to do, so a box is
        // answered as soon as a loop runs, without a fixed delay.
        timer_.start(0);
    }
    QStringList boxes;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// Holds one canned device on the loopback address and one device record pointing at it. Tests
// change the canned answers or the capabilities, build a dialog on `dev`, wait until it is idle,
// edit widgets, confirm, and then compare the requests that `cam` recorded. Whatever a test
// changes in `cam` or `dev` carries over to the later dialogs of the same test, so loops that
// reuse them depend on the order of their rows.
class NetworkSettingTest : public CannedPoolsTest
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(cam.start());
        // The read answers come from one camera family, and the expected values in the tests, such
        // as hitronhub.home or port 554, are taken from them. Changing a fixture here means
        // changing those expectations as well.
        cam.set_answer("GetDNS", 200, onvifFixture("onvif-nvt/family-a/core/GetDNS.Response.xml"));
        cam.set_answer("GetNetworkProtocols", 200, onvifFixture("onvif-nvt/family-a/core/GetNetworkProtocols.Response.xml"));
        cam.set_answer("GetDiscoveryMode", 200, onvifFixture("onvif-nvt/family-a/core/GetDiscoveryMode.Response.xml"));
        cam.set_answer("GetDynamicDNS", 200, onvifFixture("onvif-nvt/family-a/core/GetDynamicDNS.Response.xml"));
        cam.set_answer("SystemReboot", 200, onvifFixture("onvif-nvt/family-a/core/SystemReboot.Response.xml"));
        // These operations answer with an empty response element, so one template serves them all:
        // for SetDNS it yields <tds:SetDNSResponse/>.
        for (const char* op : {"SetDNS", "SetHostname", "SetNetworkProtocols", "SetDiscoveryMode"})
            cam.set_answer(op, 200, tdsEnvelope(std::string("<tds:") + op + "Response/>"));
        // This response carries a RebootNeeded flag, so it can't come from the empty template
        // above. With false, the test that ticks DHCP for the host name expects no SystemReboot
        // after it.
        cam.set_answer("SetHostnameFromDHCP", 200,
                       tdsEnvelope("<tds:SetHostnameFromDHCPResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                                "</tds:SetHostnameFromDHCPResponse>"));
        point(&dev, "127.0.0.1", cam.port());
        // Both capabilities have to be set before a dialog is built: they decide whether
        // GetDynamicDNS and GetZeroConfiguration are requested and whether their tabs are enabled.
        dev.caps.device.DynDNS = 1;
        dev.caps.device.ZeroConfiguration = 1;
    }

    // Fills in what the dialog needs to reach a device and to recognise it: address, service path,
    // login, timeout and endpoint reference. It works on any record, not on the fixture's own,
    // hence static.
    static void point(ONVIF_DEVICE_EX* d, const char* host, int port)
    {
        onvif_SetDevAddr(d, host, port, 0);
        strncpy(d->probe.xaddr.path, "/onvif/device_service", sizeof(d->probe.xaddr.path) - 1);
        onvif_SetAuthInfo(d, "admin", "secret");
        onvif_SetTimeout(d, 3000);
        strncpy(d->probe.EndpointReference, kEpr, sizeof(d->probe.EndpointReference) - 1);
    }

    // Lists the operation names of all recorded requests in order, reads included, for tests that
    // check the exact loading sequence.
    std::vector<std::string> opsSent(CannedDevice& c)
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : c.requests())
            out.push_back(r.op);
        return out;
    }
    // Keeps just the requests that change the device: names that begin with "Set", plus
    // SystemReboot. Reads made while loading or reading back do not show up, so an empty result
    // means the device was left as it was.
    std::vector<std::string> sets(CannedDevice& c)
    {
        std::vector<std::string> out;
        // rfind with start position 0 can match at the beginning only, which makes it a prefix
        // test: "SetDNS" passes, "GetDNS" does not.
        for (const CannedRequest& r : c.requests())
            if (r.op.rfind("Set", 0) == 0 || r.op == "SystemReboot")
                out.push_back(r.op);
        return out;
    }
    // Returns the XML between the body tags of the first recorded request for `op`. Since the
    // first one wins, tests clear the recorded requests before the step they look at. When nothing
    // was sent, the text "(no op)" makes a comparison fail with a readable reason.
    std::string bodyOf(CannedDevice& c, const std::string& op)
    {
        for (const CannedRequest& r : c.requests())
            if (r.op == op) {
                size_t a = r.body.find("<s:Body>"), b = r.body.find("</s:Body>");
                // 8 is the length of "<s:Body>", so the slice starts right behind the opening tag
                // and ends just before the closing one.
                return r.body.substr(a + 8, b - a - 8);
            }
        return "(no " + op + ")";
    }
    int count(CannedDevice& c, const std::string& op)
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const CannedRequest& r : c.requests())
            n += r.op == op;
        return n;
    }

    // Confirm on the tab, and what it sent and read back done.
    void confirmOn(NetworkSetting& dlg, int tab)
    {
        // The tab is chosen first because Confirm applies to the current tab. Edits made on other
        // tabs stay unsent until their own tab is confirmed.
        child<QTabWidget>(&dlg, "tabWidget")->setCurrentIndex(tab);
        child<QPushButton>(&dlg, "btnConfirm")->click();
        // The wait covers both the requests and the read back, so callers may look at the recorded
        // requests directly afterwards. An Answerer has to exist already if the confirmation is
        // expected to open a box.
        EXPECT_TRUE(waitIdle(&dlg));
    }

    CannedDevice cam;
    ONVIF_DEVICE_EX dev;
};

TEST_F(NetworkSettingTest, LoadsEveryTabFromRealAnswers)
{
    // Building the dialog starts the loading by itself; waitIdle then lets it finish before any
    // widget is looked at.
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(QStringLiteral("Network settings - 127.0.0.1"), dlg.windowTitle());
    auto* ifs = child<QComboBox>(&dlg, "cmbInterfaceName");
    ASSERT_EQ(2, ifs->count());
    EXPECT_EQ(QStringLiteral("eth0"), ifs->itemText(0));
    EXPECT_EQ(QStringLiteral("wlan0"), ifs->itemText(1));
    EXPECT_TRUE(child<QCheckBox>(&dlg, "chkIPEnable")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&dlg, "chkIPDHCP")->isChecked());
    EXPECT_EQ(QStringLiteral("192.0.2.13"), child<QComboBox>(&dlg, "cmbIPv4Address")->currentText());
    EXPECT_EQ(QStringLiteral("255.255.255.0"), child<QLineEdit>(&dlg, "editIPv4Mask")->text());
    // With DHCP ticked, the mask is shown but can't be edited. The DNS server field below follows
    // its own DHCP box in the same way.
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editIPv4Mask")->isEnabled());
    EXPECT_EQ(QStringLiteral("192.0.2.19"), child<QLineEdit>(&dlg, "editIPv4Gateway")->text());
    EXPECT_EQ(QStringLiteral("REDACTED7"), child<QLineEdit>(&dlg, "editHostname")->text());
    EXPECT_TRUE(child<QCheckBox>(&dlg, "chkDNSDHCP")->isChecked());
    EXPECT_EQ(QStringLiteral("hitronhub.home"), child<QLineEdit>(&dlg, "editSearchDomain1")->text());
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editDNSServer1")->isEnabled());
    EXPECT_EQ(QStringLiteral("host11.example"), child<QLineEdit>(&dlg, "editNTPServer1")->text());
    EXPECT_EQ(QStringLiteral("NoUpdate"), child<QComboBox>(&dlg, "cmbDynamicDNSType")->currentText());
    EXPECT_EQ(QStringLiteral("30"), child<QLineEdit>(&dlg, "editDynamicDNSTTL")->text());
    // Index 0 of a port's combo means the protocol is enabled and index 1 that it is disabled.
    // HTTPS is reported disabled with port 443: its field is greyed out, yet still shows the port,
    // so that it can go back to the device unchanged.
    EXPECT_EQ(0, child<QComboBox>(&dlg, "cmbHttpPort")->currentIndex());
    EXPECT_EQ(QStringLiteral("80"), child<QLineEdit>(&dlg, "editHttpPort")->text());
    EXPECT_EQ(1, child<QComboBox>(&dlg, "cmbHttpsPort")->currentIndex());
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editHttpsPort")->isEnabled());
    EXPECT_EQ(QStringLiteral("443"), child<QLineEdit>(&dlg, "editHttpsPort")->text());
    EXPECT_EQ(QStringLiteral("554"), child<QLineEdit>(&dlg, "editRtspPort")->text());
    EXPECT_TRUE(child<QCheckBox>(&dlg, "chkZeroEnable")->isChecked());
    // The check box has no fixed caption: its text is the zero configuration address the device
    // reported.
    EXPECT_EQ(QStringLiteral("192.0.2.13"), child<QCheckBox>(&dlg, "chkZeroEnable")->text());
    EXPECT_EQ(QStringLiteral("Discoverable"), child<QComboBox>(&dlg, "cmbDiscoveryMode")->currentText());
    // Whole lists are compared, so a missing, repeated, additional or reordered read fails. The
    // dynamic DNS and zero configuration reads are in it because SetUp switched on both
    // capabilities.
    EXPECT_EQ(std::vector<std::string>({"GetNetworkInterfaces", "GetNetworkDefaultGateway", "GetHostname", "GetDNS",
                                        "GetNTP", "GetDynamicDNS", "GetNetworkProtocols", "GetZeroConfiguration",
                                        "GetDiscoveryMode"}),
              opsSent(cam));

    // The second interface, with the checks following its state.
    ifs->setCurrentIndex(1);
    // Enabled was ticked for eth0 above, so a cleared box shows that the checks were refilled from
    // wlan0 and not left over.
    EXPECT_FALSE(child<QCheckBox>(&dlg, "chkIPEnable")->isChecked());

    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        // Back to the first interface, so that the pictures show the filled-in form.
        ifs->setCurrentIndex(0);
        dlg.show();
        auto* tabs = child<QTabWidget>(&dlg, "tabWidget");
        for (int i = 0; i < tabs->count(); i++) {
            tabs->setCurrentIndex(i);
            // A short run of the event loop lets the newly chosen tab be laid out and painted
            // before it is grabbed.
            QTest::qWait(30);
            dlg.grab().save(qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR") + QStringLiteral("/NetworkSetting-%1.png").arg(i));
        }
    }
}

TEST_F(NetworkSettingTest, UnchangedTabsSendNothing)
{
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    Answerer answers;
    // Goes through all tab indices, so a newly added tab is covered as soon as NET_TAB_COUNT
    // grows. One dialog serves for the whole loop: confirming one tab must not make another look
    // edited.
    for (int tab = 0; tab < NET_TAB_COUNT; tab++)
        confirmOn(dlg, tab);
    EXPECT_TRUE(sets(cam).empty()) << ::testing::PrintToString(sets(cam));
    EXPECT_TRUE(answers.boxes.isEmpty()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(NetworkSettingTest, WithoutTheCapabilityNoRequestAndNoTab)
{
    // Cleared before the dialog is built, since the reads it makes at the start depend on these
    // flags.
    dev.caps.device.DynDNS = 0;
    dev.caps.device.ZeroConfiguration = 0;
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    EXPECT_EQ(0, count(cam, "GetDynamicDNS"));
    EXPECT_EQ(0, count(cam, "GetZeroConfiguration"));
    auto* tabs = child<QTabWidget>(&dlg, "tabWidget");
    EXPECT_FALSE(tabs->isTabEnabled(NET_TAB_DYNDNS));
    EXPECT_FALSE(tabs->isTabEnabled(NET_TAB_ZEROCONF));
    // A tab that needs neither capability stays usable, which shows that the tabs are switched off
    // one by one.
    EXPECT_TRUE(tabs->isTabEnabled(NET_TAB_DNS));
}

// Each refusal names the field, keeps the focus on it and sends nothing.
TEST_F(NetworkSettingTest, RefusalsWithTheirTexts)
{
    // The interface is answered with DHCP off, and DNS below with a manual server, so that the
    // address fields are in use and their contents get checked on Confirm.
    cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("10.0.0.5", 24, false));
    cam.set_answer("GetDNS", 200, tdsEnvelope("<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>"
                                           "<tt:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>10.0.0.53</tt:IPv4Address>"
                                           "</tt:DNSManual></tds:DNSInformation></tds:GetDNSResponse>"));
    const struct
    {
        const char* what;
        int tab;
        const char* field;      // line edit or editable combo
        const char* value;
        const char* want;
    } rows[] = {
        {"IPv4 address", 0, "cmbIPv4Address", "10.0.0.300", "Invalid IPv4 Address."},
        {"IPv4 mask not an address", 0, "editIPv4Mask", "255.255.255", "Invalid IPv4 Subnet mask."},
        {"IPv4 mask with a hole", 0, "editIPv4Mask", "255.0.255.0", "Invalid IPv4 Subnet mask."},
        {"IPv6 address", 0, "cmbIPv6Address", "2001:db8::zz", "Invalid IPv6 Address."},
        {"IPv6 mask as a prefix length", 0, "editIPv6Mask", "64", "Invalid IPv6 Subnet mask."},
        {"IPv6 mask with a hole", 0, "editIPv6Mask", "ffff::ffff", "Invalid IPv6 Subnet mask."},
        {"IPv4 gateway", 0, "editIPv4Gateway", "10.0.0", "Invalid gateway."},
        {"IPv6 gateway", 0, "editIPv6Gateway", "fe80::1::2", "Invalid gateway."},
        {"DNS server empty", 2, "editDNSServer1", "", "Invalid DNS Address."},
        {"DNS server by name", 2, "editDNSServer1", "dns.example", "Invalid DNS Address."},
        {"second DNS server by name", 2, "editDNSServer2", "dns.example", "Invalid DNS Address."},
        {"NTP server empty", 3, "editNTPServer1", "", "Invalid NTP server address."},
        {"NTP server no host name", 3, "editNTPServer2", "pool..example", "Invalid NTP server address."},
        {"host name with a sign", 1, "editHostname", "cam&1", "Invalid host name."},
        {"host name empty", 1, "editHostname", "", "Invalid host name."},
        {"host name label from a hyphen", 1, "editHostname", "-cam", "Invalid host name."},
        {"search domain", 2, "editSearchDomain2", "bad domain", "Invalid search domain."},
        {"dynamic DNS name", 4, "editDynamicDNSName", "cam_1.example", "Invalid dynamic DNS name."},
        {"TTL not a number", 4, "editDynamicDNSTTL", "abc", "Invalid TTL: enter whole seconds from 1 to 2147483647."},
        {"TTL zero", 4, "editDynamicDNSTTL", "0", "Invalid TTL: enter whole seconds from 1 to 2147483647."},
        {"TTL past 32 bits", 4, "editDynamicDNSTTL", "2147483648", "Invalid TTL: enter whole seconds from 1 to 2147483647."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh dialog for each row, so that a bad value from the row before can't cause the
        // refusal seen here.
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        dlg.show();
        // Drops the requests made while loading; what is recorded from here on belongs to the
        // confirmation.
        cam.clear_requests();
        QWidget* field = child<QWidget>(&dlg, r.field);
        // The table names both plain line edits and editable combos, and these take typed text
        // through different calls.
        if (auto* e = qobject_cast<QLineEdit*>(field))
            e->setText(QString::fromLatin1(r.value));
        else
            qobject_cast<QComboBox*>(field)->setEditText(QString::fromLatin1(r.value));
        Answerer answers;
        confirmOn(dlg, r.tab);
        ASSERT_EQ(1, answers.boxes.size()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QStringLiteral("Tips|") + QString::fromLatin1(r.want), answers.boxes[0]);
        // An editable combo contains a line edit of its own, so the focus counts when it is on the
        // named field or on a child of it.
        EXPECT_TRUE(dlg.focusWidget() == field || field->isAncestorOf(dlg.focusWidget()));
        EXPECT_TRUE(sets(cam).empty()) << ::testing::PrintToString(sets(cam));
    }
}

// The device's RebootNeeded decides the reboot: true one SystemReboot, false none.
TEST_F(NetworkSettingTest, RebootOnlyWhenTheDeviceAsks)
{
    // The same edit is confirmed twice and the device's answer is the one difference, so the count
    // of SystemReboot requests depends on that answer alone.
    const struct
    {
        const char* answer;
        int reboots;
    } rows[] = {
        {"2bad/device-4/device.SetNetworkInterfaces.xml", 1},
        {"2bad/device-2/device.SetNetworkInterfaces.xml", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        cam.set_answer("SetNetworkInterfaces", 200, onvifFixture(r.answer));
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        child<QCheckBox>(&dlg, "chkIPDHCP")->setChecked(false);     // DHCP off: the address becomes manual
        Answerer answers;
        confirmOn(dlg, 0);
        // Switching DHCP off keeps the address in use, so no question is expected, unlike
        // switching it on.
        EXPECT_TRUE(answers.boxes.isEmpty()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(1, count(cam, "SetNetworkInterfaces"));
        EXPECT_EQ(r.reboots, count(cam, "SystemReboot"));
        // The gateway sits on the same tab but was not edited, so it must not be sent along with
        // the interface.
        EXPECT_EQ(0, count(cam, "SetNetworkDefaultGateway"));
        const std::string body = bodyOf(cam, "SetNetworkInterfaces");
        EXPECT_NE(std::string::npos,
                  body.find("<tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled>"
                            "<tt:MTU>1500</tt:MTU><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Manual><tt:Address>192.0.2.13"
                            "</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4>"))
            << body;
    }
    // The reboot is refused from here on. This comes after the loop, whose rows need the working
    // answer from SetUp.
    cam.set_answer("SystemReboot", 500, tdsEnvelope("<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason>"
                                                 "<s:Text xml:lang=\"en\">busy</s:Text></s:Reason></s:Fault>"));
    // The first row's answer is the one that asks for a reboot; with the other, SystemReboot would
    // not be sent and could not fail.
    cam.set_answer("SetNetworkInterfaces", 200, onvifFixture(rows[0].answer));
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    child<QCheckBox>(&dlg, "chkIPDHCP")->setChecked(false);
    Answerer answers;
    confirmOn(dlg, 0);
    ASSERT_EQ(1, answers.boxes.size());
    // Just the beginning is compared, since the reason that follows comes from the device's fault.
    EXPECT_TRUE(answers.boxes[0].startsWith(QStringLiteral("Warning|Reboot failed! reason : "))) << answers.boxes[0].toStdString();
}

// Disabling the interface or switching DHCP on is asked once; No sends nothing.
TEST_F(NetworkSettingTest, CutOffChangesAreAskedFirst)
{
    // DHCP starts switched off, so ticking it in the second row is a real change.
    cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("10.0.0.5", 24, false));
    cam.set_answer("SetNetworkInterfaces", 200, onvifFixture("2bad/device-2/device.SetNetworkInterfaces.xml"));
    // Each row is one edit that can cut the client off, with the XML that shows it was sent. The
    // edits are functions because the rows act on different check boxes.
    const struct
    {
        const char* what;
        std::function<void(NetworkSetting&)> edit;
        const char* wantInBody;
    } rows[] = {
        {"interface disabled", [](NetworkSetting& d) { child<QCheckBox>(&d, "chkIPEnable")->setChecked(false); },
         "<tt:IPv4><tt:Enabled>false</tt:Enabled>"},
        {"DHCP on", [](NetworkSetting& d) { child<QCheckBox>(&d, "chkIPDHCP")->setChecked(true); },
         "<tt:DHCP>true</tt:DHCP></tt:IPv4>"},
    };
    for (const auto& r : rows) {
        // No comes first and leaves the device untouched; Yes then repeats the edit in a new
        // dialog. Exactly one box is expected in both cases, so the question is not put again
        // after Yes.
        for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            SCOPED_TRACE(std::string(r.what) + (answer == QMessageBox::Yes ? " yes" : " no"));
            NetworkSetting dlg(&dev);
            ASSERT_TRUE(waitIdle(&dlg));
            cam.clear_requests();
            r.edit(dlg);
            Answerer answers(answer);
            confirmOn(dlg, 0);
            ASSERT_EQ(1, answers.boxes.size());
            EXPECT_TRUE(answers.boxes[0].startsWith(QStringLiteral("Network settings|"))) << answers.boxes[0].toStdString();
            EXPECT_EQ(answer == QMessageBox::Yes ? 1 : 0, count(cam, "SetNetworkInterfaces"));
            if (answer == QMessageBox::Yes) {
                EXPECT_NE(std::string::npos, bodyOf(cam, "SetNetworkInterfaces").find(r.wantInBody));
            }
        }
    }
    // An edited mask alone is a change, and not a cut-off.
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    cam.clear_requests();
    child<QLineEdit>(&dlg, "editIPv4Mask")->setText(QStringLiteral("255.255.0.0"));
    Answerer answers;
    confirmOn(dlg, 0);
    EXPECT_TRUE(answers.boxes.isEmpty());
    EXPECT_NE(std::string::npos, bodyOf(cam, "SetNetworkInterfaces").find(
                                     "<tt:Address>10.0.0.5</tt:Address><tt:PrefixLength>16</tt:PrefixLength>"));
}

// An edited IPv6 address goes out with an unchanged IPv4 one; text typed where the device
// listed no address takes the next free entry.
TEST_F(NetworkSettingTest, EveryEditedAddressIsSent)
{
    cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("10.0.0.5", 24, false));
    cam.set_answer("SetNetworkInterfaces", 200, onvifFixture("2bad/device-2/device.SetNetworkInterfaces.xml"));
    {
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        // The combo keeps its selected entry, so the typed text replaces that entry's address, and
        // the prefix length 64 is retained from the device's answer.
        child<QComboBox>(&dlg, "cmbIPv6Address")->setEditText(QStringLiteral("2001:db8::20"));
        confirmOn(dlg, 0);
        EXPECT_NE(std::string::npos, bodyOf(cam, "SetNetworkInterfaces").find(
                                         "<tt:Manual><tt:Address>2001:db8::20</tt:Address><tt:PrefixLength>64"))
            << bodyOf(cam, "SetNetworkInterfaces");
    }
    {
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        auto* v4 = child<QComboBox>(&dlg, "cmbIPv4Address");
        v4->setCurrentIndex(-1);
        v4->setEditText(QStringLiteral("10.0.0.6"));
        child<QLineEdit>(&dlg, "editIPv4Mask")->setText(QStringLiteral("255.255.255.0"));
        confirmOn(dlg, 0);
        // Both entries are expected in one piece, the reported address first and the new one
        // behind it, so adding an address must not drop the existing one.
        EXPECT_NE(std::string::npos,
                  bodyOf(cam, "SetNetworkInterfaces")
                      .find("<tt:Manual><tt:Address>10.0.0.5</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
                            "<tt:Manual><tt:Address>10.0.0.6</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"))
            << bodyOf(cam, "SetNetworkInterfaces");
    }
}

// A Hello carrying this device's address reloads the interfaces on the GUI thread; another
// device's Hello, a Bye or a ProbeMatch of this one do not.
TEST_F(NetworkSettingTest, HelloOfThisDeviceReloads)
{
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    confirmOn(dlg, 0);          // nothing to send, but the watch is armed
    // Delivers a message from a second thread, as the discovery thread would. The join ensures
    // that the callback has returned, and whatever it queued for the GUI thread is waiting, before
    // the test goes on.
    auto deliver = [](const char* epr, int kind) {
        std::thread t([epr, kind] {
            ONVIF_PROBE_INFO info;
            // The cleared structure also supplies the final zero byte: strncpy copies at most one
            // byte less than the field holds.
            memset(&info, 0, sizeof(info));
            strncpy(info.EndpointReference, epr, sizeof(info.EndpointReference) - 1);
            onvif_probe_watch_check(&info, (uint32_t)kind);
        });
        t.join();
    };
    // The three messages that must be ignored come first, followed by the same Hello twice: the
    // watch has to stay armed after its first reload.
    const struct
    {
        const char* what;
        const char* epr;
        int kind;
        int reloads;
    } rows[] = {
        {"other device's Hello", "urn:uuid:other", ONVIF_PROBE_KIND_HELLO, 0},
        {"this device's Bye", kEpr, ONVIF_PROBE_KIND_BYE, 0},
        {"this device's ProbeMatch", kEpr, ONVIF_PROBE_KIND_MATCH, 0},
        {"this device's Hello", kEpr, ONVIF_PROBE_KIND_HELLO, 1},
        {"again", kEpr, ONVIF_PROBE_KIND_HELLO, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        cam.clear_requests();
        deliver(r.epr, r.kind);
        // The GUI thread has not run its event loop since the Hello, so a request recorded at this
        // point could only have been started from the other thread.
        EXPECT_EQ(0, count(cam, "GetNetworkInterfaces")) << "reloaded off the GUI thread";
        // Runs the queued reload on this thread; waitIdle then waits until its requests are done.
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(r.reloads, count(cam, "GetNetworkInterfaces"));
        // The gateway is read again together with the interfaces, in the same number.
        EXPECT_EQ(r.reloads, count(cam, "GetNetworkDefaultGateway"));
    }
}

// Hellos keep coming while dialogs come and go: none reaches a dialog that is gone (ASan).
TEST_F(NetworkSettingTest, DialogDestroyedWhileHellosArrive)
{
    // Atomic because this thread writes it while the sending thread reads it in its loop.
    std::atomic<bool> stop{false};
    // Sends Hellos without a pause, so that some arrive while a dialog is being built, used or
    // destroyed.
    std::thread hellos([&] {
        ONVIF_PROBE_INFO info;
        memset(&info, 0, sizeof(info));
        strncpy(info.EndpointReference, kEpr, sizeof(info.EndpointReference) - 1);
        while (!stop.load())
            onvif_probe_watch_check(&info, ONVIF_PROBE_KIND_HELLO);
    });
    for (int i = 0; i < 5; i++) {
        // Allocated by hand so that the moment of destruction lies between the two processEvents
        // calls below.
        auto* dlg = new NetworkSetting(&dev);
        ASSERT_TRUE(waitIdle(dlg));
        confirmOn(*dlg, 0);
        // Runs the reloads queued so far while the dialog still exists.
        QCoreApplication::processEvents();
        delete dlg;
        // A reload that was queued but not yet run when the dialog went away would be delivered
        // here, and would touch freed memory if it were still bound to the dialog.
        QCoreApplication::processEvents();
    }
    // Set before the join; otherwise the sending loop would not end and join would not return.
    stop = true;
    hellos.join();
}

// The operator moves the device to the address this client reaches it at: asked first, then
// the record follows, and the reload after the device's Hello reaches it at the new address.
TEST_F(NetworkSettingTest, MovedDeviceIsFollowed)
{
    CannedDevice moved;
    // The second device listens on the same port at another loopback address, so a move changes
    // just the host in the record.
    ASSERT_TRUE(moved.start(cam.port(), "127.0.0.2"));
    cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("127.0.0.1", 8, false));
    cam.set_answer("SetNetworkInterfaces", 200, onvifFixture("2bad/device-2/device.SetNetworkInterfaces.xml"));
    moved.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("127.0.0.2", 8, false));

    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    // The listed entry stays selected, so this replaces its address rather than adding a second
    // one.
    child<QComboBox>(&dlg, "cmbIPv4Address")->setEditText(QStringLiteral("127.0.0.2"));
    {
        Answerer answers(QMessageBox::Yes);
        confirmOn(dlg, 0);
        ASSERT_EQ(1, answers.boxes.size());
        EXPECT_TRUE(answers.boxes[0].startsWith(QStringLiteral("Network settings|")));
    }
    EXPECT_EQ(1, count(cam, "SetNetworkInterfaces"));
    // The record is changed as soon as the device has accepted the address, before any Hello
    // arrives.
    EXPECT_STREQ("127.0.0.2", dev.probe.xaddr.host);
    // Nothing has been read from the new address yet: the reload waits for the device to announce
    // itself.
    EXPECT_EQ(0, count(moved, "GetNetworkInterfaces"));

    std::thread([] {
        ONVIF_PROBE_INFO info;
        memset(&info, 0, sizeof(info));
        strncpy(info.EndpointReference, kEpr, sizeof(info.EndpointReference) - 1);
        // The Hello's own address is not taken: the record keeps what the device accepted.
        strncpy(info.xaddr.host, "192.0.2.99", sizeof(info.xaddr.host) - 1);
        // Sent from another thread and joined at once, so the reload is already queued when
        // processEvents runs next.
        onvif_probe_watch_check(&info, ONVIF_PROBE_KIND_HELLO);
    }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitIdle(&dlg));
    // The one read recorded by the second device shows that the reload used the changed record and
    // not the old address.
    EXPECT_EQ(1, count(moved, "GetNetworkInterfaces"));
    EXPECT_EQ(QStringLiteral("127.0.0.2"), child<QComboBox>(&dlg, "cmbIPv4Address")->currentText());
    EXPECT_STREQ("127.0.0.2", dev.probe.xaddr.host);
}

// A WS-Discovery message of kind ("Hello" or "Bye") from the device epr, as a file for the
// announcer.
std::string discoveryFile(const QTemporaryDir& dir, const char* kind, const char* epr, const char* xaddr)
{
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                       " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                       " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                       " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>"
                       "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/%1</a:Action></s:Header><s:Body>"
                       "<d:%1><a:EndpointReference><a:Address>%2</a:Address></a:EndpointReference>"
                       "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:XAddrs>%3</d:XAddrs>"
                       "<d:MetadataVersion>2</d:MetadataVersion></d:%1></s:Body></s:Envelope>")
            .arg(QLatin1String(kind), QLatin1String(epr), QLatin1String(xaddr));
    // The name holds the kind and a hash of the endpoint reference, so the Hellos of two devices
    // get separate files instead of overwriting each other.
    const QString path = dir.filePath(QStringLiteral("%1-%2.xml").arg(QLatin1String(kind)).arg(qHash(QLatin1String(epr))));
    // The file is flushed and closed when `f` goes out of scope on return, so a caller can use the
    // path straight away.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml.toUtf8());
    return path.toStdString();
}

// The same through the discovery thread, from the scripted WS-Discovery device: its Hello
// reloads; the address it announces is not taken.
TEST_F(NetworkSettingTest, AnnouncedHelloReloads)
{
    // Has to outlive the sending below, because the directory and the message files in it are
    // removed when this object is destroyed.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string hello = discoveryFile(tmp, "Hello", kEpr, "http://192.0.2.99/onvif/device_service");
    const std::string bye = discoveryFile(tmp, "Bye", kEpr, "http://192.0.2.99/onvif/device_service");
    const std::string other = discoveryFile(tmp, "Hello", "urn:uuid:other-camera", "http://192.0.2.98/onvif/device_service");
    ASSERT_EQ(0, onvif_start_probe("127.0.0.1", 30));
    // An ASSERT that fails leaves the test by a plain return, so the probe is stopped in a
    // destructor. Being declared before the announcer and the dialog, it is destroyed after both.
    struct Stop
    {
        ~Stop() { onvif_stop_probe(); }
    } stop;
    Announcer announcer({});
    ASSERT_TRUE(announcer.ready());

    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    // Nothing was edited and nothing is sent; the confirmation serves to arm the watch for this
    // device's Hello.
    confirmOn(dlg, 0);
    cam.clear_requests();
    int hellos = 0;
    // The discovery thread joins the group on its own time: announce again until it hears.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (count(cam, "GetNetworkInterfaces") > 0)
            return true;
        announcer.send_file(bye);
        announcer.send_file(other);
        announcer.send_file(hello);
        hellos++;
        // Waits with the event loop running, because a reload queued by the discovery thread needs
        // this thread to execute it.
        QTest::qWait(200);
        return count(cam, "GetNetworkInterfaces") > 0;
    }, 10000)) << "no reload after the Hello";
    // At most one reload per matching Hello. There may be fewer, as the first rounds can go out
    // before the discovery thread listens.
    EXPECT_LE(count(cam, "GetNetworkInterfaces"), hellos);
    EXPECT_STREQ("127.0.0.1", dev.probe.xaddr.host);
}

// The answers of five camera families, edited as an operator would: what the device reported
// goes back with the edit, nothing lost; an edit the answer cannot carry is refused.
TEST_F(NetworkSettingTest, RealAnswersGoBackWithTheEdit)
{
    // Building blocks for the expected bodies. HTTP carries the edited port 8080; HTTPS and RTSP
    // are expected exactly as the device listed them.
    const std::string httpEdited = "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled>"
                                   "<tt:Port>8080</tt:Port></tds:NetworkProtocols>";
    const std::string https = "<tds:NetworkProtocols><tt:Name>HTTPS</tt:Name><tt:Enabled>false</tt:Enabled>"
                              "<tt:Port>443</tt:Port></tds:NetworkProtocols>";
    const std::string rtsp = "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled>"
                             "<tt:Port>554</tt:Port></tds:NetworkProtocols>";
    const std::string ntp10 = "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv4</tt:Type>"
                              "<tt:IPv4Address>10.10.1.4</tt:IPv4Address></tds:NTPManual><tds:NTPManual><tt:Type>DNS"
                              "</tt:Type><tt:DNSname>pool.example</tt:DNSname></tds:NTPManual></tds:SetNTP>";
    const std::string dns54 = "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.54</tt:IPv4Address></tds:DNSManual>";
    const std::string dns10 = "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type>"
                              "<tt:IPv4Address>10.10.1.4</tt:IPv4Address></tds:DNSManual>" + dns54 + "</tds:SetDNS>";
    const struct
    {
        const char* family;
        std::string protocols;      // SetNetworkProtocols body after HTTP 8080
        std::string ntp;            // SetNTP body, or the refusal
        std::string dns;            // SetDNS body, or the refusal
    } rows[] = {
        {"family-a", httpEdited + https + rtsp, "Tips|Invalid NTP server address.",
         "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>hitronhub.home</tds:SearchDomain>"
         "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.168.0.1</tt:IPv4Address></tds:DNSManual>" + dns54 +
             "</tds:SetDNS>"},
        {"family-b", httpEdited + rtsp, ntp10, dns10},
        {"family-c", httpEdited + rtsp, ntp10, dns10},
        {"family-d", httpEdited + https + rtsp, "Tips|Invalid NTP server address.", "Tips|Invalid DNS Address."},
        {"family-e", httpEdited + https + rtsp, ntp10, dns10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.family);
        const std::string dir = std::string("onvif-nvt/") + r.family + "/core/";
        // Just these three answers differ between the families; the remaining tabs keep loading
        // what SetUp and the canned defaults give.
        for (const char* op : {"GetNetworkProtocols", "GetNTP", "GetDNS"})
            cam.set_answer(op, 200, onvifFixture(dir + op + ".Response.xml"));
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        // All three tabs are edited before the first is confirmed. The later two must keep their
        // edits while the first is sent and read back, or their expected bodies would not match.
        child<QLineEdit>(&dlg, "editHttpPort")->setText(QStringLiteral("8080"));
        child<QCheckBox>(&dlg, "chkNTPDHCP")->setChecked(false);
        child<QLineEdit>(&dlg, "editNTPServer2")->setText(QStringLiteral("pool.example"));
        child<QCheckBox>(&dlg, "chkDNSDHCP")->setChecked(false);
        child<QLineEdit>(&dlg, "editDNSServer2")->setText(QStringLiteral("192.0.2.54"));
        const struct
        {
            int tab;
            const char* op;
            std::string want;
        } tabs[] = {
            {NET_TAB_PROTOCOLS, "SetNetworkProtocols", "<tds:SetNetworkProtocols>" + r.protocols + "</tds:SetNetworkProtocols>"},
            {NET_TAB_NTP, "SetNTP", r.ntp},
            {NET_TAB_DNS, "SetDNS", r.dns},
        };
        // Each tab has its own Answerer, so a box counts for the tab that caused it.
        for (const auto& t : tabs) {
            SCOPED_TRACE(t.op);
            Answerer answers;
            confirmOn(dlg, t.tab);
            // A refusal needs exactly one box with that text and no request; otherwise no box may
            // appear and the body must match in full.
            if (t.want.rfind("Tips|", 0) == 0) {
                ASSERT_EQ(1, answers.boxes.size());
                EXPECT_EQ(QString::fromStdString(t.want), answers.boxes[0]);
                // The recorded requests are not cleared between the tabs, which is harmless
                // because count looks for this tab's operation by name.
                EXPECT_EQ(0, count(cam, t.op));
            } else {
                EXPECT_TRUE(answers.boxes.isEmpty()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
                EXPECT_EQ(t.want, bodyOf(cam, t.op));
            }
        }
    }
}

TEST_F(NetworkSettingTest, ProtocolsGoBackAsListedWithTheNewPort)
{
    NetworkSetting dlg(&dev);
    ASSERT_TRUE(waitIdle(&dlg));
    // Cleared after loading, so that the single GetNetworkProtocols counted at the end is the read
    // back and not the first read.
    cam.clear_requests();
    child<QLineEdit>(&dlg, "editHttpPort")->setText(QStringLiteral("8080"));
    auto* rtsp = child<QComboBox>(&dlg, "cmbRtspPort");
    // Switching RTSP off and on again must leave no trace: the field is greyed out and released,
    // and RTSP goes out enabled with port 554 as it was listed.
    rtsp->setCurrentIndex(1);
    EXPECT_FALSE(child<QLineEdit>(&dlg, "editRtspPort")->isEnabled());
    rtsp->setCurrentIndex(0);
    EXPECT_TRUE(child<QLineEdit>(&dlg, "editRtspPort")->isEnabled());
    Answerer answers;
    confirmOn(dlg, NET_TAB_PROTOCOLS);
    // The listed HTTP port is 80, while this client talks to the canned device on a port of its
    // own. Changing 80 to 8080 is therefore no cut-off, and no question is asked.
    EXPECT_TRUE(answers.boxes.isEmpty());
    EXPECT_EQ("<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled>"
              "<tt:Port>8080</tt:Port></tds:NetworkProtocols><tds:NetworkProtocols><tt:Name>HTTPS</tt:Name>"
              "<tt:Enabled>false</tt:Enabled><tt:Port>443</tt:Port></tds:NetworkProtocols><tds:NetworkProtocols>"
              "<tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>"
              "</tds:SetNetworkProtocols>",
              bodyOf(cam, "SetNetworkProtocols"));
    EXPECT_EQ(1, count(cam, "GetNetworkProtocols"));       // read back
}

// Moving the HTTP port this client uses is asked first; the record follows the new port.
TEST_F(NetworkSettingTest, MovedPortIsFollowed)
{
    // The device has to list the very port this client is connected to, because that is what makes
    // the edit a cut-off change.
    cam.set_answer("GetNetworkProtocols", 200,
                   tdsEnvelope("<tds:GetNetworkProtocolsResponse><tds:NetworkProtocols><tt:Name>HTTP</tt:Name>"
                            "<tt:Enabled>true</tt:Enabled><tt:Port>" + std::to_string(cam.port()) +
                            "</tt:Port></tds:NetworkProtocols></tds:GetNetworkProtocolsResponse>"));
    // The order matters: No leaves the record on the canned device's port, so the second dialog
    // can still load. After Yes the record points at 8081, where this test has no device.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        child<QLineEdit>(&dlg, "editHttpPort")->setText(QStringLiteral("8081"));
        Answerer answers(answer);
        confirmOn(dlg, NET_TAB_PROTOCOLS);
        ASSERT_EQ(1, answers.boxes.size());
        EXPECT_EQ(answer == QMessageBox::Yes ? 1 : 0, count(cam, "SetNetworkProtocols"));
        // Declined, the record keeps the old port; accepted, it holds the new one although this
        // test sends no Hello.
        EXPECT_EQ(answer == QMessageBox::Yes ? 8081 : cam.port(), (int)dev.probe.xaddr.port);
    }
}

TEST_F(NetworkSettingTest, OtherTabsSendTheirChange)
{
    // One edit per row, with the operation and the full body it must produce. Parts that were not
    // edited have to be there too: the search domain goes back with the DNS servers, and
    // host11.example with the second NTP server.
    const struct
    {
        const char* what;
        int tab;
        std::function<void(NetworkSetting&)> edit;
        const char* op;
        const char* want;
    } rows[] = {
        {"host name", NET_TAB_HOSTNAME, [](NetworkSetting& d) { child<QLineEdit>(&d, "editHostname")->setText("cam-1"); },
         "SetHostname", "<tds:SetHostname><tds:Name>cam-1</tds:Name></tds:SetHostname>"},
        {"host name from DHCP", NET_TAB_HOSTNAME, [](NetworkSetting& d) { child<QCheckBox>(&d, "chkHostnameDHCP")->setChecked(true); },
         "SetHostnameFromDHCP", "<tds:SetHostnameFromDHCP><tds:FromDHCP>true</tds:FromDHCP></tds:SetHostnameFromDHCP>"},
        {"DNS manual", NET_TAB_DNS,
         [](NetworkSetting& d) {
             // DHCP is switched off before the servers are typed, as an operator would do it,
             // since the fields are disabled until then. The two addresses also check that the
             // type is chosen per entry, IPv4 for one and IPv6 for the other.
             child<QCheckBox>(&d, "chkDNSDHCP")->setChecked(false);
             child<QLineEdit>(&d, "editDNSServer1")->setText("192.0.2.53");
             child<QLineEdit>(&d, "editDNSServer2")->setText("2001:db8::53");
         },
         "SetDNS",
         "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>hitronhub.home</tds:SearchDomain>"
         "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.53</tt:IPv4Address></tds:DNSManual>"
         "<tds:DNSManual><tt:Type>IPv6</tt:Type><tt:IPv6Address>2001:db8::53</tt:IPv6Address></tds:DNSManual></tds:SetDNS>"},
        {"NTP by name and address", NET_TAB_NTP,
         [](NetworkSetting& d) { child<QLineEdit>(&d, "editNTPServer2")->setText("192.0.2.123"); }, "SetNTP",
         "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>DNS</tt:Type><tt:DNSname>host11.example"
         "</tt:DNSname></tds:NTPManual><tds:NTPManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.123</tt:IPv4Address>"
         "</tds:NTPManual></tds:SetNTP>"},
        {"zero configuration off", NET_TAB_ZEROCONF,
         [](NetworkSetting& d) { child<QCheckBox>(&d, "chkZeroEnable")->setChecked(false); }, "SetZeroConfiguration",
         "<tds:SetZeroConfiguration><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:Enabled>false</tds:Enabled>"
         "</tds:SetZeroConfiguration>"},
        // A cleared TTL is a change; its presence bit goes clear and no TTL is sent.
        {"dynamic DNS TTL cleared", NET_TAB_DYNDNS,
         [](NetworkSetting& d) { child<QLineEdit>(&d, "editDynamicDNSTTL")->clear(); }, "SetDynamicDNS",
         "<tds:SetDynamicDNS><tds:Type>NoUpdate</tds:Type><tds:Name></tds:Name></tds:SetDynamicDNS>"},
        {"dynamic DNS name", NET_TAB_DYNDNS,
         [](NetworkSetting& d) {
             // Index 1 is the entry sent as ClientUpdates. The TTL is left alone, so the 30 shown
             // in the field goes out as the duration PT30S.
             child<QComboBox>(&d, "cmbDynamicDNSType")->setCurrentIndex(1);
             child<QLineEdit>(&d, "editDynamicDNSName")->setText("cam.example");
         },
         "SetDynamicDNS",
         "<tds:SetDynamicDNS><tds:Type>ClientUpdates</tds:Type><tds:Name>cam.example</tds:Name><tds:TTL>PT30S</tds:TTL>"
         "</tds:SetDynamicDNS>"},
        {"not discoverable", NET_TAB_DISCOVERY,
         [](NetworkSetting& d) { child<QComboBox>(&d, "cmbDiscoveryMode")->setCurrentIndex(1); }, "SetDiscoveryMode",
         "<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        cam.clear_requests();
        r.edit(dlg);
        Answerer answers;
        confirmOn(dlg, r.tab);
        EXPECT_TRUE(answers.boxes.isEmpty()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
        // The whole list of changes is compared, so a second request or an unasked reboot fails as
        // well.
        EXPECT_EQ(std::vector<std::string>({r.op}), sets(cam));
        EXPECT_EQ(r.want, bodyOf(cam, r.op));
    }
}

// A port is a number from 1 to 65535 or it is refused at its field; nothing is sent then.
TEST_F(NetworkSettingTest, PortsAreCheckedAtTheField)
{
    // The accepted range is tried at its upper end with 65535; 0 and 70000 lie outside it. "-554"
    // and "55 4" contain digits but are not plain numbers, and the empty field is refused instead
    // of being taken as no change.
    const struct
    {
        const char* typed;
        bool refused;
        int sent;       // the RTSP port SetNetworkProtocols carries; 0: not sent
    } rows[] = {
        {"abc", true, 0}, {"", true, 0}, {"0", true, 0}, {"70000", true, 0}, {"-554", true, 0}, {"55 4", true, 0},
        {"554", false, 0},     // the device's own port: unchanged, nothing to send
        {"8554", false, 8554}, {"65535", false, 65535},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.typed + "\"");
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        dlg.show();
        cam.clear_requests();
        QLineEdit* field = child<QLineEdit>(&dlg, "editRtspPort");
        field->setText(QString::fromLatin1(r.typed));
        Answerer answers;
        confirmOn(dlg, NET_TAB_PROTOCOLS);
        if (r.refused) {
            ASSERT_EQ(1, answers.boxes.size());
            EXPECT_EQ(QStringLiteral("Tips|Invalid port: enter a number from 1 to 65535."), answers.boxes[0]);
            // The focus must be on the refused field itself, so that the operator can correct it
            // directly.
            EXPECT_EQ(dlg.focusWidget(), field);
            EXPECT_TRUE(sets(cam).empty());
            continue;
        }
        EXPECT_TRUE(answers.boxes.isEmpty()) << answers.boxes.join(QLatin1Char('\n')).toStdString();
        // A valid port that equals the listed one, 554, is no change: neither a box nor a request
        // is expected.
        if (!r.sent) {
            EXPECT_TRUE(sets(cam).empty());
            continue;
        }
        EXPECT_NE(std::string::npos, bodyOf(cam, "SetNetworkProtocols").find(
                                         "<tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>" +
                                         std::to_string(r.sent) + "</tt:Port>"))
            << bodyOf(cam, "SetNetworkProtocols");
    }
    // No field takes more than a port's digits: nothing typed is cut on the way out.
    NetworkSetting dlg(&dev);
    // 65535 has five digits, so any port fits, and a wrong five-digit number like 70000 still
    // arrives in full to be refused by its value.
    EXPECT_EQ(5, child<QLineEdit>(&dlg, "editHttpPort")->maxLength());
}

// Untick Enable, edit the gateway, Confirm: each answer to the question and each answer of the
// device decides what goes out after it, and the line under the tabs says what became of each.
TEST_F(NetworkSettingTest, ADeclinedOrRefusedStepStopsTheStepsAfterIt)
{
    // The reason text "not now" has to turn up twice in the second row: in the warning box and in
    // the status line.
    const std::string fault = tdsEnvelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:InvalidArgVal"
                                       "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">not now</s:Text>"
                                       "</s:Reason></s:Fault>");
    cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("10.0.0.5", 24, false));
    cam.set_answer("SetNetworkDefaultGateway", 200, tdsEnvelope("<tds:SetNetworkDefaultGatewayResponse/>"));
    // Two edits on one tab make two steps, the interface first and then the gateway. The rows
    // cover the three ways the first step can end: declined, refused by the device, done. The
    // gateway goes out in the last case alone.
    const struct
    {
        const char* what;
        QMessageBox::StandardButton answer;
        int ifStatus;               // SetNetworkInterfaces: 200 done, 500 refused
        std::vector<std::string> sets;
        const char* box;            // after the question, "" for none
        const char* status;
    } rows[] = {
        {"No", QMessageBox::No, 200, {}, "", "Interface: declined \u00b7 Default gateway: not sent"},
        {"Yes, refused", QMessageBox::Yes, 500, {"SetNetworkInterfaces"},
         "Warning|Network settings failed! reason : not now",
         "Interface: refused by the device (not now) \u00b7 Default gateway: not sent"},
        {"Yes, done", QMessageBox::Yes, 200, {"SetNetworkInterfaces", "SetNetworkDefaultGateway"}, "",
         "Interface: done \u00b7 Default gateway: done"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The answer is set again for each row, as the row before may have left the fault in
        // place.
        cam.set_answer("SetNetworkInterfaces", r.ifStatus,
                       r.ifStatus == 200 ? onvifFixture("2bad/device-2/device.SetNetworkInterfaces.xml") : fault);
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        dlg.show();
        cam.clear_requests();
        // Unticking the interface is what brings up the question; the gateway edit supplies the
        // second step, which depends on the first.
        child<QCheckBox>(&dlg, "chkIPEnable")->setChecked(false);
        child<QLineEdit>(&dlg, "editIPv4Gateway")->setText(QStringLiteral("10.0.0.254"));
        Answerer answers(r.answer);
        confirmOn(dlg, NET_TAB_IP);
        // The question is the first box in all rows, and a refusal by the device adds a second
        // one, so the size is checked as a minimum here and the second text below.
        ASSERT_GE(answers.boxes.size(), 1);
        EXPECT_TRUE(answers.boxes[0].startsWith(QStringLiteral("Network settings|"))) << answers.boxes[0].toStdString();
        // Without a second box a null string is compared, which Qt treats as equal to the empty
        // one in the table.
        EXPECT_EQ(QString::fromUtf8(r.box), answers.boxes.size() > 1 ? answers.boxes[1] : QString());
        EXPECT_EQ(r.sets, sets(cam));
        EXPECT_EQ(QString::fromUtf8(r.status), child<QLabel>(&dlg, "labStatus")->text());
        if (std::string(r.what) == "No")
            shoot(&dlg, "NetworkSetting-declined");
    }
}

// A tab whose read failed says why, keeps the form's defaults and cannot be confirmed; the
// other tabs are as read. A device that lacks an operation answers its element empty: that is
// said as the device's, not as a read the client failed.
TEST_F(NetworkSettingTest, AFailedReadIsSaidAndItsTabCannotBeConfirmed)
{
    const std::string fault = tdsEnvelope("<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason>"
                                       "<s:Text xml:lang=\"en\">busy</s:Text></s:Reason></s:Fault>");
    // The text for an answer that arrived but held no data. It differs from the fault rows, where
    // the device's own reason, "busy", is shown.
    const char* const empty = "The device answered without the data asked for (not supported)";
    // GetDNS and GetNTP appear twice, once refused with a fault and once answered with an empty
    // element, so the two explanations can be compared for the same tab.
    const struct
    {
        const char* op;
        int tab;
        const char* field;
        bool lacking;           // answered with the empty element, else with a fault
        std::string why;
    } rows[] = {
        {"GetNTP", NET_TAB_NTP, "editNTPServer1", false, "Could not read the NTP servers: busy"},
        {"GetHostname", NET_TAB_HOSTNAME, "editHostname", false, "Could not read the host name: busy"},
        {"GetDNS", NET_TAB_DNS, "editDNSServer1", false, "Could not read the DNS settings: busy"},
        {"GetNetworkDefaultGateway", NET_TAB_IP, "editIPv4Gateway", false, "Could not read the default gateway: busy"},
        {"GetDNS", NET_TAB_DNS, "editDNSServer1", true, std::string("Could not read the DNS settings: ") + empty},
        {"GetNTP", NET_TAB_NTP, "editNTPServer1", true, std::string("Could not read the NTP servers: ") + empty},
    };
    // One operation is broken per row and repaired at the end of it, so the next dialog has a
    // single failed read and the tabs around it load normally.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        if (r.lacking)
            cam.set_answer(r.op, 200, tdsEnvelope(std::string("<tds:") + r.op + "Response />"));
        else
            cam.set_answer(r.op, 500, fault);
        NetworkSetting dlg(&dev);
        ASSERT_TRUE(waitIdle(&dlg));
        dlg.show();
        auto* tabs = child<QTabWidget>(&dlg, "tabWidget");
        auto* confirm = child<QPushButton>(&dlg, "btnConfirm");
        tabs->setCurrentIndex(r.tab);
        // The reason is kept per tab and shown in the status line while that tab is current, so
        // both must give the same text.
        EXPECT_EQ(QString::fromStdString(r.why), dlg.readFailure(r.tab));
        EXPECT_EQ(QString::fromStdString(r.why), child<QLabel>(&dlg, "labStatus")->text());
        EXPECT_TRUE(child<QLineEdit>(&dlg, r.field)->text().isEmpty()) << "nothing shown as if read";
        EXPECT_FALSE(confirm->isEnabled());
        shoot(&dlg, (std::string(r.lacking ? "NetworkSetting-lacking-" : "NetworkSetting-unread-") + r.op).c_str());
        cam.clear_requests();
        // A disabled button ignores click(), so nothing may be sent from a form that was never
        // filled with the device's values.
        confirm->click();
        EXPECT_TRUE(sets(cam).empty());
        // Moving to a tab that was read must clear the message and enable Confirm again: the block
        // belongs to the tab, not to the dialog.
        tabs->setCurrentIndex(NET_TAB_DISCOVERY);
        EXPECT_TRUE(confirm->isEnabled());
        EXPECT_TRUE(child<QLabel>(&dlg, "labStatus")->text().isEmpty());
        // Back to what SetUp gave the camera.
        cam.set_answer(r.op, 200, std::string(r.op) == "GetDNS"
                                      ? onvifFixture("onvif-nvt/family-a/core/GetDNS.Response.xml")
                                      : canned_read_file(canned_default_answers() + "/device." + r.op + ".xml"));
    }
}

// Against a camera that says nothing: opening and confirming never hold the window, the
// dialog shows it is busy, and it closes at once with its worker.
TEST_F(NetworkSettingTest, ASilentCameraNeverHoldsTheWindow)
{
    // A shorter timeout than the one from SetUp, set before the dialog is created because its
    // first reads already go unanswered.
    onvif_SetTimeout(&dev, 2000);
    // The shared helper gets two functions: one that builds the dialog and one that edits and
    // confirms in it. The second must not wait for idle, since the point is to act while the
    // camera stays silent.
    expectSilentCameraNeverHoldsTheWindow(
        cam, [&] { return new NetworkSetting(&dev); },
        [](QDialog* d) {
            child<QLineEdit>(d, "editHostname")->setText(QStringLiteral("cam-2"));
            // The tab is selected between the edit and the click, because Confirm would otherwise
            // apply to whichever tab is open.
            child<QTabWidget>(d, "tabWidget")->setCurrentIndex(NET_TAB_HOSTNAME);
            child<QPushButton>(d, "btnConfirm")->click();
            // Taken straight after the click, so the picture shows the dialog while its work is
            // still unanswered.
            shoot(d, "NetworkSetting-busy");
        });
}

} // namespace
