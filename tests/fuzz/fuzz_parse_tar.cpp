// Access rules answers come from any device: every reader must take any element tree without
// reading or writing out of bounds, keep counts within their arrays and texts within their
// fields, and an access profile that was read must go back out whole or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tcr.h"
#include "onvif_device.h"
#include "onvif_parse_tcr.h"

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];
    static tar_GetAccessProfileList_RES list;
    memset(&list, 0, sizeof(list));
    onvif_parse_tar_GetAccessProfileList(root, &list);
    check_text(list.NextStartReference, sizeof(list.NextStartReference));
    if (list.AccessProfile_count < 0 || list.AccessProfile_count > TCR_MAX_ITEMS)
        abort();
    for (int i = 0; i < list.AccessProfile_count; i++) {
        const ONVIF_AccessProfile* p = &list.AccessProfile[i];
        check_text(p->token, sizeof(p->token));
        check_text(p->Name, sizeof(p->Name));
        check_text(p->Description, sizeof(p->Description));
        if (p->AccessPolicy_count < 0 || p->AccessPolicy_count > TCR_MAX_ITEMS)
            abort();
        for (int j = 0; j < p->AccessPolicy_count; j++)
            check_text(p->AccessPolicy[j].EntityType, sizeof(p->AccessPolicy[j].EntityType));
        static tar_ModifyAccessProfile_REQ mod;
        mod.AccessProfile = *p;
        check_body(build_tar_ModifyAccessProfile_xml(out, OUT_LEN, NULL, &mod), out);
    }
    static tar_GetAccessProfileInfo_RES info;
    memset(&info, 0, sizeof(info));
    onvif_parse_tar_GetAccessProfileInfo(root, &info);
    if (info.AccessProfileInfo_count < 0 || info.AccessProfileInfo_count > TCR_MAX_ITEMS)
        abort();
    tar_CreateAccessProfile_RES made = {};
    onvif_parse_tar_CreateAccessProfile(root, &made);
    check_text(made.Token, sizeof(made.Token));
    tar_GetServiceCapabilities_RES caps = {};
    onvif_parse_tar_GetServiceCapabilities(root, &caps);
}
