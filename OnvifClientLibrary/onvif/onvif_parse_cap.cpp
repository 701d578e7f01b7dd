/*
 * Turns a camera's GetCapabilities and GetServices answers into an ONVIF_CAPABILITIES record. The
 * first gives values as child elements and the second as attributes, so several services have two
 * readers that fill the same fields. GetCapabilities is walked by fixed element names; GetServices
 * goes from each namespace through k_namespaces to an entry function, then parse_service and the
 * service's reader. A flag or number the camera leaves out keeps what the record held before, so
 * the caller has to pass an initialised record. A reader's 0 ends up as Supported 0, except for
 * the device service, whose result is ignored.
 */
#include "onvif_parse_cap.h"

#include <string.h>
#include "onvif_parse_common.h"
#include "text_buf.h"

// Bit-fields cannot be passed by address, so the flag and number readers are macros.
#define ATTR_FLAG(node, name, field)                    \
    do {                                                \
        const char* t_ = xml_attr_get((node), (name));  \
        if (t_)                                         \
            (field) = onvif_parse_Boolean(t_) ? 1 : 0;  \
    } while (0)

// Leaves field alone when the attribute is absent. The do-while makes the macro one statement,
// which the unbraced if before MaximumNumberOfProfiles in onvif_parse_trt_Capabilities relies on,
// and t_ keeps clear of the callers' own variable t.
#define ATTR_INT(node, name, field)                     \
    do {                                                \
        const char* t_ = xml_attr_get((node), (name));  \
        if (t_)                                         \
            (field) = onvif_parse_int(t_);              \
    } while (0)

// Also records that the attribute was there, so a reported 0 differs from no report:
// MaxPullPoints="0" gives MaxPullPoints 0 and MaxPullPointsFlag 1. An absent attribute does not
// clear a flag set earlier.
#define ATTR_INT_FLAG(node, name, field, flag)          \
    do {                                                \
        const char* t_ = xml_attr_get((node), (name));  \
        if (t_) {                                       \
            (field) = onvif_parse_int(t_);              \
            (flag) = 1;                                 \
        }                                               \
    } while (0)

#define ATTR_FLOAT(node, name, field)                   \
    do {                                                \
        const char* t_ = xml_attr_get((node), (name));  \
        if (t_)                                         \
            (field) = onvif_parse_float(t_);            \
    } while (0)

// Element counterpart of ATTR_FLAG. The ? 1 : 0 matters because a one-bit field keeps the lowest
// bit alone, so storing a nonzero result such as 2 directly would leave 0.
#define CHILD_FLAG(node, name, field)                       \
    do {                                                    \
        const char* t_ = onvif_child_text((node), (name));  \
        if (t_)                                             \
            (field) = onvif_parse_Boolean(t_) ? 1 : 0;      \
    } while (0)

#define CHILD_INT(node, name, field)                        \
    do {                                                    \
        const char* t_ = onvif_child_text((node), (name));  \
        if (t_)                                             \
            (field) = onvif_parse_int(t_);                  \
    } while (0)

// Element counterpart of ATTR_INT_FLAG, used by the DeviceIO reader so that both kinds of answer
// set the same presence flags.
#define CHILD_INT_FLAG(node, name, field, flag)             \
    do {                                                    \
        const char* t_ = onvif_child_text((node), (name));  \
        if (t_) {                                           \
            (field) = onvif_parse_int(t_);                  \
            (flag) = 1;                                     \
        }                                                   \
    } while (0)

// Maps the copy to 1 or -1, leaving 0 free for the callers to mean "not there". The text goes in
// whole or is refused.
static int copy_fit(char* dst, int size, const char* src)
{
    return text_copy_whole(dst, size, src) ? 1 : -1;
}

// Three results: 1 copied, 0 no such element text, -1 present but too long. A caller for whom the
// value is optional should test for < 0, since 0 is not an error.
int onvif_get_text_fit(XML_NODE* parent, const char* name, char* dst, int size)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    return copy_fit(dst, size, t);
}

// Attribute form with the same three results. A NULL node and an empty attribute both count as not
// there, and dst then keeps its old content.
int onvif_get_attr_text_fit(XML_NODE* node, const char* name, char* dst, int size)
{
    const char* t = node ? xml_attr_get(node, name) : NULL;
    if (!t || !t[0])
        return 0;
    return copy_fit(dst, size, t);
}

// Returns 1 only when the address was both present and understood. The service readers of
// GetCapabilities call it first, so a section without a usable address has none of its other
// fields read.
int onvif_parse_XAddr(XML_NODE* parent, ONVIF_XADDR* xaddr)
{
    const char* t = onvif_child_text(parent, "XAddr");
    if (!t)
        return 0;
    // A refused address must not leave half a host behind in the block.
    ONVIF_XADDR tmp = *xaddr;
    if (!onvif_parse_xaddr_info(t, &tmp))
        return 0;
    *xaddr = tmp;
    return 1;
}

// Fills just the parts present, so a caller that reuses a slot clears it first, as
// onvif_parse_SystemCapabilities does.
int onvif_parse_OnvifVersion(XML_NODE* node, ONVIF_Version* version)
{
    CHILD_INT(node, "Major", version->Major);
    CHILD_INT(node, "Minor", version->Minor);
    return 1;
}

// ---- GetCapabilities ----

int onvif_parse_NetworkCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    CHILD_FLAG(node, "IPFilter", caps->IPFilter);
    CHILD_FLAG(node, "ZeroConfiguration", caps->ZeroConfiguration);
    CHILD_FLAG(node, "IPVersion6", caps->IPVersion6);
    CHILD_FLAG(node, "DynDNS", caps->DynDNS);
    // Further values sit in nested Extension elements in this answer; a camera without them stops
    // at the level it has, and the fields below stay as they were.
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext) {
        CHILD_FLAG(ext, "Dot11Configuration", caps->Dot11Configuration);
        // The same values GetServices gives as attributes, one extension deeper here.
        XML_NODE* ext2 = xml_node_soap_get(ext, "Extension");
        if (ext2) {
            CHILD_FLAG(ext2, "DHCPv6", caps->DHCPv6);
            CHILD_INT(ext2, "Dot1XConfigurations", caps->Dot1XConfigurations);
        }
    }
    return 1;
}

// Reads connector counts, then the auxiliary commands, which it joins into one text. The result is
// 1 in each case, so a shortened command list does not fail the device section.
int onvif_parse_IOCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    CHILD_INT(node, "InputConnectors", caps->InputConnectors);
    CHILD_INT(node, "RelayOutputs", caps->RelayOutputs);
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    // Leaving here keeps AuxiliaryCommands untouched; the text is emptied just when an Extension
    // is there to refill it.
    if (!ext)
        return 1;
    CHILD_FLAG(ext, "Auxiliary", caps->Auxiliary);

    // Blank-separated; a command that no longer fits whole is left out rather than cut, since
    // half a command would be sent as a different one.
    char* out = caps->AuxiliaryCommands;
    // len is the write position that buf_appendf moves on. Each command brings its own trailing
    // blank, so two commands "A" and "B" give "A B ".
    int len = 0;
    out[0] = '\0';
    // Walks the siblings after the first match and ends at the first one with another name or
    // without text, so commands must stand next to each other. The data test also keeps an empty
    // element from passing NULL to "%s".
    for (XML_NODE* n = xml_node_soap_get(ext, "AuxiliaryCommands"); n; n = n->next) {
        if (soap_strcmp(n->name, "AuxiliaryCommands") != 0 || !n->data || !n->data[0])
            break;
        // Stops at the first command that does not fit; later, shorter ones are not tried.
        if (!buf_appendf(out, (int)sizeof(caps->AuxiliaryCommands), &len, "%s ", n->data))
            break;
    }
    return 1;
}

