// The credential, access rules and schedule answers: credentials with their identifiers,
// access profiles and attributes, credential and schedule states, access profiles, schedules
// with special days, every counted array held to ten entries, answers that leave out what
// they are about, values too long for their fields, and every operation built.
#include "onvif_parse_tcr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace tcr_parse {

// Wraps a hand-written body in a SOAP envelope that declares the tt, tcr, tar and tsc prefixes, so
// the bodies below can use them without declaring them. Answers from access_fixture do not pass
// through here; they go to dispatch as they stand.
std::string env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tcr=\"http://www.onvif.org/ver10/credential/wsdl\" "
                         "xmlns:tar=\"http://www.onvif.org/ver10/accessrules/wsdl\" "
                         "xmlns:tsc=\"http://www.onvif.org/ver10/schedule/wsdl\"",
                         body);
}

// A record that the dispatcher fills, on the heap (the credential lists are large) and full
// of garbage first, so that what is not cleared shows.
template <class RES> std::unique_ptr<RES> dirty()
{
    // The record is value-initialised first and then overwritten, so the zeros that new RES() may
    // leave cannot hide a field the parser forgot to set.
    std::unique_ptr<RES> r(new RES());
    // Overwriting raw bytes is only valid while RES is a plain record; a std::string or a virtual
    // function in it would be destroyed here. The byte 0xA5 is 10100101 in binary: a 32-bit int
    // count reads as negative, a flag has its lowest bit set, and a text has no terminator, so a
    // missed field does not look like zero, absent or empty.
    memset((void*)r.get(), 0xA5, sizeof(RES));
    return r;
}

// Walks the operation numbers of the three services and asks the tables, without sending any
// message, whether each request can be written and each answer handled.
TEST(TcrParse, EveryOperationIsBuilt)
{
    // The loop needs the numbers from the first credential operation to the last schedule
    // operation to be consecutive. An operation added between the two ends is checked at once; one
    // added after tsc_GetScheduleState is missed until the upper bound moves.
    for (int op = ONVIF_OP_tcr_GetServiceCapabilities; op <= ONVIF_OP_tsc_GetScheduleState; op++) {
        EXPECT_EQ(1, onvif_pkt_has_writer(op)) << op;
        // An answer counts as handled in one of two ways: the operation is marked presence only,
        // or it has a parser of its own. The number is printed on failure because the loop has no
        // name to show.
        EXPECT_TRUE(onvif_rly_presence_only(op) || onvif_rly_has_parser(op)) << op;
    }
}

