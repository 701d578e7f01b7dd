// The event service's writers and answer parsers: Subscribe and CreatePullPointSubscription
// bodies, subscription references, pulled notification lists from real devices and the
// event properties.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_build_tev.h"
#include "onvif_device.h"
#include "onvif_parse_tev.h"
#include "onvif_pkt.h"
#include "onvif_test_util.h"
#include "xml_doc.h"

namespace {

// Table-driven tests that run the event service's writers and parsers against exact expectations.
// The writers turn a request struct into a body that is compared whole with the row's text. The
// parsers read an answer, either built from a row and wrapped by soap() or loaded from a fixture,
// through Xml into a result struct zeroed beforehand. Parsed notifications are linked lists and
// the topic set is a heap string, so a test that parses them also frees them. soap() declares the
// wsnt, wsa, tev and tt prefixes for the bodies it wraps.
std::string soap(const std::string& body)
{
    return soap_envelope("xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                         "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
                         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
                         "xmlns:tt=\"http://www.onvif.org/ver10/schema\"",
                         body);
}

// ---- writers ----

struct SubscribeRow
{
    const char* name;
    // Goes to FilterFlag. It alone decides whether a filter is written: the counts are set in the
    // request either way.
    bool filter;
    // Count put in the request as it is, so a row can claim more entries than the array holds, or
    // a negative number. The same goes for contents.
    int topics;
    int contents;
    const char* want;       // whole body, "" when the writer must refuse
};

class SubscribeWriter : public ::testing::TestWithParam<SubscribeRow> {};

// Comparing the whole string pins element order, escaping and the duration format together, so any
// change to the writer's output shows up here.
TEST_P(SubscribeWriter, WritesTheBody)
{
    const SubscribeRow& row = GetParam();
    tev_Subscribe_REQ req;
    memset(&req, 0, sizeof(req));
    strcpy(req.Address, "http://10.0.0.2:30100/subscription7/1765574400");
    req.InitialTerminationTime = 60;
    req.FilterFlag = row.filter;
    req.Filter.TopicExpression_count = row.topics;
    req.Filter.MessageContent_count = row.contents;
    // Every slot is filled whatever the row's counts say, so the output depends on the counts
    // alone. With topics 2 and contents 1, exactly two topics and one content may appear although
    // more are ready.
    for (int i = 0; i < ONVIF_EVENT_FILTER_MAX; i++) {
        strcpy(req.Filter.TopicExpression[i].Dialect, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
        strcpy(req.Filter.TopicExpression[i].expression, "tns1:VideoSource/MotionAlarm");
        strcpy(req.Filter.MessageContent[i].Dialect, "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter");
        // The quotes in this expression must come out as &quot;, which is what CONTENT expects.
        strcpy(req.Filter.MessageContent[i].expression, "boolean(//SimpleItem[@Name=\"State\"])");
    }
    char buf[4096];
    int n = build_tev_Subscribe_xml(buf, sizeof(buf), NULL, &req);
    // An empty want selects the refusal check. It returns here because there is no body to
    // compare.
    if (!row.want[0]) {
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, n);
        return;
    }
    ASSERT_GT(n, 0);
    // The string is built from n, not from a terminator, so n must be the exact length of the
    // body.
    EXPECT_EQ(std::string(row.want), std::string(buf, n));
}

// ADDR opens wsnt:Subscribe and TERM closes it, so an expected body needs both, with the filter
// pasted between them as adjacent literals.
#define ADDR "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address>" \
             "http://10.0.0.2:30100/subscription7/1765574400</wsa:Address></wsnt:ConsumerReference>"
// The 60 set in the request appears as the duration PT60S.
#define TERM "<wsnt:InitialTerminationTime>PT60S</wsnt:InitialTerminationTime></wsnt:Subscribe>"
#define TOPIC "<wsnt:TopicExpression dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">" \
              "tns1:VideoSource/MotionAlarm</wsnt:TopicExpression>"
#define CONTENT "<wsnt:MessageContent dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter\">" \
                "boolean(//SimpleItem[@Name=&quot;State&quot;])</wsnt:MessageContent>"

// The filter has three outcomes: absent when the flag is off, even with counts of 2 and 2; an
// empty element when the flag is on with no entries; topics before contents otherwise. Counts of 6
// and -1 lie outside the array and must be refused, not clamped. The row names become test names,
// so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubscribeWriter,
    ::testing::Values(
        SubscribeRow{"NoFilterBitNoFilter", false, 2, 2, ADDR TERM},
        SubscribeRow{"EmptyFilterIsWritten", true, 0, 0, ADDR "<tev:Filter></tev:Filter>" TERM},
        SubscribeRow{"TopicsThenContents", true, 2, 1,
                     ADDR "<tev:Filter>" TOPIC TOPIC CONTENT "</tev:Filter>" TERM},
        SubscribeRow{"FullFilter", true, 5, 5,
                     ADDR "<tev:Filter>" TOPIC TOPIC TOPIC TOPIC TOPIC CONTENT CONTENT CONTENT
                          CONTENT CONTENT "</tev:Filter>" TERM},
        SubscribeRow{"CountOverTheArrayIsRefused", true, 6, 0, ""},
        SubscribeRow{"NegativeCountIsRefused", true, 0, -1, ""}),
    [](const ::testing::TestParamInfo<SubscribeRow>& i) { return std::string(i.param.name); });