int onvif_parse_SystemCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    CHILD_FLAG(node, "DiscoveryResolve", caps->DiscoveryResolve);
    CHILD_FLAG(node, "DiscoveryBye", caps->DiscoveryBye);
    CHILD_FLAG(node, "RemoteDiscovery", caps->RemoteDiscovery);
    CHILD_FLAG(node, "SystemBackup", caps->SystemBackup);
    CHILD_FLAG(node, "SystemLogging", caps->SystemLogging);
    CHILD_FLAG(node, "FirmwareUpgrade", caps->FirmwareUpgrade);

    // Starting from 0 makes a repeated parse replace the list instead of adding to it.
    caps->SupportedVersions_count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "SupportedVersions"); n; n = n->next) {
        if (soap_strcmp(n->name, "SupportedVersions") != 0)
            break;
        if (caps->SupportedVersions_count >= ONVIF_MAX_VERSIONS)
            break;
        // Counts the slot before it is filled, which works because onvif_parse_OnvifVersion has no
        // failing result.
        ONVIF_Version* v = &caps->SupportedVersions[caps->SupportedVersions_count++];
        // Without this, an element with a Major and no Minor would keep the Minor of an earlier
        // parse.
        memset(v, 0, sizeof(*v));
        onvif_parse_OnvifVersion(n, v);
    }

    // In this answer the Http flags sit in an Extension, whereas
    // onvif_parse_tds_SystemCapabilities finds the same fields beside the others.
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext) {
        CHILD_FLAG(ext, "HttpFirmwareUpgrade", caps->HttpFirmwareUpgrade);
        CHILD_FLAG(ext, "HttpSystemBackup", caps->HttpSystemBackup);
        CHILD_FLAG(ext, "HttpSystemLogging", caps->HttpSystemLogging);
        CHILD_FLAG(ext, "HttpSupportInformation", caps->HttpSupportInformation);
    }
    return 1;
}

// Expects the Extension element of Security, not Security itself: TLS1.0 is its direct child and
// the other values lie one Extension deeper.
int onvif_parse_SecurityCapabilitiesExtension(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    CHILD_FLAG(node, "TLS1.0", caps->TLS1_0);
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext) {
        CHILD_FLAG(ext, "Dot1X", caps->Dot1X);
        // Singular here, while the attribute read by onvif_parse_tds_SecurityCapabilities is
        // SupportedEAPMethods. Both end in the same field, so the two spellings must not be
        // unified.
        CHILD_INT(ext, "SupportedEAPMethod", caps->SupportedEAPMethods);
        CHILD_FLAG(ext, "RemoteUserHandling", caps->RemoteUserHandling);
    }
    return 1;
}

// TLS1.1 and TLS1.2 are direct children of Security but TLS1.0 is not, so a camera without the
// Extension leaves TLS1_0 unchanged.
int onvif_parse_SecurityCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    CHILD_FLAG(node, "TLS1.1", caps->TLS1_1);
    CHILD_FLAG(node, "TLS1.2", caps->TLS1_2);
    CHILD_FLAG(node, "OnboardKeyGeneration", caps->OnboardKeyGeneration);
    CHILD_FLAG(node, "AccessPolicyConfig", caps->AccessPolicyConfig);
    CHILD_FLAG(node, "X.509Token", caps->X_509Token);
    CHILD_FLAG(node, "SAMLToken", caps->SAMLToken);
    CHILD_FLAG(node, "KerberosToken", caps->KerberosToken);
    CHILD_FLAG(node, "RELToken", caps->RELToken);
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext)
        onvif_parse_SecurityCapabilitiesExtension(ext, caps);
    return 1;
}

// Sections hang on the address: with no usable XAddr it returns before Network, IO, System and
// Security. The section readers' results are not looked at, since they return 1 in each case.
int onvif_parse_DeviceCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "Network")) != NULL)
        onvif_parse_NetworkCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "IO")) != NULL)
        onvif_parse_IOCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "System")) != NULL)
        onvif_parse_SystemCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "Security")) != NULL)
        onvif_parse_SecurityCapabilities(n, caps);
    return 1;
}

int onvif_parse_EventCapabilities(XML_NODE* node, ONVIF_EventCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    CHILD_FLAG(node, "WSSubscriptionPolicySupport", caps->WSSubscriptionPolicySupport);
    CHILD_FLAG(node, "WSPullPointSupport", caps->WSPullPointSupport);
    CHILD_FLAG(node, "WSPausableSubscriptionManagerInterfaceSupport",
               caps->WSPausableSubscriptionManagerInterfaceSupport);
    return 1;
}

int onvif_parse_RealTimeStreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps)
{
    CHILD_FLAG(node, "RTPMulticast", caps->RTPMulticast);
    CHILD_FLAG(node, "RTP_TCP", caps->RTP_TCP);
    CHILD_FLAG(node, "RTP_RTSP_TCP", caps->RTP_RTSP_TCP);
    return 1;
}

int onvif_parse_MediaCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    XML_NODE* n = xml_node_soap_get(node, "StreamingCapabilities");
    if (n)
        onvif_parse_RealTimeStreamingCapabilities(n, caps);
    // Steps down Extension, then ProfileCapabilities, in the same variable. A missing level leaves
    // n NULL and the limit is skipped, without failing the service.
    n = xml_node_soap_get(node, "Extension");
    if (n)
        n = xml_node_soap_get(n, "ProfileCapabilities");
    if (n)
        CHILD_INT(n, "MaximumNumberOfProfiles", caps->MaximumNumberOfProfiles);
    return 1;
}

int onvif_parse_AnalyticsCapabilities(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    CHILD_FLAG(node, "RuleSupport", caps->RuleSupport);
    CHILD_FLAG(node, "AnalyticsModuleSupport", caps->AnalyticsModuleSupport);
    return 1;
}

// DeviceIO counts carry presence flags because 0 is a real answer: a camera with VideoOutputs 0
// says it has none, while VideoOutputsFlag 0 says it gave no number. onvif_parse_tmd_Capabilities
// fills the same fields from attributes.
int onvif_parse_DeviceIOCapabilities(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    CHILD_INT_FLAG(node, "VideoSources", caps->VideoSources, caps->VideoSourcesFlag);
    CHILD_INT_FLAG(node, "VideoOutputs", caps->VideoOutputs, caps->VideoOutputsFlag);
    CHILD_INT_FLAG(node, "AudioSources", caps->AudioSources, caps->AudioSourcesFlag);
    CHILD_INT_FLAG(node, "AudioOutputs", caps->AudioOutputs, caps->AudioOutputsFlag);
    CHILD_INT_FLAG(node, "RelayOutputs", caps->RelayOutputs, caps->RelayOutputsFlag);
    CHILD_INT_FLAG(node, "SerialPorts", caps->SerialPorts, caps->SerialPortsFlag);
    CHILD_INT_FLAG(node, "DigitalInputs", caps->DigitalInputs, caps->DigitalInputsFlag);
    // Done by hand because it needs both a truth value and a presence flag, which none of the
    // macros combines.
    const char* t = onvif_child_text(node, "DigitalInputOptions");
    if (t) {
        caps->DigitalInputOptions = (uint32_t)onvif_parse_Boolean(t);
        caps->DigitalInputOptionsFlag = 1;
    }
    return 1;
}

