// The access control and door control answers: access points with every optional part and
// without, the authentication profile of the AccessPoint lists, areas, doors with their
// capabilities and timings, door states, created tokens, answers that leave out what they are
// about, tokens too long for their fields, and every operation built.
#include "onvif_parse_tac.h"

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

namespace tac_parse {

// Feeds SOAP answers to dispatch with an operation number and a result record, then checks the
// return code and the decoded fields. Answers come from fixture files or are written inline and
// wrapped here with the namespaces they need. In the field-by-field tests the record is first
// filled with 0xA5, so a member that is neither cleared nor parsed shows up as garbage and not as
// a plausible zero. A list in a successful answer belongs to the test, which releases it with the
// matching free function. The last tests repeat the parsing without list memory and on shortened
// answers.
std::string env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tac=\"http://www.onvif.org/ver10/accesscontrol/wsdl\" "
                         "xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\"",
                         body);
}

// One character more than a token field can hold beside its terminator, so it must be refused. Its
// substr(1) is one shorter and is the longest token that fits.
std::string long_token()
{
    return std::string(ONVIF_TOKEN_LEN, 't');
}

TEST(TacParse, EveryOperationIsBuilt)
{
    // Depends on the operation numbers between these two being consecutive, so an operation added
    // inside the range is checked here without further work.
    for (int op = ONVIF_OP_tac_GetServiceCapabilities; op <= ONVIF_OP_tdc_DeleteDoor; op++) {
        EXPECT_EQ(1, onvif_pkt_has_writer(op)) << op;
        // Having no parser is accepted for an operation marked presence-only; any other one in the
        // range must have a parser.
        EXPECT_TRUE(onvif_rly_presence_only(op) || onvif_rly_has_parser(op)) << op;
    }
}

TEST(TacParse, AccessPointInfoListEveryPartAndNone)
{
    tac_GetAccessPointInfoList_RES res;
    // The absent parts are expected as 0 further down. Bits left over from this pattern would fail
    // those checks, so they prove that the dispatcher clears the record itself.
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(access_fixture("accesscontrol.GetAccessPointInfoList.xml"),
                          ONVIF_OP_tac_GetAccessPointInfoList, &res));
    EXPECT_EQ(1u, res.NextStartReferenceFlag);
    EXPECT_STREQ("ap-page-2", res.NextStartReference);
    // Guards the uses of the first item and of its next pointer below.
    ASSERT_EQ(2, count(res.AccessPointInfo));

    const ONVIF_AccessPoint& a = res.AccessPointInfo->AccessPointInfo;
    EXPECT_STREQ("AccessPoint_1", a.token);
    EXPECT_STREQ("Main entrance", a.Name);
    EXPECT_EQ(1u, a.DescriptionFlag);
    EXPECT_STREQ("Visitors & staff", a.Description);
    EXPECT_EQ(1u, a.AreaFromFlag);
    EXPECT_STREQ("Area_Outside", a.AreaFrom);
    EXPECT_EQ(1u, a.AreaToFlag);
    EXPECT_STREQ("Area_Lobby", a.AreaTo);
    EXPECT_EQ(1u, a.EntityTypeFlag);
    // The type keeps its prefix as plain text; it is not turned into a namespace.
    EXPECT_STREQ("tdc:Door", a.EntityType);
    EXPECT_EQ(0u, a.EntityTypeAttrFlag);
    EXPECT_STREQ("Door_1", a.Entity);
    const ONVIF_AccessPointCapabilities& c = a.Capabilities;
    EXPECT_EQ(1u, c.DisableAccessPoint);
    EXPECT_EQ(0u, c.Duress);
    EXPECT_EQ(0u, c.AnonymousAccess);
    EXPECT_EQ(1u, c.AccessTaken);
    EXPECT_EQ(0u, c.ExternalAuthorization);
    EXPECT_EQ(1u, c.IdentifierAccess);
    EXPECT_STREQ("pt:Card pt:PIN", c.SupportedRecognitionTypes);
    EXPECT_STREQ("pt:Granted pt:Denied", c.SupportedFeedbackTypes);
    // The profile token lies in the list node, beside AccessPointInfo. The Info answers and the
    // full AccessPoint answers use the same node type and the same free function, so here the flag
    // has to stay 0.
    EXPECT_EQ(0u, res.AccessPointInfo->AuthenticationProfileTokenFlag) << "the Info answers have none";

    // The second item lacks what the first one has. Zeros here show that flags belong to their own
    // node and are not carried over from the item before.
    const ONVIF_AccessPoint& b = res.AccessPointInfo->next->AccessPointInfo;
    EXPECT_STREQ("AccessPoint_2", b.token);
    EXPECT_EQ(0u, b.DescriptionFlag) << "an empty Description is no Description";
    EXPECT_EQ(0u, b.AreaFromFlag);
    EXPECT_EQ(0u, b.AreaToFlag);
    EXPECT_EQ(0u, b.EntityTypeFlag);
    EXPECT_STREQ("Door_2", b.Entity);
    EXPECT_EQ(0u, b.Capabilities.IdentifierAccess);
    onvif_free_AccessPointInfos(&res.AccessPointInfo);
}