// One request is built twice, first without a filter and then with one. The filter must come
// before the termination time, and without the flag no filter element appears at all.
TEST(PullPointWriter, WritesTermAndOptionalFilter)
{
    tev_CreatePullPointSubscription_REQ req;
    memset(&req, 0, sizeof(req));
    req.InitialTerminationTime = 120;
    char buf[1024];
    int n = build_tev_CreatePullPointSubscription_xml(buf, sizeof(buf), NULL, &req);
    ASSERT_GT(n, 0);
    EXPECT_EQ("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT120S"
              "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
              std::string(buf, n));

    req.FilterFlag = 1;
    req.Filter.TopicExpression_count = 1;
    strcpy(req.Filter.TopicExpression[0].Dialect, "d");
    strcpy(req.Filter.TopicExpression[0].expression, "tns1:Device//.");
    n = build_tev_CreatePullPointSubscription_xml(buf, sizeof(buf), NULL, &req);
    ASSERT_GT(n, 0);
    EXPECT_EQ("<tev:CreatePullPointSubscription><tev:Filter><wsnt:TopicExpression dialect=\"d\">"
              "tns1:Device//.</wsnt:TopicExpression></tev:Filter><tev:InitialTerminationTime>"
              "PT120S</tev:InitialTerminationTime></tev:CreatePullPointSubscription>",
              std::string(buf, n));

    // Too small a buffer: nothing cut goes out.
    EXPECT_EQ(-1, build_tev_CreatePullPointSubscription_xml(buf, 40, NULL, &req));
    // A missing request gives the bad-request code, distinct from the -1 of a buffer that is too
    // small.
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tev_CreatePullPointSubscription_xml(buf, sizeof(buf), NULL, NULL));
}

// ---- subscription references ----

struct RefRow
{
    const char* name;
    const char* answer;
    // The parser's return value: 1 when a usable address was read, 0 when not.
    int result;
    const char* address;
    // Expected text of the reference parameters: the first child element serialised with its tags,
    // or plain text if there is no child. It is empty when there are none or the parse fails.
    const char* params;
};

class SubscribeAnswer : public ::testing::TestWithParam<RefRow> {};

// The checks after the parse are non-fatal and run for failing rows too. As res starts zeroed, the
// empty strings expected there show that a failed parse leaves neither a partial address nor
// parameters behind.
TEST_P(SubscribeAnswer, KeepsAddressAndParameters)
{
    const RefRow& row = GetParam();
    Xml doc(soap(row.answer));
    ASSERT_NE(nullptr, doc.answer());
    tev_Subscribe_RES res;
    memset(&res, 0, sizeof(res));
    EXPECT_EQ(row.result, onvif_parse_tev_Subscribe(doc.answer(), &res));
    EXPECT_STREQ(row.address, res.Address);
    EXPECT_STREQ(row.params, res.ReferenceParameters);
}