// ReceiverSource, MediaProfileSource and MaxStringLength are filled here and not by
// onvif_parse_trc_Capabilities, so a GetServices answer leaves them as they were.
int onvif_parse_RecordingCapabilities(XML_NODE* node, ONVIF_RecordingCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    CHILD_FLAG(node, "ReceiverSource", caps->ReceiverSource);
    CHILD_FLAG(node, "MediaProfileSource", caps->MediaProfileSource);
    CHILD_FLAG(node, "DynamicRecordings", caps->DynamicRecordings);
    CHILD_FLAG(node, "DynamicTracks", caps->DynamicTracks);
    CHILD_INT(node, "MaxStringLength", caps->MaxStringLength);
    return 1;
}

int onvif_parse_SearchCapabilities(XML_NODE* node, ONVIF_SearchCapabilities* caps)
{
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    CHILD_FLAG(node, "MetadataSearch", caps->MetadataSearch);
    return 1;
}

// Returns 0 for a NULL argument or an answer without Capabilities, and 1 otherwise, even when each
// service in it was refused. So a 1 says the answer was read; whether a service can be used is in
// its Supported field, which stays as it was for a service not listed.
int onvif_parse_tds_GetCapabilities(XML_NODE* p_node, tds_GetCapabilities_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* c = xml_node_soap_get(p_node, "Capabilities");
    if (!c)
        return 0;
    ONVIF_CAPABILITIES* caps = &p_res->Capabilities;
    XML_NODE* n;

    if ((n = xml_node_soap_get(c, "Analytics")) != NULL)
        caps->analytics.Supported = onvif_parse_AnalyticsCapabilities(n, &caps->analytics);
    // The device service is always there; its result decides nothing.
    if ((n = xml_node_soap_get(c, "Device")) != NULL)
        onvif_parse_DeviceCapabilities(n, &caps->device);
    if ((n = xml_node_soap_get(c, "Events")) != NULL)
        caps->events.Supported = onvif_parse_EventCapabilities(n, &caps->events);
    // Just the address is read for Imaging, PTZ and Replay in this answer, so the address result
    // decides Supported directly.
    if ((n = xml_node_soap_get(c, "Imaging")) != NULL)
        caps->image.Supported = onvif_parse_XAddr(n, &caps->image.XAddr);
    if ((n = xml_node_soap_get(c, "Media")) != NULL)
        caps->media.Supported = onvif_parse_MediaCapabilities(n, &caps->media);
    if ((n = xml_node_soap_get(c, "PTZ")) != NULL)
        caps->ptz.Supported = onvif_parse_XAddr(n, &caps->ptz.XAddr);

    XML_NODE* ext = xml_node_soap_get(c, "Extension");
    if (!ext)
        return 1;
    if ((n = xml_node_soap_get(ext, "DeviceIO")) != NULL)
        caps->deviceIO.Supported = onvif_parse_DeviceIOCapabilities(n, &caps->deviceIO);
    if ((n = xml_node_soap_get(ext, "Recording")) != NULL)
        caps->recording.Supported = onvif_parse_RecordingCapabilities(n, &caps->recording);
    if ((n = xml_node_soap_get(ext, "Search")) != NULL)
        caps->search.Supported = onvif_parse_SearchCapabilities(n, &caps->search);
    if ((n = xml_node_soap_get(ext, "Replay")) != NULL)
        caps->replay.Supported = onvif_parse_XAddr(n, &caps->replay.XAddr);
    return 1;
}

// ---- service capability readers ----

int onvif_parse_tds_NetworkCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    // Attribute form of the network values. It is flat, so Dot11Configuration and DHCPv6 need no
    // descent into Extension as in onvif_parse_NetworkCapabilities; HostnameFromDHCP and NTP are
    // read only here.
    ATTR_FLAG(node, "IPFilter", caps->IPFilter);
    ATTR_FLAG(node, "ZeroConfiguration", caps->ZeroConfiguration);
    ATTR_FLAG(node, "IPVersion6", caps->IPVersion6);
    ATTR_FLAG(node, "DynDNS", caps->DynDNS);
    ATTR_FLAG(node, "Dot11Configuration", caps->Dot11Configuration);
    ATTR_FLAG(node, "HostnameFromDHCP", caps->HostnameFromDHCP);
    ATTR_FLAG(node, "DHCPv6", caps->DHCPv6);
    ATTR_INT(node, "Dot1XConfigurations", caps->Dot1XConfigurations);
    ATTR_INT(node, "NTP", caps->NTP);
    return 1;
}

// Covers the fields of both element-form security readers in one pass, plus the user limits and
// policy texts. Attribute names such as "TLS1.0" and "X.509Token" contain dots, which a C++ member
// name cannot, so name and field are given separately.
int onvif_parse_tds_SecurityCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    ATTR_FLAG(node, "TLS1.0", caps->TLS1_0);
    ATTR_FLAG(node, "TLS1.1", caps->TLS1_1);
    ATTR_FLAG(node, "TLS1.2", caps->TLS1_2);
    ATTR_FLAG(node, "OnboardKeyGeneration", caps->OnboardKeyGeneration);
    ATTR_FLAG(node, "AccessPolicyConfig", caps->AccessPolicyConfig);
    ATTR_FLAG(node, "DefaultAccessPolicy", caps->DefaultAccessPolicy);
    ATTR_FLAG(node, "Dot1X", caps->Dot1X);
    ATTR_FLAG(node, "RemoteUserHandling", caps->RemoteUserHandling);
    ATTR_FLAG(node, "X.509Token", caps->X_509Token);
    ATTR_FLAG(node, "SAMLToken", caps->SAMLToken);
    ATTR_FLAG(node, "KerberosToken", caps->KerberosToken);
    ATTR_FLAG(node, "UsernameToken", caps->UsernameToken);
    ATTR_FLAG(node, "HttpDigest", caps->HttpDigest);
    ATTR_FLAG(node, "RELToken", caps->RELToken);
    ATTR_FLAG(node, "JsonWebToken", caps->JsonWebToken);
    ATTR_INT(node, "SupportedEAPMethods", caps->SupportedEAPMethods);
    ATTR_INT(node, "MaxUsers", caps->MaxUsers);
    ATTR_INT(node, "MaxUserNameLength", caps->MaxUserNameLength);
    ATTR_INT(node, "MaxPasswordLength", caps->MaxPasswordLength);
    onvif_get_attr_text(node, "SecurityPolicies", caps->SecurityPolicies, sizeof(caps->SecurityPolicies));
    onvif_get_attr_text(node, "HashingAlgorithms", caps->HashingAlgorithms, sizeof(caps->HashingAlgorithms));
    return 1;
}