TEST(TacParse, AccessPointListWithAndWithoutAuthenticationProfile)
{
    tac_GetAccessPointList_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(access_fixture("accesscontrol.GetAccessPointList.xml"), ONVIF_OP_tac_GetAccessPointList, &res));
    // Without a NextStartReference in the answer the flag must be 0, despite the pattern the
    // record was filled with.
    EXPECT_EQ(0u, res.NextStartReferenceFlag);
    ASSERT_EQ(2, count(res.AccessPoint));
    EXPECT_EQ(1u, res.AccessPoint->AuthenticationProfileTokenFlag);
    EXPECT_STREQ("AuthProfile_1", res.AccessPoint->AuthenticationProfileToken);
    EXPECT_STREQ("AccessPoint_1", res.AccessPoint->AccessPointInfo.token);
    // The two items differ in their profile token, so the flag is decided per item and not per
    // answer.
    EXPECT_EQ(0u, res.AccessPoint->next->AuthenticationProfileTokenFlag);
    onvif_free_AccessPointInfos(&res.AccessPoint);

    // GetAccessPoints reads the same items; the dispatcher clears only its list head.
    std::string items = access_fixture("accesscontrol.GetAccessPointList.xml");
    size_t at;
    // Opening and closing tag both carry the name and must both change, or the document is no
    // longer well-formed. The loop ends because the new name does not contain the one searched
    // for.
    while ((at = items.find("GetAccessPointListResponse")) != std::string::npos)
        items.replace(at, strlen("GetAccessPointListResponse"), "GetAccessPointsResponse");
    tac_GetAccessPoints_RES pts;
    memset(&pts, 0xA5, sizeof(pts));
    ASSERT_EQ(1, dispatch(items, ONVIF_OP_tac_GetAccessPoints, &pts));
    ASSERT_EQ(2, count(pts.AccessPoint));
    EXPECT_STREQ("AuthProfile_1", pts.AccessPoint->AuthenticationProfileToken);
    onvif_free_AccessPointInfos(&pts.AccessPoint);
}

