#pragma once
// The operation table: every ONVIF operation's id and SOAP action, from onvif_ops.def.
#include <stdint.h>

#define ONVIF_OP_COUNT 408
#define ONVIF_ACTION_LEN 256        // action text with its NUL

struct ONVIF_OP_ENTRY
{
    uint32_t id;                    // 1..ONVIF_OP_COUNT
    char action[ONVIF_ACTION_LEN];
};

// Ids by name, e.g. ONVIF_OP_tev_PullMessages == 221.
enum ONVIF_OP_ID {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) ONVIF_OP_##svc##_##op = id,
#include "onvif_ops.def"
};

extern const ONVIF_OP_ENTRY onvif_op_table[ONVIF_OP_COUNT];

// The row of an operation id, or NULL when there is none (0, or above ONVIF_OP_COUNT).
const ONVIF_OP_ENTRY* onvif_find_op_entry(uint32_t id);