int onvif_parse_tds_SystemCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    ATTR_FLAG(node, "DiscoveryResolve", caps->DiscoveryResolve);
    ATTR_FLAG(node, "DiscoveryBye", caps->DiscoveryBye);
    ATTR_FLAG(node, "RemoteDiscovery", caps->RemoteDiscovery);
    ATTR_FLAG(node, "SystemBackup", caps->SystemBackup);
    ATTR_FLAG(node, "SystemLogging", caps->SystemLogging);
    ATTR_FLAG(node, "FirmwareUpgrade", caps->FirmwareUpgrade);
    ATTR_FLAG(node, "HttpFirmwareUpgrade", caps->HttpFirmwareUpgrade);
    ATTR_FLAG(node, "HttpSystemBackup", caps->HttpSystemBackup);
    ATTR_FLAG(node, "HttpSystemLogging", caps->HttpSystemLogging);
    ATTR_FLAG(node, "HttpSupportInformation", caps->HttpSupportInformation);
    ATTR_FLAG(node, "StorageConfiguration", caps->StorageConfiguration);
    ATTR_INT(node, "MaxStorageConfigurations", caps->MaxStorageConfigurations);
    ATTR_INT(node, "GeoLocationEntries", caps->GeoLocationEntries);
    onvif_get_attr_text(node, "AutoGeo", caps->AutoGeo, sizeof(caps->AutoGeo));
    onvif_get_attr_text(node, "StorageTypesSupported", caps->StorageTypesSupported,
                        sizeof(caps->StorageTypesSupported));
    // Reversed sense: 1 here says a feature is missing, so in a zeroed record an absent attribute
    // reads as supported.
    ATTR_FLAG(node, "DiscoveryNotSupported", caps->DiscoveryNotSupported);
    ATTR_FLAG(node, "NetworkConfigNotSupported", caps->NetworkConfigNotSupported);
    ATTR_FLAG(node, "UserConfigNotSupported", caps->UserConfigNotSupported);
    onvif_get_attr_text(node, "Addons", caps->Addons, sizeof(caps->Addons));
    onvif_get_attr_text(node, "HardwareType", caps->HardwareType, sizeof(caps->HardwareType));
    return 1;
}

// Hands each child to its attribute reader. The one way to get 0 is an auxiliary command list that
// is too long; a missing Misc or attribute still gives 1.
int onvif_parse_tds_DeviceServiceCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "Network")) != NULL)
        onvif_parse_tds_NetworkCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "Security")) != NULL)
        onvif_parse_tds_SecurityCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "System")) != NULL)
        onvif_parse_tds_SystemCapabilities(n, caps);
    if ((n = xml_node_soap_get(node, "Misc")) != NULL) {
        // Commands are blank-separated; a list that does not fit would end in half a command.
        int r = onvif_get_attr_text_fit(n, "AuxiliaryCommands", caps->AuxiliaryCommands,
                                        sizeof(caps->AuxiliaryCommands));
        // Differs from onvif_parse_IOCapabilities, which keeps the commands that fit. Here the
        // list arrives as one attribute text and is taken whole or not at all. parse_service then
        // returns before Version, but the address is already stored and entry_device ignores the
        // result.
        if (r < 0)
            return 0;
    }
    return 1;
}

int onvif_parse_tev_Capabilities(XML_NODE* node, ONVIF_EventCapabilities* caps)
{
    ATTR_FLAG(node, "WSSubscriptionPolicySupport", caps->WSSubscriptionPolicySupport);
    ATTR_FLAG(node, "WSPullPointSupport", caps->WSPullPointSupport);
    ATTR_FLAG(node, "WSPausableSubscriptionManagerInterfaceSupport",
              caps->WSPausableSubscriptionManagerInterfaceSupport);
    ATTR_INT(node, "MaxNotificationProducers", caps->MaxNotificationProducers);
    // The one limit here with a presence flag, so 0 pull points can be told from none stated;
    // MaxNotificationProducers and MaxEventBrokers cannot show that difference.
    ATTR_INT_FLAG(node, "MaxPullPoints", caps->MaxPullPoints, caps->MaxPullPointsFlag);
    ATTR_FLAG(node, "PersistentNotificationStorage", caps->PersistentNotificationStorage);
    onvif_get_attr_text(node, "EventBrokerProtocols", caps->EventBrokerProtocols,
                        sizeof(caps->EventBrokerProtocols));
    ATTR_INT(node, "MaxEventBrokers", caps->MaxEventBrokers);
    return 1;
}

// NonAggregateControl and NoRTSPStreaming come only with this form; the other three share their
// fields with onvif_parse_RealTimeStreamingCapabilities. NoRTSPStreaming is negative: 1 means the
// feature is absent.
int onvif_parse_trt_StreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps)
{
    ATTR_FLAG(node, "RTPMulticast", caps->RTPMulticast);
    ATTR_FLAG(node, "RTP_TCP", caps->RTP_TCP);
    ATTR_FLAG(node, "RTP_RTSP_TCP", caps->RTP_RTSP_TCP);
    ATTR_FLAG(node, "NonAggregateControl", caps->NonAggregateControl);
    ATTR_FLAG(node, "NoRTSPStreaming", caps->NoRTSPStreaming);
    return 1;
}

int onvif_parse_trt_Capabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps)
{
    ATTR_FLAG(node, "SnapshotUri", caps->SnapshotUri);
    ATTR_FLAG(node, "Rotation", caps->Rotation);
    ATTR_FLAG(node, "VideoSourceMode", caps->VideoSourceMode);
    ATTR_FLAG(node, "OSD", caps->OSD);
    ATTR_FLAG(node, "TemporaryOSDText", caps->TemporaryOSDText);
    ATTR_FLAG(node, "EXICompression", caps->EXICompression);
    XML_NODE* n;
    // The limit is an attribute of ProfileCapabilities here, but a child element in the
    // GetCapabilities answer.
    if ((n = xml_node_soap_get(node, "ProfileCapabilities")) != NULL)
        ATTR_INT(n, "MaximumNumberOfProfiles", caps->MaximumNumberOfProfiles);
    if ((n = xml_node_soap_get(node, "StreamingCapabilities")) != NULL)
        onvif_parse_trt_StreamingCapabilities(n, caps);
    return 1;
}

int onvif_parse_tr2_ProfileCapabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps)
{
    ATTR_INT_FLAG(node, "MaximumNumberOfProfiles", caps->ProfileCapabilities.MaximumNumberOfProfiles,
                  caps->ProfileCapabilities.MaximumNumberOfProfilesFlag);
    if (onvif_get_attr_text(node, "ConfigurationsSupported",
                            caps->ProfileCapabilities.ConfigurationsSupported,
                            sizeof(caps->ProfileCapabilities.ConfigurationsSupported)))
        caps->ProfileCapabilities.ConfigurationsSupportedFlag = 1;
    return 1;
}