// Reads one fixture with two credentials: the first carries the optional parts, the second leaves
// most of them out, so both the set and the cleared side of the flags are seen in the same record.
TEST(TcrParse, CredentialsWithEveryPart)
{
    auto res = dirty<tcr_GetCredentials_RES>();
    // A result of 1 means the answer was accepted. The check is an ASSERT because after any other
    // result the fields below could still hold the 0xA5 filling.
    ASSERT_EQ(1, dispatch(access_fixture("credential.GetCredentials.xml"), ONVIF_OP_tcr_GetCredentials, res.get()));
    // The count is asserted before Credential[0] and Credential[1] are read, since an entry beyond
    // the count has no defined content.
    ASSERT_EQ(2, res->Credential_count);
    const ONVIF_Credential& c = res->Credential[0];
    EXPECT_STREQ("Credential_1", c.token);
    EXPECT_EQ(1u, c.DescriptionFlag);
    EXPECT_STREQ("Visitor card", c.Description);
    EXPECT_STREQ("Person_17", c.CredentialHolderReference);
    EXPECT_EQ(1u, c.ValidFromFlag);
    // Dates are compared as text: the parser keeps them as they came in the message and does not
    // turn them into a time value.
    EXPECT_STREQ("2024-01-01T00:00:00Z", c.ValidFrom);
    EXPECT_EQ(1u, c.ValidToFlag);
    EXPECT_STREQ("2024-12-31T23:59:59Z", c.ValidTo);
    ASSERT_EQ(2, c.CredentialIdentifier_count);
    EXPECT_STREQ("pt:Card", c.CredentialIdentifier[0].Type.Name);
    EXPECT_STREQ("WIEGAND26", c.CredentialIdentifier[0].Type.FormatType);
    EXPECT_EQ(0, c.CredentialIdentifier[0].ExemptedFromAuthentication);
    EXPECT_STREQ("1A2B3C", c.CredentialIdentifier[0].Value);
    EXPECT_STREQ("pt:PIN", c.CredentialIdentifier[1].Type.Name);
    EXPECT_EQ(1, c.CredentialIdentifier[1].ExemptedFromAuthentication);
    ASSERT_EQ(2, c.CredentialAccessProfile_count);
    EXPECT_STREQ("AccessProfile_1", c.CredentialAccessProfile[0].AccessProfileToken);
    // The validity flags belong to each access profile entry on its own. The first entry has a
    // start but no end, and the second has no start, so a flag carried over from one entry to the
    // next would show here.
    EXPECT_EQ(1u, c.CredentialAccessProfile[0].ValidFromFlag);
    EXPECT_EQ(0u, c.CredentialAccessProfile[0].ValidToFlag);
    EXPECT_EQ(0u, c.CredentialAccessProfile[1].ValidFromFlag);
    EXPECT_EQ(1, c.ExtendedGrantTime);
    ASSERT_EQ(2, c.Attribute_count);
    EXPECT_STREQ("Department", c.Attribute[0].Name);
    EXPECT_EQ(1u, c.Attribute[0].ValueFlag);
    EXPECT_STREQ("Facilities", c.Attribute[0].Value);
    EXPECT_STREQ("Escort", c.Attribute[1].Name);
    EXPECT_EQ(0u, c.Attribute[1].ValueFlag) << "an attribute without Value";

    // The second credential shows that absent parts are written as zero. The whole array began as
    // garbage, so clearing only the first entry, or only the outer count, would fail the checks
    // below.
    const ONVIF_Credential& d = res->Credential[1];
    EXPECT_STREQ("Credential_2", d.token);
    EXPECT_EQ(0u, d.DescriptionFlag);
    EXPECT_EQ(0u, d.ValidFromFlag);
    EXPECT_EQ(1, d.CredentialIdentifier_count);
    EXPECT_EQ(0, d.CredentialAccessProfile_count);
    EXPECT_EQ(0, d.Attribute_count);
    EXPECT_EQ(0, d.ExtendedGrantTime);
}

// Joins n copies of item; n of zero or less gives an empty string. Calls are nested below to build
// lists within lists, and the numbers then multiply: 11 inside 11 gives 121 inner items.
std::string repeat(const std::string& item, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += item;
    return s;
}

