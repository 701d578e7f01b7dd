#pragma once
// Request and response records of the ONVIF operations, by operation: onvif_<svc>_<op> takes
// a <svc>_<op>_REQ and a <svc>_<op>_RES. The records of the one- and two-token requests and
// of the small typed requests are defined here, since the request writer fills their bodies
// itself; every other record is declared here and defined with its body writer or parser.
#include <stdint.h>
#include "onvif_types.h"

#define ONVIF_REQ_TEXT_LEN 100          // one token or name of a template request
#define ONVIF_REQ_TYPE_LEN 128          // analytics "Type" texts are longer
#define ONVIF_REQ_PROTOCOL_LEN 32       // media2 stream protocol ("RTSP", "RtspOverHttp", ...)

// Every record, declared; a definition elsewhere completes it.
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    struct svc##_##op##_REQ;                                                       \
    struct svc##_##op##_RES;
#include "onvif_ops.def"

constexpr int onvif_req_text_len(const char* field)
{
    const char* t = "Type";
    int i = 0;
    while (field[i] && field[i] == t[i])
        i++;
    return (field[i] == '\0' && t[i] == '\0') ? ONVIF_REQ_TYPE_LEN : ONVIF_REQ_TEXT_LEN;
}

// One text child (T1) or two (T2): the fields are named after the elements they fill.
#define ONVIF_REQ_E(svc, op, c1, c2)
#define ONVIF_REQ_W(svc, op, c1, c2)
#define ONVIF_REQ_S(svc, op, c1, c2)
#define ONVIF_REQ_T3(svc, op, c1, c2)
#define ONVIF_REQ_T1(svc, op, c1, c2) \
    struct svc##_##op##_REQ { char c1[onvif_req_text_len(#c1)]; };
#define ONVIF_REQ_T2(svc, op, c1, c2) \
    struct svc##_##op##_REQ { char c1[onvif_req_text_len(#c1)]; char c2[onvif_req_text_len(#c2)]; };
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    ONVIF_REQ_##body(svc, op, c1, c2)
#include "onvif_ops.def"
#undef ONVIF_REQ_E
#undef ONVIF_REQ_W
#undef ONVIF_REQ_S
#undef ONVIF_REQ_T1
#undef ONVIF_REQ_T2
#undef ONVIF_REQ_T3

// ---- the small typed requests ----

struct tds_GetCapabilities_REQ
{
    ONVIF_CapabilityCategory Category;
};

struct tds_GetServices_REQ
{
    uint32_t IncludeCapability;
};

struct tds_SetHostnameFromDHCP_REQ
{
    uint32_t FromDHCP;
};

struct tds_SetDynamicDNS_REQ
{
    uint32_t NameFlag : 1;
    uint32_t TTLFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_DynamicDNSType Type;
    char Name[ONVIF_REQ_TEXT_LEN];
    int32_t TTL;
};

struct tds_SetDiscoveryMode_REQ
{
    ONVIF_DiscoveryMode DiscoveryMode;
};

struct tds_SetZeroConfiguration_REQ
{
    char InterfaceToken[ONVIF_REQ_TEXT_LEN];
    uint32_t Enabled;
};

struct tds_SetRelayOutputState_REQ
{
    char RelayOutputToken[ONVIF_REQ_TEXT_LEN];
    ONVIF_RelayLogicalState LogicalState;
};

struct tds_SetSystemFactoryDefault_REQ
{
    ONVIF_FactoryDefaultType FactoryDefault;
};

struct tds_GetSystemLog_REQ
{
    ONVIF_SystemLogType LogType;
};

struct tr2_GetStreamUri_REQ
{
    char Protocol[ONVIF_REQ_PROTOCOL_LEN];
    char ProfileToken[ONVIF_REQ_TEXT_LEN];
};

struct tptz_OperatePresetTour_REQ
{
    char ProfileToken[ONVIF_REQ_TEXT_LEN];
    char PresetTourToken[ONVIF_REQ_TEXT_LEN];
    ONVIF_PTZPresetTourOperation Operation;
};

struct tev_Renew_REQ
{
    XSDDuration TerminationTime;        // s
};

struct tev_PullMessages_REQ
{
    XSDDuration Timeout;                // s; also stretches the call's time-out
    int32_t MessageLimit;
};

struct tev_GetMessages_REQ
{
    int32_t MaximumNumber;
};

struct tev_Seek_REQ
{
    XSDDateTime UtcTime;
    uint32_t Reverse;
};

struct tmd_SetRelayOutputState_REQ
{
    char RelayOutputToken[ONVIF_REQ_TEXT_LEN];
    ONVIF_RelayLogicalState LogicalState;
};

struct trp_SetReplayConfiguration_REQ
{
    XSDDuration SessionTimeout;         // s
};

struct tan_GetAnalyticsModuleOptions_REQ
{
    char Type[ONVIF_REQ_TYPE_LEN];
    char ConfigurationToken[ONVIF_REQ_TEXT_LEN];
};

// An empty Type asks for every type.
struct tan_GetSupportedMetadata_REQ
{
    char Type[ONVIF_REQ_TYPE_LEN];
};

struct trv_SetReceiverMode_REQ
{
    char ReceiverToken[ONVIF_REQ_TEXT_LEN];
    ONVIF_ReceiverMode Mode;
};
