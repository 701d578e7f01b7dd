// The credential, access rules and schedule request bodies: exact text of each writer with its
// optional parts, counted arrays held to their size, the credential data of SetCredential with
// its token, escaped values, bodies that outgrow the request buffer refused unsent, and no body
// ever cut.
#include "onvif_build_tcr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace {

// Makes the writer for a request that is just a counted token list. Every slot is filled, t0
// upwards, whatever the count, so a writer that runs past the count sends tokens the expected text
// does not have. The count is passed on unchecked, because rows use 11 and -1 to test how the
// writer limits it.
template <class R> Writer tokens(int (*w)(char*, int, ONVIF_DEVICE*, R*), int count)
{
    // Captures by value, since the lambda is stored in the table of rows and runs long after this
    // function has returned.
    return [w, count](char* b, int n) {
        // The parentheses zero the record, so every flag not set on purpose is off. A fresh record
        // for each run also means that repeated runs of one row start from the same state.
        std::unique_ptr<R> r(new R());
        for (int i = 0; i < TCR_MAX_ITEMS; i++)
            snprintf(r->Token[i], sizeof(r->Token[i]), "t%d", i);
        r->Token_count = count;
        return w(b, n, nullptr, r.get());
    };
}

// Builds the expected counterpart of the records from tokens(): for tcr and 2 it gives the Token
// elements t0 and t1, in that order, under the given prefix.
std::string token_elems(const char* prefix, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string("<") + prefix + ":Token>t" + std::to_string(i) + "</" + prefix + ":Token>";
    return s;
}

// Makes a writer for any other request: each run takes a new zeroed record, lets fill set what the
// row needs, and passes it on. A row therefore lists only what it sends, and all it leaves out is
// zero or empty.
template <class R> Writer with(int (*w)(char*, int, ONVIF_DEVICE*, R*), std::function<void(R&)> fill)
{
    return [w, fill](char* b, int n) {
        std::unique_ptr<R> r(new R());
        fill(*r);
        return w(b, n, nullptr, r.get());
    };
}

// The smallest useful credential, with no optional flag set. Rows call it first and then override
// single fields, so changing it means changing kCard and the longer expected texts that repeat its
// values.
void card(ONVIF_Credential& c)
{
    strcpy(c.token, "cred1");
    strcpy(c.CredentialHolderReference, "person17");
    c.CredentialIdentifier_count = 1;
    strcpy(c.CredentialIdentifier[0].Type.Name, "pt:Card");
    strcpy(c.CredentialIdentifier[0].Type.FormatType, "WIEGAND26");
    strcpy(c.CredentialIdentifier[0].Value, "1A2B3C");
}

// The expected text for card(), apart from the token, which is written as an attribute of the
// Credential element. The exemption is never set but still appears as false, because that element
// is not optional.
const char* const kCard =
    "<tcr:CredentialHolderReference>person17</tcr:CredentialHolderReference>"
    "<tcr:CredentialIdentifier><tcr:Type><tcr:Name>pt:Card</tcr:Name><tcr:FormatType>WIEGAND26</tcr:FormatType>"
    "</tcr:Type><tcr:ExemptedFromAuthentication>false</tcr:ExemptedFromAuthentication><tcr:Value>1A2B3C</tcr:Value>"
    "</tcr:CredentialIdentifier>";

