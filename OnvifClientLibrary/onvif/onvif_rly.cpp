#include "onvif_rly.h"

#include <stddef.h>
#include <string.h>
#include <type_traits>

#include "onvif_impl.h"
#include "onvif_op_table.h"

// Chosen only when no onvif_parse_<name> takes the operation's record: the parser is not
// built yet, or is built for a record the caller does not hand in. Not file-local: the
// fallbacks declared with it are never defined, and a file-local function never defined is
// a warning each.
namespace onvif_rly_parsers {
struct missing_fn {};
} // namespace onvif_rly_parsers
using onvif_rly_parsers::missing_fn;

namespace {

// T, but dependent on D, so that look-ups and sizeof wait for the lambda's instantiation.
template <class D, class T> struct dependent
{
    using type = T;
};

template <class T, class = void> struct is_complete : std::false_type {};
template <class T> struct is_complete<T, decltype(void(sizeof(T)))> : std::true_type {};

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

// The parser is called with the operation's own record type, so a twin's parser is taken
// only when the record is (or derives from) the one it fills; the record is cleared by its
// own size. The generic lambda keeps all of it dependent: nothing of a missing parser is
// compiled.
#define PARSER_USABLE(svc, op, parser, n_)                                                      \
    using Rec_ = typename dependent<decltype(n_), svc##_##op##_RES>::type;                      \
    using R_ = decltype(onvif_parse_##parser(n_, (Rec_*)nullptr));                              \
    constexpr bool usable_ = !std::is_same<R_, missing_fn>::value && is_complete<Rec_>::value

#define RUN_PARSER(svc, op, parser, prep, node, rec)                                            \
    [](auto* n_, void* r_) -> int {                                                             \
        PARSER_USABLE(svc, op, parser, n_);                                                     \
        if constexpr (!usable_) {                                                               \
            return 0;                                                                           \
        } else {                                                                                \
            if (prep == PREP_ZERO)                                                              \
                memset(r_, 0, sizeof(Rec_));                                                    \
            else if (prep == PREP_LIST)                                                         \
                memset(r_, 0, sizeof(void*));                                                   \
            else if (prep == PREP_SEARCH)                                                       \
                memset(r_, 0, search_head_size(sizeof(Rec_)));                                  \
            return onvif_parse_##parser(n_, (Rec_*)r_) == 1 ? 1 : 0;                            \
        }                                                                                       \
    }(node, rec)

#define HAS_PARSER(svc, op, parser)                                                             \
    [](auto* n_) -> int {                                                                       \
        PARSER_USABLE(svc, op, parser, n_);                                                     \
        return usable_ ? 1 : 0;                                                                 \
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
    case id: return PREP_##prep == PREP_PRESENCE ? 1 : HAS_PARSER(svc, op, parser);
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
#define ANSWER_PRESENCE(svc, op, parser) 1
#define ANSWER_ZERO(svc, op, parser) RUN_PARSER(svc, op, parser, PREP_ZERO, node, p_res)
#define ANSWER_LIST(svc, op, parser) RUN_PARSER(svc, op, parser, PREP_LIST, node, p_res)
#define ANSWER_SEARCH(svc, op, parser) RUN_PARSER(svc, op, parser, PREP_SEARCH, node, p_res)
#define ANSWER_KEEP(svc, op, parser) RUN_PARSER(svc, op, parser, PREP_KEEP, node, p_res)
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, kind, c1, c2, prep, parser) \
    case id:                                                                    \
        node = xml_node_soap_get(body, #elem "Response");                       \
        if (!node)                                                              \
            return 0;                                                           \
        if (PREP_##prep == PREP_PRESENCE || !p_res)                             \
            return 1;                                                           \
        return ANSWER_##prep(svc, op, parser);
#include "onvif_ops.def"
    default:
        return 0;
    }
}

int onvif_rly_answer_empty(XML_NODE* body, int op)
{
    if (!body || (unsigned)op - 1u >= (unsigned)ONVIF_OP_COUNT)
        return 0;
    XML_NODE* node;
    switch (op) {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, kind, c1, c2, prep, parser) \
    case id:                                                                    \
        node = xml_node_soap_get(body, #elem "Response");                       \
        break;
#include "onvif_ops.def"
    default:
        return 0;
    }
    if (!node)
        return 0;
    for (const XML_NODE* n = node->f_child; n; n = n->next)
        if (n->type == NTYPE_TAG)
            return 0;
    return 1;
}