// Every counted array keeps the first ten of eleven, in message order.
TEST(TcrParse, ElevenOfAnythingKeepTen)
{
    // Eleven credentials get the tokens c0 to c10, so the tokens show which one was dropped. Each
    // also holds eleven identifiers, access profiles and attributes, which puts the outer and the
    // inner limits to the test in one message.
    std::string cred;
    for (int i = 0; i < 11; i++)
        cred += "<tcr:Credential token=\"c" + std::to_string(i) + "\"><tcr:CredentialHolderReference>p"
                "</tcr:CredentialHolderReference>" +
                repeat("<tcr:CredentialIdentifier><tcr:Value>v</tcr:Value></tcr:CredentialIdentifier>", 11) +
                repeat("<tcr:CredentialAccessProfile><tcr:AccessProfileToken>a</tcr:AccessProfileToken>"
                       "</tcr:CredentialAccessProfile>", 11) +
                repeat("<tcr:Attribute Name=\"n\"/>", 11) + "</tcr:Credential>";
    auto res = dirty<tcr_GetCredentials_RES>();
    // Too many entries are not an error: the answer is still accepted with 1 and the surplus is
    // left out.
    ASSERT_EQ(1, dispatch(env("<tcr:GetCredentialsResponse>" + cred + "</tcr:GetCredentialsResponse>"),
                          ONVIF_OP_tcr_GetCredentials, res.get()));
    ASSERT_EQ(10, res->Credential_count);
    EXPECT_STREQ("c0", res->Credential[0].token);
    // The last place holds c9, not c10: the eleventh entry is skipped and does not overwrite the
    // tenth.
    EXPECT_STREQ("c9", res->Credential[9].token);
    // The inner counts are checked in the last credential kept, where a limit that was applied
    // only to the first entries would show.
    EXPECT_EQ(10, res->Credential[9].CredentialIdentifier_count);
    EXPECT_EQ(10, res->Credential[9].CredentialAccessProfile_count);
    EXPECT_EQ(10, res->Credential[9].Attribute_count);

    auto sch = dirty<tsc_GetSchedules_RES>();
    // One SpecialDays block has eleven time ranges. With eleven blocks in each of eleven schedules
    // the message holds 11 x 11 x 11 = 1331 ranges, of which at most 10 x 10 x 10 = 1000 are kept,
    // so the limit is tested at three levels at once.
    std::string days = "<tsc:SpecialDays><tsc:GroupToken>g</tsc:GroupToken>" +
                       repeat("<tsc:TimeRange><tsc:From>08:00:00</tsc:From></tsc:TimeRange>", 11) + "</tsc:SpecialDays>";
    ASSERT_EQ(1, dispatch(env("<tsc:GetSchedulesResponse>" +
                              repeat("<tsc:Schedule token=\"s\"><tsc:Name>n</tsc:Name>" + repeat(days, 11) +
                                         "</tsc:Schedule>", 11) + "</tsc:GetSchedulesResponse>"),
                          ONVIF_OP_tsc_GetSchedules, sch.get()));
    EXPECT_EQ(10, sch->Schedule_count);
    EXPECT_EQ(10, sch->Schedule[9].SpecialDays_count);
    EXPECT_EQ(10, sch->Schedule[9].SpecialDays[9].TimeRange_count);

    auto pol = dirty<tar_GetAccessProfileList_RES>();
    ASSERT_EQ(1, dispatch(env("<tar:GetAccessProfileListResponse>" +
                              repeat("<tar:AccessProfile token=\"p\">" +
                                         repeat("<tar:AccessPolicy><tar:ScheduleToken>s</tar:ScheduleToken>"
                                                "</tar:AccessPolicy>", 11) + "</tar:AccessProfile>", 11) +
                              "</tar:GetAccessProfileListResponse>"),
                          ONVIF_OP_tar_GetAccessProfileList, pol.get()));
    // This list answer carries no NextStartReference, so its flag must have been cleared even
    // though the list itself was cut at ten.
    EXPECT_EQ(0u, pol->NextStartReferenceFlag);
    EXPECT_EQ(10, pol->AccessProfile_count);
    EXPECT_EQ(10, pol->AccessProfile[0].AccessPolicy_count);

    auto fmt = dirty<tcr_GetSupportedFormatTypes_RES>();
    ASSERT_EQ(1, dispatch(env("<tcr:GetSupportedFormatTypesResponse>" +
                              repeat("<tcr:FormatTypeInfo><tcr:FormatType>f</tcr:FormatType></tcr:FormatTypeInfo>", 11) +
                              "</tcr:GetSupportedFormatTypesResponse>"),
                          ONVIF_OP_tcr_GetSupportedFormatTypes, fmt.get()));
    EXPECT_EQ(10, fmt->FormatTypeInfo_count);

    // The service's identifier types are held to ten as well.
    auto caps = dirty<tcr_GetServiceCapabilities_RES>();
    ASSERT_EQ(1, dispatch(env("<tcr:GetServiceCapabilitiesResponse><tcr:Capabilities MaxLimit=\"3\">" +
                              repeat("<tcr:SupportedIdentifierType>pt:Card</tcr:SupportedIdentifierType>", 11) +
                              "</tcr:Capabilities></tcr:GetServiceCapabilitiesResponse>"),
                          ONVIF_OP_tcr_GetServiceCapabilities, caps.get()));
    // This count is unsigned, unlike the other counts in this test, hence 10u. MaxLimit beside it
    // is read from an attribute of the same element whose children overflow the array.
    EXPECT_EQ(10u, caps->Capabilities.SupportedIdentifierType_count);
    EXPECT_EQ(3, caps->Capabilities.MaxLimit);
}

