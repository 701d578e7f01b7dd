// The analytics settings dialog against the canned device: what it reads of a real camera's
// media2 profiles (and of a hand-made variant that holds a motion region rule), which rule
// request each OK sends and its exact body (the device's request log is the oracle), and what
// the operator sees on a refusal, on a request too large to send and while a camera is slow.
// Run through scripts/netns.sh.
#include "AnalyticsSetting.h"

#include <gtest/gtest.h>

#include <string.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <regex>
#include <string>
#include <vector>

#include "../app/app_instance.h"
#include "../app/client_test_support.h"
#include "../dialogs/box_watcher.h"
#include "../onvif/canned_fixture.h"
#include "MotionRegionWidget.h"
#include "onvif_api.h"
#include "onvif_device.h"

namespace analytics_setting_test {

// Longer than the 3000 ms request timeout set in start(), so a single request that times out still
// ends its step within the wait.
const int kStepWaitMs = 10000;

std::string sharedDir(const char* device)
{
    return std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/" + device;
}

// Hand-made answers live in the source tree, apart from the recorded device answers that
// sharedDir() points to.
std::string ours(const char* name)
{
    return canned_read_file(std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/analytics/" + name);
}

// Declares the prefixes that ack() and offeredConfig() use in their elements; an answer using an
// undeclared prefix would not be valid namespaced XML.
const char* kNs = "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                  "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
                  "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"";

std::string ack(const std::string& elem)
{
    return soap_envelope(kNs, "<" + elem + "/>");
}

const std::string kFault =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value>"
    "<s:Subcode><s:Value>ter:InvalidArgVal</s:Value></s:Subcode></s:Code><s:Reason>"
    "<s:Text xml:lang=\"en\">Rule refused</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";

// The real answer with every profile's analytics configuration taken out.
std::string withoutAnalytics(const std::string& profiles)
{
    // The back reference makes the closing tag carry the same prefix as the opening one. The lazy
    // match stops at the first such tag, so what lies between two profiles' configurations
    // survives, and [\s\S] is used because a dot does not match line breaks.
    static const std::regex cfg("<(\\w+):Analytics [\\s\\S]*?</\\1:Analytics>");
    return std::regex_replace(profiles, cfg, "");
}

// One analytics configuration of a GetAnalyticsConfigurations answer (hand-made: no camera
// answer of it was recorded), with a CellMotionDetector rule and, when asked, a motion region
// rule.
std::string offeredConfig(const std::string& token, bool regionRule)
{
    // The token is part of each rule name, so CellFirst or RegionSecond in a request tells which
    // configuration it was built from.
    std::string rules =
        "<tt:Rule Name=\"Cell" + token + "\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
        "<tt:SimpleItem Name=\"MinCount\" Value=\"1\"/><tt:SimpleItem Name=\"ActiveCells\" Value=\"0P8A8A==\"/>"
        "</tt:Parameters></tt:Rule>";
    // The region rule goes after the cell rule, so a configuration holding it has two rules, and a
    // request with the whole list must count 2.
    if (regionRule)
        rules += "<tt:Rule Name=\"Region" + token + "\" Type=\"tt:MotionRegionDetector\"><tt:Parameters>"
                 "<tt:ElementItem Name=\"MotionRegion\"><axt:MotionRegionConfig "
                 "xmlns:axt=\"http://www.onvif.org/ver20/analytics\" Sensitivity=\"0.2\"><axt:Polygon>"
                 "<tt:Point x=\"1\" y=\"2\"/></axt:Polygon></axt:MotionRegionConfig></tt:ElementItem>"
                 "</tt:Parameters></tt:Rule>";
    return "<tr2:Configurations token=\"" + token + "\"><tt:Name>" + token + "</tt:Name><tt:UseCount>0</tt:UseCount>"
           "<tt:AnalyticsEngineConfiguration/><tt:RuleEngineConfiguration>" + rules +
           "</tt:RuleEngineConfiguration></tr2:Configurations>";
}

// A JPEG snapshot made by ffmpeg, once.
const QByteArray& snapshotJpeg()
{
    // Kept for the whole run once made. A failed attempt leaves it empty, so the next call tries
    // again.
    static QByteArray bytes;
    if (!bytes.isEmpty())
        return bytes;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("snap.jpg"));
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=1",
                                       "-frames:v", "1", out});
    // A missing ffmpeg, a timeout or an error exit all leave the bytes empty, which giveSnapshot()
    // reports as a failure. The file is read here, before the temporary directory is removed on
    // return.
    if (p.waitForFinished(30000) && p.exitCode() == 0) {
        QFile f(out);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    return bytes;
}