// An address may sit in wsa:Address or directly as the text of the reference. With two parameter
// children only the first is kept: SubscriptionId stays with its namespace declaration and a
// trailing line break, and Other is dropped. An address that is too long fails the parse instead
// of being cut, since a shortened address would point somewhere else.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubscribeAnswer,
    ::testing::Values(
        RefRow{"AmpersandIsUndone",
               "<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>"
               "http://10.0.0.9/events?id=4&amp;x=1</wsa:Address></wsnt:SubscriptionReference>"
               "</wsnt:SubscribeResponse>",
               1, "http://10.0.0.9/events?id=4&x=1", ""},
        RefRow{"FirstParameterChildIsKept",
               "<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>"
               "http://10.0.0.9/sub</wsa:Address><wsa:ReferenceParameters>"
               "<dom0:SubscriptionId xmlns:dom0=\"urn:x\">5</dom0:SubscriptionId><dom0:Other>6</dom0:Other>"
               "</wsa:ReferenceParameters></wsnt:SubscriptionReference></wsnt:SubscribeResponse>",
               1, "http://10.0.0.9/sub",
               "<dom0:SubscriptionId xmlns:dom0=\"urn:x\">5</dom0:SubscriptionId>\r\n"},
        RefRow{"ParameterTextIsKept",
               "<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>"
               "http://10.0.0.9/sub</wsa:Address><wsa:ReferenceParameters>abc</wsa:ReferenceParameters>"
               "</wsnt:SubscriptionReference></wsnt:SubscribeResponse>",
               1, "http://10.0.0.9/sub", "abc"},
        RefRow{"AddressAsReferenceText",
               "<wsnt:SubscribeResponse><wsnt:SubscriptionReference>http://10.0.0.9/plain"
               "</wsnt:SubscriptionReference></wsnt:SubscribeResponse>",
               1, "http://10.0.0.9/plain", ""},
        RefRow{"MissingReferenceFails",
               "<wsnt:SubscribeResponse><wsnt:CurrentTime>2026-10-03T02:56:20Z</wsnt:CurrentTime>"
               "</wsnt:SubscribeResponse>",
               0, "", ""},
        RefRow{"AddressTooLongFails",
               "<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>http://10.0.0.9/"
               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
               "</wsa:Address></wsnt:SubscriptionReference></wsnt:SubscribeResponse>",
               0, "", ""}),
    [](const ::testing::TestParamInfo<RefRow>& i) { return std::string(i.param.name); });

// Unlike an address that is too long, parameters that are too long do not fail the parse: the
// result is still 1 and the field stays empty, because a cut element would no longer be XML. This
// plain test can share its name with the parameterised suite, whose instances are registered under
// the Rows prefix.
TEST(SubscribeAnswer, ParametersThatDoNotFitAreDroppedWhole)
{
    // With the tags of p:Id around it, the parameter comes to 629 characters.
    std::string big(600, 'v');
    Xml doc(soap("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>http://10.0.0.9/s"
                 "</wsa:Address><wsa:ReferenceParameters><p:Id xmlns:p=\"urn:p\">" + big +
                 "</p:Id></wsa:ReferenceParameters></wsnt:SubscriptionReference></wsnt:SubscribeResponse>"));
    tev_Subscribe_RES res;
    memset(&res, 0, sizeof(res));
    EXPECT_EQ(1, onvif_parse_tev_Subscribe(doc.answer(), &res));
    EXPECT_STREQ("", res.ReferenceParameters);
}

// ---- real devices ----

struct PullPointRow
{
    const char* file;
    const char* address;
    // Only whether the device sent parameters is checked, not their text.
    bool params;
};

class PullPointFixture : public ::testing::TestWithParam<PullPointRow> {};

