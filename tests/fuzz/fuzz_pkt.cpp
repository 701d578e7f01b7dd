// Device-supplied texts end up in requests: the stored reference parameters and subscription
// address, and tokens the application read from the camera. Whatever they hold, a request is
// either refused or a document that parses again, and nothing is written past its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_header.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "xml_node.h"

static void take(char* dst, size_t size, const uint8_t** p, size_t* left)
{
    size_t n = 0;
    while (n < *left && (*p)[n] != 0xFF && n + 1 < size)
        n++;
    memcpy(dst, *p, n);
    dst[n] = '\0';
    if (n < *left)
        n++;            // the separator
    *p += n;
    *left -= n;
}

static void check(int op, ONVIF_DEVICE* dev, void* req)
{
    char buf[ONVIF_REQ_BUF_LEN + 1];
    buf[ONVIF_REQ_BUF_LEN] = 0x5A;
    int n = onvif_build_soap_req(buf, ONVIF_REQ_BUF_LEN, op, dev, req);
    if (buf[ONVIF_REQ_BUF_LEN] != 0x5A)
        abort();
    if (n < 0)
        return;
    if (n >= ONVIF_REQ_BUF_LEN || strlen(buf) != (size_t)n)
        abort();
    XML_NODE* root = xxx_hxml_parse(buf, n);
    if (!root || !root->finished || strcmp(root->name, "s:Envelope") != 0)
        abort();
    xml_node_del(root);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    onvif_header_fix_token("0123456789abcdef", "2026-01-01T00:00:00Z");
    dev.ws_security = 1;
    dev.sync_time = 1;
    take(dev.reference_params, sizeof(dev.reference_params), &data, &size);
    take(dev.subscription_addr, sizeof(dev.subscription_addr), &data, &size);
    take(dev.username, sizeof(dev.username), &data, &size);

    tev_PullMessages_REQ pull = {10, 5};
    check(ONVIF_OP_tev_PullMessages, &dev, &pull);

    trt_AddPTZConfiguration_REQ add;
    take(add.ProfileToken, sizeof(add.ProfileToken), &data, &size);
    take(add.ConfigurationToken, sizeof(add.ConfigurationToken), &data, &size);
    check(ONVIF_OP_trt_AddPTZConfiguration, &dev, &add);
    return 0;
}