TEST(TacParse, AreasAndStateAndCapabilities)
{
    tac_GetAreaInfo_RES areas;
    memset(&areas, 0xA5, sizeof(areas));
    ASSERT_EQ(1, dispatch(access_fixture("accesscontrol.GetAreaInfo.xml"), ONVIF_OP_tac_GetAreaInfo, &areas));
    ASSERT_EQ(2, count(areas.AreaInfo));
    EXPECT_STREQ("Area_Lobby", areas.AreaInfo->token);
    EXPECT_STREQ("Lobby", areas.AreaInfo->Name);
    EXPECT_EQ(1u, areas.AreaInfo->DescriptionFlag);
    EXPECT_STREQ("Ground floor", areas.AreaInfo->Description);
    EXPECT_EQ(0u, areas.AreaInfo->next->DescriptionFlag);
    // The search goes by token and returns the node inside the list, not a copy, so the pointer
    // can be compared with next.
    EXPECT_EQ(areas.AreaInfo->next, onvif_find_AreaInfo(areas.AreaInfo, "Area_Outside"));
    onvif_free_AreaInfos(&areas.AreaInfo);

    tac_GetAccessPointState_RES st;
    memset(&st, 0xA5, sizeof(st));
    ASSERT_EQ(1, dispatch(access_fixture("accesscontrol.GetAccessPointState.xml"), ONVIF_OP_tac_GetAccessPointState, &st));
    // The record was full of 0xA5 before the call, so exactly 1 means the answer's state was
    // stored.
    EXPECT_EQ(1, st.Enabled);

    tac_GetServiceCapabilities_RES caps;
    memset(&caps, 0xA5, sizeof(caps));
    ASSERT_EQ(1, dispatch(access_fixture("accesscontrol.GetServiceCapabilities.xml"),
                          ONVIF_OP_tac_GetServiceCapabilities, &caps));
    EXPECT_EQ(1u, caps.Capabilities.Supported);
    // The numbers differ from one another (10, 4 and 3), so two limits stored in each other's
    // place would be noticed.
    EXPECT_EQ(10, caps.Capabilities.MaxLimit);
    EXPECT_EQ(4, caps.Capabilities.MaxAccessPoints);
    EXPECT_EQ(3, caps.Capabilities.MaxAreas);
    EXPECT_EQ(1u, caps.Capabilities.ClientSuppliedTokenSupported);
    // A zero between two ones: the switches are read one by one, and the cleared record does not
    // keep the fill pattern.
    EXPECT_EQ(0u, caps.Capabilities.AccessPointManagementSupported);
    EXPECT_EQ(1u, caps.Capabilities.AreaManagementSupported);

    tdc_GetServiceCapabilities_RES dcaps;
    memset(&dcaps, 0xA5, sizeof(dcaps));
    ASSERT_EQ(1, dispatch(access_fixture("doorcontrol.GetServiceCapabilities.xml"),
                          ONVIF_OP_tdc_GetServiceCapabilities, &dcaps));
    EXPECT_EQ(1u, dcaps.Capabilities.Supported);
    EXPECT_EQ(2, dcaps.Capabilities.MaxDoors);
    EXPECT_EQ(1u, dcaps.Capabilities.DoorManagementSupported);
    EXPECT_EQ(0u, dcaps.Capabilities.ClientSuppliedTokenSupported);
}

TEST(TacParse, DoorInfoEmptyDescriptionLeavesBitClear)
{
    tdc_GetDoorInfoList_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(access_fixture("doorcontrol.GetDoorInfoList.xml"), ONVIF_OP_tdc_GetDoorInfoList, &res));
    ASSERT_EQ(2, count(res.DoorInfo));
    const ONVIF_DoorInfo* d = res.DoorInfo;
    EXPECT_STREQ("Door_1", d->token);
    EXPECT_STREQ("Front door", d->Name);
    EXPECT_EQ(0u, d->DescriptionFlag);
    // An empty Description clears the bit and also leaves an empty text, so code that reads the
    // text without looking at the bit does not meet old bytes.
    EXPECT_STREQ("", d->Description);
    const ONVIF_DoorCapabilities& c = d->Capabilities;
    // Both arrays follow the same order of capabilities, so a failure names a position: 3 is
    // Unlock, expected 1, and 4 is Block, expected 0. A capability added to one array must take
    // the same place in the other.
    const int32_t got[14] = {c.Access, c.AccessTimingOverride, c.Lock, c.Unlock, c.Block, c.DoubleLock, c.LockDown,
                             c.LockOpen, c.DoorMonitor, c.LockMonitor, c.DoubleLockMonitor, c.Alarm, c.Tamper, c.Fault};
    const int32_t want[14] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0};
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(want[i], got[i]) << "capability " << i;
    EXPECT_EQ(1u, d->next->DescriptionFlag);
    EXPECT_STREQ("Rolling shutter", d->next->Description);
    // Access is set and Lock is not, unlike the first door where both are, so the second door's
    // capabilities come from its own element.
    EXPECT_EQ(1, d->next->Capabilities.Access);
    EXPECT_EQ(0, d->next->Capabilities.Lock);
    onvif_free_DoorInfos(&res.DoorInfo);
}