TEST_P(PullPointFixture, ReadsTheSubscription)
{
    const PullPointRow& row = GetParam();
    std::string text = read_fixture(row.file);
    // Stops with the file's name if the fixture cannot be read, so that it is not mistaken for a
    // parser failure.
    ASSERT_FALSE(text.empty()) << row.file;
    Xml doc(text);
    tev_CreatePullPointSubscription_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_parse_tev_CreatePullPointSubscription(doc.answer(), &res));
    EXPECT_STREQ(row.address, res.Address);
    EXPECT_EQ(row.params, res.ReferenceParameters[0] != '\0') << res.ReferenceParameters;
    EXPECT_NE(0, res.TerminationTime);
    // Both times come from the same answer, so the check does not depend on when the fixture was
    // recorded or when the test runs.
    EXPECT_GT(res.TerminationTime, res.CurrentTime);
}

// Addresses are compared character by character: an explicit port 80 stays, and the percent sign
// in the device-4 path is not decoded. There is no name function, so gtest numbers these cases.
INSTANTIATE_TEST_SUITE_P(
    Devices, PullPointFixture,
    ::testing::Values(
        PullPointRow{"2bad/device-1/events.CreatePullPointSubscription.xml",
                     "http://192.0.2.14:80/onvif/event/subsription_34", false},
        PullPointRow{"2bad/device-3/events.CreatePullPointSubscription.xml",
                     "http://192.0.2.14/onvif/event/subsription_0", false},
        PullPointRow{"2bad/device-4/events.CreatePullPointSubscription.xml",
                     "http://192.0.2.13/onvif/Events/PullSubManager_2026-10-07%17:46:23_0", false},
        PullPointRow{"onvif-nvt/family-a/events/CreatePullPointSubscription.Response.xml",
                     "http://192.168.0.19/onvif/services", true},
        PullPointRow{"onvif-nvt/family-d/events/CreatePullPointSubscription.Response.xml",
                     "http://10.10.1.66/onvif/eventing_service?id=urn:uuid:90c6d153-d40a-ce00-565f-26bed81b5b83",
                     true}));

struct PullRow
{
    const char* file;
    int messages;
    // The start of the first message's topic. It is not looked at when messages is 0.
    const char* first_topic;
};

class PullMessagesFixture : public ::testing::TestWithParam<PullRow> {};

TEST_P(PullMessagesFixture, ReadsEveryNotification)
{
    const PullRow& row = GetParam();
    std::string text = read_fixture(row.file);
    ASSERT_FALSE(text.empty()) << row.file;
    Xml doc(text);
    tev_PullMessages_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_parse_tev_PullMessages(doc.answer(), &res));
    EXPECT_EQ(row.messages, count(res.NotificationMessage));
    if (row.messages) {
        // A position of 0 means the topic begins with the expected text, so whatever a device
        // appends after it is accepted.
        EXPECT_EQ(0u, std::string(res.NotificationMessage->Topic).find(row.first_topic))
            << res.NotificationMessage->Topic;
        EXPECT_NE(0, res.NotificationMessage->Message.UtcTime);
    }
    EXPECT_NE(0, res.CurrentTime);
    onvif_free_NotificationMessages(&res.NotificationMessage);
}

// The family-b answer holds no notifications and must still parse with result 1: an empty pull is
// a success.
INSTANTIATE_TEST_SUITE_P(
    Devices, PullMessagesFixture,
    ::testing::Values(
        PullRow{"2bad/device-1/events.PullMessages.xml", 6, "tns1:RuleEngine/CellMotionDetector/Motion"},
        PullRow{"2bad/device-2/events.PullMessages.xml", 7, "tns1:Device/Trigger/DigitalInput"},
        PullRow{"2bad/device-3/events.PullMessages.xml", 50, "tns1:VideoSource/MotionAlarm"},
        PullRow{"2bad/device-4/events.PullMessagesMotion.xml", 1, "tns1:VideoSource/MotionAlarm"},
        PullRow{"ex_onvif/pull_messages.xml", 8, "tns1:VideoSource/MotionAlarm"},
        PullRow{"onvif-nvt/family-b/events/PullMessages.Response.xml", 0, ""},
        PullRow{"onvif-nvt/family-d/events/PullMessages.Response.xml", 10, "tns1:Monitoring/ProcessorUsage"}));