// xmllint's verdict on a request as sent; "" when well-formed.
std::string xmllint(const std::string& body)
{
    QProcess p;
    p.start(QStringLiteral("xmllint"), {"--noout", "-"});
    p.write(body.data(), (qint64)body.size());
    // xmllint reads its standard input to the end; with the channel left open it would wait for
    // more until the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000))
        return "xmllint did not finish";
    return p.exitCode() == 0 ? "" : p.readAllStandardError().toStdString();
}

// The tests search for "<tan:Rule " with its trailing blank, so that longer element names such as
// tan:RuleName are not counted as rules.
int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A test calls start(), may then replace answers, and calls open() and confirm(), after which
// ops() and body() read the camera's request log. The dialog is given a bare pointer to rec, so it
// must be gone before TearDown() frees what the record holds; tests that loop over rows do that by
// hand.
class AnalyticsSettingTest : public CannedPoolsTest
{
protected:
    void SetUp() override { testApplication(); }

    void TearDown() override
    {
        // Tests that loop over rows call this themselves and then reset rec, so the framework's
        // own call at the end finds null and does nothing.
        if (rec) {
            onvif_free_device(rec.get());
            onvif_free_buf(rec->snapshotData);
            rec->snapshotData = nullptr;
        }
    }

    // The camera of device (its real answers) with the rule and media2 calls acknowledged, and
    // the device record with its media profiles read, the first current.
    void start(const char* device)
    {
        cam.reset(new CannedDevice(sharedDir(device)));
        ASSERT_TRUE(cam->start());
        rec.reset(new ONVIF_DEVICE_EX());
        // The port is taken from the canned device after it has started, so the record can only be
        // addressed now.
        onvif_SetDevAddr(rec.get(), "127.0.0.1", cam->port(), 0);
        onvif_SetAuthInfo(rec.get(), "admin", "secret");
        onvif_SetTimeout(rec.get(), 3000);
        rec->online.store(1);
        // The dialog works on the current profile, so the record needs its profiles before any
        // dialog is made.
        ASSERT_EQ(1, onvif_api_GetProfiles(rec.get())) << onvif_GetErrString(rec.get());
        for (const char* op : {"CreateRules", "ModifyRules", "DeleteRules"})
            cam->set_answer(op, 200, ack(std::string("tan:") + op + "Response"));
        cam->set_answer("AddConfiguration", 200, ack("tr2:AddConfigurationResponse"));
        // Drops the requests made by this setup, so the log a test reads holds only what the
        // dialog sent.
        cam->clear_requests();
    }

    // Needs the record from start() and must run before open(). The record gets its own allocated
    // copy, because TearDown() releases it while the cached bytes stay for later tests.
    void giveSnapshot()
    {
        const QByteArray& jpeg = snapshotJpeg();
        ASSERT_FALSE(jpeg.isEmpty()) << "ffmpeg made no snapshot";
        rec->snapshotData = (uint8_t*)malloc((size_t)jpeg.size());
        memcpy(rec->snapshotData, jpeg.constData(), (size_t)jpeg.size());
        rec->snapshotLen = (int)jpeg.size();
    }