int onvif_parse_tr2_StreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps)
{
    ATTR_FLAG(node, "RTSPStreaming", caps->StreamingCapabilities.RTSPStreaming);
    ATTR_FLAG(node, "RTPMulticast", caps->StreamingCapabilities.RTPMulticast);
    ATTR_FLAG(node, "RTP_RTSP_TCP", caps->StreamingCapabilities.RTP_RTSP_TCP);
    ATTR_FLAG(node, "NonAggregateControl", caps->StreamingCapabilities.NonAggregateControl);
    ATTR_FLAG(node, "AutoStartMulticast", caps->StreamingCapabilities.AutoStartMulticast);
    ATTR_FLAG(node, "SecureRTSPStreaming", caps->StreamingCapabilities.SecureRTSPStreaming);
    // A cut address would be a different address, so one that does not fit returns 0. That passes
    // through onvif_parse_tr2_Capabilities and parse_service and leaves media2.Supported at 0. An
    // absent attribute gives 0 from the copy and is no error.
    if (onvif_get_attr_text_fit(node, "RTSPWebSocketUri", caps->StreamingCapabilities.RTSPWebSocketUri,
                                sizeof(caps->StreamingCapabilities.RTSPWebSocketUri)) < 0)
        return 0;
    return 1;
}

int onvif_parse_tr2_Capabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps)
{
    ATTR_FLAG(node, "SnapshotUri", caps->SnapshotUri);
    ATTR_FLAG(node, "Rotation", caps->Rotation);
    ATTR_FLAG(node, "VideoSourceMode", caps->VideoSourceMode);
    ATTR_FLAG(node, "OSD", caps->OSD);
    ATTR_FLAG(node, "TemporaryOSDText", caps->TemporaryOSDText);
    ATTR_FLAG(node, "Mask", caps->Mask);
    ATTR_FLAG(node, "SourceMask", caps->SourceMask);
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "ProfileCapabilities")) != NULL)
        onvif_parse_tr2_ProfileCapabilities(n, caps);
    // The order of the two tests matters: the reader runs only with a node in n. On failure the
    // signing flag is not read, while the flags above stay set.
    if ((n = xml_node_soap_get(node, "StreamingCapabilities")) != NULL &&
        !onvif_parse_tr2_StreamingCapabilities(n, caps))
        return 0;
    if ((n = xml_node_soap_get(node, "MediaSigningCapabilities")) != NULL)
        ATTR_FLAG(n, "MediaSigningSupported", caps->MediaSigningCapabilities.MediaSigningSupported);
    return 1;
}

int onvif_parse_timg_Capabilities(XML_NODE* node, ONVIF_ImagingCapabilities* caps)
{
    ATTR_FLAG(node, "ImageStabilization", caps->ImageStabilization);
    ATTR_FLAG(node, "Presets", caps->Presets);
    ATTR_FLAG(node, "AdaptablePreset", caps->AdaptablePreset);
    return 1;
}

// The GetCapabilities path stores just the PTZ address, so these values come from GetServices.
int onvif_parse_tptz_Capabilities(XML_NODE* node, ONVIF_PTZCapabilities* caps)
{
    ATTR_FLAG(node, "EFlip", caps->EFlip);
    ATTR_FLAG(node, "Reverse", caps->Reverse);
    ATTR_FLAG(node, "GetCompatibleConfigurations", caps->GetCompatibleConfigurations);
    ATTR_FLAG(node, "MoveStatus", caps->MoveStatus);
    ATTR_FLAG(node, "StatusPosition", caps->StatusPosition);
    onvif_get_attr_text(node, "MoveAndTrack", caps->MoveAndTrack, sizeof(caps->MoveAndTrack));
    return 1;
}

// RuleSupport and AnalyticsModuleSupport overlap with onvif_parse_AnalyticsCapabilities; the other
// fields are filled here alone.
int onvif_parse_tan_Capabilities(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps)
{
    ATTR_FLAG(node, "RuleSupport", caps->RuleSupport);
    ATTR_FLAG(node, "AnalyticsModuleSupport", caps->AnalyticsModuleSupport);
    ATTR_FLAG(node, "CellBasedSceneDescriptionSupported", caps->CellBasedSceneDescriptionSupported);
    ATTR_FLAG(node, "RuleOptionsSupported", caps->RuleOptionsSupported);
    ATTR_FLAG(node, "AnalyticsModuleOptionsSupported", caps->AnalyticsModuleOptionsSupported);
    ATTR_FLAG(node, "SupportedMetadata", caps->SupportedMetadata);
    onvif_get_attr_text(node, "ImageSendingType", caps->ImageSendingType, sizeof(caps->ImageSendingType));
    return 1;
}

int onvif_parse_trc_Capabilities(XML_NODE* node, ONVIF_RecordingCapabilities* caps)
{
    ATTR_FLAG(node, "DynamicRecordings", caps->DynamicRecordings);
    ATTR_FLAG(node, "DynamicTracks", caps->DynamicTracks);
    // The attribute holds a list, so the list parser gets the whole record and not a single field.
    const char* t = xml_attr_get(node, "Encoding");
    if (t)
        onvif_parse_EncodingList(t, caps);
    // Rates are floats because a limit such as 0.5 would be lost as an integer; the counts below
    // stay whole.
    ATTR_FLOAT(node, "MaxRate", caps->MaxRate);
    ATTR_FLOAT(node, "MaxTotalRate", caps->MaxTotalRate);
    ATTR_INT(node, "MaxRecordings", caps->MaxRecordings);
    ATTR_INT(node, "MaxRecordingJobs", caps->MaxRecordingJobs);
    ATTR_FLAG(node, "Options", caps->Options);
    ATTR_FLAG(node, "MetadataRecording", caps->MetadataRecording);
    onvif_get_attr_text(node, "SupportedExportFileFormats", caps->SupportedExportFileFormats,
                        sizeof(caps->SupportedExportFileFormats));
    ATTR_FLAG(node, "EventRecording", caps->EventRecording);
    ATTR_INT(node, "BeforeEventLimit", caps->BeforeEventLimit);
    ATTR_INT(node, "AfterEventLimit", caps->AfterEventLimit);
    if (onvif_get_attr_text(node, "SupportedTargetFormats", caps->SupportedTargetFormats,
                            sizeof(caps->SupportedTargetFormats)))
        caps->SupportedTargetFormatsFlag = 1;
    // The encryption fields carry flags, as do the target formats, so a client can tell a camera
    // that states no limit from one that states 0.
    ATTR_INT_FLAG(node, "EncryptionEntryLimit", caps->EncryptionEntryLimit, caps->EncryptionEntryLimitFlag);
    if (onvif_get_attr_text(node, "SupportedEncryptionModes", caps->SupportedEncryptionModes,
                            sizeof(caps->SupportedEncryptionModes)))
        caps->SupportedEncryptionModesFlag = 1;
    return 1;
}

int onvif_parse_tse_Capabilities(XML_NODE* node, ONVIF_SearchCapabilities* caps)
{
    ATTR_FLAG(node, "MetadataSearch", caps->MetadataSearch);
    ATTR_FLAG(node, "GeneralStartEvents", caps->GeneralStartEvents);
    return 1;
}

