#include "onvif_op_table.h"

#include <stddef.h>

namespace {

constexpr size_t text_len(const char* s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Builds "<base>/<op><suffix>" at compile time; a text too long for the row stops the build.
constexpr ONVIF_OP_ENTRY make_entry(uint32_t id, const char* base, const char* op, const char* suffix)
{
    ONVIF_OP_ENTRY e{};
    if (text_len(base) + 1 + text_len(op) + text_len(suffix) >= ONVIF_ACTION_LEN)
        throw "action does not fit ONVIF_ACTION_LEN";
    size_t n = 0;
    for (const char* p = base; *p; p++)
        e.action[n++] = *p;
    e.action[n++] = '/';
    for (const char* p = op; *p; p++)
        e.action[n++] = *p;
    for (const char* p = suffix; *p; p++)
        e.action[n++] = *p;
    e.id = id;
    return e;
}

#define ONVIF_OP_PORT(port, uri, suffix) \
    constexpr const char* k_base_##port = uri; \
    constexpr const char* k_suffix_##port = suffix;
#include "onvif_ops.def"

} // namespace

// Declared extern in the header, so this constant keeps external linkage.
constexpr ONVIF_OP_ENTRY onvif_op_table[] = {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    make_entry(id, k_base_##port, #op, k_suffix_##port),
#include "onvif_ops.def"
};
static_assert(sizeof(onvif_op_table) / sizeof(onvif_op_table[0]) == ONVIF_OP_COUNT,
              "one row per operation");

namespace {

// Every id 1..ONVIF_OP_COUNT exactly once, so the lookup can trust the first match.
constexpr bool ids_unique_and_complete()
{
    bool seen[ONVIF_OP_COUNT + 1] = {};
    for (const ONVIF_OP_ENTRY& e : onvif_op_table) {
        if (e.id < 1 || e.id > ONVIF_OP_COUNT || seen[e.id])
            return false;
        seen[e.id] = true;
    }
    return true;
}
static_assert(ids_unique_and_complete(), "operation ids are 1..408, each once");

} // namespace

const ONVIF_OP_ENTRY* onvif_find_op_entry(uint32_t id)
{
    if (id > ONVIF_OP_COUNT)
        return NULL;
    for (const ONVIF_OP_ENTRY& e : onvif_op_table)
        if (e.id == id)
            return &e;
    return NULL;
}
