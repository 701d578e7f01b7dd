// Filing event batches on the GUI thread: which device a record path names, whether the
// record is still live, the newest 100 kept per device, the motion test and the alarm texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "DeviceData.h"
#include "EventAlarm.h"
#include "EventFiling.h"
#include "onvif_device.h"

namespace {

// A batch of n messages whose topics are "<tag>/<i>".
ONVIF_NotificationMessage* batch(int n, const std::string& tag)
{
    // Starts as an empty list, so a batch of 0 messages comes back as null. The tests hand the
    // list to fileEventBatch and do not free it themselves.
    ONVIF_NotificationMessage* head = nullptr;
    for (int i = 0; i < n; i++) {
        ONVIF_NotificationMessage* m = onvif_add_NotificationMessage(&head);
        EXPECT_NE(m, nullptr);
        snprintf(m->Topic, sizeof(m->Topic), "%s/%d", tag.c_str(), i);
    }
    return head;
}

std::vector<std::string> topics(ONVIF_NotificationMessage* m)
{
    std::vector<std::string> out;
    for (; m; m = m->next)
        out.push_back(m->Topic);
    return out;
}

// Frees the messages still kept when a case ends, so each case starts from an empty record and
// leaves nothing behind.
struct Record
{
    ONVIF_DEVICE_EX dev;
    ~Record() { onvif_free_NotificationMessages(&dev.notify_msgs); }
};

} // namespace