// The calendar text holds a carriage return and line feed on purpose. XML parsers turn that pair
// into a single line feed, so the writer has to send the carriage return as the reference &#13;
// for it to arrive intact.
void weekdays(ONVIF_Schedule& s)
{
    strcpy(s.token, "sch1");
    strcpy(s.Name, "Weekdays");
    strcpy(s.Standard, "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
}

// One table for three uses: the exact-text tests, the well-formedness check of all bodies joined,
// and the comma-locale run. A row pairs a name and a writer with the text wanted; where the writer
// must refuse, the text is its result code, as in rc=-12.
const std::vector<GoldenRow>& rows()
{
    // Built once on first use, so it is ready whenever the test registration below asks for it,
    // and every caller sees the same rows.
    static const std::vector<GoldenRow> r = {
        // ---- counted token lists and paged requests ----
        {"GetCredentialInfo two tokens", tokens(build_tcr_GetCredentialInfo_xml, 2),
         "<tcr:GetCredentialInfo>" + token_elems("tcr", 2) + "</tcr:GetCredentialInfo>"},
        {"GetCredentials count 11 writes 10", tokens(build_tcr_GetCredentials_xml, 11),
         "<tcr:GetCredentials>" + token_elems("tcr", 10) + "</tcr:GetCredentials>"},
        {"GetAccessProfileInfo negative count writes none", tokens(build_tar_GetAccessProfileInfo_xml, -1),
         "<tar:GetAccessProfileInfo></tar:GetAccessProfileInfo>"},
        {"GetAccessProfiles one", tokens(build_tar_GetAccessProfiles_xml, 1),
         "<tar:GetAccessProfiles>" + token_elems("tar", 1) + "</tar:GetAccessProfiles>"},
        {"GetScheduleInfo three", tokens(build_tsc_GetScheduleInfo_xml, 3),
         "<tsc:GetScheduleInfo>" + token_elems("tsc", 3) + "</tsc:GetScheduleInfo>"},
        {"GetSchedules none", tokens(build_tsc_GetSchedules_xml, 0), "<tsc:GetSchedules></tsc:GetSchedules>"},
        {"GetSpecialDayGroupInfo ten", tokens(build_tsc_GetSpecialDayGroupInfo_xml, 10),
         "<tsc:GetSpecialDayGroupInfo>" + token_elems("tsc", 10) + "</tsc:GetSpecialDayGroupInfo>"},
        {"GetSpecialDayGroups one", tokens(build_tsc_GetSpecialDayGroups_xml, 1),
         "<tsc:GetSpecialDayGroups>" + token_elems("tsc", 1) + "</tsc:GetSpecialDayGroups>"},
        {"GetCredentialInfoList Limit 10", paged(build_tcr_GetCredentialInfoList_xml, 1, 10, nullptr),
         "<tcr:GetCredentialInfoList><tcr:Limit>10</tcr:Limit></tcr:GetCredentialInfoList>"},
        {"GetCredentialList StartReference escaped", paged(build_tcr_GetCredentialList_xml, 0, 0, "p<2>"),
         "<tcr:GetCredentialList><tcr:StartReference>p&lt;2&gt;</tcr:StartReference></tcr:GetCredentialList>"},
        {"GetAccessProfileInfoList both", paged(build_tar_GetAccessProfileInfoList_xml, 1, 5, "p2"),
         "<tar:GetAccessProfileInfoList><tar:Limit>5</tar:Limit><tar:StartReference>p2</tar:StartReference>"
         "</tar:GetAccessProfileInfoList>"},
        {"GetAccessProfileList none", paged(build_tar_GetAccessProfileList_xml, 0, 5, nullptr),
         "<tar:GetAccessProfileList></tar:GetAccessProfileList>"},
        {"GetScheduleInfoList", paged(build_tsc_GetScheduleInfoList_xml, 1, 1, nullptr),
         "<tsc:GetScheduleInfoList><tsc:Limit>1</tsc:Limit></tsc:GetScheduleInfoList>"},
        {"GetScheduleList", paged(build_tsc_GetScheduleList_xml, 0, 0, nullptr), "<tsc:GetScheduleList></tsc:GetScheduleList>"},
        {"GetSpecialDayGroupInfoList", paged(build_tsc_GetSpecialDayGroupInfoList_xml, 1, 2, "s"),
         "<tsc:GetSpecialDayGroupInfoList><tsc:Limit>2</tsc:Limit><tsc:StartReference>s</tsc:StartReference>"
         "</tsc:GetSpecialDayGroupInfoList>"},
        {"GetSpecialDayGroupList", paged(build_tsc_GetSpecialDayGroupList_xml, 0, 0, nullptr),
         "<tsc:GetSpecialDayGroupList></tsc:GetSpecialDayGroupList>"},

        // ---- credentials ----
        {"CreateCredential one card enabled", with<tcr_CreateCredential_REQ>(build_tcr_CreateCredential_xml,
             [](tcr_CreateCredential_REQ& r) { card(r.Credential); r.State.Enabled = 1; }),
         std::string("<tcr:CreateCredential><tcr:Credential token=\"cred1\">") + kCard +
             "</tcr:Credential><tcr:State><tcr:Enabled>true</tcr:Enabled></tcr:State></tcr:CreateCredential>"},
        {"CreateCredential every part", with<tcr_CreateCredential_REQ>(build_tcr_CreateCredential_xml,
             [](tcr_CreateCredential_REQ& r) {
                 ONVIF_Credential& c = r.Credential;
                 card(c);
                 // Each optional element is written only if its flag is 1, so the flags are set
                 // together with the texts below.
                 c.DescriptionFlag = c.ValidFromFlag = c.ValidToFlag = 1;
                 strcpy(c.Description, "Visitor & guest");
                 strcpy(c.ValidFrom, "2024-01-01T00:00:00Z");
                 strcpy(c.ValidTo, "2024-12-31T23:59:59Z");
                 // Overrides the count of 1 set by card(), which is why card() has to run first.
                 // Slot 0 keeps the card and slot 1 becomes the PIN.
                 c.CredentialIdentifier_count = 2;
                 strcpy(c.CredentialIdentifier[1].Type.Name, "pt:PIN");
                 strcpy(c.CredentialIdentifier[1].Type.FormatType, "SIMPLE_NUMBER16");
                 c.CredentialIdentifier[1].ExemptedFromAuthentication = 1;
                 strcpy(c.CredentialIdentifier[1].Value, "04D2");
                 c.CredentialAccessProfile_count = 2;
                 strcpy(c.CredentialAccessProfile[0].AccessProfileToken, "ap1");
                 // The first profile has only a start and the second only an end, which shows that
                 // the two flags are independent and belong to their own entry.
                 c.CredentialAccessProfile[0].ValidFromFlag = 1;
                 strcpy(c.CredentialAccessProfile[0].ValidFrom, "2024-01-01T08:00:00Z");
                 strcpy(c.CredentialAccessProfile[1].AccessProfileToken, "ap2");
                 c.CredentialAccessProfile[1].ValidToFlag = 1;
                 strcpy(c.CredentialAccessProfile[1].ValidTo, "2024-06-30T18:00:00Z");
                 c.Attribute_count = 2;
                 // An attribute without its ValueFlag is written with a name alone. The second one
                 // has a value with quotes and an ampersand, which must be escaped since it sits
                 // inside a quoted XML attribute: R"&"D becomes R&quot;&amp;&quot;D.
                 strcpy(c.Attribute[0].Name, "n");
                 strcpy(c.Attribute[1].Name, "Dept");
                 c.Attribute[1].ValueFlag = 1;
                 strcpy(c.Attribute[1].Value, "R\"&\"D");
                 // Enabled is left at 0 here and is still expected as false, while Reason and the
                 // antipassback state appear only because of these flags.
                 r.State.ReasonFlag = r.State.AntipassbackStateFlag = 1;
                 strcpy(r.State.Reason, "new");
                 r.State.AntipassbackViolated = 1;
             }),
         "<tcr:CreateCredential><tcr:Credential token=\"cred1\"><tcr:Description>Visitor &amp; guest</tcr:Description>"
         "<tcr:CredentialHolderReference>person17</tcr:CredentialHolderReference>"
         "<tcr:ValidFrom>2024-01-01T00:00:00Z</tcr:ValidFrom><tcr:ValidTo>2024-12-31T23:59:59Z</tcr:ValidTo>"
         "<tcr:CredentialIdentifier><tcr:Type><tcr:Name>pt:Card</tcr:Name><tcr:FormatType>WIEGAND26</tcr:FormatType>"
         "</tcr:Type><tcr:ExemptedFromAuthentication>false</tcr:ExemptedFromAuthentication><tcr:Value>1A2B3C</tcr:Value>"
         "</tcr:CredentialIdentifier>"
         "<tcr:CredentialIdentifier><tcr:Type><tcr:Name>pt:PIN</tcr:Name><tcr:FormatType>SIMPLE_NUMBER16</tcr:FormatType>"
         "</tcr:Type><tcr:ExemptedFromAuthentication>true</tcr:ExemptedFromAuthentication><tcr:Value>04D2</tcr:Value>"
         "</tcr:CredentialIdentifier>"
         "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>ap1</tcr:AccessProfileToken>"
         "<tcr:ValidFrom>2024-01-01T08:00:00Z</tcr:ValidFrom></tcr:CredentialAccessProfile>"
         "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>ap2</tcr:AccessProfileToken>"
         "<tcr:ValidTo>2024-06-30T18:00:00Z</tcr:ValidTo></tcr:CredentialAccessProfile>"
         "<tcr:Attribute  Name=\"n\"/><tcr:Attribute  Name=\"Dept\" Value=\"R&quot;&amp;&quot;D\"/>"
         "</tcr:Credential><tcr:State><tcr:Enabled>false</tcr:Enabled><tcr:Reason>new</tcr:Reason>"
         "<tcr:AntipassbackState><tcr:AntipassbackViolated>true</tcr:AntipassbackViolated></tcr:AntipassbackState>"
         "</tcr:State></tcr:CreateCredential>"},
        {"ModifyCredential counts beyond the arrays held, negative none",
         with<tcr_ModifyCredential_REQ>(build_tcr_ModifyCredential_xml, [](tcr_ModifyCredential_REQ& r) {
             card(r.Credential);
             // Replaces the 1 from card() after slot 0 has been filled. A negative count must
             // write no identifier at all, even though valid data is waiting there.
             r.Credential.CredentialIdentifier_count = -2;
             // More than the array holds. The writer must stop at TCR_MAX_ITEMS, or it would read
             // past the end of the array.
             r.Credential.Attribute_count = 12;
             for (int i = 0; i < TCR_MAX_ITEMS; i++)
                 snprintf(r.Credential.Attribute[i].Name, sizeof(r.Credential.Attribute[i].Name), "a%d", i);
         }),
         [] {
             // This lambda is called on the spot to build the expected text. Its loop uses the
             // same constant as the array, so the row stays right if the size changes.
             std::string s = "<tcr:ModifyCredential><tcr:Credential token=\"cred1\">"
                             "<tcr:CredentialHolderReference>person17</tcr:CredentialHolderReference>";
             for (int i = 0; i < TCR_MAX_ITEMS; i++)
                 s += "<tcr:Attribute  Name=\"a" + std::to_string(i) + "\"/>";
             return s + "</tcr:Credential></tcr:ModifyCredential>";
         }()},
        {"SetCredential carries its token in CredentialData",
         with<tcr_SetCredential_REQ>(build_tcr_SetCredential_xml, [](tcr_SetCredential_REQ& r) {
             // The same record content as in the first CreateCredential row, but here the
             // credential and its state are wrapped in CredentialData, and the state element is
             // called CredentialState instead of State.
             card(r.Credential);
             r.State.Enabled = 1;
         }),
         std::string("<tcr:SetCredential><tcr:CredentialData><tcr:Credential token=\"cred1\">") + kCard +
             "</tcr:Credential><tcr:CredentialState><tcr:Enabled>true</tcr:Enabled></tcr:CredentialState>"
             "</tcr:CredentialData></tcr:SetCredential>"},
        {"EnableCredential without Reason", with<tcr_EnableCredential_REQ>(build_tcr_EnableCredential_xml,
             [](tcr_EnableCredential_REQ& r) { strcpy(r.Token, "c1"); strcpy(r.Reason, "unsent"); }),
         "<tcr:EnableCredential><tcr:Token>c1</tcr:Token></tcr:EnableCredential>"},
        {"DisableCredential with Reason", with<tcr_DisableCredential_REQ>(build_tcr_DisableCredential_xml,
             [](tcr_DisableCredential_REQ& r) { strcpy(r.Token, "c1"); r.ReasonFlag = 1; strcpy(r.Reason, "lost <card>"); }),
         "<tcr:DisableCredential><tcr:Token>c1</tcr:Token><tcr:Reason>lost &lt;card&gt;</tcr:Reason>"
         "</tcr:DisableCredential>"},
        {"SetCredentialIdentifier", with<tcr_SetCredentialIdentifier_REQ>(build_tcr_SetCredentialIdentifier_xml,
             [](tcr_SetCredentialIdentifier_REQ& r) {
                 strcpy(r.CredentialToken, "c1");
                 strcpy(r.CredentialIdentifier.Type.Name, "pt:Card");
                 strcpy(r.CredentialIdentifier.Type.FormatType, "GUID");
                 // Set to 1 here because the rows built on card() alone cover false; the element
                 // has to be written in both cases.
                 r.CredentialIdentifier.ExemptedFromAuthentication = 1;
                 strcpy(r.CredentialIdentifier.Value, "00FF");
             }),
         "<tcr:SetCredentialIdentifier><tcr:CredentialToken>c1</tcr:CredentialToken><tcr:CredentialIdentifier>"
         "<tcr:Type><tcr:Name>pt:Card</tcr:Name><tcr:FormatType>GUID</tcr:FormatType></tcr:Type>"
         "<tcr:ExemptedFromAuthentication>true</tcr:ExemptedFromAuthentication><tcr:Value>00FF</tcr:Value>"
         "</tcr:CredentialIdentifier></tcr:SetCredentialIdentifier>"},
        {"SetCredentialAccessProfiles two profiles",
         with<tcr_SetCredentialAccessProfiles_REQ>(build_tcr_SetCredentialAccessProfiles_xml,
             [](tcr_SetCredentialAccessProfiles_REQ& r) {
                 strcpy(r.CredentialToken, "c1");
                 // The first profile has no dates and the second has both, so the output must
                 // switch from none to two optional elements between entries.
                 r.CredentialAccessProfile_count = 2;
                 strcpy(r.CredentialAccessProfile[0].AccessProfileToken, "ap1");
                 strcpy(r.CredentialAccessProfile[1].AccessProfileToken, "ap2");
                 r.CredentialAccessProfile[1].ValidFromFlag = r.CredentialAccessProfile[1].ValidToFlag = 1;
                 strcpy(r.CredentialAccessProfile[1].ValidFrom, "2024-01-01T00:00:00Z");
                 strcpy(r.CredentialAccessProfile[1].ValidTo, "2024-02-01T00:00:00Z");
             }),
         "<tcr:SetCredentialAccessProfiles><tcr:CredentialToken>c1</tcr:CredentialToken>"
         "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>ap1</tcr:AccessProfileToken></tcr:CredentialAccessProfile>"
         "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>ap2</tcr:AccessProfileToken>"
         "<tcr:ValidFrom>2024-01-01T00:00:00Z</tcr:ValidFrom><tcr:ValidTo>2024-02-01T00:00:00Z</tcr:ValidTo>"
         "</tcr:CredentialAccessProfile></tcr:SetCredentialAccessProfiles>"},
        {"DeleteCredentialAccessProfiles", with<tcr_DeleteCredentialAccessProfiles_REQ>(
             build_tcr_DeleteCredentialAccessProfiles_xml, [](tcr_DeleteCredentialAccessProfiles_REQ& r) {
                 strcpy(r.CredentialToken, "c1");
                 r.AccessProfileToken_count = 2;
                 strcpy(r.AccessProfileToken[0], "ap1");
                 // An ampersand in a list entry shows that repeated tokens are escaped one by one,
                 // just like single fields: ap&2 goes out as ap&amp;2.
                 strcpy(r.AccessProfileToken[1], "ap&2");
             }),
         "<tcr:DeleteCredentialAccessProfiles><tcr:CredentialToken>c1</tcr:CredentialToken>"
         "<tcr:AccessProfileToken>ap1</tcr:AccessProfileToken><tcr:AccessProfileToken>ap&amp;2</tcr:AccessProfileToken>"
         "</tcr:DeleteCredentialAccessProfiles>"},

        // ---- access profiles ----
        {"CreateAccessProfile two policies", with<tar_CreateAccessProfile_REQ>(build_tar_CreateAccessProfile_xml,
             [](tar_CreateAccessProfile_REQ& r) {
                 ONVIF_AccessProfile& p = r.AccessProfile;
                 strcpy(p.token, "prof1");
                 strcpy(p.Name, "Office");
                 p.DescriptionFlag = 1;
                 strcpy(p.Description, "Mon-Fri");
                 p.AccessPolicy_count = 2;
                 strcpy(p.AccessPolicy[0].ScheduleToken, "sch1");
                 strcpy(p.AccessPolicy[0].Entity, "ap1");
                 // Only the first policy gets an entity type. The second must be written without
                 // the element, not with an empty one and not with the value of the first.
                 p.AccessPolicy[0].EntityTypeFlag = 1;
                 strcpy(p.AccessPolicy[0].EntityType, "tac:AccessPoint");
                 strcpy(p.AccessPolicy[1].ScheduleToken, "sch2");
                 strcpy(p.AccessPolicy[1].Entity, "ap2");
             }),
         "<tar:CreateAccessProfile><tar:AccessProfile token=\"prof1\"><tar:Name>Office</tar:Name>"
         "<tar:Description>Mon-Fri</tar:Description><tar:AccessPolicy><tar:ScheduleToken>sch1</tar:ScheduleToken>"
         "<tar:Entity>ap1</tar:Entity><tar:EntityType>tac:AccessPoint</tar:EntityType></tar:AccessPolicy>"
         "<tar:AccessPolicy><tar:ScheduleToken>sch2</tar:ScheduleToken><tar:Entity>ap2</tar:Entity></tar:AccessPolicy>"
         "</tar:AccessProfile></tar:CreateAccessProfile>"},
        {"ModifyAccessProfile no policies", with<tar_ModifyAccessProfile_REQ>(build_tar_ModifyAccessProfile_xml,
             [](tar_ModifyAccessProfile_REQ& r) { strcpy(r.AccessProfile.token, "prof1"); strcpy(r.AccessProfile.Name, "N"); }),
         "<tar:ModifyAccessProfile><tar:AccessProfile token=\"prof1\"><tar:Name>N</tar:Name></tar:AccessProfile>"
         "</tar:ModifyAccessProfile>"},

        // ---- schedules ----
        {"CreateSchedule time range without Until", with<tsc_CreateSchedule_REQ>(build_tsc_CreateSchedule_xml,
             [](tsc_CreateSchedule_REQ& r) {
                 weekdays(r.Schedule);
                 r.Schedule.SpecialDays_count = 1;
                 ONVIF_SpecialDaysSchedule& d = r.Schedule.SpecialDays[0];
                 strcpy(d.GroupToken, "hol");
                 // Two levels of counted arrays: one special day entry holding two time ranges.
                 // Both counts have to be set, or the inner ranges would not be written.
                 d.TimeRange_count = 2;
                 strcpy(d.TimeRange[0].From, "10:00:00");
                 d.TimeRange[0].UntilFlag = 1;
                 strcpy(d.TimeRange[0].Until, "12:00:00");
                 strcpy(d.TimeRange[1].From, "14:00:00");
                 // Text without its UntilFlag. It must not appear in the body, which shows that
                 // the flag decides and not whether the field is empty.
                 strcpy(d.TimeRange[1].Until, "unsent");
             }),
         "<tsc:CreateSchedule><tsc:Schedule token=\"sch1\"><tsc:Name>Weekdays</tsc:Name>"
         "<tsc:Standard>BEGIN:VCALENDAR&#13;\nEND:VCALENDAR</tsc:Standard><tsc:SpecialDays><tsc:GroupToken>hol</tsc:GroupToken>"
         "<tsc:TimeRange><tsc:From>10:00:00</tsc:From><tsc:Until>12:00:00</tsc:Until></tsc:TimeRange>"
         "<tsc:TimeRange><tsc:From>14:00:00</tsc:From></tsc:TimeRange></tsc:SpecialDays></tsc:Schedule>"
         "</tsc:CreateSchedule>"},
        {"ModifySchedule with Description", with<tsc_ModifySchedule_REQ>(build_tsc_ModifySchedule_xml,
             [](tsc_ModifySchedule_REQ& r) {
                 weekdays(r.Schedule);
                 r.Schedule.DescriptionFlag = 1;
                 strcpy(r.Schedule.Description, "9 to 5");
                 // Negative counts are treated as zero for this array too, so the schedule closes
                 // right after Standard.
                 r.Schedule.SpecialDays_count = -1;
             }),
         "<tsc:ModifySchedule><tsc:Schedule token=\"sch1\"><tsc:Name>Weekdays</tsc:Name>"
         "<tsc:Description>9 to 5</tsc:Description><tsc:Standard>BEGIN:VCALENDAR&#13;\nEND:VCALENDAR</tsc:Standard>"
         "</tsc:Schedule></tsc:ModifySchedule>"},
        {"CreateSpecialDayGroup with Days", with<tsc_CreateSpecialDayGroup_REQ>(build_tsc_CreateSpecialDayGroup_xml,
             [](tsc_CreateSpecialDayGroup_REQ& r) {
                 strcpy(r.SpecialDayGroup.token, "hol");
                 strcpy(r.SpecialDayGroup.Name, "Holidays");
                 // Days is optional and needs its flag, unlike Standard in a schedule, which is
                 // written without one.
                 r.SpecialDayGroup.DaysFlag = 1;
                 strcpy(r.SpecialDayGroup.Days, "BEGIN:VCALENDAR");
             }),
         "<tsc:CreateSpecialDayGroup><tsc:SpecialDayGroup token=\"hol\"><tsc:Name>Holidays</tsc:Name>"
         "<tsc:Days>BEGIN:VCALENDAR</tsc:Days></tsc:SpecialDayGroup></tsc:CreateSpecialDayGroup>"},
        {"ModifySpecialDayGroup Description only", with<tsc_ModifySpecialDayGroup_REQ>(
             build_tsc_ModifySpecialDayGroup_xml, [](tsc_ModifySpecialDayGroup_REQ& r) {
                 strcpy(r.SpecialDayGroup.token, "hol");
                 strcpy(r.SpecialDayGroup.Name, "Holidays");
                 r.SpecialDayGroup.DescriptionFlag = 1;
                 strcpy(r.SpecialDayGroup.Description, "public");
                 // Filled but not flagged, so only the description may follow the name in the
                 // expected text.
                 strcpy(r.SpecialDayGroup.Days, "unsent");
             }),
         "<tsc:ModifySpecialDayGroup><tsc:SpecialDayGroup token=\"hol\"><tsc:Name>Holidays</tsc:Name>"
         "<tsc:Description>public</tsc:Description></tsc:SpecialDayGroup></tsc:ModifySpecialDayGroup>"},

        // ---- a paged list without a record asks for the first page, as in access control ----
        {"GetCredentialList without a record", bare(build_tcr_GetCredentialList_xml),
         "<tcr:GetCredentialList></tcr:GetCredentialList>"},
        {"GetScheduleList without a record", bare(build_tsc_GetScheduleList_xml),
         "<tsc:GetScheduleList></tsc:GetScheduleList>"},

        // ---- missing records: every request here needs one ----
        {"GetCredentials without a record", bare(build_tcr_GetCredentials_xml), "rc=-12"},
        {"SetCredential without a record", bare(build_tcr_SetCredential_xml), "rc=-12"},
        {"CreateAccessProfile without a record", bare(build_tar_CreateAccessProfile_xml), "rc=-12"},
        {"CreateSpecialDayGroup without a record", bare(build_tsc_CreateSpecialDayGroup_xml), "rc=-12"},
        {"control character in an identifier refused",
         with<tcr_SetCredentialIdentifier_REQ>(build_tcr_SetCredentialIdentifier_xml,
                                               [](tcr_SetCredentialIdentifier_REQ& r) { strcpy(r.CredentialIdentifier.Value, "\x07"); }),
         "rc=-12"},
    };
    return r;
}

// Adds no state of its own; each row of the table becomes one test, named by golden_name.
class TcrBodies : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TcrBodies, ExactTextAndNeverCut)
{
    expect_golden_never_cut(GetParam());
}