int onvif_parse_trp_Capabilities(XML_NODE* node, ONVIF_ReplayCapabilities* caps)
{
    ATTR_FLAG(node, "ReversePlayback", caps->ReversePlayback);
    const char* t = xml_attr_get(node, "SessionTimeoutRange");
    // The range is one attribute holding a pair of numbers. The result is not tested, so a
    // malformed pair does not fail the replay service.
    if (t)
        onvif_parse_FloatPair(t, &caps->SessionTimeoutRange);
    ATTR_FLAG(node, "RTP_RTSP_TCP", caps->RTP_RTSP_TCP);
    // Refused when too long, as in onvif_parse_tr2_StreamingCapabilities; replay.Supported then
    // becomes 0.
    if (onvif_get_attr_text_fit(node, "RTSPWebSocketUri", caps->RTSPWebSocketUri,
                                sizeof(caps->RTSPWebSocketUri)) < 0)
        return 0;
    return 1;
}

int onvif_parse_tac_Capabilities(XML_NODE* node, ONVIF_AccessControlCapabilities* caps)
{
    ATTR_INT(node, "MaxLimit", caps->MaxLimit);
    ATTR_INT(node, "MaxAccessPoints", caps->MaxAccessPoints);
    ATTR_INT(node, "MaxAreas", caps->MaxAreas);
    ATTR_FLAG(node, "ClientSuppliedTokenSupported", caps->ClientSuppliedTokenSupported);
    ATTR_FLAG(node, "AccessPointManagementSupported", caps->AccessPointManagementSupported);
    ATTR_FLAG(node, "AreaManagementSupported", caps->AreaManagementSupported);
    return 1;
}

int onvif_parse_tdc_Capabilities(XML_NODE* node, ONVIF_DoorControlCapabilities* caps)
{
    ATTR_INT(node, "MaxLimit", caps->MaxLimit);
    ATTR_INT(node, "MaxDoors", caps->MaxDoors);
    ATTR_FLAG(node, "ClientSuppliedTokenSupported", caps->ClientSuppliedTokenSupported);
    ATTR_FLAG(node, "DoorManagementSupported", caps->DoorManagementSupported);
    return 1;
}

// Counterpart of onvif_parse_DeviceIOCapabilities for the same record, so a field added to one
// usually needs adding to the other.
int onvif_parse_tmd_Capabilities(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps)
{
    ATTR_INT_FLAG(node, "VideoSources", caps->VideoSources, caps->VideoSourcesFlag);
    ATTR_INT_FLAG(node, "VideoOutputs", caps->VideoOutputs, caps->VideoOutputsFlag);
    ATTR_INT_FLAG(node, "AudioSources", caps->AudioSources, caps->AudioSourcesFlag);
    ATTR_INT_FLAG(node, "AudioOutputs", caps->AudioOutputs, caps->AudioOutputsFlag);
    ATTR_INT_FLAG(node, "RelayOutputs", caps->RelayOutputs, caps->RelayOutputsFlag);
    ATTR_INT_FLAG(node, "SerialPorts", caps->SerialPorts, caps->SerialPortsFlag);
    ATTR_INT_FLAG(node, "DigitalInputs", caps->DigitalInputs, caps->DigitalInputsFlag);
    const char* t = xml_attr_get(node, "DigitalInputOptions");
    if (t) {
        caps->DigitalInputOptions = (uint32_t)onvif_parse_Boolean(t);
        caps->DigitalInputOptionsFlag = 1;
    }
    return 1;
}

int onvif_parse_tth_Capabilities(XML_NODE* node, ONVIF_ThermalCapabilities* caps)
{
    ATTR_FLAG(node, "Radiometry", caps->Radiometry);
    return 1;
}

// Children named name (the first and its following siblings of that name with text), at most
// ONVIF_MAX_IDENTIFIER_TYPES, each cut at 31 characters.
static void read_type_list(XML_NODE* node, const char* name, uint32_t* count, char (*items)[32])
{
    *count = 0;
    // With the count already at 0, a list that is missing or starts with an empty element yields
    // no entries. As with the auxiliary commands, a sibling of another name ends the walk.
    for (XML_NODE* n = xml_node_soap_get(node, name); n; n = n->next) {
        if (soap_strcmp(n->name, name) != 0 || !n->data || !n->data[0])
            break;
        if (*count >= ONVIF_MAX_IDENTIFIER_TYPES)
            break;
        // 32 is the row size of items and must change together with the parameter type above.
        text_copy(items[*count], 32, n->data);
        (*count)++;
    }
}

int onvif_parse_tcr_CapabilitiesExtension(XML_NODE* node, ONVIF_CredentialCapabilities* caps)
{
    read_type_list(node, "SupportedExemptionType", &caps->SupportedExemptionType_count,
                   caps->SupportedExemptionType);
    return 1;
}

// Two sources: limits and flags are attributes of node, while the identifier types are repeated
// child elements, with the exemption types inside Extension.
int onvif_parse_tcr_Capabilities(XML_NODE* node, ONVIF_CredentialCapabilities* caps)
{
    ATTR_INT(node, "MaxLimit", caps->MaxLimit);
    ATTR_FLAG(node, "CredentialValiditySupported", caps->CredentialValiditySupported);
    ATTR_FLAG(node, "CredentialAccessProfileValiditySupported", caps->CredentialAccessProfileValiditySupported);
    ATTR_FLAG(node, "ValiditySupportsTimeValue", caps->ValiditySupportsTimeValue);
    ATTR_INT(node, "MaxCredentials", caps->MaxCredentials);
    ATTR_INT(node, "MaxAccessProfilesPerCredential", caps->MaxAccessProfilesPerCredential);
    ATTR_FLAG(node, "ResetAntipassbackSupported", caps->ResetAntipassbackSupported);
    ATTR_FLAG(node, "ClientSuppliedTokenSupported", caps->ClientSuppliedTokenSupported);
    onvif_get_attr_text(node, "DefaultCredentialSuspensionDuration", caps->DefaultCredentialSuspensionDuration,
                        sizeof(caps->DefaultCredentialSuspensionDuration));
    ATTR_INT(node, "MaxWhitelistedItems", caps->MaxWhitelistedItems);
    ATTR_INT(node, "MaxBlacklistedItems", caps->MaxBlacklistedItems);
    read_type_list(node, "SupportedIdentifierType", &caps->SupportedIdentifierType_count,
                   caps->SupportedIdentifierType);
    XML_NODE* ext = xml_node_soap_get(node, "Extension");
    if (ext) {
        onvif_parse_tcr_CapabilitiesExtension(ext, caps);
        // Says that an Extension element was there, even if it held no exemption types.
        caps->ExtensionFlag = 1;
    }
    return 1;
}

// Limits have no presence flags, so in a zeroed record 0 can mean a stated zero or a missing
// attribute; the same holds for the schedule, door and access control readers.
int onvif_parse_tar_Capabilities(XML_NODE* node, ONVIF_AccessRulesCapabilities* caps)
{
    ATTR_INT(node, "MaxLimit", caps->MaxLimit);
    ATTR_INT(node, "MaxAccessProfiles", caps->MaxAccessProfiles);
    ATTR_INT(node, "MaxAccessPoliciesPerAccessProfile", caps->MaxAccessPoliciesPerAccessProfile);
    ATTR_FLAG(node, "MultipleSchedulesPerAccessPointSupported", caps->MultipleSchedulesPerAccessPointSupported);
    ATTR_FLAG(node, "ClientSuppliedTokenSupported", caps->ClientSuppliedTokenSupported);
    return 1;
}

