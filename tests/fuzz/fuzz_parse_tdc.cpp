// Door control answers come from any device: every reader must take any element tree without
// reading or writing out of bounds or leaking, keep only terminated texts, and a door that
// was read must go back out through the door writers as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tac.h"
#include "onvif_device.h"
#include "onvif_parse_tac.h"

static void check_info(const ONVIF_DoorInfo* d)
{
    check_text(d->token, sizeof(d->token));
    check_text(d->Name, sizeof(d->Name));
    check_text(d->Description, sizeof(d->Description));
}

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tdc_GetDoorInfoList_RES infos = {};
    onvif_parse_tdc_GetDoorInfoList(root, &infos);
    check_text(infos.NextStartReference, sizeof(infos.NextStartReference));
    for (ONVIF_DoorInfo* d = infos.DoorInfo; d; d = d->next)
        check_info(d);
    onvif_free_DoorInfos(&infos.DoorInfo);

    tdc_GetDoorList_RES doors = {};
    onvif_parse_tdc_GetDoorList(root, &doors);
    for (ONVIF_Door* d = doors.Door; d; d = d->next) {
        check_info(&d->DoorInfo);
        check_text(d->DoorType, sizeof(d->DoorType));
        static tdc_SetDoor_REQ set;
        memset(&set, 0, sizeof(set));
        set.Door = *d;
        set.Door.next = NULL;
        check_body(build_tdc_SetDoor_xml(out, OUT_LEN, NULL, &set), out);
        tdc_AccessDoor_REQ open = {};
        memcpy(open.Token, d->DoorInfo.token, sizeof(open.Token));
        open.AccessTimeFlag = 1;
        open.AccessTime = (XSDDuration)d->Timings.ReleaseTime;
        check_body(build_tdc_AccessDoor_xml(out, OUT_LEN, NULL, &open), out);
    }
    onvif_free_Doors(&doors.Door);

    tdc_GetDoorState_RES st = {};
    onvif_parse_tdc_GetDoorState(root, &st);
    check_text(st.DoorState.Tamper.Reason, sizeof(st.DoorState.Tamper.Reason));
    check_text(st.DoorState.Fault.Reason, sizeof(st.DoorState.Fault.Reason));
    tdc_CreateDoor_RES made = {};
    onvif_parse_tdc_CreateDoor(root, &made);
    check_text(made.Token, sizeof(made.Token));
    tdc_GetServiceCapabilities_RES caps = {};
    onvif_parse_tdc_GetServiceCapabilities(root, &caps);
}