// Covers the answers that hold a single structure and not a list of tokens. Each block uses a
// record of its own, so nothing read for one service can satisfy the checks of the next.
TEST(TcrParse, StatesFormatTypesAndCapabilities)
{
    auto st = dirty<tcr_GetCredentialState_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("credential.GetCredentialState.xml"), ONVIF_OP_tcr_GetCredentialState, st.get()));
    EXPECT_EQ(0, st->State.Enabled);
    EXPECT_EQ(1u, st->State.ReasonFlag);
    EXPECT_STREQ("Lost card", st->State.Reason);
    // One flag stands for the antipassback part as a whole; AntipassbackViolated has a meaning
    // only when that flag is set.
    EXPECT_EQ(1u, st->State.AntipassbackStateFlag);
    EXPECT_EQ(1, st->State.AntipassbackViolated);

    auto ss = dirty<tsc_GetScheduleState_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("schedule.GetScheduleState.xml"), ONVIF_OP_tsc_GetScheduleState, ss.get()));
    EXPECT_EQ(1, ss->ScheduleState.Active);
    // The flag tells that SpecialDay was in the answer, the field tells what it said. Here it is
    // present and false, which must stay distinct from absent, where the flag would be 0.
    EXPECT_EQ(1u, ss->ScheduleState.SpecialDayFlag);
    EXPECT_EQ(0, ss->ScheduleState.SpecialDay);

    auto ft = dirty<tcr_GetSupportedFormatTypes_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("credential.GetSupportedFormatTypes.xml"),
                          ONVIF_OP_tcr_GetSupportedFormatTypes, ft.get()));
    ASSERT_EQ(2, ft->FormatTypeInfo_count);
    EXPECT_STREQ("GUID", ft->FormatTypeInfo[1].FormatType);
    EXPECT_STREQ("128 bit GUID", ft->FormatTypeInfo[1].Description);

    auto cc = dirty<tcr_GetServiceCapabilities_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("credential.GetServiceCapabilities.xml"),
                          ONVIF_OP_tcr_GetServiceCapabilities, cc.get()));
    const ONVIF_CredentialCapabilities& c = cc->Capabilities;
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(100, c.MaxCredentials);
    EXPECT_EQ(5, c.MaxAccessProfilesPerCredential);
    EXPECT_EQ(1u, c.ValiditySupportsTimeValue);
    EXPECT_EQ(0u, c.CredentialAccessProfileValiditySupported);
    EXPECT_EQ(1u, c.ResetAntipassbackSupported);
    // The duration stays in its ISO 8601 text form; PT5M, five minutes, is not converted to a
    // number.
    EXPECT_STREQ("PT5M", c.DefaultCredentialSuspensionDuration);
    EXPECT_EQ(50, c.MaxWhitelistedItems);
    EXPECT_EQ(20, c.MaxBlacklistedItems);
    // Asserted because the next line reads index 2, which is filled only when three types were
    // read.
    ASSERT_EQ(3u, c.SupportedIdentifierType_count);
    EXPECT_STREQ("pt:Fingerprint", c.SupportedIdentifierType[2]);

    auto ac = dirty<tar_GetServiceCapabilities_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("accessrules.GetServiceCapabilities.xml"),
                          ONVIF_OP_tar_GetServiceCapabilities, ac.get()));
    EXPECT_EQ(1u, ac->Capabilities.Supported);
    EXPECT_EQ(20, ac->Capabilities.MaxAccessProfiles);
    EXPECT_EQ(4, ac->Capabilities.MaxAccessPoliciesPerAccessProfile);
    EXPECT_EQ(1u, ac->Capabilities.MultipleSchedulesPerAccessPointSupported);

    auto sc = dirty<tsc_GetServiceCapabilities_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("schedule.GetServiceCapabilities.xml"),
                          ONVIF_OP_tsc_GetServiceCapabilities, sc.get()));
    EXPECT_EQ(1u, sc->Capabilities.Supported);
    EXPECT_EQ(20, sc->Capabilities.MaxDaysInSpecialDayGroup);
    EXPECT_EQ(3, sc->Capabilities.MaxSpecialDaysSchedules);
    EXPECT_EQ(0u, sc->Capabilities.ExtendedRecurrenceSupported);
    EXPECT_EQ(1u, sc->Capabilities.SpecialDaysSupported);
    EXPECT_EQ(1u, sc->Capabilities.ClientSuppliedTokenSupported);
}