    // The dialog on screen, its first look at the camera done.
    std::unique_ptr<AnalyticsSetting> open()
    {
        auto dlg = std::make_unique<AnalyticsSetting>(rec.get(), nullptr, Qt::WindowCloseButtonHint);
        // The spy is in place before the dialog shows, so the signal cannot be missed.
        QSignalSpy spy(dlg.get(), &AnalyticsSetting::stepFinished);
        dlg->show();
        // No event loop has run since show(), so a request in the log here would mean the dialog
        // asked the camera before it was on screen.
        EXPECT_TRUE(cam->requests().empty()) << "the dialog shows before the camera is asked";
        EXPECT_TRUE(spy.wait(kStepWaitMs)) << "the profile was never read";
        return dlg;
    }

    // OK, and the step's result: 1, 0, or -1 when none came.
    int confirm(AnalyticsSetting* dlg)
    {
        // A step can finish inside click() itself, for instance when nothing has to be sent, so
        // the spy is checked before waiting; waiting for a signal already received would run into
        // the time limit.
        QSignalSpy spy(dlg, &AnalyticsSetting::stepFinished);
        cam->clear_requests();
        child<QPushButton>(dlg, "btnConfirm")->click();
        if (spy.isEmpty() && !spy.wait(kStepWaitMs))
            return -1;
        // The signal's second argument is the result of the step.
        return spy.at(0).at(1).toInt();
    }

    // The operations sent since the last clear, in order.
    std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam->requests())
            out.push_back(r.op);
        return out;
    }

    // Gives the first request of that operation. When there is none, the text returned matches no
    // search and names the missing operation in the failure message.
    std::string body(const std::string& op)
    {
        for (const CannedRequest& r : cam->requests())
            if (r.op == op)
                return r.body;
        return "(no " + op + ")";
    }

    // Widgets are found by object name, so renaming one in the dialog breaks these tests at run
    // time, not when compiling.
    template <typename T> T* child(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    // Declared before rec and therefore destroyed after it, so the camera outlives the record that
    // points at it.
    std::unique_ptr<CannedDevice> cam;
    std::unique_ptr<ONVIF_DEVICE_EX> rec;
};