INSTANTIATE_TEST_SUITE_P(All, TcrBodies, ::testing::ValuesIn(rows()), golden_name);

// The bodies use prefixes that only the envelope would declare, so they are joined under a single
// root that declares all three. One check then covers every body the table writes.
TEST(TcrBodiesDoc, WrittenBodiesAreWellFormed)
{
    std::string all = written_bodies(rows());
    // Without this, a table that wrote nothing would pass, because the root element alone is well
    // formed.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ("", xmllint("<r xmlns:tcr=\"http://www.onvif.org/ver10/credential/wsdl\" "
                          "xmlns:tar=\"http://www.onvif.org/ver10/accessrules/wsdl\" "
                          "xmlns:tsc=\"http://www.onvif.org/ver10/schedule/wsdl\">" + all + "</r>"));
}

// Through the envelope writer, as a call sends it: the result and the device's error.
int envelope(int op, void* req, std::string* doc = nullptr)
{
    // Shared by all calls and overwritten by each one, so a test that needs the text has to take
    // its copy through doc.
    static std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    static ONVIF_DEVICE dev;
    // The device is static as well, so an error left by an earlier call would still be there.
    // Clearing it makes the check below speak for this call alone.
    memset(&dev, 0, sizeof(dev));
    dev.sync_time = 1;
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, &dev, req);
    if (n < 0) {
        // The error has to reach the caller by both ways with the same code: as the return value
        // and in the device record.
        EXPECT_EQ(n, dev.err.code);
    }
    // On a refusal doc is left as it was, so a caller must check the result before it reads doc,
    // or it may see the text of an earlier call.
    if (doc && n > 0)
        doc->assign(buf.data(), (size_t)n);
    return n;
}