// Follows the way the three lists refer to each other: an access policy names a schedule by token,
// a schedule names a special-day group by token, and the groups come in an answer of their own.
// The parser keeps the tokens as text.
TEST(TcrParse, AccessProfilesSchedulesAndSpecialDays)
{
    auto ap = dirty<tar_GetAccessProfiles_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("accessrules.GetAccessProfiles.xml"), ONVIF_OP_tar_GetAccessProfiles, ap.get()));
    ASSERT_EQ(1, ap->AccessProfile_count);
    const ONVIF_AccessProfile& p = ap->AccessProfile[0];
    EXPECT_STREQ("AccessProfile_1", p.token);
    EXPECT_STREQ("Office hours", p.Name);
    EXPECT_EQ(1u, p.DescriptionFlag);
    ASSERT_EQ(2, p.AccessPolicy_count);
    EXPECT_STREQ("Schedule_1", p.AccessPolicy[0].ScheduleToken);
    EXPECT_STREQ("AccessPoint_1", p.AccessPolicy[0].Entity);
    EXPECT_EQ(1u, p.AccessPolicy[0].EntityTypeFlag);
    EXPECT_STREQ("tac:AccessPoint", p.AccessPolicy[0].EntityType);
    // The second policy has no EntityType. Its flag must be 0 although the policy before it has
    // set its own.
    EXPECT_EQ(0u, p.AccessPolicy[1].EntityTypeFlag);

    auto s = dirty<tsc_GetSchedules_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("schedule.GetSchedules.xml"), ONVIF_OP_tsc_GetSchedules, s.get()));
    ASSERT_EQ(1, s->Schedule_count);
    const ONVIF_Schedule& sc = s->Schedule[0];
    EXPECT_STREQ("Schedule_1", sc.token);
    EXPECT_EQ(0u, sc.DescriptionFlag);
    // Only the start of the calendar text is compared. The line breaks inside it must survive as
    // \n, because iCalendar is a line-based format and folding them into blanks would spoil the
    // schedule.
    EXPECT_EQ(0, strncmp("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Office hours", sc.Standard, 48)) << sc.Standard;
    // The recurrence rule stands further on in the text, so finding it shows that the value was
    // not cut after the opening lines.
    EXPECT_NE(nullptr, strstr(sc.Standard, "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"));
    ASSERT_EQ(1, sc.SpecialDays_count);
    EXPECT_STREQ("SpecialDayGroup_1", sc.SpecialDays[0].GroupToken);
    ASSERT_EQ(2, sc.SpecialDays[0].TimeRange_count);
    EXPECT_STREQ("10:00:00", sc.SpecialDays[0].TimeRange[0].From);
    EXPECT_EQ(1u, sc.SpecialDays[0].TimeRange[0].UntilFlag);
    EXPECT_STREQ("12:00:00", sc.SpecialDays[0].TimeRange[0].Until);
    EXPECT_STREQ("14:00:00", sc.SpecialDays[0].TimeRange[1].From);
    EXPECT_EQ(0u, sc.SpecialDays[0].TimeRange[1].UntilFlag) << "a time range without Until";

    auto g = dirty<tsc_GetSpecialDayGroups_RES>();
    ASSERT_EQ(1, dispatch(access_fixture("schedule.GetSpecialDayGroups.xml"), ONVIF_OP_tsc_GetSpecialDayGroups, g.get()));
    ASSERT_EQ(1, g->SpecialDayGroup_count);
    EXPECT_STREQ("Holidays", g->SpecialDayGroup[0].Name);
    EXPECT_EQ(1u, g->SpecialDayGroup[0].DescriptionFlag);
    EXPECT_EQ(1u, g->SpecialDayGroup[0].DaysFlag);
    EXPECT_NE(nullptr, strstr(g->SpecialDayGroup[0].Days, "DTSTART;VALUE=DATE:20250101"));
}