TEST(TacParse, DoorsWithTimings)
{
    tdc_GetDoors_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(access_fixture("doorcontrol.GetDoors.xml"), ONVIF_OP_tdc_GetDoors, &res));
    ASSERT_EQ(1, count(res.Door));
    const ONVIF_Door* d = res.Door;
    EXPECT_STREQ("Door_1", d->DoorInfo.token);
    EXPECT_EQ(1, d->DoorInfo.Capabilities.Lock);
    EXPECT_STREQ("pt:Door", d->DoorType);
    // Durations are stored as whole seconds. ReleaseTime and OpenTime have no flag, while the
    // other four timings have one that tells absent from zero.
    EXPECT_EQ(5u, d->Timings.ReleaseTime);
    EXPECT_EQ(20u, d->Timings.OpenTime);
    EXPECT_EQ(1u, d->Timings.ExtendedReleaseTimeFlag);
    EXPECT_EQ(10u, d->Timings.ExtendedReleaseTime);
    // Absent from this door, so the flag is what a reader has to look at before using the number.
    EXPECT_EQ(0u, d->Timings.DelayTimeBeforeRelockFlag);
    EXPECT_EQ(0u, d->Timings.ExtendedOpenTimeFlag);
    EXPECT_EQ(1u, d->Timings.PreAlarmTimeFlag);
    EXPECT_EQ(60u, d->Timings.PreAlarmTime);
    onvif_free_Doors(&res.Door);

    // GetDoorList: the same items after a NextStartReference; a negative or malformed duration
    // reads as absent.
    tdc_GetDoorList_RES list;
    memset(&list, 0xA5, sizeof(list));
    // ReleaseTime and OpenTime have no flag, so "-PT5S" and "soon" can show only as 0.
    // ExtendedOpenTime has one, and "-PT1S" leaves it clear. DelayTimeBeforeRelock still reads as
    // 2, so a bad duration costs its own value and not the door. The item also has neither
    // DoorType nor Capabilities and is accepted.
    ASSERT_EQ(1, dispatch(env("<tdc:GetDoorListResponse><tdc:NextStartReference>n2</tdc:NextStartReference>"
                              "<tdc:Door token=\"D\"><tdc:Name>x</tdc:Name><tdc:Timings>"
                              "<tdc:ReleaseTime>-PT5S</tdc:ReleaseTime><tdc:OpenTime>soon</tdc:OpenTime>"
                              "<tdc:ExtendedOpenTime>-PT1S</tdc:ExtendedOpenTime>"
                              "<tdc:DelayTimeBeforeRelock>PT2S</tdc:DelayTimeBeforeRelock>"
                              "</tdc:Timings></tdc:Door></tdc:GetDoorListResponse>"),
                          ONVIF_OP_tdc_GetDoorList, &list));
    // Read although it stands before the items; the Door element after it is still found and
    // counted.
    EXPECT_STREQ("n2", list.NextStartReference);
    ASSERT_EQ(1, count(list.Door));
    EXPECT_EQ(0u, list.Door->Timings.ReleaseTime);
    EXPECT_EQ(0u, list.Door->Timings.OpenTime);
    EXPECT_EQ(0u, list.Door->Timings.ExtendedOpenTimeFlag);
    EXPECT_EQ(1u, list.Door->Timings.DelayTimeBeforeRelockFlag);
    EXPECT_EQ(2u, list.Door->Timings.DelayTimeBeforeRelock);
    onvif_free_Doors(&list.Door);
}

