// Discovery datagrams come from anyone on the LAN: parse each one as the receive pass does,
// from a buffer of exactly its length plus the NUL, and check every delivered record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_probe.h"

static void check_text(const char* s, size_t size)
{
    if (!memchr(s, '\0', size))
        abort();
}

static void check(ONVIF_PROBE_INFO* info, int kind, void*)
{
    if (kind < ONVIF_PROBE_KIND_MATCH || kind > ONVIF_PROBE_KIND_BYE)
        abort();
    check_text(info->EndpointReference, sizeof(info->EndpointReference));
    if (info->scope_count > ONVIF_MAX_SCOPES)
        abort();
    for (uint32_t i = 0; i < info->scope_count; i++)
        check_text(info->scopes[i].ScopeItem, sizeof(info->scopes[i].ScopeItem));
    check_text(info->xaddr.host, sizeof(info->xaddr.host));
    check_text(info->xaddr.path, sizeof(info->xaddr.path));
    if (kind != ONVIF_PROBE_KIND_BYE && (info->type == 0 || !info->xaddr.host[0] || !info->xaddr.port))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int once = (onvif_set_probe_cb(check, NULL), 1);
    (void)once;
    if (size == 0 || size > ONVIF_PROBE_RX_LEN)
        return 0;
    char* buf = (char*)malloc(size + 1);
    memcpy(buf, data, size);
    onvif_probe_datagram(buf, (int)size);
    free(buf);
    return 0;
}