int onvif_parse_tsc_Capabilities(XML_NODE* node, ONVIF_ScheduleCapabilities* caps)
{
    ATTR_INT(node, "MaxLimit", caps->MaxLimit);
    ATTR_INT(node, "MaxSchedules", caps->MaxSchedules);
    ATTR_INT(node, "MaxTimePeriodsPerDay", caps->MaxTimePeriodsPerDay);
    ATTR_INT(node, "MaxSpecialDayGroups", caps->MaxSpecialDayGroups);
    ATTR_INT(node, "MaxDaysInSpecialDayGroup", caps->MaxDaysInSpecialDayGroup);
    ATTR_INT(node, "MaxSpecialDaysSchedules", caps->MaxSpecialDaysSchedules);
    ATTR_FLAG(node, "ExtendedRecurrenceSupported", caps->ExtendedRecurrenceSupported);
    ATTR_FLAG(node, "SpecialDaysSupported", caps->SpecialDaysSupported);
    ATTR_FLAG(node, "StateReportingSupported", caps->StateReportingSupported);
    ATTR_FLAG(node, "ClientSuppliedTokenSupported", caps->ClientSuppliedTokenSupported);
    return 1;
}

// RTP_Multicast has an underscore here, unlike RTPMulticast in the media readers; attribute
// lookups go by the literal name, so the spellings must stay different.
int onvif_parse_trv_Capabilities(XML_NODE* node, ONVIF_ReceiverCapabilities* caps)
{
    ATTR_FLAG(node, "RTP_Multicast", caps->RTP_Multicast);
    ATTR_FLAG(node, "RTP_TCP", caps->RTP_TCP);
    ATTR_FLAG(node, "RTP_RTSP_TCP", caps->RTP_RTSP_TCP);
    ATTR_INT(node, "SupportedReceivers", caps->SupportedReceivers);
    ATTR_INT(node, "MaximumRTSPURILength", caps->MaximumRTSPURILength);
    return 1;
}

// Fills one source, which onvif_parse_tpv_Capabilities has cleared. The token has to be whole,
// since a shortened one would name another source or none; a missing token is accepted.
int onvif_parse_tpv_SourceCapabilities(XML_NODE* node, ONVIF_ProvisioningSource* source)
{
    if (onvif_get_attr_text_fit(node, "VideoSourceToken", source->VideoSourceToken,
                                sizeof(source->VideoSourceToken)) < 0)
        return 0;
    ATTR_INT_FLAG(node, "MaximumPanMoves", source->MaximumPanMoves, source->MaximumPanMovesFlag);
    ATTR_INT_FLAG(node, "MaximumTiltMoves", source->MaximumTiltMoves, source->MaximumTiltMovesFlag);
    ATTR_INT_FLAG(node, "MaximumZoomMoves", source->MaximumZoomMoves, source->MaximumZoomMovesFlag);
    ATTR_INT_FLAG(node, "MaximumRollMoves", source->MaximumRollMoves, source->MaximumRollMovesFlag);
    const char* t = xml_attr_get(node, "AutoLevel");
    if (t) {
        source->AutoLevel = (uint32_t)onvif_parse_Boolean(t);
        source->AutoLevelFlag = 1;
    }
    ATTR_INT_FLAG(node, "MaximumFocusMoves", source->MaximumFocusMoves, source->MaximumFocusMovesFlag);
    t = xml_attr_get(node, "AutoFocus");
    if (t) {
        source->AutoFocus = (uint32_t)onvif_parse_Boolean(t);
        source->AutoFocusFlag = 1;
    }
    return 1;
}

int onvif_parse_tpv_Capabilities(XML_NODE* node, ONVIF_ProvisioningCapabilities* caps)
{
    const char* t = onvif_child_text(node, "DefaultTimeout");
    if (t) {
        // Parsed into a local so that text that is no valid duration leaves DefaultTimeout as it
        // was.
        XSDDuration d = 0;
        if (onvif_parse_XSDDuration(t, &d))
            caps->DefaultTimeout = d;
    }
    caps->Source_count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "Source"); n; n = n->next) {
        if (soap_strcmp(n->name, "Source") != 0)
            break;
        if (caps->Source_count >= ONVIF_MAX_PROVISIONING_SOURCES)
            break;
        ONVIF_ProvisioningSource* s = &caps->Source[caps->Source_count];
        memset(s, 0, sizeof(*s));
        // A refused source fails the whole reader, so provisioning.Supported becomes 0 even if
        // earlier sources were read.
        if (!onvif_parse_tpv_SourceCapabilities(n, s))
            return 0;
        // Counted only after it parsed, so Source_count does not include a refused entry; the
        // sources before it stay in the record.
        caps->Source_count++;
    }
    return 1;
}

// ---- GetServices ----

// The common shape of a Service element; reader is the service's capability reader.
template <typename CAPS>
static int parse_service(XML_NODE* node, CAPS* caps, int (*reader)(XML_NODE*, CAPS*))
{
    // The address comes first because a service without one cannot be called; the rest is then not
    // read. Results written before a failure are not undone, so a record with Supported 0 can
    // still hold an address.
    if (!onvif_parse_XAddr(node, &caps->XAddr))
        return 0;
    // Two levels share the local name: the Service's Capabilities wrapper and, inside it, the
    // service's own Capabilities element. If either is missing, the reader is skipped and the
    // service still counts as usable.
    XML_NODE* c = xml_node_soap_get(node, "Capabilities");
    if (c)
        c = xml_node_soap_get(c, "Capabilities");
    if (c && !reader(c, caps))
        return 0;
    // Read last, so a service whose reader failed keeps its old Version. A missing Version is no
    // error.
    XML_NODE* v = xml_node_soap_get(node, "Version");
    if (v)
        onvif_parse_OnvifVersion(v, &caps->Version);
    return 1;
}

// CAPS is deduced from both the record and the reader, so pairing a record with a reader for
// another record type does not compile. The wrappers below rest on the same check.
int onvif_parse_tds_Service(XML_NODE* node, ONVIF_DevicesCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tds_DeviceServiceCapabilities);
}

int onvif_parse_tev_Service(XML_NODE* node, ONVIF_EventCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tev_Capabilities);
}

int onvif_parse_trt_Service(XML_NODE* node, ONVIF_MediaCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_trt_Capabilities);
}

// Media2 has its own record and entry function, so a camera offering both versions keeps two
// addresses side by side.
int onvif_parse_tr2_Service(XML_NODE* node, ONVIF_MediaCapabilities2* caps)
{
    return parse_service(node, caps, onvif_parse_tr2_Capabilities);
}

int onvif_parse_timg_Service(XML_NODE* node, ONVIF_ImagingCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_timg_Capabilities);
}

int onvif_parse_tptz_Service(XML_NODE* node, ONVIF_PTZCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tptz_Capabilities);
}

int onvif_parse_tan_Service(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tan_Capabilities);
}

int onvif_parse_trc_Service(XML_NODE* node, ONVIF_RecordingCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_trc_Capabilities);
}