// Points of a body's MotionRegionConfig, "x,y" each.
std::vector<std::string> bodyPoints(const std::string& body)
{
    std::vector<std::string> out;
    // Only whole numbers match, with or without a prefix on the element. A point written with a
    // fraction would be missing from the result and fail the comparison.
    static const std::regex point("<(?:\\w+:)?Point x=\"(-?\\d+)\" y=\"(-?\\d+)\"\\s*/>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), point); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + "," + (*it)[2].str());
    return out;
}

TEST_F(AnalyticsSettingTest, ReadsTheRegionRuleAndModifiesItWithTheWholeList)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    // Replaced after start(), whose own profile read has already been answered from the recorded
    // files.
    cam->set_answer("media2.GetProfiles", 200, ours("media2.GetProfiles.MotionRegion.xml"));
    ASSERT_NO_FATAL_FAILURE(giveSnapshot());
    auto dlg = open();

    ASSERT_EQ(ops(), std::vector<std::string>({"GetProfiles"}));
    const std::string get = body("GetProfiles");
    EXPECT_NE(get.find("<tr2:Token>profile1</tr2:Token>"), std::string::npos) << get;
    // Only these two parts of the profile are asked for: the video source gives the pixel size for
    // the region, the analytics part gives the rules.
    EXPECT_NE(get.find("<tr2:Type>VideoSource</tr2:Type><tr2:Type>Analytics</tr2:Type>"), std::string::npos) << get;
    EXPECT_EQ(dlg->windowTitle(), QString("Analytics settings - 127.0.0.1"));
    EXPECT_TRUE(child<QCheckBox>(dlg.get(), "chkEnable")->isChecked());
    EXPECT_EQ(child<QSpinBox>(dlg.get(), "spinSensitivity")->value(), 50) << "Sensitivity 0.5";

    // (480,270)-(1440,810) of the 1920x1080 source: a quarter in from every side.
    auto* region = child<MotionRegionWidget>(dlg.get(), "widgetRegion");
    const int w = region->width(), h = region->height();
    const QList<QPointF> shown = region->getPoints();
    ASSERT_EQ(shown.size(), 4);
    const double q[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        // The editor holds points on whole widget pixels. At a width of 401, a quarter is 100.25,
        // cut to 100 and shown as 100/401, not 0.25.
        EXPECT_DOUBLE_EQ(shown[i].x(), (double)(int)(q[i][0] * w) / w);
        EXPECT_DOUBLE_EQ(shown[i].y(), (double)(int)(q[i][1] * h) / h);
    }
    // The snapshot is under the outline: testsrc is not black in the middle of the region.
    const QImage shot = region->grab().toImage();
    EXPECT_GT(qGray(shot.pixel(w / 2, h / 2)) + qRed(shot.pixel(w / 2, h / 2)), 0);
    saveShot(dlg.get(), QStringLiteral("analytics_setting.png"));

    child<QSpinBox>(dlg.get(), "spinSensitivity")->setValue(30);
    ASSERT_EQ(confirm(dlg.get()), 1);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // confirm() emptied the log, so this GetProfiles is a second one: OK reads the profile again
    // before it changes the rule.
    ASSERT_EQ(ops(), std::vector<std::string>({"GetProfiles", "ModifyRules"}));
    const std::string mod = body("ModifyRules");
    EXPECT_EQ(xmllint(mod), "");
    EXPECT_NE(mod.find("<tan:ConfigurationToken>VideoAnalytics0</tan:ConfigurationToken>"), std::string::npos);
    // Both rules, in the configuration's order, the other one unchanged.
    EXPECT_EQ(countOf(mod, "<tan:Rule "), 2) << mod;
    // The modify request has to carry the cell rule too, in its old place ahead of the region rule
    // and with its parameters untouched.
    const size_t cell = mod.find("Name=\"MotionDetectorRule0\" Type=\"tt:CellMotionDetector\"");
    const size_t mr = mod.find("Name=\"MotionRegion0\" Type=\"tt:MotionRegionDetector\"");
    ASSERT_NE(cell, std::string::npos) << mod;
    ASSERT_NE(mr, std::string::npos) << mod;
    EXPECT_LT(cell, mr);
    EXPECT_NE(mod.find("0P8A8A=="), std::string::npos) << "the cell rule's parameters go back as read";
    EXPECT_NE(mod.find("Sensitivity=\"0.300000\""), std::string::npos) << mod;
    // Expected points come from what the editor showed, not from the camera's 480 and 270. With a
    // width of 401, 100/401 * 1920 is 478.8 and goes out as 478.
    std::vector<std::string> want;
    for (const QPointF& f : shown)
        want.push_back(std::to_string((int)(f.x() * 1920)) + "," + std::to_string((int)(f.y() * 1080)));
    EXPECT_EQ(bodyPoints(mod), want);
}

TEST_F(AnalyticsSettingTest, SensitivityIsReadBackRounded)
{
    struct Row
    {
        const char* attr;
        int shown;
    };
    // 0.290000 is what a 29 is written as; cut toward zero it would come back as 28.
    const Row rows[] = {{"0.290000", 29}, {"0.080000", 8}, {"0.5", 50}, {"1", 100}, {"0", 0}};
    // Read once; each row edits its own copy, so one row's value does not leak into the next.
    const std::string variant = ours("media2.GetProfiles.MotionRegion.xml");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.attr);
        ASSERT_NO_FATAL_FAILURE(start("device-2"));
        std::string text = variant;
        const size_t at = text.find("Sensitivity=\"0.5\"");
        // Stops the test if the fixture no longer holds this text, since nothing would then be
        // replaced.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, strlen("Sensitivity=\"0.5\""), std::string("Sensitivity=\"") + r.attr + "\"");
        cam->set_answer("media2.GetProfiles", 200, text);
        auto dlg = open();
        EXPECT_TRUE(child<QCheckBox>(dlg.get(), "chkEnable")->isChecked());
        EXPECT_EQ(child<QSpinBox>(dlg.get(), "spinSensitivity")->value(), r.shown);
        // The order matters: first the dialog that uses the record, then what the record holds,
        // then the record itself, so that the next start() begins afresh.
        dlg.reset();
        TearDown();
        rec.reset();
    }
}

