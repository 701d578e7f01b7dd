#include "onvif_rly.h"

#include <stddef.h>
#include <string.h>
#include <type_traits>

#include "onvif_impl.h"
#include "onvif_op_table.h"

namespace {

// Chosen only when no onvif_parse_<name> is declared: the parser is not built yet.
struct missing_fn {};

struct any_ptr
{
    void* p;
    template <class T> operator T*() const { return (T*)p; }
};

// The record type a parser fills, read off its signature; Dependent defers the look-up to
// where the parser is known to exist.
template <class Dependent, class R, class N, class T> constexpr size_t record_size(R (*)(N*, T*))
{
    return sizeof(T);
}

// Search results lead with a state word and a list head; both are cleared.
constexpr size_t search_head_size(size_t record)
{
    size_t n = ((sizeof(uint32_t) + alignof(void*) - 1) / alignof(void*)) * alignof(void*)
               + sizeof(void*);
    return n < record ? n : record;
}

enum Prep { PREP_PRESENCE, PREP_ZERO, PREP_LIST, PREP_SEARCH, PREP_KEEP };

} // namespace

#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    missing_fn onvif_parse_##parser(...);
#include "onvif_ops.def"

// The lambda keeps the calls dependent, so nothing of a missing parser is compiled.
#define RUN_PARSER(parser, prep, node, rec)                                                     \
    [](auto* n_, any_ptr r_) -> int {                                                           \
        using R_ = decltype(onvif_parse_##parser(n_, r_));                                      \
        if constexpr (std::is_same<R_, missing_fn>::value) {                                    \
            return 0;                                                                           \
        } else {                                                                                \
            if (prep == PREP_ZERO)                                                              \
                memset(r_.p, 0, record_size<decltype(n_)>(&onvif_parse_##parser));                            \
            else if (prep == PREP_LIST)                                                         \
                memset(r_.p, 0, sizeof(void*));                                                 \
            else if (prep == PREP_SEARCH)                                                       \
                memset(r_.p, 0, search_head_size(record_size<decltype(n_)>(&onvif_parse_##parser)));          \
            return onvif_parse_##parser(n_, r_) == 1 ? 1 : 0;                                   \
        }                                                                                       \
    }(node, any_ptr{rec})

#define HAS_PARSER(parser)                                                                      \
    [](auto* n_) -> int {                                                                       \
        using R_ = decltype(onvif_parse_##parser(n_, any_ptr{0}));                              \
        return std::is_same<R_, missing_fn>::value ? 0 : 1;                                     \
    }((XML_NODE*)0)

int onvif_rly_presence_only(int op)
{
    switch (op) {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    case id: return PREP_##prep == PREP_PRESENCE;
#include "onvif_ops.def"
    default:
        return 0;
    }
}

int onvif_rly_has_parser(int op)
{
    switch (op) {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    case id: return PREP_##prep == PREP_PRESENCE ? 1 : HAS_PARSER(parser);
#include "onvif_ops.def"
    default:
        return 0;
    }
}

int onvif_rly_handler(XML_NODE* body, int op, ONVIF_DEVICE* dev, void* p_res)
{
    (void)dev;
    if (!body || (unsigned)op - 1u >= (unsigned)ONVIF_OP_COUNT)
        return 0;

    XML_NODE* node;
    switch (op) {
#define ANSWER_PRESENCE(parser) 1
#define ANSWER_ZERO(parser) RUN_PARSER(parser, PREP_ZERO, node, p_res)
#define ANSWER_LIST(parser) RUN_PARSER(parser, PREP_LIST, node, p_res)
#define ANSWER_SEARCH(parser) RUN_PARSER(parser, PREP_SEARCH, node, p_res)
#define ANSWER_KEEP(parser) RUN_PARSER(parser, PREP_KEEP, node, p_res)
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, kind, c1, c2, prep, parser) \
    case id:                                                                    \
        node = xml_node_soap_get(body, #elem "Response");                       \
        if (!node)                                                              \
            return 0;                                                           \
        if (PREP_##prep == PREP_PRESENCE || !p_res)                             \
            return 1;                                                           \
        return ANSWER_##prep(parser);
#include "onvif_ops.def"
    default:
        return 0;
    }
}