int onvif_parse_tse_Service(XML_NODE* node, ONVIF_SearchCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tse_Capabilities);
}

int onvif_parse_trp_Service(XML_NODE* node, ONVIF_ReplayCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_trp_Capabilities);
}

int onvif_parse_tac_Service(XML_NODE* node, ONVIF_AccessControlCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tac_Capabilities);
}

int onvif_parse_tdc_Service(XML_NODE* node, ONVIF_DoorControlCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tdc_Capabilities);
}

int onvif_parse_tmd_Service(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tmd_Capabilities);
}

int onvif_parse_tth_Service(XML_NODE* node, ONVIF_ThermalCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tth_Capabilities);
}

int onvif_parse_tcr_Service(XML_NODE* node, ONVIF_CredentialCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tcr_Capabilities);
}

int onvif_parse_tar_Service(XML_NODE* node, ONVIF_AccessRulesCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tar_Capabilities);
}

int onvif_parse_tsc_Service(XML_NODE* node, ONVIF_ScheduleCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tsc_Capabilities);
}

int onvif_parse_trv_Service(XML_NODE* node, ONVIF_ReceiverCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_trv_Capabilities);
}

int onvif_parse_tpv_Service(XML_NODE* node, ONVIF_ProvisioningCapabilities* caps)
{
    return parse_service(node, caps, onvif_parse_tpv_Capabilities);
}

// Runs the entry parser of one service and records whether the service is usable.
#define SERVICE_ENTRY(ns, member)                                       \
    static void entry_##member(XML_NODE* n, ONVIF_CAPABILITIES* caps)   \
    {                                                                   \
        caps->member.Supported = onvif_parse_##ns##_Service(n, &caps->member); \
    }
// Each line makes one entry function: this one makes entry_events, which calls
// onvif_parse_tev_Service and stores the result in caps->events.Supported. The second argument
// must be the member's name in ONVIF_CAPABILITIES, and a new function needs a row in k_namespaces
// below to be reached.
SERVICE_ENTRY(tev, events)
SERVICE_ENTRY(trt, media)
SERVICE_ENTRY(tr2, media2)
SERVICE_ENTRY(timg, image)
SERVICE_ENTRY(tptz, ptz)
SERVICE_ENTRY(tan, analytics)
SERVICE_ENTRY(trc, recording)
SERVICE_ENTRY(tse, search)
SERVICE_ENTRY(trp, replay)
SERVICE_ENTRY(tac, accesscontrol)
SERVICE_ENTRY(tdc, doorcontrol)
SERVICE_ENTRY(tmd, deviceIO)
SERVICE_ENTRY(tth, thermal)
SERVICE_ENTRY(tcr, credential)
SERVICE_ENTRY(tar, accessrules)
SERVICE_ENTRY(tsc, schedule)
SERVICE_ENTRY(trv, receiver)
SERVICE_ENTRY(tpv, provisioning)
#undef SERVICE_ENTRY

static void entry_device(XML_NODE* n, ONVIF_CAPABILITIES* caps)
{
    // Always there: a failed entry changes nothing the transport relies on.
    onvif_parse_tds_Service(n, &caps->device);
}

// Pairs a namespace with the function that fills that service's part of ONVIF_CAPABILITIES. The
// entry functions share one signature, so the table can hold them whatever record type they fill.
struct ServiceNamespace
{
    const char* ns;
    void (*entry)(XML_NODE*, ONVIF_CAPABILITIES*);
};

// Whole namespaces only: a service whose namespace merely contains "device" or "media"
// (analytics device, display, storage, ...) must not overwrite another service's address.
static const ServiceNamespace k_namespaces[] = {
    {"http://www.onvif.org/ver10/device/wsdl", entry_device},
    {"http://www.onvif.org/ver10/deviceIO/wsdl", entry_deviceIO},
    // Some firmwares spell it as the device-IO actions do.
    {"http://www.onvif.org/ver10/deviceio/wsdl", entry_deviceIO},
    {"http://www.onvif.org/ver10/media/wsdl", entry_media},
    {"http://www.onvif.org/ver20/media/wsdl", entry_media2},
    {"http://www.onvif.org/ver10/events/wsdl", entry_events},
    {"http://www.onvif.org/ver20/ptz/wsdl", entry_ptz},
    {"http://www.onvif.org/ver20/imaging/wsdl", entry_image},
    {"http://www.onvif.org/ver20/analytics/wsdl", entry_analytics},
    {"http://www.onvif.org/ver10/recording/wsdl", entry_recording},
    {"http://www.onvif.org/ver10/search/wsdl", entry_search},
    {"http://www.onvif.org/ver10/replay/wsdl", entry_replay},
    {"http://www.onvif.org/ver10/accesscontrol/wsdl", entry_accesscontrol},
    {"http://www.onvif.org/ver10/doorcontrol/wsdl", entry_doorcontrol},
    {"http://www.onvif.org/ver10/thermal/wsdl", entry_thermal},
    {"http://www.onvif.org/ver10/credential/wsdl", entry_credential},
    {"http://www.onvif.org/ver10/accessrules/wsdl", entry_accessrules},
    {"http://www.onvif.org/ver10/schedule/wsdl", entry_schedule},
    {"http://www.onvif.org/ver10/receiver/wsdl", entry_receiver},
    {"http://www.onvif.org/ver10/provisioning/wsdl", entry_provisioning},
};

// The four characters XML counts as white space, tested directly so that the result does not
// depend on the locale.
static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims by moving the start and shortening n, so the parsed text is not altered. A namespace of 35
// characters with a blank before and a newline after has length 37; skipping the blank gives 36
// and the end loop 35.
static const ServiceNamespace* find_namespace(const char* text)
{
    while (is_blank(*text))
        text++;
    size_t n = strlen(text);
    // n > 0 keeps a text of nothing but blanks from being read before its start; n is then 0 and
    // matches no row.
    while (n > 0 && is_blank(text[n - 1]))
        n--;
    for (const ServiceNamespace& s : k_namespaces) {
        // Equal length first, so a namespace that just begins like a row is not taken for it, and
        // memcmp stays within both texts. The comparison is case-sensitive, hence the second
        // device-IO row.
        if (strlen(s.ns) == n && memcmp(s.ns, text, n) == 0)
            return &s;
    }
    return NULL;
}

// Returns 1 for an answer with no known service too, so callers look at the Supported fields. When
// two Service elements lead to the same entry, the later one is parsed over the earlier and,
// except for the device service, sets Supported anew.
int onvif_parse_tds_GetServices(XML_NODE* p_node, tds_GetServices_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    for (XML_NODE* n = xml_node_soap_get(p_node, "Service"); n; n = n->next) {
        // Skips other elements instead of stopping, so Service entries need not be adjacent; the
        // list readers above stop at the first other name.
        if (soap_strcmp(n->name, "Service") != 0)
            continue;
        const char* ns = onvif_child_text(n, "Namespace");
        if (!ns)
            continue;
        // An unknown namespace is passed over, so a service this client has no reader for does not
        // affect the others.
        const ServiceNamespace* s = find_namespace(ns);
        if (s)
            s->entry(n, &p_res->Capabilities);
    }
    return 1;
}
