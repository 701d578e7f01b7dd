// Access control answers come from any device: every reader must take any element tree
// without reading or writing out of bounds or leaking, keep only terminated texts, and what
// it read must go back out through the access control writers as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tac.h"
#include "onvif_device.h"
#include "onvif_parse_tac.h"

// Reads access control answers out of one element tree and sends what was kept back through the
// request writers. An access point has its texts checked for a terminator before a set request and
// a get request are built from it, and areas take the same path into a modify request. The lists
// hang off the response records and are freed only after the last request built from their nodes.
static void check_access_point(const ONVIF_AccessPoint* a)
{
    check_text(a->token, sizeof(a->token));
    check_text(a->Name, sizeof(a->Name));
    check_text(a->Description, sizeof(a->Description));
    check_text(a->AreaFrom, sizeof(a->AreaFrom));
    check_text(a->AreaTo, sizeof(a->AreaTo));
    check_text(a->EntityType, sizeof(a->EntityType));
    check_text(a->Entity, sizeof(a->Entity));
    check_text(a->Capabilities.SupportedRecognitionTypes, sizeof(a->Capabilities.SupportedRecognitionTypes));
    check_text(a->Capabilities.SupportedFeedbackTypes, sizeof(a->Capabilities.SupportedFeedbackTypes));
}

// An access point that came back is written again as it was read.
static void rewrite(const ONVIF_AccessPointInfo* item)
{
    static char out[OUT_LEN];
    static tac_SetAccessPoint_REQ req;
    // The request is static, so a flag or token from the previous access point would carry over
    // without this.
    memset(&req, 0, sizeof(req));
    req.AccessPoint = item->AccessPointInfo;
    // The flag is derived from the text itself: an empty text gives 0, and a text such as "x"
    // gives 1.
    req.AccessPoint.Capabilities.SupportedRecognitionTypesFlag = req.AccessPoint.Capabilities.SupportedRecognitionTypes[0] != 0;
    req.AuthenticationProfileTokenFlag = item->AuthenticationProfileTokenFlag;
    // The length is that of the destination, so the source field must be at least as large.
    memcpy(req.AuthenticationProfileToken, item->AuthenticationProfileToken, sizeof(req.AuthenticationProfileToken));
    check_body(build_tac_SetAccessPoint_xml(out, OUT_LEN, NULL, &req), out);
    tac_GetAccessPoints_REQ get;
    memset(&get, 0, sizeof(get));
    // Only the fourth slot is filled; the three before it stay empty from the memset, so the
    // writer meets a token that follows gaps.
    memcpy(get.Token[3], item->AccessPointInfo.token, sizeof(get.Token[3]));
    check_body(build_tac_GetAccessPoints_xml(out, OUT_LEN, NULL, &get), out);
}

// No reader's result is consulted: a record is checked and written back even when the read failed,
// which is why each one starts zeroed.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tac_GetAccessPointInfoList_RES info = {};
    onvif_parse_tac_GetAccessPointInfoList(root, &info);
    check_text(info.NextStartReference, sizeof(info.NextStartReference));
    for (ONVIF_AccessPointInfo* i = info.AccessPointInfo; i; i = i->next) {
        check_access_point(&i->AccessPointInfo);
        rewrite(i);
    }
    onvif_free_AccessPointInfos(&info.AccessPointInfo);
    tac_GetAccessPointList_REQ page = {};
    page.StartReferenceFlag = 1;
    // The reference is an array inside info, so it is still there after the list was freed. The
    // flag is set even when the text is empty.
    memcpy(page.StartReference, info.NextStartReference, sizeof(page.StartReference));
    check_body(build_tac_GetAccessPointList_xml(out, OUT_LEN, NULL, &page), out);

    tac_GetAccessPoints_RES pts = {};
    onvif_parse_tac_GetAccessPoints(root, &pts);
    for (ONVIF_AccessPointInfo* i = pts.AccessPoint; i; i = i->next) {
        check_access_point(&i->AccessPointInfo);
        check_text(i->AuthenticationProfileToken, sizeof(i->AuthenticationProfileToken));
        rewrite(i);
    }
    onvif_free_AccessPointInfos(&pts.AccessPoint);

    tac_GetAreaList_RES areas = {};
    onvif_parse_tac_GetAreaList(root, &areas);
    for (ONVIF_AreaInfo* a = areas.Area; a; a = a->next) {
        check_text(a->token, sizeof(a->token));
        check_text(a->Name, sizeof(a->Name));
        check_text(a->Description, sizeof(a->Description));
        tac_ModifyArea_REQ mod = {};
        mod.Area = *a;
        // The copy would otherwise still point at the rest of the list; the node itself keeps its
        // link for the loop and the free.
        mod.Area.next = NULL;
        check_body(build_tac_ModifyArea_xml(out, OUT_LEN, NULL, &mod), out);
    }
    onvif_free_AreaInfos(&areas.Area);

    tac_CreateAccessPoint_RES made = {};
    onvif_parse_tac_CreateAccessPoint(root, &made);
    check_text(made.Token, sizeof(made.Token));
    tac_GetAccessPointState_RES st = {};
    onvif_parse_tac_GetAccessPointState(root, &st);
    tac_GetServiceCapabilities_RES caps = {};
    onvif_parse_tac_GetServiceCapabilities(root, &caps);
}