// Checks the short info records and one rule they share with the full ones: an optional text that
// is present but empty is treated as absent.
TEST(TcrParse, InfoListsAndEmptyDescription)
{
    auto ci = dirty<tcr_GetCredentialInfoList_RES>();
    // The reference holds an escaped ampersand, so n&amp;2 must arrive as n&2; a client that sent
    // the escaped form back would ask for another reference. Description and ValidTo are both
    // present but empty, and the holder between them must still be read.
    ASSERT_EQ(1, dispatch(env("<tcr:GetCredentialInfoListResponse><tcr:NextStartReference>n&amp;2</tcr:NextStartReference>"
                              "<tcr:CredentialInfo token=\"c1\"><tcr:Description></tcr:Description>"
                              "<tcr:CredentialHolderReference>p1</tcr:CredentialHolderReference><tcr:ValidTo></tcr:ValidTo>"
                              "</tcr:CredentialInfo></tcr:GetCredentialInfoListResponse>"),
                          ONVIF_OP_tcr_GetCredentialInfoList, ci.get()));
    EXPECT_EQ(1u, ci->NextStartReferenceFlag);
    EXPECT_STREQ("n&2", ci->NextStartReference);
    ASSERT_EQ(1, ci->CredentialInfo_count);
    EXPECT_EQ(0u, ci->CredentialInfo[0].DescriptionFlag) << "an empty Description leaves bit 0 clear";
    EXPECT_EQ(0u, ci->CredentialInfo[0].ValidToFlag);
    EXPECT_STREQ("p1", ci->CredentialInfo[0].CredentialHolderReference);

    struct Row
    {
        int op;
        const char* body;
        const char* item;   // token of the first item
        int count;
    };
    // The rows leave the description without text in three ways: a self-closed element, no element
    // at all, and an element holding one blank. The expected flag is 0 in each case. The second
    // row also has an item with nothing but a token, which still counts, giving 2.
    const Row rows[] = {
        {ONVIF_OP_tar_GetAccessProfileInfo,
         "<tar:GetAccessProfileInfoResponse><tar:AccessProfileInfo token=\"p1\"><tar:Name>n</tar:Name>"
         "<tar:Description/></tar:AccessProfileInfo></tar:GetAccessProfileInfoResponse>", "p1", 1},
        {ONVIF_OP_tsc_GetScheduleInfo,
         "<tsc:GetScheduleInfoResponse><tsc:ScheduleInfo token=\"s1\"><tsc:Name>n</tsc:Name></tsc:ScheduleInfo>"
         "<tsc:ScheduleInfo token=\"s2\"/></tsc:GetScheduleInfoResponse>", "s1", 2},
        {ONVIF_OP_tsc_GetSpecialDayGroupInfoList,
         "<tsc:GetSpecialDayGroupInfoListResponse><tsc:SpecialDayGroupInfo token=\"g1\"><tsc:Name>n</tsc:Name>"
         "<tsc:Description> </tsc:Description></tsc:SpecialDayGroupInfo></tsc:GetSpecialDayGroupInfoListResponse>",
         "g1", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.op);
        auto rec = dirty<tsc_GetSpecialDayGroupInfoList_RES>();
        ASSERT_EQ(1, dispatch(env(r.body), r.op, rec.get()));
        // The three info records share one layout: count first for the token lists.
        if (r.op == ONVIF_OP_tsc_GetSpecialDayGroupInfoList) {
            ASSERT_EQ(r.count, rec->SpecialDayGroupInfo_count);
            EXPECT_STREQ(r.item, rec->SpecialDayGroupInfo[0].token);
            EXPECT_EQ(0u, rec->SpecialDayGroupInfo[0].DescriptionFlag) << "blanks alone are no text";
        } else {
            tsc_GetScheduleInfo_RES* info = (tsc_GetScheduleInfo_RES*)rec.get();
            ASSERT_EQ(r.count, info->ScheduleInfo_count);
            EXPECT_STREQ(r.item, info->ScheduleInfo[0].token);
            EXPECT_EQ(0u, info->ScheduleInfo[0].DescriptionFlag);
        }
    }
}