// The large fields can outgrow the request buffer once escaped: such a request is refused as a
// whole ("Request too large"), while the same record with plain values goes out.
TEST(TcrBodiesDoc, OversizedCredentialAndScheduleRefusedUnsent)
{
    // Each part fills text fields to their full length and changes only the character. The record
    // is the same size every time, so it is the escaping alone that decides between fitting and
    // not.
    std::unique_ptr<tcr_CreateCredential_REQ> cred(new tcr_CreateCredential_REQ());
    card(cred->Credential);
    cred->Credential.CredentialIdentifier_count = TCR_MAX_ITEMS;
    // Fills all but the last byte. That byte is still zero from the new record and ends the
    // string, so the length must stay at one less than the field.
    for (int i = 0; i < TCR_MAX_ITEMS; i++)
        memset(cred->Credential.CredentialIdentifier[i].Value, '7', TCR_IDENTIFIER_VALUE_LEN - 1);
    std::string doc;
    ASSERT_GT(envelope(ONVIF_OP_tcr_CreateCredential, cred.get(), &doc), 0) << "plain values fit";
    EXPECT_EQ("", xmllint(doc));
    // Each '<' goes out as &lt;, four bytes for one, so the ten values take four times the room
    // they took above.
    for (int i = 0; i < TCR_MAX_ITEMS; i++)
        memset(cred->Credential.CredentialIdentifier[i].Value, '<', TCR_IDENTIFIER_VALUE_LEN - 1);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, envelope(ONVIF_OP_tcr_CreateCredential, cred.get()));
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(ONVIF_ERR_REQ_TOO_LARGE));

    std::unique_ptr<tsc_CreateSchedule_REQ> sch(new tsc_CreateSchedule_REQ());
    weekdays(sch->Schedule);
    // An ampersand grows to &amp;, five bytes for one. This single field is enough to outgrow the
    // buffer, while the same length of plain x fits two lines further down.
    memset(sch->Schedule.Standard, '&', TSC_STANDARD_LEN - 1);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, envelope(ONVIF_OP_tsc_CreateSchedule, sch.get()));
    memset(sch->Schedule.Standard, 'x', TSC_STANDARD_LEN - 1);
    // Passes the Create record to the Modify call. This works only while both records have the
    // same layout, with Schedule as their content, so they have to be changed together.
    EXPECT_GT(envelope(ONVIF_OP_tsc_ModifySchedule, sch.get()), 0);

    std::unique_ptr<tsc_CreateSpecialDayGroup_REQ> grp(new tsc_CreateSpecialDayGroup_REQ());
    strcpy(grp->SpecialDayGroup.token, "g");
    grp->SpecialDayGroup.DaysFlag = grp->SpecialDayGroup.DescriptionFlag = 1;
    // A quote becomes &quot;, six bytes for one, which makes this harder on the buffer than the
    // characters used above. Even with all three texts filled this way the group must fit, so
    // raising one of these lengths can break this test.
    memset(grp->SpecialDayGroup.Days, '"', TSC_DAYS_LEN - 1);
    memset(grp->SpecialDayGroup.Description, '"', TCR_DESCRIPTION_LEN - 1);
    memset(grp->SpecialDayGroup.Name, '"', ONVIF_NAME_LEN - 1);
    int n = envelope(ONVIF_OP_tsc_CreateSpecialDayGroup, grp.get(), &doc);
    ASSERT_GT(n, 0) << "a whole escaped group still fits";
    EXPECT_EQ("", xmllint(doc));
}

