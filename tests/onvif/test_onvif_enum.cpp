// Enumeration converters: every value's text both ways, and every default.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <strings.h>
#include <set>
#include <string>
#include <vector>

#include "onvif_enum.h"

namespace {

// One row of the table the parameterized tests run over. A value is its position in texts, so each
// test takes the valid range 0 to texts.size() - 1 from here and needs no separate count.
struct EnumCase
{
    const char* name;
    const char* (*to_text)(int);
    int (*from_text)(const char*);
    // Used as an index into texts, so it has to be a valid position.
    int to_default;                    // value whose text an out-of-range value gets
    // Independent of to_default and allowed to lie outside texts: VideoEncoding writes "H264" (2)
    // for an unknown value but reads an unknown text as -1.
    int from_default;                  // result for a text that matches none
    std::vector<const char*> texts;    // value order
};

// Pastes both converter names from the single name, so a row cannot pair the writer of one
// enumeration with the reader of another, and a misspelt name fails to compile. #name also
// supplies the string compared with onvif_enum.def.
#define ROW(name, to_def, from_def, ...) \
    {#name, onvif_##name##ToString, onvif_StringTo##name, to_def, from_def, {__VA_ARGS__}}

// The order of the texts is the expected numbering: swapping two strings in a row changes the
// values the tests demand. The two numbers before them are to_default and from_default, in that
// order.
const EnumCase k_enums[] = {
    ROW(CapabilityCategory, 0, -1, "All", "Analytics", "Device", "Events", "Imaging", "Media", "PTZ"),
    ROW(FactoryDefaultType, 0, 0, "Hard", "Soft"),
    ROW(SystemLogType, 0, 0, "System", "Access"),
    ROW(VideoEncoding, 2, -1, "JPEG", "MPEG4", "H264", "H265"),
    ROW(AudioEncoding, 0, -1, "G711", "G726", "AAC"),
    ROW(H264Profile, 0, 0, "Baseline", "Main", "Extended", "High"),
    ROW(Mpeg4Profile, 0, 0, "SP", "ASP"),
    ROW(UserLevel, 2, 2, "Administrator", "Operator", "User", "Anonymous", "Extended"),
    ROW(MoveStatus, 0, 0, "IDLE", "MOVING", "UNKNOWN"),
    ROW(OSDType, 0, 0, "Text", "Image", "Extended"),
    ROW(OSDPosType, 0, 0, "UpperLeft", "UpperRight", "LowerLeft", "LowerRight", "Custom"),
    ROW(OSDTextType, 0, 0, "Plain", "Date", "Time", "DateAndTime"),
    ROW(BacklightCompensationMode, 0, 0, "OFF", "ON"),
    ROW(ExposureMode, 0, 0, "AUTO", "MANUAL"),
    ROW(ExposurePriority, 0, 0, "LowNoise", "FrameRate"),
    ROW(AutoFocusMode, 0, 0, "AUTO", "MANUAL"),
    ROW(WideDynamicMode, 0, 0, "OFF", "ON"),
    ROW(IrCutFilterMode, 0, 0, "ON", "OFF", "AUTO"),
    ROW(WhiteBalanceMode, 0, 0, "AUTO", "MANUAL"),
    ROW(EFlipMode, 0, 0, "OFF", "ON", "Extended"),
    ROW(ReverseMode, 0, 0, "OFF", "ON", "AUTO", "Extended"),
    ROW(DiscoveryMode, 0, 0, "Discoverable", "NonDiscoverable"),
    ROW(SetDateTimeType, 0, 0, "Manual", "NTP"),
    ROW(StreamType, 0, -1, "RTP-Unicast", "RTP-Multicast"),
    ROW(TransportProtocol, 0, -1, "UDP", "TCP", "RTSP", "HTTP"),
    ROW(DynamicDNSType, 0, 0, "NoUpdate", "ClientUpdates", "ServerUpdates"),
    ROW(TrackType, 0, -1, "Video", "Audio", "Metadata", "Extended"),
    ROW(PropertyOperation, 0, -1, "Initialized", "Deleted", "Changed"),
    ROW(RecordingStatus, 0, 5, "Initiated", "Recording", "Stopped", "Removing", "Removed", "Unknown"),
    ROW(SearchState, 0, 3, "Queued", "Searching", "Completed", "Unknown"),
    ROW(RotateMode, 0, 0, "OFF", "ON", "AUTO"),
    ROW(ScopeDefinition, 1, 1, "Fixed", "Configurable"),
    ROW(IPv6DHCPConfiguration, 3, 3, "Auto", "Stateful", "Stateless", "Off"),
    ROW(Dot11AuthAndMangementSuite, 0, 0, "None", "Dot1X", "PSK", "Extended"),
    ROW(Dot11Cipher, 0, 0, "CCMP", "TKIP", "Any", "Extended"),
    ROW(Dot11SignalStrength, 0, 0, "None", "Very Bad", "Bad", "Good", "Very Good", "Extended"),
    ROW(Dot11StationMode, 0, 0, "Ad-hoc", "Infrastructure", "Extended"),
    ROW(Dot11SecurityMode, 0, 0, "None", "WEP", "PSK", "Dot1X", "Extended"),
    ROW(PTZPresetTourOperation, 1, 1, "Start", "Stop", "Pause", "Extended"),
    ROW(PTZPresetTourState, 0, 0, "Idle", "Touring", "Paused", "Extended"),
    ROW(PTZPresetTourDirection, 0, 0, "Forward", "Backward", "Extended"),
    ROW(DoorPhysicalState, 0, 0, "Unknown", "Open", "Closed", "Fault"),
    ROW(LockPhysicalState, 0, 0, "Unknown", "Locked", "Unlocked", "Fault"),
    ROW(DoorAlarmState, 0, 0, "Normal", "DoorForcedOpen", "DoorOpenTooLong"),
    ROW(DoorTamperState, 0, 0, "Unknown", "NotInTamper", "TamperDetected"),
    ROW(DoorFaultState, 0, 0, "Unknown", "NotInFault", "FaultDetected"),
    ROW(DoorMode, 0, 0, "Unknown", "Locked", "Unlocked", "Accessed", "Blocked", "LockedDown", "LockedOpen", "DoubleLocked"),
    ROW(RelayMode, 1, 1, "Monostable", "Bistable"),
    ROW(RelayIdleState, 0, 0, "closed", "open"),
    ROW(RelayLogicalState, 1, 1, "active", "inactive"),
    ROW(DigitalIdleState, 0, 0, "closed", "open"),
    ROW(ParityBit, 0, 0, "None", "Even", "Odd", "Mark", "Space", "Extended"),
    ROW(SerialPortType, 0, 0, "RS232", "RS422HalfDuplex", "RS422FullDuplex", "RS485HalfDuplex", "RS485FullDuplex", "Generic"),
    ROW(Polarity, 0, 0, "WhiteHot", "BlackHot"),
    ROW(ReceiverMode, 3, 3, "AutoConnect", "AlwaysConnect", "NeverConnect", "Unknown"),
    ROW(ReceiverState, 3, 3, "NotConnected", "Connecting", "Connected", "Unknown"),
    ROW(IPAddressFilterType, 0, 0, "Allow", "Deny"),
    ROW(PanDirection, 0, 0, "Left", "Right"),
    ROW(TiltDirection, 0, 0, "Up", "Down"),
    ROW(ZoomDirection, 0, 0, "Wide", "Telephoto"),
    ROW(RollDirection, 0, 0, "Clockwise", "Counterclockwise", "Auto"),
    ROW(FocusDirection, 0, 2, "Near", "Far", "Auto"),
};
#undef ROW

// Alternates the case letter by letter. Characters that are not letters are copied and do not flip
// the state, so "RTP-Unicast" with upper_first becomes "RtP-uNiCaSt".
std::string mixed_case(const std::string& s, bool upper_first)
{
    std::string out = s;
    bool up = upper_first;
    for (char& c : out) {
        // The casts matter because the cctype functions are undefined for negative arguments other
        // than EOF, which a signed char can produce.
        if (isalpha((unsigned char)c)) {
            c = up ? (char)toupper((unsigned char)c) : (char)tolower((unsigned char)c);
            up = !up;
        }
    }
    return out;
}

// Carries no state of its own; each TEST_P below runs once for each row of k_enums.
class EnumConverters : public ::testing::TestWithParam<EnumCase> {};

TEST_P(EnumConverters, EveryValueRoundTripsInAnyCase)
{
    const EnumCase& e = GetParam();
    for (int v = 0; v < (int)e.texts.size(); v++) {
        const std::string text = e.texts[v];
        // Writing has to give the exact spelling of the table, while reading below ignores case.
        // The std::string operand makes this compare characters rather than pointers.
        EXPECT_EQ(e.to_text(v), text) << e.name << " " << v;
        for (const std::string& t : {text, mixed_case(text, true), mixed_case(text, false)})
            EXPECT_EQ(e.from_text(t.c_str()), v) << e.name << " \"" << t << "\"";
    }
}

TEST_P(EnumConverters, OutOfRangeValuesGiveTheDefaultText)
{
    const EnumCase& e = GetParam();
    const int n = (int)e.texts.size();
    // Probes both edges as well as far values: with the 7 texts of CapabilityCategory, n is 7, the
    // first value past the end. The fixed 100 is out of range only while an enumeration has at
    // most 100 values.
    for (int v : {-1, n, n + 1, 100, INT_MIN, INT_MAX})
        EXPECT_STREQ(e.to_text(v), e.texts[e.to_default]) << e.name << " " << v;
}

TEST_P(EnumConverters, TextsMatchingNoneGiveTheDefaultValue)
{
    const EnumCase& e = GetParam();
    // The last entry has bytes above 0x7F, which are negative where char is signed, so the reader
    // meets input outside ASCII too.
    std::vector<std::string> bad = {"", "no such value", "\xc3\xa9"};
    for (const char* t : e.texts) {
        std::string s = t;
        bad.push_back(s + " ");                       // trailing blank
        bad.push_back(" " + s);
        bad.push_back(s + "x");                       // longer
        // Catches a reader that compares only as many characters as it was given: "H264" yields
        // "H26", which must not match.
        bad.push_back(s.substr(0, s.size() - 1));     // prefix
    }
    for (const std::string& t : bad) {
        // A text derived from one value could equal another value of the same row. Such a text is
        // skipped, using the same case-blind comparison the readers are expected to apply.
        bool is_value = false;
        for (const char* v : e.texts)
            is_value |= strcasecmp(v, t.c_str()) == 0;
        if (!is_value) {
            EXPECT_EQ(e.from_text(t.c_str()), e.from_default) << e.name << " \"" << t << "\"";
        }
    }
    // Checked outside the loop because a std::string cannot hold a null pointer. Null has to count
    // as a text that matches none.
    EXPECT_EQ(e.from_text(nullptr), e.from_default) << e.name;
}

// The row name becomes the suffix of the test name, so a failure shows its enumeration. GoogleTest
// requires these suffixes to be unique and made of letters, digits or underscores, which distinct
// C identifiers satisfy.
INSTANTIATE_TEST_SUITE_P(All, EnumConverters, ::testing::ValuesIn(k_enums),
                         [](const ::testing::TestParamInfo<EnumCase>& i) { return std::string(i.param.name); });

TEST(EnumTable, CoversEveryEnumerationOnce)
{
    std::set<std::string> in_def;
// Turns each ONVIF_ENUM entry of the included list into an insert statement inside this test.
// insert().second is false for a name already present, which reports an enumeration listed twice.
// The defaults in the list are not compared here.
#define ONVIF_ENUM(name, to_def, from_def) EXPECT_TRUE(in_def.insert(#name).second) << #name;
#include "onvif_enum.def"
    std::set<std::string> in_test;
    for (const EnumCase& e : k_enums)
        in_test.insert(e.name);
    // Fails both for an enumeration without a row and for a row without an enumeration.
    EXPECT_EQ(in_def, in_test);
    // The set comparison alone would still pass if an enumeration vanished from both places, so
    // the count is pinned. Adding one means updating this number as well.
    EXPECT_EQ(in_def.size(), 62u);
}

// Rows whose defaults are easy to get wrong because the two directions differ.
TEST(EnumTable, NamedCases)
{
    EXPECT_EQ(onvif_StringToVideoEncoding("h264"), 2);
    // Punctuation is significant: the dotted spelling matches no text and gives from_default, not
    // the nearest value.
    EXPECT_EQ(onvif_StringToVideoEncoding("H.264"), -1);
    EXPECT_EQ(onvif_StringToVideoEncoding("h265"), 3);
    EXPECT_EQ(onvif_StringToVideoEncoding("H.265"), -1);
    EXPECT_EQ(onvif_StringToUserLevel("Guest"), 2);
    EXPECT_STREQ(onvif_UserLevelToString(9), "User");
    EXPECT_EQ(onvif_StringToRecordingStatus("Paused"), 5);
    EXPECT_EQ(onvif_StringToReceiverState(""), 3);
    // Two texts make 2 the first value out of range, so it is written as value 0, whereas an
    // unknown text for this enumeration reads as -1.
    EXPECT_STREQ(onvif_StreamTypeToString(2), "RTP-Unicast");
    EXPECT_EQ(onvif_StringToStreamType("rtp-multicast"), 1);
    EXPECT_STREQ(onvif_Dot11SignalStrengthToString(4), "Very Good");
    EXPECT_EQ(onvif_StringToDot11SignalStrength("very bad"), 1);
    // Reading falls back to "Auto" (2), while the next line shows that writing falls back to
    // "Near" (0).
    EXPECT_EQ(onvif_StringToFocusDirection("Sideways"), 2);
    EXPECT_STREQ(onvif_FocusDirectionToString(-1), "Near");
    EXPECT_STREQ(onvif_CapabilityCategoryToString(0), "All");
    EXPECT_STREQ(onvif_CapabilityCategoryToString(7), "All");
    EXPECT_STREQ(onvif_CapabilityCategoryToString(6), "PTZ");
    EXPECT_EQ(onvif_StringToCapabilityCategory("Everything"), -1);
    EXPECT_STREQ(onvif_FactoryDefaultTypeToString(7), "Hard");
    EXPECT_STREQ(onvif_SearchStateToString(9), "Queued");
    EXPECT_EQ(onvif_StringToSearchState("Done"), 3);
    // Look-alikes differ in order: IrCutFilterMode starts with ON.
    EXPECT_EQ(onvif_StringToIrCutFilterMode("ON"), 0);
    EXPECT_EQ(onvif_StringToBacklightCompensationMode("ON"), 1);
}

// Ties the named constants to the positions used in k_enums. Where a text has a hyphen or a blank
// the constant has an underscore, as in Very_Good and Ad_hoc, and letter case is kept.
TEST(EnumTable, ConstantsFollowTheTextOrder)
{
    EXPECT_EQ(ONVIF_VideoEncoding_JPEG, 0);
    EXPECT_EQ(ONVIF_VideoEncoding_H264, 2);
    EXPECT_EQ(ONVIF_StreamType_RTP_Multicast, 1);
    EXPECT_EQ(ONVIF_Dot11SignalStrength_Very_Good, 4);
    EXPECT_EQ(ONVIF_Dot11StationMode_Ad_hoc, 0);
    EXPECT_EQ(ONVIF_RelayLogicalState_inactive, 1);
    EXPECT_EQ(ONVIF_DoorMode_DoubleLocked, 7);
    EXPECT_EQ(ONVIF_FocusDirection_Auto, 2);
    // EnumCase requires the readers to return plain int, so this assignment compiles only while
    // the ONVIF_ type accepts an int without a cast, which a C++ enum type would not.
    ONVIF_ReceiverMode m = onvif_StringToReceiverMode("neverconnect");
    EXPECT_EQ(m, ONVIF_ReceiverMode_NeverConnect);
}

} // namespace
