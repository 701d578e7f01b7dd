// Schedule answers come from any device: every reader must take any element tree without
// reading or writing out of bounds, keep counts within their arrays and texts within their
// fields, and a schedule or special-day group that was read must go back out whole or not at
// all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tcr.h"
#include "onvif_device.h"
#include "onvif_parse_tcr.h"

// Reads schedules, special-day groups and the smaller schedule answers from one tree. check_count
// guards the item counts before they are used as loop limits, at each level of nesting. Every
// schedule and group is then copied into a modify request and written to a shared buffer, and the
// length the writer returns is tested against the buffer's contents. The large results are static,
// so they are cleared before each read.
static void check_count(int32_t n)
{
    // A negative count would just skip the loops that use it, so it is tested explicitly. Zero and
    // TCR_MAX_ITEMS both pass.
    if (n < 0 || n > TCR_MAX_ITEMS)
        abort();
}

static void fuzz_answer(XML_NODE* root)
{
    static char out[ONVIF_REQ_BUF_LEN];
    static tsc_GetScheduleList_RES list;
    static tsc_ModifySchedule_REQ mod;
    memset(&list, 0, sizeof(list));
    onvif_parse_tsc_GetScheduleList(root, &list);
    check_text(list.NextStartReference, sizeof(list.NextStartReference));
    check_count(list.Schedule_count);
    for (int i = 0; i < list.Schedule_count; i++) {
        const ONVIF_Schedule* s = &list.Schedule[i];
        check_text(s->Standard, sizeof(s->Standard));
        check_count(s->SpecialDays_count);
        for (int j = 0; j < s->SpecialDays_count; j++) {
            check_count(s->SpecialDays[j].TimeRange_count);
            for (int k = 0; k < s->SpecialDays[j].TimeRange_count; k++) {
                check_text(s->SpecialDays[j].TimeRange[k].From, sizeof(s->SpecialDays[j].TimeRange[k].From));
                check_text(s->SpecialDays[j].TimeRange[k].Until, sizeof(s->SpecialDays[j].TimeRange[k].Until));
            }
        }
        // The request is static and never cleared here; assigning the whole Schedule replaces
        // everything the previous pass put there.
        mod.Schedule = *s;
        int n = build_tsc_ModifySchedule_xml(out, sizeof(out), NULL, &mod);
        // A negative n means no body and is accepted. Otherwise n must index the terminator: a
        // body of 500 characters needs out[500] to be zero. The size test comes first so that
        // out[n] is never read past the end, and the cast keeps the comparison signed, since a
        // negative n converted to size_t would look huge and abort.
        if (n >= (int)sizeof(out) || (n >= 0 && out[n] != '\0'))
            abort();
    }
    static tsc_GetSpecialDayGroups_RES groups;
    static tsc_ModifySpecialDayGroup_REQ gmod;
    memset(&groups, 0, sizeof(groups));
    onvif_parse_tsc_GetSpecialDayGroups(root, &groups);
    check_count(groups.SpecialDayGroup_count);
    for (int i = 0; i < groups.SpecialDayGroup_count; i++) {
        check_text(groups.SpecialDayGroup[i].Days, sizeof(groups.SpecialDayGroup[i].Days));
        gmod.SpecialDayGroup = groups.SpecialDayGroup[i];
        int n = build_tsc_ModifySpecialDayGroup_xml(out, sizeof(out), NULL, &gmod);
        // The same rule as for schedules: negative, or shorter than the buffer with the terminator
        // at n.
        if (n >= (int)sizeof(out) || (n >= 0 && out[n] != '\0'))
            abort();
    }
    static tsc_GetScheduleInfo_RES info;
    memset(&info, 0, sizeof(info));
    onvif_parse_tsc_GetScheduleInfo(root, &info);
    check_count(info.ScheduleInfo_count);
    tsc_GetScheduleState_RES st = {};
    onvif_parse_tsc_GetScheduleState(root, &st);
    tsc_CreateSchedule_RES made = {};
    onvif_parse_tsc_CreateSchedule(root, &made);
    // made starts zeroed, so the token is an empty text if the reader stored nothing.
    check_text(made.Token, sizeof(made.Token));
    tsc_GetServiceCapabilities_RES caps = {};
    onvif_parse_tsc_GetServiceCapabilities(root, &caps);
}