// Covers the calls whose body is fixed text with at most two values in it. They are not in the
// table above because they are checked through the whole envelope instead of a writer of their
// own.
TEST(TcrBodiesDoc, TemplateBodiesInTheEnvelope)
{
    struct EnvRow
    {
        int op;
        // First value of the request, or null for a call that takes no record at all.
        const char* c1;
        // Second value, used only by the call that deletes an identifier; null leaves the field
        // empty.
        const char* c2;
        const char* want;
    };
    const EnvRow env_rows[] = {
        {ONVIF_OP_tcr_GetServiceCapabilities, nullptr, nullptr, "<s:Body><tcr:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tar_GetServiceCapabilities, nullptr, nullptr, "<s:Body><tar:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tsc_GetServiceCapabilities, nullptr, nullptr, "<s:Body><tsc:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tcr_DeleteCredential, "c&1", nullptr,
         "<s:Body><tcr:DeleteCredential><tcr:Token>c&amp;1</tcr:Token></tcr:DeleteCredential></s:Body>"},
        {ONVIF_OP_tcr_ResetAntipassbackViolation, "c1", nullptr,
         "<s:Body><tcr:ResetAntipassbackViolation><tcr:CredentialToken>c1</tcr:CredentialToken>"
         "</tcr:ResetAntipassbackViolation></s:Body>"},
        {ONVIF_OP_tcr_GetSupportedFormatTypes, "pt:Card", nullptr,
         "<s:Body><tcr:GetSupportedFormatTypes><tcr:CredentialIdentifierTypeName>pt:Card"
         "</tcr:CredentialIdentifierTypeName></tcr:GetSupportedFormatTypes></s:Body>"},
        {ONVIF_OP_tcr_DeleteCredentialIdentifier, "c1", "pt:PIN",
         "<s:Body><tcr:DeleteCredentialIdentifier><tcr:CredentialToken>c1</tcr:CredentialToken>"
         "<tcr:CredentialIdentifierTypeName>pt:PIN</tcr:CredentialIdentifierTypeName>"
         "</tcr:DeleteCredentialIdentifier></s:Body>"},
        {ONVIF_OP_tar_DeleteAccessProfile, "p1", nullptr,
         "<s:Body><tar:DeleteAccessProfile><tar:Token>p1</tar:Token></tar:DeleteAccessProfile></s:Body>"},
        {ONVIF_OP_tsc_GetScheduleState, "s<1>", nullptr,
         "<s:Body><tsc:GetScheduleState><tsc:Token>s&lt;1&gt;</tsc:Token></tsc:GetScheduleState></s:Body>"},
    };
    for (const EnvRow& r : env_rows) {
        SCOPED_TRACE(r.op);
        tcr_DeleteCredentialIdentifier_REQ two{};   // one- and two-token records share this layout
        // The first value is copied to the start of the record, where the one-token requests
        // expect theirs. The values are sent as given, so c&1 has to come out as c&amp;1.
        if (r.c1)
            strcpy(two.CredentialToken, r.c1);
        if (r.c2)
            strcpy(two.CredentialIdentifierTypeName, r.c2);
        std::string doc;
        // A row without values passes a null record, which these capability requests accept. The
        // writers in the table that need a record refuse a missing one instead.
        ASSERT_GT(envelope(r.op, r.c1 ? &two : nullptr, &doc), 0);
        // The wanted text includes both Body tags, so a match proves that the body holds this
        // request and nothing else before or after it.
        EXPECT_NE(std::string::npos, doc.find(r.want)) << doc;
        EXPECT_EQ("", xmllint(doc));
    }
}

// Limits and durations are protocol numbers: a comma locale changes none of the bodies.
TEST(TcrBodiesDoc, SameTextUnderCommaLocale)
{
    // Fatal, because without a comma locale the loop would only repeat the ordinary comparison and
    // prove nothing.
    ASSERT_TRUE(enter_comma_locale());
    for (const GoldenRow& r : rows())
        EXPECT_EQ(r.want, run(r.write)) << r.what;
    // The locale belongs to the whole process, so tests that run later in the same program would
    // otherwise inherit the decimal comma.
    setlocale(LC_ALL, "C");
}

} // namespace