TEST_F(AnalyticsSettingTest, CreatesTheRuleOnARealProfileWithoutOne)
{
    struct Row
    {
        const char* device;
        const char* profile;
        const char* config;
        const char* centre;     // the editor's centre in the source's pixels
    };
    // Each centre is half the source size: 1296,972 belongs to 2592x1944, 960,540 to 1920x1080 and
    // 1280,720 to 2560x1440.
    const Row rows[] = {
        {"device-1", "profile_token_1", "VideoAnalytics0", "1296,972"},
        {"device-2", "profile1", "VideoAnalytics0", "960,540"},
        {"device-4", "Profile_1", "VideoAnalyticsToken", "1280,720"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.device);
        ASSERT_NO_FATAL_FAILURE(start(r.device));
        auto dlg = open();
        EXPECT_NE(body("GetProfiles").find(std::string("<tr2:Token>") + r.profile + "</tr2:Token>"), std::string::npos);
        auto* enable = child<QCheckBox>(dlg.get(), "chkEnable");
        EXPECT_FALSE(enable->isChecked()) << "a CellMotionDetector rule is not a motion region";
        // With no region rule to read a sensitivity from, the box keeps its default of 8, which
        // goes out below as 0.080000.
        EXPECT_EQ(child<QSpinBox>(dlg.get(), "spinSensitivity")->value(), 8);

        auto* region = child<MotionRegionWidget>(dlg.get(), "widgetRegion");
        // A fixed size makes the click exact: 200 of 400 and 150 of 300 are both one half, so no
        // pixel is lost to rounding.
        region->setFixedSize(400, 300);
        QTest::mouseClick(region, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        // The right click must not add a point; the request is expected to hold the centre alone.
        QTest::mouseClick(region, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        enable->setChecked(true);
        ASSERT_EQ(confirm(dlg.get()), 1);
        // Creating also starts with a fresh read of the profile. Unlike the modify request, the
        // create request holds just the new rule, and the camera's cell rule is left out.
        ASSERT_EQ(ops(), std::vector<std::string>({"GetProfiles", "CreateRules"}));
        const std::string create = body("CreateRules");
        EXPECT_EQ(xmllint(create), "");
        EXPECT_NE(create.find(std::string("<tan:ConfigurationToken>") + r.config + "</tan:ConfigurationToken>"),
                  std::string::npos);
        EXPECT_EQ(countOf(create, "<tan:Rule "), 1) << "only the new rule: " << create;
        EXPECT_NE(create.find("Name=\"QVMotionRegionDetector\" Type=\"tt:MotionRegionDetector\""), std::string::npos)
            << create;
        EXPECT_NE(create.find("Name=\"MotionRegion\""), std::string::npos) << create;
        EXPECT_NE(create.find("Sensitivity=\"0.080000\""), std::string::npos);
        EXPECT_EQ(bodyPoints(create), std::vector<std::string>({r.centre}));
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        dlg.reset();
        TearDown();
        rec.reset();
    }
}

TEST_F(AnalyticsSettingTest, ProfileWithoutConfigurationTakesAnOfferedOne)
{
    struct Row
    {
        const char* name;
        bool secondHoldsRule;
        const char* added;
        std::vector<std::string> sent;
        const char* target;
        int rules;              // rules in the rule request
        const char* ruleName;
    };
    // The configuration that already holds a region rule wins over an earlier one without it. If
    // none does, the first offered is taken.
    const Row rows[] = {
        {"neither holds the rule: the first is added and gets a new rule", false, "First",
         {"GetAnalyticsConfigurations", "AddConfiguration", "CreateRules"}, "CreateRules", 1, "QVMotionRegion"},
        {"the second holds it: that one is added and its rule changed", true, "Second",
         {"GetAnalyticsConfigurations", "AddConfiguration", "ModifyRules"}, "ModifyRules", 2, "RegionSecond"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(start("device-2"));
        // The recorded answer with its analytics parts removed, so the dialog finds a readable
        // profile that has no configuration to put a rule in.
        cam->set_answer("media2.GetProfiles", 200,
                        withoutAnalytics(canned_read_file(sharedDir("device-2") + "/media2.GetProfiles.xml")));
        cam->set_answer("GetAnalyticsConfigurations", 200,
                        soap_envelope(kNs, "<tr2:GetAnalyticsConfigurationsResponse>" + offeredConfig("First", false) +
                                               offeredConfig("Second", r.secondHoldsRule) +
                                               "</tr2:GetAnalyticsConfigurationsResponse>"));
        auto dlg = open();
        EXPECT_FALSE(child<QCheckBox>(dlg.get(), "chkEnable")->isChecked());
        // Points are fractions of the picture, so setting them directly makes the test independent
        // of the widget's size.
        child<MotionRegionWidget>(dlg.get(), "widgetRegion")->setPoints({QPointF(0.5, 0.5)});
        child<QCheckBox>(dlg.get(), "chkEnable")->setChecked(true);
        ASSERT_EQ(confirm(dlg.get()), 1);
        // No second GetProfiles here: OK asks for the offered configurations instead. The chosen
        // one must be added to the profile before a rule is sent to it.
        EXPECT_EQ(ops(), r.sent);
        EXPECT_NE(body("GetAnalyticsConfigurations").find("<tr2:ProfileToken>profile1</tr2:ProfileToken>"),
                  std::string::npos);
        const std::string add = body("AddConfiguration");
        EXPECT_NE(add.find("<tr2:ProfileToken>profile1</tr2:ProfileToken>"), std::string::npos) << add;
        EXPECT_NE(add.find("<tr2:Type>Analytics</tr2:Type>"), std::string::npos) << add;
        EXPECT_NE(add.find(std::string("<tr2:Token>") + r.added + "</tr2:Token>"), std::string::npos) << add;
        const std::string rule = body(r.target);
        EXPECT_EQ(xmllint(rule), "");
        EXPECT_NE(rule.find(std::string("<tan:ConfigurationToken>") + r.added + "</tan:ConfigurationToken>"),
                  std::string::npos)
            << rule;
        // A new rule travels alone, so 1; a changed rule goes with the whole list of its
        // configuration, here the cell rule and the region rule, so 2.
        EXPECT_EQ(countOf(rule, "<tan:Rule "), r.rules) << rule;
        // The quotes are part of the search, so QVMotionRegion is not satisfied by
        // QVMotionRegionDetector, the name a new rule gets when the profile already has a
        // configuration.
        EXPECT_NE(rule.find(std::string("Name=\"") + r.ruleName + "\""), std::string::npos) << rule;
        EXPECT_NE(rule.find("Type=\"tt:MotionRegionDetector\""), std::string::npos) << rule;
        EXPECT_NE(rule.find("Sensitivity=\"0.080000\""), std::string::npos) << rule;
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        dlg.reset();
        TearDown();
        rec.reset();
    }
}

TEST_F(AnalyticsSettingTest, SwitchingOff)
{
    struct Row
    {
        const char* name;
        bool regionRule;
        std::vector<std::string> sent;
    };
    // Switching off with no region rule present still counts as success, and not even the profile
    // is read again.
    const Row rows[] = {
        {"with the rule: it is deleted", true, {"GetProfiles", "DeleteRules"}},
        {"without a rule: nothing is sent", false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(start("device-2"));
        // Without this the recorded answer is used, which holds no region rule for the dialog to
        // find.
        if (r.regionRule)
            cam->set_answer("media2.GetProfiles", 200, ours("media2.GetProfiles.MotionRegion.xml"));
        auto dlg = open();
        child<QCheckBox>(dlg.get(), "chkEnable")->setChecked(false);
        ASSERT_EQ(confirm(dlg.get()), 1);
        EXPECT_EQ(ops(), r.sent);
        if (r.regionRule) {
            const std::string del = body("DeleteRules");
            // The whole element is compared, so the request must name this one rule and nothing
            // else; the cell rule has to stay on the camera.
            EXPECT_NE(del.find("<tan:DeleteRules><tan:ConfigurationToken>VideoAnalytics0</tan:ConfigurationToken>"
                               "<tan:RuleName>MotionRegion0</tan:RuleName></tan:DeleteRules>"),
                      std::string::npos)
                << del;
        }
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        dlg.reset();
        TearDown();
        rec.reset();
    }
}

TEST_F(AnalyticsSettingTest, RefusalShowsTheBoxKeepsTheDialogAndOkSendsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    cam->set_answer("media2.GetProfiles", 200, ours("media2.GetProfiles.MotionRegion.xml"));
    // Counted apart from the request log, because confirm() clears that log before each OK.
    int modifies = 0;
    cam->set_handler("ModifyRules", [&modifies](const CannedRequest&) {
        return ++modifies == 1 ? std::make_pair(500, kFault) : std::make_pair(200, ack("tan:ModifyRulesResponse"));
    });
    auto dlg = open();
    // Watches across both attempts, so a count still at 1 after the second OK shows that the
    // success brought up no box.
    BoxWatcher boxes;
    ASSERT_EQ(confirm(dlg.get()), 0);
    EXPECT_EQ(boxes.seen.all, QStringList({"Tips|Analytics setting failed!!!"}));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // After a refusal the form has to be usable again, or the operator could not send a second
    // time.
    EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnConfirm")->isEnabled());

    ASSERT_EQ(confirm(dlg.get()), 1);
    EXPECT_EQ(ops(), std::vector<std::string>({"GetProfiles", "ModifyRules"}));
    EXPECT_EQ(modifies, 2);
    EXPECT_EQ(boxes.seen.count, 1);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(AnalyticsSettingTest, AProfileThatCannotBeReadLeavesTheDefaults)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    cam->set_answer("media2.GetProfiles", 500, kFault);
    // A failed read also finishes the step, so open() returns here as it does after a good one.
    auto dlg = open();
    EXPECT_FALSE(child<QCheckBox>(dlg.get(), "chkEnable")->isChecked());
    EXPECT_EQ(child<QSpinBox>(dlg.get(), "spinSensitivity")->value(), 8);
    EXPECT_TRUE(child<MotionRegionWidget>(dlg.get(), "widgetRegion")->getPoints().isEmpty());
    // A failed first read does not block OK.
    EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnConfirm")->isEnabled());
}

TEST_F(AnalyticsSettingTest, WithoutACurrentProfileNothingIsAskedAndOkFails)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    // Frees the profiles that start() read, leaving the record without a current one.
    onvif_free_device(rec.get());
    AnalyticsSetting dlg(rec.get(), nullptr, Qt::WindowCloseButtonHint);
    dlg.show();
    // The start runs and gives up at once: nothing to wait on but its timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.windowTitle() == "Analytics settings - 127.0.0.1"; }, kStepWaitMs));
    EXPECT_FALSE(child<QCheckBox>(&dlg, "chkEnable")->isChecked());
    // With the box off and no rule known, OK would have nothing to send and could succeed, so it
    // is ticked to force a real attempt.
    child<QCheckBox>(&dlg, "chkEnable")->setChecked(true);
    BoxWatcher boxes;
    cam->clear_requests();
    // The failure happens inside the click, so the box and the empty log can be checked right
    // after it, with no wait for a signal.
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_EQ(boxes.seen.all, QStringList({"Tips|Analytics setting failed!!!"}));
    EXPECT_TRUE(cam->requests().empty());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(AnalyticsSettingTest, ARegionTooLargeToSendIsRefusedUnsent)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    cam->set_answer("media2.GetProfiles", 200, ours("media2.GetProfiles.MotionRegion.xml"));
    auto dlg = open();
    QList<QPointF> many;
    // A grid of 100 columns by 30 rows, with i / 100 cut to the row on purpose. The last point,
    // 2999, is 0.99 and 29/30, so all of them lie inside the picture and only their number is the
    // problem.
    for (int i = 0; i < 3000; i++)
        many.append(QPointF((i % 100) / 100.0, (i / 100) / 30.0));
    child<MotionRegionWidget>(dlg.get(), "widgetRegion")->setPoints(many);
    BoxWatcher boxes;
    QString informative;
    // The box's text is copied while it is still open, as the box itself may not outlive its
    // closing.
    boxes.beforeClose = [&informative](QMessageBox* box) {
        informative = box->informativeText();
        saveShot(box, QStringLiteral("analytics_setting_too_large.png"));
    };
    ASSERT_EQ(confirm(dlg.get()), 0);
    // The profile is still read again first; the size check stops the step before any ModifyRules
    // goes out.
    EXPECT_EQ(ops(), std::vector<std::string>({"GetProfiles"})) << "nothing cut short is sent";
    EXPECT_EQ(boxes.seen.all, QStringList({"Tips|Analytics setting failed!!!"}));
    EXPECT_EQ(informative, QString("Request too large"));
    EXPECT_EQ(child<QLabel>(dlg.get(), "labelBusy")->text(), QString("Request too large"));
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(AnalyticsSettingTest, ASilentCameraLocksTheFormNotTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start("device-2"));
    // Short enough that the unanswered request gives up well within the last wait below. It is set
    // after start(), whose profile read needed a camera that answers.
    onvif_SetTimeout(rec.get(), 2000);
    cam->fail(CannedFault::Silence);
    // open() is not used because it waits for the first step to finish, and this test has to look
    // at the dialog while that step is still running.
    auto dlg = std::make_unique<AnalyticsSetting>(rec.get(), nullptr, Qt::WindowCloseButtonHint);
    dlg->show();
    // The event loop runs on while the camera says nothing: this wait is served by it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isBusy(); }, kStepWaitMs));
    EXPECT_FALSE(child<QCheckBox>(dlg.get(), "chkEnable")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(dlg.get(), "spinSensitivity")->isEnabled());
    EXPECT_FALSE(child<MotionRegionWidget>(dlg.get(), "widgetRegion")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dlg.get(), "btnConfirm")->isEnabled());
    EXPECT_FALSE(child<QLabel>(dlg.get(), "labelBusy")->text().isEmpty());
    saveShot(dlg.get(), QStringLiteral("analytics_setting_busy.png"));
    // Busy shows as the job starts; the camera reads its request a moment later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ops().empty(); }, kStepWaitMs));
    QPushButton* cancel = child<QPushButton>(dlg.get(), "btnCancel");
    // The one button that stays usable while busy, so a silent camera cannot hold the operator in
    // the dialog.
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    EXPECT_FALSE(dlg->isVisible()) << "Cancel closes at once, the request still out";
    EXPECT_EQ(ops(), std::vector<std::string>({"GetProfiles"}));
    // The step's late failure finds the dialog closed: no box comes up.
    BoxWatcher boxes;
    // Connected after the close, so it records only what the late failure does: a closed dialog
    // must announce no finished step.
    QSignalSpy spy(dlg.get(), &AnalyticsSetting::stepFinished);
    // Closing did not end the job. It runs until the 2000 ms timeout, and dlg keeps the dialog
    // object alive for it until then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->isBusy(); }, kStepWaitMs));
    EXPECT_EQ(boxes.seen.count, 0);
    EXPECT_TRUE(spy.isEmpty());
}

}  // namespace analytics_setting_test