TEST(PullMessagesFixture, MotionMessageCarriesItsItems)
{
    Xml doc(read_fixture("2bad/device-1/events.PullMessagesMotion.xml"));
    tev_PullMessages_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_parse_tev_PullMessages(doc.answer(), &res));
    // Fatal, because the code below reads both the first message and m->next.
    ASSERT_EQ(2, count(res.NotificationMessage));
    ONVIF_NotificationMessage* m = res.NotificationMessage;
    EXPECT_STREQ("http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet", m->TopicDialect);
    // The flag tells whether the message carried a PropertyOperation at all; the value means
    // something only when it is set.
    EXPECT_EQ(1u, m->Message.PropertyOperationFlag);
    EXPECT_STREQ("Changed", onvif_PropertyOperationToString(m->Message.PropertyOperation));
    ASSERT_NE(nullptr, m->Message.Source.SimpleItem);
    EXPECT_STREQ("Source", m->Message.Source.SimpleItem->Name);
    EXPECT_STREQ("VideoSource_token_1", m->Message.Source.SimpleItem->Value);
    ASSERT_NE(nullptr, m->Message.Data.SimpleItem);
    EXPECT_STREQ("State", m->Message.Data.SimpleItem->Name);
    // The second message's Source has three items, kept in order.
    ONVIF_SimpleItem* s = m->next->Message.Source.SimpleItem;
    // Comparing the collected names as one vector checks their number and their order together.
    std::vector<std::string> names;
    for (; s; s = s->next)
        names.push_back(s->Name);
    EXPECT_EQ((std::vector<std::string>{"VideoSourceConfigurationToken",
                                        "VideoAnalyticsConfigurationToken", "Rule"}),
              names);
    onvif_free_NotificationMessages(&res.NotificationMessage);
}

// ---- notification lists ----

struct NotifyRow
{
    const char* name;
    const char* notify;     // children of wsnt:Notify
    int messages;
    const char* topic;      // of the first
    // Without an inner tt:Message there is no time to read, and UtcTime stays 0.
    bool utc;               // first has a UtcTime
};

class NotificationList : public ::testing::TestWithParam<NotifyRow> {};

// The parser must return 1 for each row, even the one without notifications, where head stays NULL
// and topic and utc are not checked.
TEST_P(NotificationList, IsReadInOrder)
{
    const NotifyRow& row = GetParam();
    Xml doc(soap(std::string("<wsnt:Notify>") + row.notify + "</wsnt:Notify>"));
    ONVIF_NotificationMessage* head = NULL;
    ASSERT_EQ(1, onvif_parse_NotificationMessages(doc.answer(), &head));
    EXPECT_EQ(row.messages, count(head));
    if (head) {
        EXPECT_STREQ(row.topic, head->Topic);
        EXPECT_EQ(row.utc, head->Message.UtcTime != 0);
    }
    onvif_free_NotificationMessages(&head);
}

// Both arguments must be string literals, since the macro joins them to its own text by adjacency.
#define MSG(topic, inner) \
    "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">" topic "</wsnt:Topic><wsnt:Message>" inner \
    "</wsnt:Message></wsnt:NotificationMessage>"
#define INNER "<tt:Message UtcTime=\"2026-10-03T02:56:20Z\"><tt:Data><tt:SimpleItem Name=\"a\" Value=\"1\"/>" \
              "<tt:SimpleItem Name=\"b\" Value=\"2\"/><tt:SimpleItem Name=\"c\" Value=\"3\"/></tt:Data></tt:Message>"

// Reading stops at the first element that is not a notification: of t1, t2, Other, t3 only t1 and
// t2 are kept, giving 2. An empty topic or a missing inner message does not drop the notification.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotificationList,
    ::testing::Values(
        NotifyRow{"TwoThenOtherElementStops", MSG("t1", INNER) MSG("t2", INNER) "<wsnt:Other/>" MSG("t3", INNER),
                  2, "t1", true},
        NotifyRow{"EmptyTopicLeavesTopicEmpty", MSG("", INNER), 1, "", true},
        NotifyRow{"WrapperWithoutInnerMessageIsKept", MSG("t1", ""), 1, "t1", false},
        NotifyRow{"NoneIsNotAFailure", "<wsnt:Other/>", 0, "", false}),
    [](const ::testing::TestParamInfo<NotifyRow>& i) { return std::string(i.param.name); });