// Separates answers that are refused with 0 from those accepted with 1. A missing main element or
// a text too long for its field refuses the whole answer, and nothing is shortened to fit; an
// empty list is a valid answer and gives 1.
TEST(TcrParse, AnswersWithoutWhatTheyAreAbout)
{
    struct Row
    {
        const char* what;
        int op;
        std::string body;
        int want;
    };
    // A field of ONVIF_TOKEN_LEN bytes needs one of them for the terminator, so a token of exactly
    // that many characters is the shortest that does not fit.
    const std::string lt(ONVIF_TOKEN_LEN, 't');
    // The two identifier rows fix the limit from both sides: TCR_IDENTIFIER_VALUE_LEN - 1
    // characters are accepted and one more is refused. The other long values use the full field
    // length, so each is too long by a single character.
    const Row rows[] = {
        {"created credential", ONVIF_OP_tcr_CreateCredential,
         "<tcr:CreateCredentialResponse><tcr:Token>c9</tcr:Token></tcr:CreateCredentialResponse>", 1},
        {"created credential without Token", ONVIF_OP_tcr_CreateCredential, "<tcr:CreateCredentialResponse/>", 0},
        {"created access profile with a Token too long", ONVIF_OP_tar_CreateAccessProfile,
         "<tar:CreateAccessProfileResponse><tar:Token>" + lt + "</tar:Token></tar:CreateAccessProfileResponse>", 0},
        {"created schedule with an empty Token", ONVIF_OP_tsc_CreateSchedule,
         "<tsc:CreateScheduleResponse><tsc:Token/></tsc:CreateScheduleResponse>", 0},
        {"created special-day group", ONVIF_OP_tsc_CreateSpecialDayGroup,
         "<tsc:CreateSpecialDayGroupResponse><tsc:Token>g</tsc:Token></tsc:CreateSpecialDayGroupResponse>", 1},
        {"credential state without State", ONVIF_OP_tcr_GetCredentialState, "<tcr:GetCredentialStateResponse/>", 0},
        {"schedule state without ScheduleState", ONVIF_OP_tsc_GetScheduleState, "<tsc:GetScheduleStateResponse/>", 0},
        {"capabilities without Capabilities", ONVIF_OP_tsc_GetServiceCapabilities,
         "<tsc:GetServiceCapabilitiesResponse/>", 0},
        {"no credentials", ONVIF_OP_tcr_GetCredentials, "<tcr:GetCredentialsResponse/>", 1},
        {"credential token too long", ONVIF_OP_tcr_GetCredentials,
         "<tcr:GetCredentialsResponse><tcr:Credential token=\"" + lt + "\"/></tcr:GetCredentialsResponse>", 0},
        {"identifier value too long", ONVIF_OP_tcr_GetCredentialIdentifiers,
         "<tcr:GetCredentialIdentifiersResponse><tcr:CredentialIdentifier><tcr:Value>" +
             std::string(TCR_IDENTIFIER_VALUE_LEN, '1') + "</tcr:Value></tcr:CredentialIdentifier>"
             "</tcr:GetCredentialIdentifiersResponse>", 0},
        {"longest identifier value", ONVIF_OP_tcr_GetCredentialIdentifiers,
         "<tcr:GetCredentialIdentifiersResponse><tcr:CredentialIdentifier><tcr:Value>" +
             std::string(TCR_IDENTIFIER_VALUE_LEN - 1, '1') + "</tcr:Value></tcr:CredentialIdentifier>"
             "</tcr:GetCredentialIdentifiersResponse>", 1},
        {"schedule Standard too long", ONVIF_OP_tsc_GetScheduleList,
         "<tsc:GetScheduleListResponse><tsc:Schedule token=\"s\"><tsc:Standard>" + std::string(TSC_STANDARD_LEN, 'x') +
             "</tsc:Standard></tsc:Schedule></tsc:GetScheduleListResponse>", 0},
        {"access profile token of a credential too long", ONVIF_OP_tcr_GetCredentialAccessProfiles,
         "<tcr:GetCredentialAccessProfilesResponse><tcr:CredentialAccessProfile><tcr:AccessProfileToken>" + lt +
             "</tcr:AccessProfileToken></tcr:CredentialAccessProfile></tcr:GetCredentialAccessProfilesResponse>", 0},
        {"special-day group Days too long", ONVIF_OP_tsc_GetSpecialDayGroupList,
         "<tsc:GetSpecialDayGroupListResponse><tsc:SpecialDayGroup token=\"g\"><tsc:Days>" +
             std::string(TSC_DAYS_LEN, 'x') + "</tsc:Days></tsc:SpecialDayGroup></tsc:GetSpecialDayGroupListResponse>", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The operation number decides how the record is filled, whatever its declared type here,
        // so one type serves the whole table only while it is at least as large as the record of
        // each operation listed. A larger record added to the table would need a larger buffer.
        auto rec = dirty<tcr_GetCredentials_RES>();   // the largest record of these services
        EXPECT_EQ(r.want, dispatch(env(r.body), r.op, rec.get()));
        // Two rows use this operation, and the one without a Token expects 0 and has nothing to
        // read back. Testing want as well picks out the accepted row.
        if (r.op == ONVIF_OP_tcr_CreateCredential && r.want) {
            EXPECT_STREQ("c9", ((tcr_CreateCredential_RES*)rec.get())->Token);
        }
    }
}

// Every cut of every answer reads without harm (run under the sanitizers too): counts stay
// within their arrays and texts within their fields.
TEST(TcrParse, CutAnswersReadWithoutHarm)
{
    struct File
    {
        const char* name;
        int op;
    } files[] = {
        {"credential.GetServiceCapabilities.xml", ONVIF_OP_tcr_GetServiceCapabilities},
        {"credential.GetCredentials.xml", ONVIF_OP_tcr_GetCredentials},
        {"credential.GetCredentialState.xml", ONVIF_OP_tcr_GetCredentialState},
        {"credential.GetSupportedFormatTypes.xml", ONVIF_OP_tcr_GetSupportedFormatTypes},
        {"accessrules.GetServiceCapabilities.xml", ONVIF_OP_tar_GetServiceCapabilities},
        {"accessrules.GetAccessProfiles.xml", ONVIF_OP_tar_GetAccessProfiles},
        {"schedule.GetServiceCapabilities.xml", ONVIF_OP_tsc_GetServiceCapabilities},
        {"schedule.GetSchedules.xml", ONVIF_OP_tsc_GetSchedules},
        {"schedule.GetSpecialDayGroups.xml", ONVIF_OP_tsc_GetSpecialDayGroups},
        {"schedule.GetScheduleState.xml", ONVIF_OP_tsc_GetScheduleState},
    };
    // One record serves all files and cuts and is not refilled in between, so each parse starts on
    // top of what the last one left, often from another operation.
    auto rec = dirty<tcr_GetCredentials_RES>();   // the largest record of these services
    for (const File& f : files) {
        std::string whole = access_fixture(f.name);
        std::vector<size_t> cuts = body_cuts(whole);
        // Without this check a fixture that gave no cuts would pass by testing nothing.
        ASSERT_FALSE(cuts.empty()) << f.name;
        for (size_t cut : cuts) {
            // Keeps the first cut bytes of the answer, so the parser gets a message that breaks
            // off at that point.
            int rc = dispatch(whole.substr(0, cut), f.op, rec.get());
            // A cut answer may be accepted, refused or fail, depending on where it ends. The test
            // does not say which; it only rules out other results.
            EXPECT_TRUE(rc == -1 || rc == 0 || rc == 1);
            // The counts may be read through this type only after an accepted GetCredentials
            // answer. For the other operations the same bytes hold a different record.
            if (rc == 1 && f.op == ONVIF_OP_tcr_GetCredentials) {
                // This has to be an ASSERT because the count bounds the loop below; a count above
                // TCR_MAX_ITEMS would make the test itself read past the array.
                ASSERT_LE(rec->Credential_count, TCR_MAX_ITEMS);
                for (int i = 0; i < rec->Credential_count; i++)
                    ASSERT_LE(rec->Credential[i].CredentialIdentifier_count, TCR_MAX_ITEMS);
            }
        }
    }
}

} // namespace tcr_parse
