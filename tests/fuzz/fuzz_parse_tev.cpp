// Event answers and Notify bodies come from any camera: every event reader must take any
// element tree without reading or writing out of bounds or leaking, and a subscription it
// kept must go back out in a Subscribe body whole or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tev.h"
#include "onvif_device.h"
#include "onvif_parse_tev.h"

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tev_Subscribe_RES sub = {};
    if (onvif_parse_tev_Subscribe(root, &sub)) {
        check_text(sub.Address, sizeof(sub.Address));
        check_text(sub.ReferenceParameters, sizeof(sub.ReferenceParameters));
        tev_Subscribe_REQ req = {};
        memcpy(req.Address, sub.Address, sizeof(req.Address));
        req.InitialTerminationTime = 60;
        check_body(build_tev_Subscribe_xml(out, OUT_LEN, NULL, &req), out);
    }

    tev_CreatePullPointSubscription_RES pp = {};
    onvif_parse_tev_CreatePullPointSubscription(root, &pp);

    tev_PullMessages_RES pull = {};
    onvif_parse_tev_PullMessages(root, &pull);
    for (ONVIF_NotificationMessage* m = pull.NotificationMessage; m; m = m->next) {
        check_text(m->Topic, sizeof(m->Topic));
        check_text(m->TopicDialect, sizeof(m->TopicDialect));
    }
    onvif_free_NotificationMessages(&pull.NotificationMessage);

    // A Notify's messages sit under its first child.
    ONVIF_NotificationMessage* head = NULL;
    if (root->f_child)
        onvif_parse_NotificationMessages(root->f_child, &head);
    onvif_free_NotificationMessages(&head);

    tev_GetEventProperties_RES props = {};
    onvif_parse_tev_GetEventProperties(root, &props);
    if (props.TopicNamespaceLocation_count > ONVIF_EVENT_PROP_MAX)
        abort();
    free(props.TopicSet);

    tev_GetServiceCapabilities_RES caps = {};
    onvif_parse_tev_GetServiceCapabilities(root, &caps);
}