// The same answer is parsed twice into one head, and the list grows from 1 to 2. A caller who
// wants only the new messages must therefore pass a head that is NULL.
TEST(NotificationList, AppendsBehindWhatTheHeadHolds)
{
    Xml doc(soap("<wsnt:Notify>" MSG("t1", INNER) "</wsnt:Notify>"));
    ONVIF_NotificationMessage* head = NULL;
    ASSERT_EQ(1, onvif_parse_NotificationMessages(doc.answer(), &head));
    ASSERT_EQ(1, onvif_parse_NotificationMessages(doc.answer(), &head));
    EXPECT_EQ(2, count(head));
    std::string items;
    // The first message must still hold just its own three items: the second parse may not add to
    // them.
    for (ONVIF_SimpleItem* i = head->Message.Data.SimpleItem; i; i = i->next)
        items += i->Name;
    EXPECT_EQ("abc", items);
    onvif_free_NotificationMessages(&head);
}

// ---- event properties ----

TEST(EventProperties, CapsTextListsAndKeepsTheTopicSet)
{
    std::string locs;
    for (int i = 0; i < 12; i++)
        locs += "<tev:TopicNamespaceLocation>http://x/" + std::to_string(i) + "</tev:TopicNamespaceLocation>";
    Xml doc(soap("<tev:GetEventPropertiesResponse>" + locs +
                 "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>"
                 "<wstop:TopicSet xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\"><tns1:Device "
                 "xmlns:tns1=\"http://www.onvif.org/ver10/topics\"/></wstop:TopicSet>"
                 "<wsnt:TopicExpressionDialect>a</wsnt:TopicExpressionDialect>"
                 "<wsnt:TopicExpressionDialect>b</wsnt:TopicExpressionDialect>"
                 "<tev:MessageContentFilterDialect>c</tev:MessageContentFilterDialect>"
                 "</tev:GetEventPropertiesResponse>"));
    tev_GetEventProperties_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_parse_tev_GetEventProperties(doc.answer(), &res));
    EXPECT_EQ(10u, res.TopicNamespaceLocation_count);
    EXPECT_STREQ("http://x/9", res.TopicNamespaceLocation[9]);
    EXPECT_EQ(1, res.FixedTopicSet);
    ASSERT_NE(nullptr, res.TopicSet);
    // The topic set is kept as XML text including its own wrapper element. Only its start and one
    // topic are checked, so the exact serialisation is left open.
    EXPECT_EQ(0u, std::string(res.TopicSet).find("<wstop:TopicSet")) << res.TopicSet;
    EXPECT_NE(std::string::npos, std::string(res.TopicSet).find("tns1:Device"));
    EXPECT_EQ(2u, res.TopicExpressionDialect_count);
    EXPECT_STREQ("b", res.TopicExpressionDialect[1]);
    EXPECT_EQ(1u, res.MessageContentFilterDialect_count);
    // A list missing from the answer leaves its count at 0 and is no failure.
    EXPECT_EQ(0u, res.ProducerPropertiesFilterDialect_count);
    // The parser allocates the topic set and the caller owns it.
    free(res.TopicSet);
}

TEST(EventProperties, RealDevicesParse)
{
    for (const char* f : {"2bad/device-1/events.GetEventProperties.xml",
                          "ex_onvif/get_event_properties.xml",
                          "onvif-nvt/family-a/events/GetEventProperties.Response.xml"}) {
        Xml doc(read_fixture(f));
        ASSERT_NE(nullptr, doc.answer()) << f;
        tev_GetEventProperties_RES res;
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(1, onvif_parse_tev_GetEventProperties(doc.answer(), &res)) << f;
        EXPECT_NE(nullptr, res.TopicSet) << f;
        EXPECT_GE(res.TopicNamespaceLocation_count, 1u) << f;
        // Runs on each pass because res is declared anew for every file. If the set was not read
        // the pointer is still NULL from the memset, which free accepts.
        free(res.TopicSet);
    }
}

} // namespace
