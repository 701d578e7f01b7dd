// The time settings dialog against the canned device: what it shows from real answers, the
// exact request each choice sends, time zones going back as the device gave them, and the
// device clock advancing across month and year ends. Run through scripts/netns.sh.
#include "TimeSetting.h"

#include <gtest/gtest.h>

#include <time.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "TimeZone.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"

namespace {

// A successful reply is just an empty response element. SetUp installs it with status 200, so
// Confirm succeeds in each test that does not put another answer in its place.
const char* kSetAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:SetSystemDateAndTimeResponse/>"
    "</s:Body></s:Envelope>";

// 2024-02-29 23:59:58 UTC.
const int64_t kFixedNow = 1709251198;
// It has to be a plain function returning epoch seconds, because setClock takes it by name.
// kFixedUtc below spells out the same instant, so the two must change together.
int64_t fixedClock() { return kFixedNow; }

std::string fixture(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

// The dialog is built on the device handle of the base fixture and talks to its canned camera. A
// test first sets what the camera will answer, then builds the dialog, waits until it is idle,
// works its widgets by object name and finally looks at the requests the camera recorded.
class TimeSettingTest : public CannedDeviceTest
{
protected:
    void SetUp() override
    {
        // Qt needs an application object before any widget is built. The base SetUp has to come
        // before the lines below it, which already use the camera.
        testApplication();
        CannedDeviceTest::SetUp();
        cam.set_answer("SetSystemDateAndTime", 200, kSetAnswer);
        // The clock is set on the class, not on one dialog, so it outlives the test unless
        // TearDown puts nullptr back.
        TimeSetting::setClock(fixedClock);
    }
    void TearDown() override { TimeSetting::setClock(nullptr); }

    // Bodies of the SetSystemDateAndTime requests the device received.
    std::vector<std::string> sets()
    {
        // Bodies come out in the order the camera lists its requests. Tests that build several
        // dialogs call clear_requests() for each row, otherwise the check for exactly one body
        // would count earlier rows too.
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            if (r.op == "SetSystemDateAndTime")
                out.push_back(body_of(r.body, "tds:SetSystemDateAndTime"));
        return out;
    }
    static std::string body_of(const std::string& doc, const std::string& elem)
    {
        // The opening tag is searched for without attributes, so an element written with any is
        // reported as missing. The placeholder text then shows up in the failed comparison instead
        // of an exception from substr.
        size_t a = doc.find("<" + elem + ">");
        size_t b = doc.find("</" + elem + ">");
        if (a == std::string::npos || b == std::string::npos)
            return "(no " + elem + ")";
        // The result includes both tags. The 3 stands for the "<", "/" and ">" of the closing tag:
        // for elem "a" in "<a>x</a>", a is 0 and b is 4, so the length is 4 + 1 + 3 - 0 = 8, the
        // whole string.
        return doc.substr(a, b + elem.size() + 3 - a);
    }
    // Call it before building the dialog, since the dialog starts its read without being asked to.
    void answerClock(const std::string& xml) { cam.set_answer("GetSystemDateAndTime", 200, xml); }
};

// Numbers go out without leading zeros (month 2, not 02) and the time stands before the date.
// Tests compare this text exactly, so a change in the writer's layout shows up here.
const std::string kFixedUtc =
    "<tds:UTCDateTime><tt:Time><tt:Hour>23</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>58</tt:Second></tt:Time>"
    "<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>29</tt:Day></tt:Date></tds:UTCDateTime>";

// The eight zones real devices reported are not in the generated list: each is shown on top
// and goes back exactly as it came.
TEST_F(TimeSettingTest, DeviceZonesGoBackUnchanged)
{
    // The two flags are what each recorded answer should put into the dialog: ntp selects the mode
    // entry, daylight the check box.
    const struct
    {
        const char* file;
        const char* tz;
        bool ntp;
        bool daylight;
    } rows[] = {
        {"2bad/device-4/device.GetSystemDateAndTime.xml", nullptr, true, true},
        {"2bad/device-1/device.GetSystemDateAndTime.xml", nullptr, false, true},
        {"2bad/device-2/device.GetSystemDateAndTime.xml", nullptr, false, false},
        {"onvif-nvt/family-a/core/GetSystemDateAndTime.Response.xml", nullptr, false, true},
        {"onvif-nvt/family-b/core/GetSystemDateAndTime.Response.xml", nullptr, false, true},
        {"onvif-nvt/family-c/core/GetSystemDateAndTime.Response.xml", nullptr, false, false},
        {"onvif-nvt/family-d/core/GetSystemDateAndTime.Response.xml", nullptr, false, false},
        {"onvif-nvt/family-e/core/GetSystemDateAndTime.Response.xml", nullptr, true, true},
        {"ex_onvif/get_system_date_and_time.xml", nullptr, false, true},
    };
    // Collects the distinct zones over all rows, to prove that the fixtures really cover different
    // ones.
    std::set<std::string> zones;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string xml = fixture(r.file);
        ASSERT_FALSE(xml.empty());
        // The 7 is the length of "<tt:TZ>", which moves a to the first character of the zone. The
        // text is taken raw, without decoding entities, so a fixture added to the table needs a
        // zone under exactly this tag and free of entities.
        size_t a = xml.find("<tt:TZ>") + 7;
        const std::string tz = xml.substr(a, xml.find("</tt:TZ>") - a);
        zones.insert(tz);
        answerClock(xml);
        cam.clear_requests();
        // Built before the dialog, so that a message box raised during the read is counted as
        // well.
        BoxWatcher boxes;
        TimeSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(0, boxes.seen.count) << boxes.seen.text.toStdString();
        auto* zone = child<QComboBox>(&dlg, "cmbTimezone");
        // A zone missing from the generated list becomes entry 0 and is selected, with the
        // device's own string as its text.
        EXPECT_EQ(0, zone->currentIndex());
        EXPECT_EQ(QString::fromStdString(tz), zone->itemText(0));
        // Entry 0 sends the time of the clock given to setClock, entry 1 is NTP and entry 2 sends
        // the time typed into the dialog.
        EXPECT_EQ(r.ntp ? 1 : 0, child<QComboBox>(&dlg, "cmbOptions")->currentIndex());
        EXPECT_EQ(r.daylight, child<QCheckBox>(&dlg, "chkDaylight")->isChecked());
        // Confirm is pressed with nothing touched, so whatever goes out is what the dialog carried
        // over from the read.
        child<QPushButton>(&dlg, "btnConfirm")->click();
        EXPECT_TRUE(waitIdle(&dlg));
        EXPECT_EQ(QDialog::Accepted, dlg.result());
        auto bodies = sets();
        ASSERT_EQ(1u, bodies.size());
        // The whole element is compared, which also fixes the order of its children and the rule
        // that NTP sends no UTCDateTime. The manual rows carry the fixed clock's time, not the one
        // the device reported.
        const std::string want =
            std::string("<tds:SetSystemDateAndTime><tds:DateTimeType>") + (r.ntp ? "NTP" : "Manual") +
            "</tds:DateTimeType><tds:DaylightSavings>" + (r.daylight ? "true" : "false") +
            "</tds:DaylightSavings><tds:TimeZone><tt:TZ>" + tz + "</tt:TZ></tds:TimeZone>" +
            (r.ntp ? "" : kFixedUtc) + "</tds:SetSystemDateAndTime>";
        EXPECT_EQ(want, bodies[0]);
    }
    // Nine answers give eight zones, because two devices reported the same one.
    EXPECT_EQ(8u, zones.size());
    // The count alone would also pass with wrongly cut strings, so one short zone and one with
    // daylight rules are checked in full.
    EXPECT_TRUE(zones.count("BRT3"));
    EXPECT_TRUE(zones.count("MST7MDT,M3.2.0,M11.1.0"));
}

std::string clockAnswer(const std::string& inner)
{
    // The inner text is pasted in as it is, so the caller must pass well-formed XML with its
    // entities already written. The tt and tds prefixes are declared here for it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
           "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>" + inner +
           "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse></s:Body></s:Envelope>";
}

// Has neither a TimeZone nor a LocalDateTime element. Tests use it where a zone in the request
// could only come from the operator.
const std::string kManualNoZone =
    "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
    "<tt:UTCDateTime><tt:Time><tt:Hour>10</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
    "<tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime>";

// Each choice sends exactly its fields; without a zone from the device or the operator none goes out.
TEST_F(TimeSettingTest, EachOptionSendsItsBody)
{
    answerClock(clockAnswer(kManualNoZone));
    // Half an hour before the year ends, so that the conversion to UTC can change every date
    // field: on a machine two hours behind UTC this is 2024-01-01 01:30:05.
    const QDateTime manualLocal(QDate(2023, 12, 31), QTime(23, 30, 5));
    // The expected UTC time of the entered local time, through the C library.
    struct tm lt = {};
    // struct tm counts years from 1900 and months from 0, so 2023 is stored as 123 and December as
    // 11. Both offsets are added back when the expected text is built.
    lt.tm_year = 2023 - 1900;
    lt.tm_mon = 11;
    lt.tm_mday = 31;
    lt.tm_hour = 23;
    lt.tm_min = 30;
    lt.tm_sec = 5;
    // A negative value makes mktime work out for itself whether daylight saving applies on that
    // date.
    lt.tm_isdst = -1;
    // mktime reads the fields in the test machine's own zone and gmtime_r splits the result in
    // UTC, so the expected text is right in whichever zone the test runs.
    time_t t = mktime(&lt);
    struct tm u;
    gmtime_r(&t, &u);
    const std::string manualUtc =
        "<tds:UTCDateTime><tt:Time><tt:Hour>" + std::to_string(u.tm_hour) + "</tt:Hour><tt:Minute>" +
        std::to_string(u.tm_min) + "</tt:Minute><tt:Second>5</tt:Second></tt:Time><tt:Date><tt:Year>" +
        std::to_string(u.tm_year + 1900) + "</tt:Year><tt:Month>" + std::to_string(u.tm_mon + 1) +
        "</tt:Month><tt:Day>" + std::to_string(u.tm_mday) + "</tt:Day></tt:Date></tds:UTCDateTime>";

    // Only the NTP row ticks daylight saving, which shows that the flag follows the check box and
    // not the false the device reported.
    const struct
    {
        int option;
        bool daylight;
        std::string want;
    } rows[] = {
        {0, false, "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
                   "</tds:DaylightSavings>" + kFixedUtc + "</tds:SetSystemDateAndTime>"},
        {1, true, "<tds:SetSystemDateAndTime><tds:DateTimeType>NTP</tds:DateTimeType><tds:DaylightSavings>true"
                  "</tds:DaylightSavings></tds:SetSystemDateAndTime>"},
        {2, false, "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
                   "</tds:DaylightSavings>" + manualUtc + "</tds:SetSystemDateAndTime>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option);
        cam.clear_requests();
        TimeSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        // A device in manual mode opens on entry 0, so entry 2 has to be chosen by the operator.
        EXPECT_EQ(0, child<QComboBox>(&dlg, "cmbOptions")->currentIndex());
        child<QComboBox>(&dlg, "cmbOptions")->setCurrentIndex(r.option);
        child<QCheckBox>(&dlg, "chkDaylight")->setChecked(r.daylight);
        // The time is typed in for every row. Rows 0 and 1 thereby also prove that it is ignored
        // unless entry 2 is selected.
        child<QDateTimeEdit>(&dlg, "dtSetting")->setDateTime(manualLocal);
        // The dialog is not shown here, so isVisible() would be false for both widgets.
        // isVisibleTo() tells whether they would appear along with it. The editor and the tip take
        // each other's place.
        EXPECT_EQ(r.option == 2, child<QWidget>(&dlg, "winSetting")->isVisibleTo(&dlg));
        EXPECT_EQ(r.option != 2, child<QLabel>(&dlg, "labTips")->isVisibleTo(&dlg));
        child<QPushButton>(&dlg, "btnConfirm")->click();
        EXPECT_TRUE(waitIdle(&dlg));
        auto bodies = sets();
        ASSERT_EQ(1u, bodies.size());
        EXPECT_EQ(r.want, bodies[0]);
    }
}

// A zone the operator picks goes out escaped once, brackets and all.
TEST_F(TimeSettingTest, PickedZoneIsEscapedOnce)
{
    answerClock(clockAnswer(kManualNoZone));
    TimeSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* zone = child<QComboBox>(&dlg, "cmbTimezone");
    // The lookup goes by the POSIX string kept under its own role, because the entry's visible
    // text is worded differently.
    const int i = zone->findData(QStringLiteral("<UTC-02>2"), TZ_ROLE_POSIX);
    ASSERT_GE(i, 0);
    zone->setCurrentIndex(i);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // the signal is sent by hand to stand in for a real pick.
    emit zone->activated(i);
    child<QComboBox>(&dlg, "cmbOptions")->setCurrentIndex(1);
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    auto bodies = sets();
    ASSERT_EQ(1u, bodies.size());
    // Escaping twice would give "&amp;lt;" here. The 2 after the brackets is not a slip: POSIX
    // counts offsets westward, so UTC-02 is written with a positive 2.
    EXPECT_EQ("<tds:SetSystemDateAndTime><tds:DateTimeType>NTP</tds:DateTimeType><tds:DaylightSavings>false"
              "</tds:DaylightSavings><tds:TimeZone><tt:TZ>&lt;UTC-02&gt;2</tt:TZ></tds:TimeZone>"
              "</tds:SetSystemDateAndTime>",
              bodies[0]);
}

// A device zone written with entities matches the generated entry and goes back as brackets,
// escaped by the writer alone.
TEST_F(TimeSettingTest, EscapedDeviceZoneMatchesItsEntry)
{
    // The zone is escaped twice: the XML parser turns "&amp;lt;" into "&lt;", and one more
    // decoding is needed before the text equals the "<UTC-02>2" of the generated entry.
    answerClock(clockAnswer("<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                            "<tt:TimeZone><tt:TZ>&amp;lt;UTC-02&amp;gt;2</tt:TZ></tt:TimeZone>"));
    TimeSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* zone = child<QComboBox>(&dlg, "cmbTimezone");
    // The role holds the decoded string and the visible text is the generated one, so the existing
    // entry was selected and no raw copy was used.
    EXPECT_EQ(QStringLiteral("<UTC-02>2"), zone->currentData(TZ_ROLE_POSIX).toString());
    EXPECT_EQ(QStringLiteral("(UTC-02:00) UTC-02"), zone->currentText());
    EXPECT_EQ(QStringLiteral("Please go to Network settings to setup NTP servers"),
              child<QLabel>(&dlg, "labTips")->text());
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    auto bodies = sets();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_NE(std::string::npos, bodies[0].find("<tt:TZ>&lt;UTC-02&gt;2</tt:TZ>")) << bodies[0];
}

// The "Posix TZ" box: cancelled or empty leaves the entry; 127 bytes go out, 128 are refused.
TEST_F(TimeSettingTest, EditedZoneTextAndItsLimit)
{
    answerClock(clockAnswer(kManualNoZone));
    TimeSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* zone = child<QComboBox>(&dlg, "cmbTimezone");
    // With no zone from the device this is whatever the dialog starts with. The test only needs it
    // to stay the same.
    const QString before = zone->currentData(TZ_ROLE_POSIX).toString();
    {
        // Each watcher lives in its own block, so that it deals with one box and its count starts
        // from zero.
        BoxWatcher cancel;
        dlg.slotTimezone();
        ASSERT_EQ(1, cancel.seen.count);
        // The recorded line ends with the box's initial text, which shows that editing starts from
        // the current entry's POSIX string.
        EXPECT_EQ(QStringLiteral("input|Posix TZ|") + before, cancel.seen.all.value(0));
    }
    EXPECT_EQ(before, zone->currentData(TZ_ROLE_POSIX).toString());
    {
        BoxWatcher empty(QStringLiteral(""));
        dlg.slotTimezone();
    }
    EXPECT_EQ(before, zone->currentData(TZ_ROLE_POSIX).toString());

    // One character over the limit. The letters are ASCII, so characters and bytes are the same
    // number.
    const QString tooLong(128, QLatin1Char('A'));
    {
        BoxWatcher typed(tooLong);
        dlg.slotTimezone();
    }
    // The box accepts the long text and the entry keeps it. The length is refused only at Confirm,
    // with a message naming the limit and no request sent.
    EXPECT_EQ(tooLong, zone->currentData(TZ_ROLE_POSIX).toString());
    {
        BoxWatcher boxes;
        child<QPushButton>(&dlg, "btnConfirm")->click();
        EXPECT_TRUE(waitIdle(&dlg));
        ASSERT_EQ(1, boxes.seen.count);
        EXPECT_EQ(QStringLiteral("Time settings"), boxes.seen.title);
        EXPECT_TRUE(boxes.seen.text.contains(QStringLiteral("127"))) << boxes.seen.text.toStdString();
    }
    EXPECT_TRUE(sets().empty());

    // The same dialog goes on after the refusal. Nothing had been sent until now, so the single
    // body found below belongs to this second Confirm.
    const QString longest(127, QLatin1Char('B'));
    {
        BoxWatcher typed(longest);
        dlg.slotTimezone();
    }
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    auto bodies = sets();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_NE(std::string::npos, bodies[0].find("<tt:TZ>" + longest.toStdString() + "</tt:TZ>"));
}

// After a failed read the dialog must not offer made-up settings for sending: Confirm is disabled,
// no zone is selected and the clock line says so in words.
TEST_F(TimeSettingTest, FailedReadDisablesConfirm)
{
    // A refusal and an answer with nothing in it: each says why, and nothing reads as read.
    const struct Row {
        CannedFault fault;
        const char* reason;
        const char* shot;
    } rows[] = {
        {CannedFault::SoapFault, "Optional Action Not Implemented", "time_read_fault"},
        {CannedFault::EmptyBody, "The device sent an empty answer", "time_read_empty_answer"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shot);
        cam.fail(r.fault);
        BoxWatcher boxes;
        // Set before the dialog is built, because the read's failure raises the box. The lambda
        // holds the row by reference, which is fine as the table outlives the watcher.
        boxes.beforeClose = [&r](QMessageBox* box) { shoot(box, r.shot); };
        TimeSetting dlg(dev.get());
        ASSERT_TRUE(waitIdle(&dlg));
        ASSERT_EQ(1, boxes.seen.count);
        EXPECT_EQ(QStringLiteral("Time settings"), boxes.seen.title);
        EXPECT_EQ(QStringLiteral("Get time settings failed! reason : ") + QLatin1String(r.reason), boxes.seen.text);
        EXPECT_FALSE(child<QPushButton>(&dlg, "btnConfirm")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(&dlg, "chkDaylight")->isChecked());
        EXPECT_EQ(-1, child<QComboBox>(&dlg, "cmbTimezone")->currentIndex()) << "no zone shown as if read";
        EXPECT_EQ(QStringLiteral("Current time : not read"), child<QLabel>(&dlg, "labDevTime")->text());
        // A timer tick must not start a clock that has no device time to count from.
        dlg.slotTimeout();
        EXPECT_EQ(QStringLiteral("Current time : not read"), child<QLabel>(&dlg, "labDevTime")->text());
        // The fault is lifted first, so that a request sent by mistake would go through and be
        // recorded. click() on a disabled button does nothing, hence the empty list.
        cam.fail(CannedFault::None);
        child<QPushButton>(&dlg, "btnConfirm")->click();
        EXPECT_TRUE(waitIdle(&dlg));
        EXPECT_TRUE(sets().empty());
    }
}

// The read succeeds and only the set is refused, with a SOAP fault under status 500. The answer
// installed by SetUp is replaced for this test.
TEST_F(TimeSettingTest, FailedSetIsShownAndTheDialogStays)
{
    answerClock(clockAnswer(kManualNoZone));
    cam.set_answer("SetSystemDateAndTime", 500,
                   "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                   "<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text xml:lang=\"en\">"
                   "clock locked</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>");
    TimeSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    // Created after the read has finished, so the one box counted is the one Confirm caused.
    BoxWatcher boxes;
    child<QPushButton>(&dlg, "btnConfirm")->click();
    EXPECT_TRUE(waitIdle(&dlg));
    ASSERT_EQ(1, boxes.seen.count);
    // Only the fixed beginning is compared. The reason after it is left open.
    EXPECT_TRUE(boxes.seen.text.startsWith(QStringLiteral("Time settings failed! reason : "))) << boxes.seen.text.toStdString();
    EXPECT_NE(QDialog::Accepted, dlg.result());
}

// The shown device clock across the calendar's ends.
TEST(TimeSettingClock, AdvancesAcrossMonthAndYearEnds)
{
    // The fields run hour, minute, second, year, month, day. With a month outside 1 to 12 the next
    // midnight still has to land on a real date: month 13, day 5 becomes 1 January of the next
    // year, and month 0, day 5 becomes 1 January of the same year.
    const struct
    {
        ONVIF_DateTime from, want;
    } rows[] = {
        {{23, 59, 59, 2024, 2, 28}, {0, 0, 0, 2024, 2, 29}},      // leap year
        {{23, 59, 59, 2024, 2, 29}, {0, 0, 0, 2024, 3, 1}},
        {{23, 59, 59, 2023, 2, 28}, {0, 0, 0, 2023, 3, 1}},
        {{23, 59, 59, 2000, 2, 28}, {0, 0, 0, 2000, 2, 29}},      // divisible by 400
        {{23, 59, 59, 1900, 2, 28}, {0, 0, 0, 1900, 3, 1}},       // by 100 only
        {{23, 59, 59, 2024, 4, 30}, {0, 0, 0, 2024, 5, 1}},
        {{23, 59, 59, 2024, 12, 31}, {0, 0, 0, 2025, 1, 1}},
        {{10, 59, 59, 2024, 6, 15}, {11, 0, 0, 2024, 6, 15}},
        {{10, 20, 30, 2024, 6, 15}, {10, 20, 31, 2024, 6, 15}},
        {{23, 59, 59, 2024, 13, 5}, {0, 0, 0, 2025, 1, 1}},       // a month 13 from a device
        {{23, 59, 59, 2024, 0, 5}, {0, 0, 0, 2024, 1, 1}},
    };
    for (const auto& r : rows) {
        ONVIF_DateTime t = r.from;
        TimeSetting::advanceOneSecond(&t);
        // Comparing the formatted text covers all six fields at once and makes a failure readable.
        // The message adds the starting time.
        EXPECT_EQ(TimeSetting::clockText(r.want, true), TimeSetting::clockText(t, true))
            << TimeSetting::clockText(r.from, true).toStdString();
    }
    // The year is padded to four digits and the other fields to two. Passing false marks the time
    // as local.
    EXPECT_EQ(QStringLiteral("Current time : 0987-03-04 05:06:07 (Local)"),
              TimeSetting::clockText({5, 6, 7, 987, 3, 4}, false));
}

// The device sends UTC and local times an hour apart, so the label shows which one was taken. One
// tick then has to carry it from 28 to 29 February in a leap year.
TEST_F(TimeSettingTest, ShownClockTicksFromTheDevicesLocalTime)
{
    answerClock(clockAnswer(
        "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
        "<tt:UTCDateTime><tt:Time><tt:Hour>22</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>59</tt:Second></tt:Time>"
        "<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>28</tt:Day></tt:Date></tt:UTCDateTime>"
        "<tt:LocalDateTime><tt:Time><tt:Hour>23</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>59</tt:Second></tt:Time>"
        "<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>28</tt:Day></tt:Date></tt:LocalDateTime>"));
    TimeSetting dlg(dev.get());
    ASSERT_TRUE(waitIdle(&dlg));
    auto* label = child<QLabel>(&dlg, "labDevTime");
    EXPECT_EQ(QStringLiteral("Current time : 2024-02-28 23:59:59 (Local)"), label->text());
    // The slot is called directly instead of waiting a second for a timer.
    dlg.slotTimeout();
    EXPECT_EQ(QStringLiteral("Current time : 2024-02-29 00:00:00 (Local)"), label->text());
    EXPECT_TRUE(child<QLabel>(&dlg, "labTips")->text().startsWith(QStringLiteral("New time : ")));
    EXPECT_TRUE(child<QLabel>(&dlg, "labTips")->text().endsWith(QStringLiteral(" (Local)")));
    EXPECT_EQ(QStringLiteral("Time settings - 127.0.0.1"), dlg.windowTitle());

    // Runs only when the variable names a folder, and checks nothing. The short wait lets Qt
    // process the events that lay out and paint the window before it is grabbed.
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        dlg.show();
        QTest::qWait(50);
        dlg.grab().save(qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR") + QStringLiteral("/TimeSetting.png"));
    }
}

// While the device has not answered, nothing of it is shown as if read: no clock counting up
// from zero, no zone.
TEST_F(TimeSettingTest, NothingIsShownAsReadBeforeTheDeviceAnswers)
{
    cam.fail(CannedFault::Silence);
    // The timeout must outlast the checks below. If the read gave up earlier, the label would
    // change from the reading text to the failed one.
    onvif_SetTimeout(dev.get(), 5000);
    TimeSetting dlg(dev.get());
    dlg.show();
    // Waits for the job to be running, not finished, since the checks below are about the time in
    // between.
    ASSERT_TRUE(waitBusy(&dlg));
    auto* label = child<QLabel>(&dlg, "labDevTime");
    EXPECT_EQ(QStringLiteral("Current time : Reading\u2026"), label->text());
    dlg.slotTimeout();
    dlg.slotTimeout();
    EXPECT_EQ(QStringLiteral("Current time : Reading\u2026"), label->text());
    EXPECT_EQ(-1, child<QComboBox>(&dlg, "cmbTimezone")->currentIndex());
    EXPECT_TRUE(child<QComboBox>(&dlg, "cmbTimezone")->currentText().isEmpty());
    EXPECT_FALSE(child<QPushButton>(&dlg, "btnConfirm")->isEnabled());
    shoot(&dlg, "time_reading");
    // The dialog is closed while its read is still unanswered, and the camera is restored only
    // afterwards.
    dlg.close();
    cam.fail(CannedFault::None);
}

// A camera that says nothing holds neither the opening nor Confirm, and the dialog can be
// left at once.
TEST_F(TimeSettingTest, ASilentCameraNeverHoldsTheWindow)
{
    // Confirm is enabled only after a good read, so the camera needs a valid clock answer for the
    // part that presses it.
    answerClock(clockAnswer(kManualNoZone));
    onvif_SetTimeout(dev.get(), 2000);
    // The shared helper knows the dialog only through these two callables: one builds it, which
    // starts the read, and the other presses Confirm, which starts the set.
    expectSilentCameraNeverHoldsTheWindow(
        cam, [&] { return new TimeSetting(dev.get()); },
        [](QDialog* d) { child<QPushButton>(d, "btnConfirm")->click(); });
}

} // namespace