TEST(TacParse, DoorStates)
{
    tdc_GetDoorState_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(access_fixture("doorcontrol.GetDoorState.xml"), ONVIF_OP_tdc_GetDoorState, &res));
    const ONVIF_DoorState& s = res.DoorState;
    EXPECT_EQ(1u, s.DoorPhysicalStateFlag);
    EXPECT_EQ(ONVIF_DoorPhysicalState_Closed, s.DoorPhysicalState);
    EXPECT_EQ(1u, s.LockPhysicalStateFlag);
    EXPECT_EQ(ONVIF_LockPhysicalState_Locked, s.LockPhysicalState);
    // The flag tells that a state was not reported. Without it, a reader could take the
    // enumeration's value for a reported one.
    EXPECT_EQ(0u, s.DoubleLockPhysicalStateFlag);
    EXPECT_EQ(1u, s.AlarmFlag);
    EXPECT_EQ(ONVIF_DoorAlarmState_DoorOpenTooLong, s.Alarm);
    EXPECT_EQ(1u, s.TamperFlag);
    // Tamper carries two parts, a free text Reason and a State, under a single flag.
    EXPECT_STREQ("Cover opened", s.Tamper.Reason);
    EXPECT_EQ(ONVIF_DoorTamperState_TamperDetected, s.Tamper.State);
    EXPECT_EQ(0u, s.FaultFlag);
    // DoorMode has no flag, so its value is the whole result.
    EXPECT_EQ(ONVIF_DoorMode_Locked, s.DoorMode);

    // Texts the converters do not know give their unrecognised values; case is ignored.
    memset(&res, 0xA5, sizeof(res));
    // "Ajar", "Smoke" and "Party" are unknown words and do not fail the answer, while "unlocked"
    // still matches Unlocked. Fault has a State but no Reason.
    ASSERT_EQ(1, dispatch(env("<tdc:GetDoorStateResponse><tdc:DoorState>"
                              "<tdc:DoorPhysicalState>Ajar</tdc:DoorPhysicalState>"
                              "<tdc:DoubleLockPhysicalState>unlocked</tdc:DoubleLockPhysicalState>"
                              "<tdc:Fault><tdc:State>Smoke</tdc:State></tdc:Fault>"
                              "<tdc:DoorMode>Party</tdc:DoorMode></tdc:DoorState></tdc:GetDoorStateResponse>"),
                          ONVIF_OP_tdc_GetDoorState, &res));
    EXPECT_EQ(ONVIF_DoorPhysicalState_Unknown, res.DoorState.DoorPhysicalState);
    EXPECT_EQ(1u, res.DoorState.DoubleLockPhysicalStateFlag);
    EXPECT_EQ(ONVIF_LockPhysicalState_Unlocked, res.DoorState.DoubleLockPhysicalState);
    // The flag says that a Fault element was there, even though its State was not recognised. A
    // reader has to check both.
    EXPECT_EQ(1u, res.DoorState.FaultFlag);
    EXPECT_EQ(ONVIF_DoorFaultState_Unknown, res.DoorState.Fault.State);
    // A missing Reason gives an empty text, not the 0xA5 bytes put there before the call.
    EXPECT_STREQ("", res.DoorState.Fault.Reason);
    EXPECT_EQ(ONVIF_DoorMode_Unknown, res.DoorState.DoorMode);
}