TEST(EventFiling, PathNamesTheDeviceIndex)
{
    // The index counts only when digits directly follow "/subscription" and are ended by the end
    // of the text, a slash or a blank. The word is case-sensitive and must start the path, after
    // the host in the absolute form. Eleven digits, as in 12345678901, are beyond an int and give
    // -1 like any other mismatch.
    struct Row {
        const char* path;
        int want;
    } rows[] = {
        {"/subscription7", 7},
        {"/subscription7/1765574400/0123456789abcdef0123456789abcdef HTTP/1.1", 7},
        {"/subscription0/1 HTTP/1.1", 0},
        {"/subscription12 HTTP/1.1", 12},
        {"http://192.0.2.1:30100/subscription3/5 HTTP/1.1", 3},
        {"/subscription", -1},
        {"/subscription/5", -1},
        {"/subscriptionx", -1},
        {"/subscription7x/5", -1},
        {"/subscription-1", -1},
        {"/Subscription7", -1},
        {"/other/subscription7", -1},
        {"/subscription12345678901", -1},
        {"", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, eventPathIndex(r.path)) << r.path;
    EXPECT_EQ(-1, eventPathIndex(nullptr));

    char path[200];
    // The path built for pulled messages reads back as the same index, so pulled and pushed
    // batches can be filed through one lookup.
    ASSERT_TRUE(eventPullPath(42, path, sizeof(path)));
    EXPECT_STREQ("/subscription42", path);
    EXPECT_EQ(42, eventPathIndex(path));
    // "/subscription42" needs 15 characters and a terminator, so 5 bytes are refused rather than
    // filled with a cut path that names another device.
    EXPECT_FALSE(eventPullPath(42, path, 5));
}

TEST(EventFiling, OnlyALiveSubscriptionOrPullPointIsHeard)
{
    Record r;
    // The record keeps the full address, while a pushed message brings only its path or the
    // absolute form. Behind the index come two more parts that change with each subscription, so a
    // message for an earlier one is told apart although the index is the same.
    snprintf(r.dev.consumer_addr, sizeof(r.dev.consumer_addr),
             "http://127.0.0.1:30100/subscription3/1765574400/00112233445566778899aabbccddeeff");
    struct Row {
        const char* name;
        uint32_t subscribed;
        uint32_t polling;
        const char* path;
        bool want;
    } rows[] = {
        {"live push path", 1, 0, "/subscription3/1765574400/00112233445566778899aabbccddeeff HTTP/1.1", true},
        {"absolute form", 1, 0, "http://127.0.0.1:30100/subscription3/1765574400/00112233445566778899aabbccddeeff HTTP/1.1", true},
        {"earlier subscription", 1, 0, "/subscription3/1765574000/ffeeddccbbaa99887766554433221100 HTTP/1.1", false},
        {"ended", 0, 0, "/subscription3/1765574400/00112233445566778899aabbccddeeff HTTP/1.1", false},
        {"cut path", 1, 0, "/subscription3/1765574400 HTTP/1.1", false},
        {"pulled while polling", 0, 1, "/subscription3", true},
        {"pulled after the poll stopped", 0, 0, "/subscription3", false},
        {"pulled while subscribed", 1, 0, "/subscription3", false},
        {"no number", 1, 1, "/subscription", false},
    };
    // One record serves all rows, so both flags are set anew on each pass. A long path needs
    // subscribed, and the short one needs pull_point: a short path on a subscribed device is
    // refused.
    for (const Row& row : rows) {
        r.dev.subscribed = row.subscribed;
        r.dev.pull_point = row.polling;
        EXPECT_EQ(row.want, eventRecordIsLive(&r.dev, row.path)) << row.name;
    }
    EXPECT_FALSE(eventRecordIsLive(nullptr, "/subscription3"));
}

// The newest 100 are kept; a batch's own work covers its messages that are still kept.
TEST(EventFiling, KeepsTheNewestHundred)
{
    {
        SCOPED_TRACE("95 kept, 10 more");
        Record r;
        ONVIF_NotificationMessage* first = nullptr;
        EXPECT_EQ(95, fileEventBatch(&r.dev, batch(95, "old"), &first));
        EXPECT_EQ(95u, r.dev.notify_nums);
        // 95 and 10 make 105, so the 5 oldest go, all from the earlier batch. The result is the
        // size of the new batch, and first is set to its oldest message that is still kept.
        EXPECT_EQ(10, fileEventBatch(&r.dev, batch(10, "new"), &first));
        EXPECT_EQ(100u, r.dev.notify_nums);
        const std::vector<std::string> t = topics(r.dev.notify_msgs);
        ASSERT_EQ(100u, t.size());
        EXPECT_EQ("old/5", t.front()) << "the 5 oldest went";
        EXPECT_EQ("new/9", t.back());
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ("new/0", first->Topic);
    }
    {
        SCOPED_TRACE("three batches of 50");
        Record r;
        ONVIF_NotificationMessage* first = nullptr;
        for (const char* tag : {"a", "b", "c"})
            EXPECT_EQ(50, fileEventBatch(&r.dev, batch(50, tag), &first));
        const std::vector<std::string> t = topics(r.dev.notify_msgs);
        EXPECT_EQ(100u, r.dev.notify_nums);
        ASSERT_EQ(100u, t.size());
        // After the third batch 150 have come in and 50 must go, which is exactly batch a. The
        // list now starts with b, and first has moved on to the batch filed last.
        EXPECT_EQ("b/0", t.front());
        EXPECT_STREQ("c/0", first->Topic);
    }
    {
        SCOPED_TRACE("one batch of 150");
        Record r;
        ONVIF_NotificationMessage* first = nullptr;
        EXPECT_EQ(150, fileEventBatch(&r.dev, batch(150, "x"), &first)) << "the batch's full size";
        EXPECT_EQ(100u, r.dev.notify_nums);
        EXPECT_EQ(100u, topics(r.dev.notify_msgs).size());
        ASSERT_NE(first, nullptr);
        // Here the batch loses its own first 50, x/0 to x/49. first must skip them, since it would
        // otherwise point at messages that are gone, yet the result still counts all 150.
        EXPECT_STREQ("x/50", first->Topic);
    }
    {
        SCOPED_TRACE("exactly 100, then 1");
        Record r;
        ONVIF_NotificationMessage* first = nullptr;
        fileEventBatch(&r.dev, batch(100, "a"), &first);
        EXPECT_EQ(100u, r.dev.notify_nums);
        EXPECT_STREQ("a/0", r.dev.notify_msgs->Topic) << "100 is not over the limit";
        // The first message over the limit pushes out exactly one, so the list now starts at a/1.
        EXPECT_EQ(1, fileEventBatch(&r.dev, batch(1, "b"), &first));
        EXPECT_EQ(100u, r.dev.notify_nums);
        EXPECT_STREQ("a/1", r.dev.notify_msgs->Topic);
        EXPECT_STREQ("b/0", first->Topic);
    }
    {
        SCOPED_TRACE("empty batch");
        Record r;
        // A made-up address that is never followed. It shows that an empty batch sets first to
        // null and does not leave the old value in place.
        ONVIF_NotificationMessage* first = reinterpret_cast<ONVIF_NotificationMessage*>(1);
        EXPECT_EQ(0, fileEventBatch(&r.dev, nullptr, &first));
        EXPECT_EQ(nullptr, first);
        EXPECT_EQ(0u, r.dev.notify_nums);
    }
}

TEST(EventFiling, MotionTopics)
{
    // The word may stand anywhere in the topic and in any case. The empty topic is no motion.
    struct Row {
        const char* topic;
        bool want;
    } rows[] = {
        {"tns1:VideoSource/MotionAlarm", true},
        {"tns1:RuleEngine/CellMotionDetector/Motion", true},
        {"TNS1:VIDEOSOURCE/MOTIONALARM", true},
        {"tns1:VideoSource/ImageTooDark/AnalyticsService", false},
        {"tns1:Monitoring/ProcessorUsage", false},
        {"tns1:Device/Trigger/DigitalInput", false},
        {"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, isMotionTopic(r.topic)) << r.topic;
    // Only the first 255 bytes are looked at.
    std::string late(255, 'x');
    EXPECT_FALSE(isMotionTopic((late + "motion").c_str()));
    EXPECT_TRUE(isMotionTopic((std::string(249, 'x') + "Motion").c_str()));
}

TEST(EventFiling, AlarmTextsCountTheBatch)
{
    ONVIF_DEVICE_EX dev;
    snprintf(dev.probe.xaddr.host, sizeof(dev.probe.xaddr.host), "192.0.2.7");
    // Only 2 and more take the plural, so 0 reads "0 event alarm".
    struct Row {
        int n;
        const char* want;
    } rows[] = {
        {1, "Device 192.0.2.7 received 1 event alarm"},
        {0, "Device 192.0.2.7 received 0 event alarm"},
        {2, "Device 192.0.2.7 received 2 event alarms"},
        {10, "Device 192.0.2.7 received 10 event alarms"},
        {1500, "Device 192.0.2.7 received 1500 event alarms"},
    };
    for (const Row& r : rows) {
        const EventAlarm a = eventAlarmFor(&dev, r.n);
        EXPECT_EQ(QString::fromUtf8(r.want), a.text) << r.n;
        EXPECT_EQ(QString("Event alarm"), a.title);
        EXPECT_EQ(60000, a.timeoutMs);
    }
    // A host that fills its whole field is read to its end, not past it.
    memset(dev.probe.xaddr.host, 'h', sizeof(dev.probe.xaddr.host));
    // The field now has no terminator at all, so the text must hold exactly as many h's as the
    // field has bytes, followed directly by " received".
    EXPECT_TRUE(eventAlarmFor(&dev, 3).text.contains(QString(sizeof(dev.probe.xaddr.host), 'h') + " received"));

    std::vector<QString> shown;
    EXPECT_FALSE(showEventAlarm(eventAlarmFor(&dev, 1))) << "no hook";
    setEventAlarmHook([&](const EventAlarm& a) { shown.push_back(a.text); });
    EXPECT_TRUE(showEventAlarm(eventAlarmFor(&dev, 2)));
    // The hook refers to the local vector, so it is removed before the test returns.
    setEventAlarmHook(nullptr);
    // One text and not two: the alarm raised while no hook was set was not kept for later.
    EXPECT_EQ(1u, shown.size());
}
