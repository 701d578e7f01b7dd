// The event viewer over a device's kept notifications: newest on top, rebuilt only for its own
// device's batches, times in local time, long item lists cut at a whole line.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QObject>
#include <QTableWidget>

#include "../app/app_instance.h"
#include "DeviceData.h"
#include "EventViewer.h"
#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_parse_tev.h"
#include "onvif_tev_types.h"
#include "text_buf.h"
#include "xml_doc.h"

namespace {

// A device record whose kept list the test fills; the list goes with the record.
struct KeptDevice
{
    ONVIF_DEVICE_EX dev;
    explicit KeptDevice(const char* host) { text_copy(dev.probe.xaddr.host, sizeof(dev.probe.xaddr.host), host); }
    ~KeptDevice() { onvif_free_NotificationMessages(&dev.notify_msgs); }

    // Appends one message as the newest.
    ONVIF_NotificationMessage* add(const std::string& topic, int64_t utc = 0)
    {
        // The message starts in a list of its own, which is then joined to the record's. The
        // returned pointer stays good while the record keeps the message, so a test can fill in
        // items afterwards.
        ONVIF_NotificationMessage* head = nullptr;
        ONVIF_NotificationMessage* m = onvif_add_NotificationMessage(&head);
        text_copy(m->Topic, sizeof(m->Topic), topic.c_str());
        m->Message.UtcTime = utc;
        onvif_add_NotificationMessages(&dev, head);
        // The count is kept beside the list and not derived from it, so each change to the list
        // has to adjust it too.
        dev.notify_nums++;
        return m;
    }
    // Drops the n oldest, as the main window does past its limit.
    void dropOldest(int n) { dev.notify_nums -= (uint32_t)onvif_free_NotificationMessages_n(&dev, n); }
};

void addItem(ONVIF_SimpleItem** list, const std::string& name, const std::string& value)
{
    ONVIF_SimpleItem* item = onvif_add_SimpleItem(list);
    text_copy(item->Name, sizeof(item->Name), name.c_str());
    text_copy(item->Value, sizeof(item->Value), value.c_str());
}

// The widget is found by its object name. If that is changed in the viewer, this gives null, which
// the helpers below do not expect.
QTableWidget* table(EventViewer& v)
{
    return v.findChild<QTableWidget*>("tableEvent");
}

// A cell without an item gets a text of its own, so it cannot be mistaken for one that is present
// but empty.
std::string cellText(EventViewer& v, int row, int col)
{
    QTableWidgetItem* item = table(v)->item(row, col);
    return item ? item->text().toStdString() : std::string("(no item)");
}

std::vector<std::string> topics(EventViewer& v)
{
    std::vector<std::string> out;
    for (int r = 0; r < table(v)->rowCount(); r++)
        out.push_back(cellText(v, r, 1));
    return out;
}

// Sets TZ for the life of the object.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* tz)
    {
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        // m_had tells a TZ that was not set from one that was set but empty, so the destructor
        // restores either.
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new zone now, for the conversions that follow.
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The main window's side of the connection.
class BatchSource : public QObject
{
    Q_OBJECT
signals:
    // Has to match the slot's parameters, as the compiler checks in the connect call. The class is
    // declared in a .cpp file, which is why the generated .moc is included at the end.
    void eventNotifyEx(ONVIF_DEVICE_EX* p_dev, int notify_nums);
};

class EventViewerTest : public ::testing::Test
{
protected:
    // Qt needs an application object before the first widget is created, and each test here builds
    // a viewer.
    void SetUp() override { testApplication(); }
};

TEST_F(EventViewerTest, NewestOnTopAndAnEmptyListShowsNoRows)
{
    // The record is declared before its viewer, here and in the other tests, so the viewer is
    // destroyed first and never holds a pointer to a record that is gone.
    KeptDevice empty("10.0.0.9");
    EventViewer none(&empty.dev);
    EXPECT_EQ(table(none)->rowCount(), 0);
    EXPECT_EQ(table(none)->columnCount(), 6);

    KeptDevice cam("10.0.0.7");
    cam.add("tns1:First");
    cam.add("tns1:Second");
    cam.add("tns1:Third");
    EventViewer v(&cam.dev);
    EXPECT_EQ(topics(v), (std::vector<std::string>{"tns1:Third", "tns1:Second", "tns1:First"}));
    EXPECT_EQ(v.windowTitle().toStdString(), "Event viewer - 10.0.0.7");
}

// A real camera's motion answer, filed as the main window files it.
TEST_F(EventViewerTest, ShowsARealCamerasMotionBatch)
{
    // Fixes the zone, as the expected time below would otherwise depend on the machine's setting.
    ZoneGuard utc("UTC0");
    Xml doc(read_fixture("2bad/device-1/events.PullMessagesMotion.xml"));
    tev_PullMessages_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_parse_tev_PullMessages(doc.answer(), &res));
    KeptDevice cam("192.168.1.64");
    cam.dev.notify_nums = onvif_get_NotificationMessage_nums(res.NotificationMessage);
    // The parsed messages now belong to cam, whose destructor frees them, so res must not be freed
    // as well.
    onvif_add_NotificationMessages(&cam.dev, res.NotificationMessage);
    ASSERT_EQ(cam.dev.notify_nums, 2u);

    EventViewer v(&cam.dev);
    ASSERT_EQ(table(v)->rowCount(), 2);
    // The second message of the answer came last, so it is on top.
    EXPECT_EQ(cellText(v, 0, 0), "2026-10-03 02:56:20");
    EXPECT_EQ(cellText(v, 0, 1), "tns1:RuleEngine/CellMotionDetector/Motion");
    EXPECT_EQ(cellText(v, 0, 2), "Changed");
    // Each item is one "name:value" line ended by CR LF, the last one included. Columns 3, 4 and 5
    // show the source, key and data items; a message without items of a kind leaves its cell
    // empty.
    EXPECT_EQ(cellText(v, 0, 3),
              "VideoSourceConfigurationToken:VideoSource_token_1\r\n"
              "VideoAnalyticsConfigurationToken:VideoAnalyticsToken\r\nRule:MotionDetectorRule\r\n");
    EXPECT_EQ(cellText(v, 0, 4), "");
    EXPECT_EQ(cellText(v, 0, 5), "IsMotion:true\r\n");
    EXPECT_EQ(cellText(v, 1, 1), "tns1:VideoSource/MotionAlarm");
    EXPECT_EQ(cellText(v, 1, 3), "Source:VideoSource_token_1\r\n");
    EXPECT_EQ(cellText(v, 1, 5), "State:true\r\n");

    // Shown as the operator sees it, with the application's style sheet.
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    v.setStyleSheet(QString::fromUtf8(css.readAll()));
    for (int i = 0; i < 6; i++) {
        // Six more messages, 7 seconds apart, alternating between two topics. 1791082580 is
        // 2026-10-04 02:56:20 in UTC, one day after the message on top, so adding them at the end
        // keeps the list in time order.
        ONVIF_NotificationMessage* m = cam.add(i % 2 ? "tns1:Device/Trigger/DigitalInput" : "tns1:VideoSource/MotionAlarm",
                                               1791082580 + i * 7);
        addItem(&m->Message.Source.SimpleItem, "Source", "VideoSource_token_1");
        addItem(&m->Message.Data.SimpleItem, "State", i % 2 ? "false" : "true");
        m->Message.PropertyOperation = ONVIF_PropertyOperation_Changed;
    }
    // The messages went straight into the record and no signal was sent, so the viewer has to be
    // told to rebuild.
    v.slotRefresh();
    v.resize(1040, 680);
    QDir().mkpath(QStringLiteral("screenshots"));
    EXPECT_TRUE(v.grab().save(QStringLiteral("screenshots/EventViewer.png")));
}

// In a TZ string the sign counts west of UTC, the reverse of the usual notation: "IST-5:30" is
// five and a half hours ahead and "EST5" five hours behind.
struct TimeRow
{
    const char* name;
    const char* tz;
    int64_t utc;
    const char* want;
};

class EventViewerTime : public EventViewerTest, public ::testing::WithParamInterface<TimeRow> {};

TEST_P(EventViewerTime, ArrivalTimeIsLocal)
{
    const TimeRow& row = GetParam();
    // Set before the viewer is built, because the constructor already fills the rows with the
    // converted times.
    ZoneGuard zone(row.tz);
    KeptDevice cam("10.0.0.7");
    cam.add("tns1:VideoSource/MotionAlarm", row.utc);
    EventViewer v(&cam.dev);
    EXPECT_EQ(cellText(v, 0, 0), row.want);
}

// 1765574400 is 21:20 in UTC, so 5:30 ahead is 02:50 on the next day and 5 hours behind is 16:20
// on the same day. 1767225600 is midnight on New Year's Day 2026, which 5 hours behind still
// belongs to 2025.
INSTANTIATE_TEST_SUITE_P(
    Zones, EventViewerTime,
    ::testing::Values(TimeRow{"Epoch", "UTC0", 0, "1970-01-01 00:00:00"},
                      TimeRow{"UtcEvening", "UTC0", 1765574400, "2025-12-12 21:20:00"},
                      TimeRow{"HalfHourAheadNextDay", "IST-5:30", 1765574400, "2025-12-13 02:50:00"},
                      TimeRow{"BehindSameDay", "EST5", 1765574400, "2025-12-12 16:20:00"},
                      TimeRow{"BehindPreviousYear", "EST5", 1767225600, "2025-12-31 19:00:00"}),
    [](const ::testing::TestParamInfo<TimeRow>& i) { return std::string(i.param.name); });

// flag says whether the message carried an operation at all. Without it, or with a value outside 0
// to 2, the viewer shows "Initialized" rather than an empty cell.
struct OperationRow
{
    const char* name;
    bool flag;
    int value;
    const char* want;
};

class EventViewerOperation : public EventViewerTest, public ::testing::WithParamInterface<OperationRow> {};

TEST_P(EventViewerOperation, ShowsTheOperationText)
{
    const OperationRow& row = GetParam();
    KeptDevice cam("10.0.0.7");
    ONVIF_NotificationMessage* m = cam.add("tns1:Device/Trigger/DigitalInput");
    m->Message.PropertyOperationFlag = row.flag;
    m->Message.PropertyOperation = row.value;
    EventViewer v(&cam.dev);
    EXPECT_EQ(cellText(v, 0, 2), row.want);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EventViewerOperation,
    ::testing::Values(OperationRow{"Initialized", true, 0, "Initialized"},
                      OperationRow{"Deleted", true, 1, "Deleted"},
                      OperationRow{"Changed", true, 2, "Changed"},
                      OperationRow{"OutOfRange", true, 7, "Initialized"},
                      OperationRow{"Negative", true, -1, "Initialized"},
                      OperationRow{"NotCarried", false, 0, "Initialized"}),
    [](const ::testing::TestParamInfo<OperationRow>& i) { return std::string(i.param.name); });

// Each line is "itemNN:" + 40 letters + CR LF = 49 bytes; 20 lines (980 bytes) fit in the
// 1023 characters of the 1024-byte buffer, a 21st (1029) would not.
TEST_F(EventViewerTest, LongItemListsAreCutAtTheLastWholeLine)
{
    KeptDevice cam("10.0.0.7");
    ONVIF_NotificationMessage* m = cam.add("tns1:RuleEngine/CellMotionDetector/Motion");
    const std::string value(40, 'v');
    std::string want;
    for (int i = 0; i < 30; i++) {
        char name[16];
        // Two digits keep each name at 6 letters, so all lines have the same length: 6 + 1 + 40 +
        // 2 = 49 bytes.
        snprintf(name, sizeof(name), "item%02d", i);
        addItem(&m->Message.Data.SimpleItem, name, value);
        if (i < 20)
            want += std::string(name) + ":" + value + "\r\n";
    }
    addItem(&m->Message.Key.SimpleItem, "Rule", "MyMotion");
    EventViewer v(&cam.dev);
    EXPECT_EQ(cellText(v, 0, 5).size(), 980u);
    // The text must end on a whole line, without a piece of the 21st item. The key and source
    // cells checked below are not touched by the cut.
    EXPECT_EQ(cellText(v, 0, 5), want);
    EXPECT_EQ(cellText(v, 0, 4), "Rule:MyMotion\r\n");
    EXPECT_EQ(cellText(v, 0, 3), "");
}

TEST_F(EventViewerTest, FollowsOnlyItsOwnDevicesBatches)
{
    KeptDevice cam("10.0.0.7");
    KeptDevice other("10.0.0.8");
    // Topics t100 to t199, filling the list to its limit with the newest last.
    for (int i = 0; i < 100; i++)
        cam.add("t" + std::to_string(100 + i));
    BatchSource source;
    EventViewer v(&cam.dev);
    // Sender and viewer live in the same thread, so the slot has run by the time emit returns and
    // the table can be checked at once.
    QObject::connect(&source, &BatchSource::eventNotifyEx, &v, &EventViewer::slotEventNotifyEx);
    ASSERT_EQ(table(v)->rowCount(), 100);

    // Five new ones arrive and the five oldest go, as the 100 limit wants.
    for (int i = 0; i < 5; i++)
        cam.add("t" + std::to_string(200 + i));
    // The record now holds t105 to t204, but the table still shows t199 down to t100, as no batch
    // has been announced yet. Without this difference the rows below could not tell a rebuild from
    // none.
    cam.dropOldest(5);
    other.add("elsewhere");

    struct Batch
    {
        const char* name;
        ONVIF_DEVICE_EX* dev;
        const char* top;
        const char* bottom;
    };
    // The order counts: the viewer's own device comes last, since its batch rebuilds the table and
    // the rows before it expect the old content.
    const Batch batches[] = {
        {"other device", &other.dev, "t199", "t100"},
        {"no device", nullptr, "t199", "t100"},
        {"own device", &cam.dev, "t204", "t105"},
    };
    for (const Batch& b : batches) {
        emit source.eventNotifyEx(b.dev, 5);
        EXPECT_EQ(table(v)->rowCount(), 100) << b.name;
        EXPECT_EQ(cellText(v, 0, 1), b.top) << b.name;
        EXPECT_EQ(cellText(v, 99, 1), b.bottom) << b.name;
    }
}

}  // namespace

#include "test_event_viewer.moc"