// An answer whose one record or token is missing fails rather than hand back a cleared
// record; a token that does not fit is refused, not cut; list answers may be empty.
TEST(TacParse, AnswersWithoutWhatTheyAreAbout)
{
    // One case: the operation, the content of the answer's body, and the expected result, 1 for an
    // answer that was read and 0 for one that was refused.
    struct Row
    {
        const char* what;
        int op;
        std::string body;
        int want;
    };
    const std::string lt = long_token();
    // The two CreateDoor rows mark the limit exactly: the full long_token() is refused and the
    // same text one character shorter is accepted. In the area list the first item, a1, is good
    // and the second has the long token, so the failure comes when one node has already been
    // built. The Entity and authentication profile rows show that the limit also holds for texts
    // inside an item, not just for its token attribute.
    const Row rows[] = {
        {"created access point", ONVIF_OP_tac_CreateAccessPoint,
         "<tac:CreateAccessPointResponse><tac:Token>AccessPoint_3</tac:Token></tac:CreateAccessPointResponse>", 1},
        {"created access point without Token", ONVIF_OP_tac_CreateAccessPoint,
         "<tac:CreateAccessPointResponse/>", 0},
        {"created area with an empty Token", ONVIF_OP_tac_CreateArea,
         "<tac:CreateAreaResponse><tac:Token></tac:Token></tac:CreateAreaResponse>", 0},
        {"created door with a Token too long", ONVIF_OP_tdc_CreateDoor,
         "<tdc:CreateDoorResponse><tdc:Token>" + lt + "</tdc:Token></tdc:CreateDoorResponse>", 0},
        {"created door, longest Token", ONVIF_OP_tdc_CreateDoor,
         "<tdc:CreateDoorResponse><tdc:Token>" + lt.substr(1) + "</tdc:Token></tdc:CreateDoorResponse>", 1},
        {"access point state without the state", ONVIF_OP_tac_GetAccessPointState,
         "<tac:GetAccessPointStateResponse/>", 0},
        {"door state without the state", ONVIF_OP_tdc_GetDoorState, "<tdc:GetDoorStateResponse/>", 0},
        {"capabilities without Capabilities", ONVIF_OP_tdc_GetServiceCapabilities,
         "<tdc:GetServiceCapabilitiesResponse/>", 0},
        {"empty door list", ONVIF_OP_tdc_GetDoorList, "<tdc:GetDoorListResponse/>", 1},
        {"empty area list", ONVIF_OP_tac_GetAreas, "<tac:GetAreasResponse/>", 1},
        {"area token too long fails the list", ONVIF_OP_tac_GetAreaList,
         "<tac:GetAreaListResponse><tac:Area token=\"a1\"><tac:Name>x</tac:Name></tac:Area>"
         "<tac:Area token=\"" + lt + "\"><tac:Name>y</tac:Name></tac:Area></tac:GetAreaListResponse>", 0},
        {"access point Entity too long fails the list", ONVIF_OP_tac_GetAccessPointInfo,
         "<tac:GetAccessPointInfoResponse><tac:AccessPointInfo token=\"a\"><tac:Entity>" + lt +
             "</tac:Entity></tac:AccessPointInfo></tac:GetAccessPointInfoResponse>", 0},
        {"authentication profile too long fails the list", ONVIF_OP_tac_GetAccessPoints,
         "<tac:GetAccessPointsResponse><tac:AccessPoint token=\"a\"><tac:AuthenticationProfileToken>" + lt +
             "</tac:AuthenticationProfileToken></tac:AccessPoint></tac:GetAccessPointsResponse>", 0},
        {"door token too long fails the list", ONVIF_OP_tdc_GetDoors,
         "<tdc:GetDoorsResponse><tdc:Door token=\"" + lt + "\"/></tdc:GetDoorsResponse>", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Room for any of these records, each cleared by the dispatcher as its operation needs.
        struct alignas(16) Room
        {
            unsigned char bytes[4096];
        };
        // Compares the room with the door state record alone, so a row with a larger kind of
        // record needs a comparison of its own.
        static_assert(sizeof(Room) >= sizeof(tdc_GetDoorState_RES), "record room");
        // A new zeroed room per row, so no token or list pointer from the row before can satisfy
        // the checks below.
        std::unique_ptr<Room> room(new Room());
        // The cast merely gives the room a pointer type. The operation number decides which record
        // is written there, and the checks below cast to that record before reading it.
        tdc_GetDoorList_RES* rec = (tdc_GetDoorList_RES*)room.get();
        EXPECT_EQ(r.want, dispatch(env(r.body), r.op, rec));
        if (r.op == ONVIF_OP_tac_CreateAccessPoint && r.want) {
            EXPECT_STREQ("AccessPoint_3", ((tac_CreateAccessPoint_RES*)rec)->Token);
        }
        if (r.op == ONVIF_OP_tdc_CreateDoor) {
            // A refused token must leave an empty text, not its first characters: a shortened
            // token would name some other door.
            EXPECT_STREQ(r.want ? lt.substr(1).c_str() : "", ((tdc_CreateDoor_RES*)rec)->Token);
        }
        // A failed list has been freed already; the lists of the empty answers are NULL.
        if (r.op == ONVIF_OP_tac_GetAreaList) {
            // The list failed on its second area, so a null head shows that the first area is not
            // handed back with the failure. There is nothing for the caller to free.
            EXPECT_EQ(nullptr, ((tac_GetAreaList_RES*)rec)->Area);
        }
        if (r.op == ONVIF_OP_tdc_GetDoorList) {
            EXPECT_EQ(nullptr, rec->Door);
        }
    }
}

// With no memory for list items every occurrence is skipped: the answer reads as an empty
// list and nothing leaks; with memory again the same answer reads whole.
TEST(TacParse, ItemsWithoutMemoryAreSkipped)
{
    // One row per kind of list node: access point, area, door info and door.
    struct Row
    {
        const char* name;
        int op;
    } rows[] = {
        {"accesscontrol.GetAccessPointInfoList.xml", ONVIF_OP_tac_GetAccessPointInfoList},
        {"accesscontrol.GetAreaInfo.xml", ONVIF_OP_tac_GetAreaInfo},
        {"doorcontrol.GetDoorInfoList.xml", ONVIF_OP_tdc_GetDoorInfoList},
        {"doorcontrol.GetDoors.xml", ONVIF_OP_tdc_GetDoors},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts zeroed, so the caller's storage holds no stray pointer. The test itself frees
        // nothing in this loop, since the heads are expected to be null.
        struct alignas(16) Room
        {
            unsigned char bytes[512];
        } room{};
        // The replaced allocator is global and stays in force until it is put back, so the result
        // is kept in rc and checked after the reset. An ASSERT between the two calls could leave
        // the later tests without list memory.
        onvif_set_list_calloc([](size_t, size_t) -> void* { return nullptr; });
        int rc = dispatch(access_fixture(r.name), r.op, room.bytes);
        // Passing nullptr brings back an allocator that works, which the successful read after the
        // loop depends on.
        onvif_set_list_calloc(nullptr);
        EXPECT_EQ(1, rc);
        void* head = nullptr;
        // The list head is a different member in each record type, so the room has to be read as
        // the record of the operation just dispatched.
        switch (r.op) {
        case ONVIF_OP_tac_GetAccessPointInfoList: head = ((tac_GetAccessPointInfoList_RES*)room.bytes)->AccessPointInfo; break;
        case ONVIF_OP_tac_GetAreaInfo: head = ((tac_GetAreaInfo_RES*)room.bytes)->AreaInfo; break;
        case ONVIF_OP_tdc_GetDoorInfoList: head = ((tdc_GetDoorInfoList_RES*)room.bytes)->DoorInfo; break;
        // Stands for the GetDoors row, the one left over. A new row with another record needs its
        // own case, or its room would be read as the wrong type.
        default: head = ((tdc_GetDoors_RES*)room.bytes)->Door; break;
        }
        EXPECT_EQ(nullptr, head);
    }
    tdc_GetDoors_RES doors{};
    ASSERT_EQ(1, dispatch(access_fixture("doorcontrol.GetDoors.xml"), ONVIF_OP_tdc_GetDoors, &doors));
    // The same fixture now gives one door, so the null heads above came from the failing allocator
    // and not from an answer without items.
    EXPECT_EQ(1, count(doors.Door));
    onvif_free_Doors(&doors.Door);
}

// Every cut of every answer reads without harm (run under the sanitizers too): lists that
// were started are freed by their owner, nothing is read or written out of bounds.
TEST(TacParse, CutAnswersReadWithoutHarm)
{
    struct File
    {
        const char* name;
        int op;
    } files[] = {
        {"accesscontrol.GetServiceCapabilities.xml", ONVIF_OP_tac_GetServiceCapabilities},
        {"accesscontrol.GetAccessPointInfoList.xml", ONVIF_OP_tac_GetAccessPointInfoList},
        {"accesscontrol.GetAccessPointList.xml", ONVIF_OP_tac_GetAccessPointList},
        {"accesscontrol.GetAreaInfo.xml", ONVIF_OP_tac_GetAreaInfo},
        {"accesscontrol.GetAccessPointState.xml", ONVIF_OP_tac_GetAccessPointState},
        {"doorcontrol.GetServiceCapabilities.xml", ONVIF_OP_tdc_GetServiceCapabilities},
        {"doorcontrol.GetDoorInfoList.xml", ONVIF_OP_tdc_GetDoorInfoList},
        {"doorcontrol.GetDoors.xml", ONVIF_OP_tdc_GetDoors},
        {"doorcontrol.GetDoorState.xml", ONVIF_OP_tdc_GetDoorState},
    };
    struct alignas(16) Room
    {
        unsigned char bytes[4096];
    };
    // One room serves all files and cuts, so whatever a pass leaves in it is still there for the
    // next.
    std::unique_ptr<Room> room(new Room());
    for (const File& f : files) {
        std::string whole = access_fixture(f.name);
        std::vector<size_t> cuts = body_cuts(whole);
        // Without cuts the inner loop would not run and the file would pass untested.
        ASSERT_FALSE(cuts.empty()) << f.name;
        for (size_t cut : cuts) {
            // Needed before each pass. If an answer is rejected before its record is cleared, a
            // list pointer left from the previous cut would be freed a second time below.
            memset(room->bytes, 0, sizeof(room->bytes));
            // The shortened answer is a string of its own, so reading past the cut leaves that
            // string and does not quietly find the rest of the whole answer.
            int rc = dispatch(whole.substr(0, cut), f.op, room->bytes);
            // Which of the three results comes back depends on where the cut falls, so none is
            // singled out; any other number is a failure.
            EXPECT_TRUE(rc == -1 || rc == 0 || rc == 1);
            // The lists are released whatever rc says. After a cut that gave no items the head is
            // null, so the free functions are also called on empty lists.
            switch (f.op) {
            case ONVIF_OP_tac_GetAccessPointInfoList:
                onvif_free_AccessPointInfos(&((tac_GetAccessPointInfoList_RES*)room->bytes)->AccessPointInfo);
                break;
            case ONVIF_OP_tac_GetAccessPointList:
                onvif_free_AccessPointInfos(&((tac_GetAccessPointList_RES*)room->bytes)->AccessPoint);
                break;
            case ONVIF_OP_tac_GetAreaInfo:
                onvif_free_AreaInfos(&((tac_GetAreaInfo_RES*)room->bytes)->AreaInfo);
                break;
            case ONVIF_OP_tdc_GetDoorInfoList:
                onvif_free_DoorInfos(&((tdc_GetDoorInfoList_RES*)room->bytes)->DoorInfo);
                break;
            case ONVIF_OP_tdc_GetDoors:
                onvif_free_Doors(&((tdc_GetDoors_RES*)room->bytes)->Door);
                break;
            // The remaining operations, the two capabilities answers and the two states, hold no
            // list. A list operation added to files needs a case above, or its items would leak.
            default:
                break;
            }
        }
    }
}

} // namespace tac_parse
