// How a text on the control channel is told apart, and the watch that finds a silent camera.
#include "P2POnvifChannel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextRow
{
    const char* name;
    std::string text;
    P2POnvifchText want;
};

class OnvifchText : public ::testing::TestWithParam<TextRow> {};

TEST_P(OnvifchText, IsToldApart)
{
    nlohmann::json parsed;
    std::string error;
    P2POnvifchText got = p2pClassifyOnvifchText(GetParam().text, &parsed, &error);
    EXPECT_EQ((int)got, (int)GetParam().want);
    if (got == P2POnvifchText::ParseError) {
        EXPECT_FALSE(error.empty());
    }
    if (got == P2POnvifchText::DevList || got == P2POnvifchText::SoapResp) {
        EXPECT_TRUE(parsed.is_object());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnvifchText,
    ::testing::Values(
        TextRow{"Pong", "PONG", P2POnvifchText::Pong},
        TextRow{"PongWithLineBreak", "PONG\n", P2POnvifchText::Drop},
        TextRow{"PongLowerCase", "pong", P2POnvifchText::Drop},
        TextRow{"PingEcho", "PING", P2POnvifchText::Drop},
        TextRow{"Empty", "", P2POnvifchText::Drop},
        TextRow{"JsonArray", "[{\"type\":\"devlist\"}]", P2POnvifchText::Drop},
        TextRow{"BraceButNoJson", "{\"type\":\"devlist\"", P2POnvifchText::ParseError},
        TextRow{"BraceAndGarbage", "{nope}", P2POnvifchText::ParseError},
        TextRow{"ObjectWithoutType", "{\"items\":[]}", P2POnvifchText::MissingType},
        TextRow{"EmptyType", "{\"type\":\"\"}", P2POnvifchText::MissingType},
        TextRow{"TypeNotInCatalogue", "{\"type\":\"reboot\"}", P2POnvifchText::Drop},
        TextRow{"TypeIsANumber", "{\"type\":5}", P2POnvifchText::Drop},
        TextRow{"TypeIsNull", "{\"type\":null}", P2POnvifchText::Drop},
        TextRow{"StreamOpened", "{\"type\":\"streamOpened\"}", P2POnvifchText::StreamOpened},
        TextRow{"StreamClosedWithMoreKeys",
                "{\"hash\":\"0123456789abcdef0123456789abcdef\",\"label\":\"rtspch\",\"type\":\"streamClosed\"}",
                P2POnvifchText::StreamClosed},
        TextRow{"DevList", "{\"items\":[],\"type\":\"devlist\"}", P2POnvifchText::DevList},
        TextRow{"DevListKeysInAnyOrder", "{\"type\":\"devlist\",\"items\":[{\"uuid\":\"u\"}]}",
                P2POnvifchText::DevList},
        TextRow{"SoapResp", "{\"body\":\"<x/>\",\"rid\":7,\"status\":200,\"type\":\"soapResp\"}",
                P2POnvifchText::SoapResp},
        TextRow{"TypeCaseMatters", "{\"type\":\"DevList\"}", P2POnvifchText::Drop},
        // A message cut short by the transport is no object any more and never used.
        TextRow{"CutShortSoapResp", "{\"body\":\"<s:Envelope><s:Body>", P2POnvifchText::ParseError},
        TextRow{"LeadingSpaceIsNotDispatched", " {\"type\":\"devlist\",\"items\":[]}", P2POnvifchText::Drop},
        TextRow{"LeadingSpaceStreamIsLogged", " {\"type\":\"streamOpened\"}", P2POnvifchText::StreamOpened},
        TextRow{"BadUtf8", "{\"type\":\"devlist\",\"x\":\"\xff\"}", P2POnvifchText::ParseError}),
    [](const ::testing::TestParamInfo<TextRow>& i) { return std::string(i.param.name); });

TEST(OnvifchMessages, GetDevListIsExact)
{
    EXPECT_EQ(p2pGetDevListMessage(), "{\"type\":\"getDevList\"}");
}

// Times in ms: what the heartbeat does, and how long the camera has been silent at the end.
struct WatchRow
{
    const char* name;
    std::vector<std::pair<int64_t, char>> events;   // 'P' a PING went out, 'O' a PONG came in
    int64_t at;
    int64_t silentMs;
    bool dead;
};

class HeartbeatWatch : public ::testing::TestWithParam<WatchRow> {};

TEST_P(HeartbeatWatch, MeasuresTheSilence)
{
    P2PHeartbeatWatch w;
    for (auto& e : GetParam().events) {
        if (e.second == 'P')
            w.pingSent(e.first);
        else
            w.pongSeen();
    }
    EXPECT_EQ(w.silentMs(GetParam().at), GetParam().silentMs);
    EXPECT_EQ(w.dead(GetParam().at), GetParam().dead);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeartbeatWatch,
    ::testing::Values(
        WatchRow{"NothingSent", {}, 100000, 0, false},
        WatchRow{"EveryPingAnswered", {{0, 'P'}, {3, 'O'}, {2000, 'P'}, {2004, 'O'}, {4000, 'P'}, {4002, 'O'}}, 9000, 0, false},
        // The silence counts from the first PING left unanswered, not the latest.
        WatchRow{"CameraVanished", {{0, 'P'}, {2, 'O'}, {2000, 'P'}, {4000, 'P'}, {6000, 'P'}}, 8000, 6000, true},
        WatchRow{"JustUnderTheLimit", {{0, 'P'}, {1, 'O'}, {2000, 'P'}, {4000, 'P'}, {6000, 'P'}}, 7999, 5999, false},
        // A camera that never answered is not judged by its silence.
        WatchRow{"NeverAnswered", {{0, 'P'}, {2000, 'P'}, {4000, 'P'}, {6000, 'P'}}, 30000, 30000, false},
        // A busy link delays a PONG by a fraction of a second; the late one clears the watch.
        WatchRow{"LatePongClears", {{0, 'P'}, {2000, 'P'}, {2240, 'O'}, {4000, 'P'}}, 9000, 5000, false},
        WatchRow{"ClockBeforeThePing", {{0, 'P'}, {1, 'O'}, {5000, 'P'}}, 4000, 0, false}),
    [](const ::testing::TestParamInfo<WatchRow>& i) { return std::string(i.param.name); });

}   // namespace
