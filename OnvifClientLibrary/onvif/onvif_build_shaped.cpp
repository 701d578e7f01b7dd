// The request writers whose body is a shape several operations share: one for each "S" row of
// onvif_ops.def, which names the shape (build_<shape>_body) in its c1 column.
#include "onvif_build_tac.h"
#include "onvif_build_tcr.h"

#define SHAPED_E(svc, op, ens, elem, shape)
#define SHAPED_T1(svc, op, ens, elem, shape)
#define SHAPED_T2(svc, op, ens, elem, shape)
#define SHAPED_T3(svc, op, ens, elem, shape)
#define SHAPED_W(svc, op, ens, elem, shape)
#define SHAPED_S(svc, op, ens, elem, shape)                                                     \
    int build_##svc##_##op##_xml(char* buf, int len, ONVIF_DEVICE*, svc##_##op##_REQ* p_req)  \
    {                                                                                           \
        return build_##shape##_body(buf, len, #ens, #elem, p_req);                              \
    }
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    SHAPED_##body(svc, op, ens, elem, c1)
#include "onvif_ops.def"
