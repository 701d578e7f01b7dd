/*
 * Turns the XML answers of the ONVIF device service into the tds_ result records. An answer reader
 * first refuses a null node or result, then finds the wrapper element it needs and passes that to
 * a record reader, which fills one structure and may call readers for nested ones. The result is 1
 * for success and 0 for failure, and a 0 from a nested reader is mostly handed straight up. Fields
 * written before a failure stay written, so a result is meaningful only after a 1. Users,
 * interfaces, relays and similar answers become linked lists built by parse_list, while others
 * fill fixed arrays up to a limit.
 */
#include "onvif_parse_tds.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "net_util.h"
#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "text_buf.h"

// Bit-fields cannot be passed by address, so the flag readers are macros.
#define CHILD_FLAG(node, name, field)                       \
    do {                                                    \
        const char* t_ = onvif_child_text((node), (name));  \
        if (t_)                                             \
            (field) = onvif_parse_Boolean(t_) ? 1 : 0;      \
    } while (0)

// A URI, token or address that does not fit its field fails the reader that holds it.
#define FIT_OR_FAIL(expr)   \
    do {                    \
        if ((expr) < 0)     \
            return 0;       \
    } while (0)

// The children named name, the first and its following siblings of that name.
static XML_NODE* next_named(XML_NODE* n, const char* name)
{
    // The search starts at n->next, so the current match is passed over and a null n gives NULL.
    // Siblings with other names are stepped over: in the order A, B, A, a walk over A visits both
    // A nodes.
    for (n = n ? n->next : NULL; n; n = n->next) {
        if (soap_strcmp(n->name, name) == 0)
            return n;
    }
    return NULL;
}

// The node, its data pointer and the first character are tested in that order, so NULL may be
// passed straight from a lookup, and an element with empty text counts as having none.
static int has_text(XML_NODE* n)
{
    return n && n->data && n->data[0];
}

// When onvif_child_text gives NULL, *out keeps the value it had on entry. A reader that must tell
// a missing element from a default has to look at the text itself, as
// onvif_parse_tds_GetDiscoveryMode does.
static void get_enum(XML_NODE* parent, const char* name, int* out, int (*conv)(const char*))
{
    const char* t = onvif_child_text(parent, name);
    if (t)
        *out = conv(t);
}

// Elements of one list, appended in document order; siblings with another name are not
// entries. An element that cannot be allocated is skipped; one that fails frees the list.
template <typename T>
static int parse_list(XML_NODE* parent, const char* name, T** head, T* (*add)(T**),
                      void (*free_all)(T**), int (*item)(XML_NODE*, T*))
{
    for (XML_NODE* n = xml_node_soap_get(parent, name); n; n = next_named(n, name)) {
        T* e = add(head);
        if (!e)
            continue;
        // The new element is already in the list when item fails, so freeing the list releases it
        // together with the good ones. With three users where the second has a name that is too
        // long, the first is freed too, the third is not read and the result is 0.
        if (!item(n, e)) {
            free_all(head);
            return 0;
        }
    }
    // Finding no matching child is a valid empty answer: the loop body does not run, *head stays
    // as it was and the result is 1.
    return 1;
}

// ---- users ----

int onvif_parse_User(XML_NODE* node, ONVIF_User* user)
{
    // An absent Username passes; only one longer than the field fails, because a cut name could
    // match a different account.
    FIT_OR_FAIL(onvif_get_text_fit(node, "Username", user->Username, sizeof(user->Username)));
    // The result is kept because it has three outcomes: negative fails the reader, zero means
    // nothing was stored and leaves PasswordFlag alone, and positive sets the flag.
    int r = onvif_get_text_fit(node, "Password", user->Password, sizeof(user->Password));
    FIT_OR_FAIL(r);
    if (r > 0)
        user->PasswordFlag = 1;
    get_enum(node, "UserLevel", &user->UserLevel, onvif_StringToUserLevel);
    return 1;
}

// Username may already be written when an overlong password makes this return 0, so the caller
// raises RemoteUserFlag only after a 1.
int onvif_parse_RemoteUser(XML_NODE* node, ONVIF_RemoteUser* user)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "Username", user->Username, sizeof(user->Username)));
    int r = onvif_get_text_fit(node, "Password", user->Password, sizeof(user->Password));
    FIT_OR_FAIL(r);
    if (r > 0)
        user->PasswordFlag = 1;
    onvif_get_bool(node, "UseDerivedPassword", &user->UseDerivedPassword);
    return 1;
}

int onvif_parse_tds_GetUsers(XML_NODE* p_node, tds_GetUsers_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // parse_list appends to the list in p_res, so p_res->User must be NULL or a valid list on
    // entry; an uninitialised head would be followed.
    return parse_list(p_node, "User", &p_res->User, onvif_add_User, onvif_free_Users, onvif_parse_User);
}

int onvif_parse_tds_GetRemoteUser(XML_NODE* p_node, tds_GetRemoteUser_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "RemoteUser");
    // No RemoteUser element is a valid answer, so this is a success with RemoteUserFlag left
    // alone, unlike the readers that fail when their wrapper element is missing.
    if (!n)
        return 1;
    if (!onvif_parse_RemoteUser(n, &p_res->RemoteUser))
        return 0;
    // Without the flag a caller could not tell "no remote user" from an empty one.
    p_res->RemoteUserFlag = 1;
    return 1;
}

// ---- network interfaces ----

int onvif_parse_NetworkInterfaceInfo(XML_NODE* node, ONVIF_NetworkInterfaceInfo* info)
{
    // Name is descriptive, so its length cannot fail the interface. HwAddress below identifies
    // hardware and goes through the fit check, because a cut one would be wrong.
    if (onvif_get_text(node, "Name", info->Name, sizeof(info->Name)))
        info->NameFlag = 1;
    FIT_OR_FAIL(onvif_get_text_fit(node, "HwAddress", info->HwAddress, sizeof(info->HwAddress)));
    if (onvif_get_int(node, "MTU", &info->MTU))
        info->MTUFlag = 1;
    return 1;
}

// Serves the Manual, FromDHCP and LinkLocal elements alike. An absent Address passes, and only one
// too long for the field fails the entry.
int onvif_parse_PrefixedIPv4Address(XML_NODE* node, ONVIF_PrefixedIPv4Address* addr)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "Address", addr->Address, sizeof(addr->Address)));
    onvif_get_int(node, "PrefixLength", &addr->PrefixLength);
    return 1;
}

// Same steps as the IPv4 reader but for another record type, which is why read_addrs is a template
// that takes the item reader as a parameter.
int onvif_parse_PrefixedIPv6Address(XML_NODE* node, ONVIF_PrefixedIPv6Address* addr)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "Address", addr->Address, sizeof(addr->Address)));
    onvif_get_int(node, "PrefixLength", &addr->PrefixLength);
    return 1;
}

// Repeated children name into arr[*count..], at most ONVIF_MAX_IF_ADDRS in all.
template <typename A>
static int read_addrs(XML_NODE* config, const char* name, A* arr, uint32_t* count,
                      int (*item)(XML_NODE*, A*))
{
    // *count is not reset here, so a second call goes on behind the entries of the first and both
    // share one limit. Children past the limit are ignored without an error.
    for (XML_NODE* n = xml_node_soap_get(config, name); n && *count < ONVIF_MAX_IF_ADDRS;
         n = next_named(n, name)) {
        // The entry is built in a zeroed temporary and copied only after it was read, so a failing
        // item touches neither the array nor the count.
        A tmp;
        memset(&tmp, 0, sizeof(tmp));
        if (!item(n, &tmp))
            return 0;
        arr[(*count)++] = tmp;
    }
    return 1;
}

int onvif_parse_IPv4NetworkInterface(XML_NODE* node, ONVIF_IPv4NetworkInterface* ipv4)
{
    onvif_get_bool(node, "Enabled", &ipv4->Enabled);
    XML_NODE* config = xml_node_soap_get(node, "Config");
    // An interface without a Config element is accepted; the address fields and the DHCP setting
    // then keep their values from entry.
    if (!config)
        return 1;
    // count is used as the next index, so a value above the limit on entry is pulled back to it.
    // read_addrs then adds nothing instead of writing past the array.
    if (ipv4->count > ONVIF_MAX_IF_ADDRS)
        ipv4->count = ONVIF_MAX_IF_ADDRS;
    // Manual addresses come first and DHCP ones follow in the same array. Starting at 0 with two
    // manual addresses and one from DHCP, the last goes to address[2] and count ends at 3, if the
    // limit allows it. Nothing in the array records which kind an entry was.
    if (!read_addrs(config, "Manual", ipv4->address, &ipv4->count, onvif_parse_PrefixedIPv4Address) ||
        !read_addrs(config, "FromDHCP", ipv4->address, &ipv4->count, onvif_parse_PrefixedIPv4Address))
        return 0;
    XML_NODE* ll = xml_node_soap_get(config, "LinkLocal");
    // The link-local address is a single record with its own flag, so it does not use up a place
    // in the address array.
    if (ll) {
        if (!onvif_parse_PrefixedIPv4Address(ll, &ipv4->LinkLocal))
            return 0;
        ipv4->LinkLocalFlag = 1;
    }
    onvif_get_bool(config, "DHCP", &ipv4->DHCP);
    return 1;
}

int onvif_parse_IPv6NetworkInterface(XML_NODE* node, ONVIF_IPv6NetworkInterface* ipv6)
{
    onvif_get_bool(node, "Enabled", &ipv6->Enabled);
    XML_NODE* config = xml_node_soap_get(node, "Config");
    if (!config)
        return 1;
    onvif_get_bool(config, "AcceptRouterAdvert", &ipv6->AcceptRouterAdvert);
    // Neither count is reset to 0, only limited, so the caller decides where the two arrays start
    // to fill.
    if (ipv6->count > ONVIF_MAX_IF_ADDRS)
        ipv6->count = ONVIF_MAX_IF_ADDRS;
    if (ipv6->LinkLocal_count > ONVIF_MAX_IF_ADDRS)
        ipv6->LinkLocal_count = ONVIF_MAX_IF_ADDRS;
    // Manual and DHCP addresses share address and count, while link-local ones have their own
    // array and count, so a long list of one kind cannot crowd out the other. The || chain stops
    // at the first group that fails.
    if (!read_addrs(config, "Manual", ipv6->address, &ipv6->count, onvif_parse_PrefixedIPv6Address) ||
        !read_addrs(config, "FromDHCP", ipv6->address, &ipv6->count, onvif_parse_PrefixedIPv6Address) ||
        !read_addrs(config, "LinkLocal", ipv6->LinkLocal, &ipv6->LinkLocal_count,
                    onvif_parse_PrefixedIPv6Address))
        return 0;
    // For IPv6, DHCP is an enumeration and not the yes/no value that the IPv4 reader takes from an
    // element of the same name.
    get_enum(config, "DHCP", &ipv6->DHCP, onvif_StringToIPv6DHCPConfiguration);
    return 1;
}

int onvif_parse_Dot11PSKSet(XML_NODE* node, ONVIF_Dot11PSKSet* psk)
{
    // A cut key or passphrase would be written back to the camera as a different one.
    int r = onvif_get_text_fit(node, "Key", psk->Key, sizeof(psk->Key));
    FIT_OR_FAIL(r);
    if (r > 0)
        psk->KeyFlag = 1;
    // Key and Passphrase are independent, each with its own flag: none, one or both may be
    // present, and one that does not fit fails the set.
    r = onvif_get_text_fit(node, "Passphrase", psk->Passphrase, sizeof(psk->Passphrase));
    FIT_OR_FAIL(r);
    if (r > 0)
        psk->PassphraseFlag = 1;
    return 1;
}

int onvif_parse_Dot11SecurityConfiguration(XML_NODE* node, ONVIF_Dot11SecurityConfiguration* sec)
{
    get_enum(node, "Mode", &sec->Mode, onvif_StringToDot11SecurityMode);
    // The text is fetched here and not through get_enum because AlgorithmFlag must be set only
    // when the element was there.
    const char* t = onvif_child_text(node, "Algorithm");
    if (t) {
        sec->Algorithm = onvif_StringToDot11Cipher(t);
        sec->AlgorithmFlag = 1;
    }
    XML_NODE* n = xml_node_soap_get(node, "PSK");
    if (n) {
        // PSKFlag says that the PSK element was present and readable; KeyFlag and PassphraseFlag
        // inside it say what it held. All three matter before a key is used.
        if (!onvif_parse_Dot11PSKSet(n, &sec->PSK))
            return 0;
        sec->PSKFlag = 1;
    }
    int r = onvif_get_text_fit(node, "Dot1X", sec->Dot1X, sizeof(sec->Dot1X));
    FIT_OR_FAIL(r);
    if (r > 0)
        sec->Dot1XFlag = 1;
    return 1;
}

int onvif_parse_Dot11Configuration(XML_NODE* node, ONVIF_Dot11Configuration* dot11)
{
    // The SSID has to fit whole, since a cut one names another network. Alias below is only a
    // label and its length does not fail the configuration.
    FIT_OR_FAIL(onvif_get_text_fit(node, "SSID", dot11->SSID, sizeof(dot11->SSID)));
    get_enum(node, "Mode", &dot11->Mode, onvif_StringToDot11StationMode);
    onvif_get_text(node, "Alias", dot11->Alias, sizeof(dot11->Alias));
    onvif_get_int(node, "Priority", &dot11->Priority);
    XML_NODE* n = xml_node_soap_get(node, "Security");
    // Security may be absent, which leaves dot11->Security as it was on entry. One that is present
    // but fails takes the whole configuration with it.
    if (n && !onvif_parse_Dot11SecurityConfiguration(n, &dot11->Security))
        return 0;
    return 1;
}

int onvif_parse_NetworkInterfaceExtension(XML_NODE* node, ONVIF_NetworkInterfaceExtension* ext)
{
    onvif_get_int(node, "InterfaceType", &ext->InterfaceType);
    ext->Dot11_count = 0;
    // This walk steps with n->next and ends at the first sibling of another name, so only an
    // unbroken run of Dot11 elements is read, unlike the loops that use next_named.
    for (XML_NODE* n = xml_node_soap_get(node, "Dot11"); n && ext->Dot11_count < ONVIF_MAX_DOT11;
         n = n->next) {
        if (soap_strcmp(n->name, "Dot11") != 0)
            break;
        // The slot is written in place, so it is cleared of earlier content first. The count goes
        // up only after a full read, and so does not cover a half-filled slot.
        ONVIF_Dot11Configuration* d = &ext->Dot11[ext->Dot11_count];
        memset(d, 0, sizeof(*d));
        if (!onvif_parse_Dot11Configuration(n, d))
            return 0;
        ext->Dot11_count++;
    }
    return 1;
}

int onvif_parse_NetworkInterface(XML_NODE* node, ONVIF_NetworkInterface* netif)
{
    onvif_get_bool(node, "Enabled", &netif->Enabled);
    XML_NODE* n;
    // The four blocks from here on are optional and independent. Each sets its flag only after its
    // reader returned 1, so a set flag means that the block was read through; a failing block ends
    // the interface.
    if ((n = xml_node_soap_get(node, "Info")) != NULL) {
        if (!onvif_parse_NetworkInterfaceInfo(n, &netif->Info))
            return 0;
        netif->InfoFlag = 1;
    }
    if ((n = xml_node_soap_get(node, "IPv4")) != NULL) {
        if (!onvif_parse_IPv4NetworkInterface(n, &netif->IPv4))
            return 0;
        netif->IPv4Flag = 1;
    }
    if ((n = xml_node_soap_get(node, "IPv6")) != NULL) {
        if (!onvif_parse_IPv6NetworkInterface(n, &netif->IPv6))
            return 0;
        netif->IPv6Flag = 1;
    }
    if ((n = xml_node_soap_get(node, "Extension")) != NULL) {
        if (!onvif_parse_NetworkInterfaceExtension(n, &netif->Extension))
            return 0;
        netif->ExtensionFlag = 1;
    }
    return 1;
}

// The token is an attribute of the list element, while onvif_parse_NetworkInterface reads only
// child elements, so this wrapper joins the two for parse_list.
static int parse_netif_item(XML_NODE* node, ONVIF_NetworkInterface* netif)
{
    FIT_OR_FAIL(onvif_get_attr_text_fit(node, "token", netif->token, sizeof(netif->token)));
    return onvif_parse_NetworkInterface(node, netif);
}

int onvif_parse_tds_GetNetworkInterfaces(XML_NODE* p_node, tds_GetNetworkInterfaces_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    return parse_list(p_node, "NetworkInterfaces", &p_res->NetworkInterfaces, onvif_add_NetworkInterface,
                      onvif_free_NetworkInterfaces, parse_netif_item);
}

int onvif_parse_tds_SetNetworkInterfaces(XML_NODE* p_node, tds_SetNetworkInterfaces_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // The result of onvif_get_bool is not checked, so an answer without RebootNeeded still counts
    // as a success.
    onvif_get_bool(p_node, "RebootNeeded", &p_res->RebootNeeded);
    return 1;
}

int onvif_parse_tds_SetHostnameFromDHCP(XML_NODE* p_node, tds_SetHostnameFromDHCP_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    onvif_get_bool(p_node, "RebootNeeded", &p_res->RebootNeeded);
    return 1;
}

// ---- NTP, host name, DNS ----

// Stores text in the next free slot of slots[max][size] when it fits whole.
static void add_server(char* slots, int size, int max, int* used, const char* text)
{
    // The slot starts at byte used * size: with a size of 64 and two servers stored, the text goes
    // to byte 128. A text that does not fit leaves *used alone, so the next server takes the same
    // slot and the list has no gaps.
    if (*used >= max || !text_copy_whole(slots + (size_t)(*used) * (size_t)size, size, text))
        return;
    (*used)++;
}

static int type_is(const char* type, const char* want)
{
    // Case is ignored, so "ipv4" matches "IPv4".
    return strcasecmp(type, want) == 0;
}

int onvif_parse_tds_GetNTP(XML_NODE* p_node, tds_GetNTP_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* info = xml_node_soap_get(p_node, "NTPInformation");
    if (!info)
        return 0;
    onvif_get_bool(info, "FromDHCP", &p_res->FromDHCP);
    // FromDHCP decides which of the two lists is read and must therefore be read before this line.
    // The other list is ignored even when the answer carries it.
    const char* name = p_res->FromDHCP ? "NTPFromDHCP" : "NTPManual";
    int used = 0;
    for (XML_NODE* n = xml_node_soap_get(info, name); n && used < ONVIF_MAX_NTP; n = next_named(n, name)) {
        const char* type = onvif_child_text(n, "Type");
        // An entry without a Type is accepted; only one with an unknown Type is skipped.
        if (type && !type_is(type, "IPv4") && !type_is(type, "IPv6") && !type_is(type, "DNS"))
            continue;
        const char* t = onvif_child_text(n, "IPv4Address");
        // Type does not select the field: all three are looked at, so an entry with both an
        // IPv4Address and a DNSname fills two slots. That is why add_server checks the limit
        // itself, since the loop checks it only once per entry.
        if (t && is_ip_address(t))
            add_server(&p_res->NTP[0][0], sizeof(p_res->NTP[0]), ONVIF_MAX_NTP, &used, t);
        t = onvif_child_text(n, "IPv6Address");
        if (t && is_ipv6_address(t))
            add_server(&p_res->NTP[0][0], sizeof(p_res->NTP[0]), ONVIF_MAX_NTP, &used, t);
        // A DNS name is not checked for its form, only for its length in add_server; the two
        // address fields above must also parse as addresses.
        t = onvif_child_text(n, "DNSname");
        if (t)
            add_server(&p_res->NTP[0][0], sizeof(p_res->NTP[0]), ONVIF_MAX_NTP, &used, t);
    }
    return 1;
}

int onvif_parse_tds_GetHostname(XML_NODE* p_node, tds_GetHostname_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* info = xml_node_soap_get(p_node, "HostnameInformation");
    if (!info)
        return 0;
    onvif_get_bool(info, "FromDHCP", &p_res->FromDHCP);
    // A missing Name is still a success with NameFlag left alone, but a name that does not fit
    // fails the answer, as a cut one would be another host.
    int r = onvif_get_text_fit(info, "Name", p_res->Name, sizeof(p_res->Name));
    FIT_OR_FAIL(r);
    if (r > 0)
        p_res->NameFlag = 1;
    return 1;
}

int onvif_parse_tds_GetDNS(XML_NODE* p_node, tds_GetDNS_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* info = xml_node_soap_get(p_node, "DNSInformation");
    if (!info)
        return 0;
    onvif_get_bool(info, "FromDHCP", &p_res->FromDHCP);

    int domains = 0;
    for (XML_NODE* n = xml_node_soap_get(info, "SearchDomain"); n && domains < ONVIF_MAX_SEARCH_DOMAINS;
         n = next_named(n, "SearchDomain")) {
        // An empty SearchDomain ends the list instead of being skipped, and the domains before it
        // are kept.
        if (!has_text(n))
            break;
        // A domain that does not fit fails the answer, while add_server quietly drops a server
        // that does not fit. A cut domain would send lookups to another zone.
        if (!text_copy_whole(p_res->SearchDomain[domains], sizeof(p_res->SearchDomain[0]), n->data))
            return 0;
        domains++;
        p_res->SearchDomainFlag = 1;
    }

    // As with NTP, only the list chosen by FromDHCP is read, so that flag has to be read first.
    const char* name = p_res->FromDHCP ? "DNSFromDHCP" : "DNSManual";
    int used = 0;
    for (XML_NODE* n = xml_node_soap_get(info, name); n && used < ONVIF_MAX_DNS; n = next_named(n, name)) {
        const char* type = onvif_child_text(n, "Type");
        // Name servers are given by address only, so the DNS type accepted by the NTP reader is
        // skipped here.
        if (type && !type_is(type, "IPv4") && !type_is(type, "IPv6"))
            continue;
        const char* t = onvif_child_text(n, "IPv4Address");
        // The text must parse as an address of its own family before it takes a slot. An entry
        // holding both families can fill two slots, the IPv4 one first.
        if (t && is_ip_address(t))
            add_server(&p_res->DNS[0][0], sizeof(p_res->DNS[0]), ONVIF_MAX_DNS, &used, t);
        t = onvif_child_text(n, "IPv6Address");
        if (t && is_ipv6_address(t))
            add_server(&p_res->DNS[0][0], sizeof(p_res->DNS[0]), ONVIF_MAX_DNS, &used, t);
    }
    return 1;
}

int onvif_parse_tds_GetDynamicDNS(XML_NODE* p_node, tds_GetDynamicDNS_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* info = xml_node_soap_get(p_node, "DynamicDNSInformation");
    if (!info)
        return 0;
    get_enum(info, "Type", &p_res->Type, onvif_StringToDynamicDNSType);
    int r = onvif_get_text_fit(info, "Name", p_res->Name, sizeof(p_res->Name));
    FIT_OR_FAIL(r);
    if (r > 0)
        p_res->NameFlag = 1;
    // TTLFlag is set only when a number was read, so a TTL of 0 sent by the device can be told
    // from no TTL at all.
    if (onvif_get_int(info, "TTL", &p_res->TTL))
        p_res->TTLFlag = 1;
    return 1;
}

// ---- protocols, discovery, gateway, zero configuration ----

int onvif_parse_NetworkProtocol(XML_NODE* node, ONVIF_NetworkProtocols* protocols)
{
    const char* name = onvif_child_text(node, "Name");
    // An entry without a name cannot be assigned to a protocol; it is passed over as a success, so
    // the others are still read.
    if (!name)
        return 1;
    uint32_t* flag;
    int32_t* enabled;
    int32_t* ports;
    // Each branch points flag, enabled and ports at the fields of one protocol, so the code below
    // is written once. A new protocol has to set all three pointers, or the shared part would
    // write through an unset one.
    if (strcasecmp(name, "HTTP") == 0) {
        flag = &protocols->HTTPFlag;
        enabled = &protocols->HTTPEnabled;
        ports = protocols->HTTPPort;
    } else if (strcasecmp(name, "HTTPS") == 0) {
        flag = &protocols->HTTPSFlag;
        enabled = &protocols->HTTPSEnabled;
        ports = protocols->HTTPSPort;
    } else if (strcasecmp(name, "RTSP") == 0) {
        flag = &protocols->RTSPFlag;
        enabled = &protocols->RTSPEnabled;
        ports = protocols->RTSPPort;
    } else {
        // Unknown protocol names are ignored and not refused, so a device that lists further
        // protocols still gives a usable answer.
        return 1;
    }
    *flag = 1;
    onvif_get_bool(node, "Enabled", enabled);
    int count = 0;
    // Ports are stored from slot 0 in document order, so 80 and 8080 go to ports[0] and ports[1].
    // The run ends at the first sibling that is not a Port or has no text.
    for (XML_NODE* n = xml_node_soap_get(node, "Port"); n && count < ONVIF_MAX_PROTOCOL_PORTS; n = n->next) {
        if (soap_strcmp(n->name, "Port") != 0 || !has_text(n))
            break;
        ports[count++] = onvif_parse_int(n->data);
    }
    return 1;
}

int onvif_parse_tds_GetNetworkProtocols(XML_NODE* p_node, tds_GetNetworkProtocols_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // The result can be ignored because onvif_parse_NetworkProtocol returns 1 on all its paths.
    for (XML_NODE* n = xml_node_soap_get(p_node, "NetworkProtocols"); n; n = next_named(n, "NetworkProtocols"))
        onvif_parse_NetworkProtocol(n, &p_res->NetworkProtocols);
    return 1;
}

int onvif_parse_tds_GetDiscoveryMode(XML_NODE* p_node, tds_GetDiscoveryMode_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // The text is checked first because get_enum says nothing when it is missing, and the value
    // from entry would pass for the device's answer.
    if (!onvif_child_text(p_node, "DiscoveryMode"))
        return 0;
    get_enum(p_node, "DiscoveryMode", &p_res->DiscoveryMode, onvif_StringToDiscoveryMode);
    return 1;
}

int onvif_parse_NetworkGateway(XML_NODE* node, ONVIF_NetworkGateway* gateway)
{
    int count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "IPv4Address"); n && count < ONVIF_MAX_GATEWAYS;
         n = next_named(n, "IPv4Address")) {
        if (!has_text(n) || !is_ip_address(n->data))
            return 0;
        text_copy(gateway->IPv4Address[count++], sizeof(gateway->IPv4Address[0]), n->data);
    }
    // The IPv6 addresses have their own array, so the index starts again at 0.
    count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "IPv6Address"); n && count < ONVIF_MAX_GATEWAYS;
         n = next_named(n, "IPv6Address")) {
        // An entry that is empty, malformed or too long ends the IPv6 list and keeps those before
        // it. The length test leaves one byte for the terminator, so the copy below is not cut.
        if (!has_text(n) || !is_ipv6_address(n->data) ||
            strlen(n->data) > sizeof(gateway->IPv6Address[0]) - 1)
            break;
        text_copy(gateway->IPv6Address[count++], sizeof(gateway->IPv6Address[0]), n->data);
    }
    return 1;
}

int onvif_parse_tds_GetNetworkDefaultGateway(XML_NODE* p_node, tds_GetNetworkDefaultGateway_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "NetworkGateway");
    if (!n)
        return 0;
    onvif_parse_NetworkGateway(n, &p_res->NetworkGateway);
    return 1;
}

int onvif_parse_NetworkZeroConfiguration(XML_NODE* node, tds_GetZeroConfiguration_RES* zero)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "InterfaceToken", zero->InterfaceToken, sizeof(zero->InterfaceToken)));
    onvif_get_bool(node, "Enabled", &zero->Enabled);
    // The count is reset here, so reading into a used record replaces the old addresses and does
    // not append to them.
    zero->count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, "Addresses"); n && zero->count < ONVIF_MAX_ZERO_CONF_ADDRS;
         n = next_named(n, "Addresses")) {
        if (!has_text(n))
            continue;
        // An empty element is skipped above, but an overlong address fails the reader. For a
        // 16-byte field, 15 characters pass and 16 do not, since the terminator needs the last
        // byte.
        if (strlen(n->data) > sizeof(zero->Addresses[0]) - 1)
            return 0;
        text_copy(zero->Addresses[zero->count++], sizeof(zero->Addresses[0]), n->data);
    }
    return 1;
}

int onvif_parse_tds_GetZeroConfiguration(XML_NODE* p_node, tds_GetZeroConfiguration_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "ZeroConfiguration");
    if (!n)
        return 0;
    // The answer structure is itself the record that the reader fills, so p_res is passed on
    // directly.
    return onvif_parse_NetworkZeroConfiguration(n, p_res);
}

int onvif_parse_tds_GetEndpointReference(XML_NODE* p_node, tds_GetEndpointReference_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // Comparing with 1 turns both a missing GUID and one that does not fit into 0; here the text
    // is the whole answer.
    return onvif_get_text_fit(p_node, "GUID", p_res->GUID, sizeof(p_res->GUID)) == 1;
}

int onvif_parse_tds_SendAuxiliaryCommand(XML_NODE* p_node, tds_SendAuxiliaryCommand_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // The response text is optional: without it the command still counts as answered and the flag
    // is left alone.
    if (onvif_get_text(p_node, "AuxiliaryCommandResponse", p_res->AuxiliaryCommandResponse,
                       sizeof(p_res->AuxiliaryCommandResponse)))
        p_res->AuxiliaryCommandResponseFlag = 1;
    return 1;
}

// ---- relays ----

int onvif_parse_RelayOutputSettings(XML_NODE* node, ONVIF_RelayOutputSettings* settings)
{
    // There are no presence flags for these settings and missing ones are not reported. The result
    // is always 1, so parse_relay_item does not check it.
    get_enum(node, "Mode", &settings->Mode, onvif_StringToRelayMode);
    onvif_get_duration(node, "DelayTime", &settings->DelayTime);
    get_enum(node, "IdleState", &settings->IdleState, onvif_StringToRelayIdleState);
    return 1;
}

static int parse_relay_item(XML_NODE* node, ONVIF_RelayOutput* relay)
{
    // The token is needed to address the relay later, so one that does not fit fails the item, and
    // parse_list then drops the whole list. Properties may be absent.
    FIT_OR_FAIL(onvif_get_attr_text_fit(node, "token", relay->token, sizeof(relay->token)));
    XML_NODE* n = xml_node_soap_get(node, "Properties");
    if (n)
        onvif_parse_RelayOutputSettings(n, &relay->Properties);
    return 1;
}

int onvif_parse_tds_GetRelayOutputs(XML_NODE* p_node, tds_GetRelayOutputs_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    return parse_list(p_node, "RelayOutputs", &p_res->RelayOutputs, onvif_add_RelayOutput,
                      onvif_free_RelayOutputs, parse_relay_item);
}

// ---- date and time ----

int onvif_parse_DateTime(XML_NODE* node, ONVIF_DateTime* dt)
{
    // Both Time and Date are required. Time is stored first, so when Date is missing the hour,
    // minute and second are already written although the result is 0.
    XML_NODE* t = xml_node_soap_get(node, "Time");
    if (!t)
        return 0;
    onvif_get_int(t, "Hour", &dt->Hour);
    onvif_get_int(t, "Minute", &dt->Minute);
    onvif_get_int(t, "Second", &dt->Second);
    XML_NODE* d = xml_node_soap_get(node, "Date");
    if (!d)
        return 0;
    onvif_get_int(d, "Year", &dt->Year);
    onvif_get_int(d, "Month", &dt->Month);
    onvif_get_int(d, "Day", &dt->Day);
    return 1;
}

int onvif_parse_tds_GetSystemDateAndTime(XML_NODE* p_node, tds_GetSystemDateAndTime_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* sdt = xml_node_soap_get(p_node, "SystemDateAndTime");
    if (!sdt)
        return 0;
    get_enum(sdt, "DateTimeType", &p_res->DateTimeType, onvif_StringToSetDateTimeType);
    onvif_get_bool(sdt, "DaylightSavings", &p_res->DaylightSavings);
    XML_NODE* n = xml_node_soap_get(sdt, "TimeZone");
    if (n) {
        p_res->TimeZoneFlag = 1;
        onvif_get_text(n, "TZ", p_res->TZ, sizeof(p_res->TZ));
    }
    // An incomplete time clears its flag but does not fail the answer, so UTC and local time can
    // each be present without the other. Callers must check the flag before using the fields.
    if ((n = xml_node_soap_get(sdt, "UTCDateTime")) != NULL)
        p_res->UTCDateTimeFlag = onvif_parse_DateTime(n, &p_res->UTCDateTime) ? 1 : 0;
    if ((n = xml_node_soap_get(sdt, "LocalDateTime")) != NULL)
        p_res->LocalDateTimeFlag = onvif_parse_DateTime(n, &p_res->LocalDateTime) ? 1 : 0;
    return 1;
}

// ---- system ----

int onvif_parse_tds_GetSystemLog(XML_NODE* p_node, tds_GetSystemLog_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* log = xml_node_soap_get(p_node, "SystemLog");
    if (!log)
        return 0;
    const char* t = onvif_child_text(log, "String");
    // The log has no fixed size, so it is copied to the heap with strdup and belongs to p_res,
    // independent of the XML tree. String stays as it was when the answer has no text.
    if (t)
        p_res->String = strdup(t);
    return 1;
}

int onvif_parse_Scope(XML_NODE* node, ONVIF_Scope* scope)
{
    get_enum(node, "ScopeDef", &scope->ScopeDef, onvif_StringToScopeDefinition);
    // A scope is compared as a whole URI, so one that does not fit fails the reader and with it
    // the GetScopes answer.
    FIT_OR_FAIL(onvif_get_text_fit(node, "ScopeItem", scope->ScopeItem, sizeof(scope->ScopeItem)));
    return 1;
}

int onvif_parse_tds_GetScopes(XML_NODE* p_node, tds_GetScopes_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    p_res->count = 0;
    for (XML_NODE* n = xml_node_soap_get(p_node, "Scopes"); n && p_res->count < ONVIF_MAX_SCOPES;
         n = next_named(n, "Scopes")) {
        // The slot is cleared and filled in place, and count goes up only after success. If the
        // third scope fails, count stays at 2 and the function returns 0.
        ONVIF_Scope* s = &p_res->Scopes[p_res->count];
        memset(s, 0, sizeof(*s));
        if (!onvif_parse_Scope(n, s))
            return 0;
        p_res->count++;
    }
    return 1;
}

int onvif_parse_tds_StartFirmwareUpgrade(XML_NODE* p_node, tds_StartFirmwareUpgrade_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // Without a complete upload address the upgrade cannot go on, so absent and too long both
    // fail. The two durations after it are optional.
    if (onvif_get_text_fit(p_node, "UploadUri", p_res->UploadUri, sizeof(p_res->UploadUri)) != 1)
        return 0;
    onvif_get_duration(p_node, "UploadDelay", &p_res->UploadDelay);
    onvif_get_duration(p_node, "ExpectedDownTime", &p_res->ExpectedDownTime);
    return 1;
}

int onvif_parse_tds_GetSystemUris(XML_NODE* p_node, tds_GetSystemUris_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* uris = xml_node_soap_get(p_node, "SystemLogUris");
    // SystemLogUris may be absent; the loop then starts with NULL and the two addresses below it
    // are still read.
    for (XML_NODE* n = uris ? xml_node_soap_get(uris, "SystemLog") : NULL; n; n = next_named(n, "SystemLog")) {
        // Type is the only thing that tells the system log from the access log, so an entry
        // without one is skipped. Other types match neither branch and are ignored too.
        const char* type = onvif_child_text(n, "Type");
        if (!type)
            continue;
        int r;
        if (strcasecmp(type, "System") == 0) {
            r = onvif_get_text_fit(n, "Uri", p_res->SystemLogUri, sizeof(p_res->SystemLogUri));
            FIT_OR_FAIL(r);
            if (r > 0)
                p_res->SystemLogUriFlag = 1;
        } else if (strcasecmp(type, "Access") == 0) {
            r = onvif_get_text_fit(n, "Uri", p_res->AccessLogUri, sizeof(p_res->AccessLogUri));
            FIT_OR_FAIL(r);
            if (r > 0)
                p_res->AccessLogUriFlag = 1;
        }
    }
    // These two addresses are direct children of the answer and not of SystemLogUris, so they are
    // looked up from p_node.
    int r = onvif_get_text_fit(p_node, "SupportInfoUri", p_res->SupportInfoUri, sizeof(p_res->SupportInfoUri));
    FIT_OR_FAIL(r);
    if (r > 0)
        p_res->SupportInfoUriFlag = 1;
    r = onvif_get_text_fit(p_node, "SystemBackupUri", p_res->SystemBackupUri, sizeof(p_res->SystemBackupUri));
    FIT_OR_FAIL(r);
    if (r > 0)
        p_res->SystemBackupUriFlag = 1;
    return 1;
}

int onvif_parse_tds_StartSystemRestore(XML_NODE* p_node, tds_StartSystemRestore_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // As with the firmware upgrade, a restore needs a complete upload address; only the expected
    // down time may be missing.
    if (onvif_get_text_fit(p_node, "UploadUri", p_res->UploadUri, sizeof(p_res->UploadUri)) != 1)
        return 0;
    onvif_get_duration(p_node, "ExpectedDownTime", &p_res->ExpectedDownTime);
    return 1;
}

int onvif_parse_tds_GetWsdlUrl(XML_NODE* p_node, tds_GetWsdlUrl_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    return onvif_get_text_fit(p_node, "WsdlUrl", p_res->WsdlUrl, sizeof(p_res->WsdlUrl)) == 1;
}

// ---- Wi-Fi ----

int onvif_parse_Dot11Capabilities(XML_NODE* node, ONVIF_Dot11Capabilities* caps)
{
    // CHILD_FLAG writes a field only when its element has text, so a capability that the device
    // leaves out keeps its value from entry.
    CHILD_FLAG(node, "TKIP", caps->TKIP);
    CHILD_FLAG(node, "ScanAvailableNetworks", caps->ScanAvailableNetworks);
    CHILD_FLAG(node, "MultipleConfiguration", caps->MultipleConfiguration);
    CHILD_FLAG(node, "AdHocStationMode", caps->AdHocStationMode);
    CHILD_FLAG(node, "WEP", caps->WEP);
    return 1;
}

int onvif_parse_tds_GetDot11Capabilities(XML_NODE* p_node, tds_GetDot11Capabilities_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "Capabilities");
    if (!n)
        return 0;
    onvif_parse_Dot11Capabilities(n, &p_res->Capabilities);
    return 1;
}

int onvif_parse_Dot11Status(XML_NODE* node, ONVIF_Dot11Status* status)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "SSID", status->SSID, sizeof(status->SSID)));
    int r = onvif_get_text_fit(node, "BSSID", status->BSSID, sizeof(status->BSSID));
    FIT_OR_FAIL(r);
    if (r > 0)
        status->BSSIDFlag = 1;
    const char* t;
    // A cipher is converted only when its text is there, and the flag is set with it. Without the
    // flag, the value from entry could be mistaken for a reported cipher.
    if ((t = onvif_child_text(node, "PairCipher")) != NULL) {
        status->PairCipher = onvif_StringToDot11Cipher(t);
        status->PairCipherFlag = 1;
    }
    if ((t = onvif_child_text(node, "GroupCipher")) != NULL) {
        status->GroupCipher = onvif_StringToDot11Cipher(t);
        status->GroupCipherFlag = 1;
    }
    if ((t = onvif_child_text(node, "SignalStrength")) != NULL) {
        status->SignalStrength = onvif_StringToDot11SignalStrength(t);
        status->SignalStrengthFlag = 1;
    }
    // The alias has no presence flag and the result is ignored, so neither a missing nor a long
    // alias fails the status.
    onvif_get_text(node, "ActiveConfigAlias", status->ActiveConfigAlias, sizeof(status->ActiveConfigAlias));
    return 1;
}

int onvif_parse_tds_GetDot11Status(XML_NODE* p_node, tds_GetDot11Status_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "Status");
    if (!n)
        return 0;
    return onvif_parse_Dot11Status(n, &p_res->Status);
}

// Repeated enumeration children name, at most ONVIF_MAX_DOT11_SUITES, stopping at a child
// without text or of another name.
static void read_enum_list(XML_NODE* node, const char* name, uint32_t* count, int* items,
                           int (*conv)(const char*))
{
    *count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, name); n && *count < ONVIF_MAX_DOT11_SUITES; n = n->next) {
        if (soap_strcmp(n->name, name) != 0 || !has_text(n))
            break;
        // Only *count marks the end of the list; items behind it are not cleared and must not be
        // read.
        items[(*count)++] = conv(n->data);
    }
}

int onvif_parse_Dot11AvailableNetworks(XML_NODE* node, ONVIF_Network* net)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "SSID", net->SSID, sizeof(net->SSID)));
    int r = onvif_get_text_fit(node, "BSSID", net->BSSID, sizeof(net->BSSID));
    FIT_OR_FAIL(r);
    if (r > 0)
        net->BSSIDFlag = 1;
    // AuthAndMangementSuite is the spelling used in the ONVIF schema. Correcting it in this string
    // would stop the element from being found.
    read_enum_list(node, "AuthAndMangementSuite", &net->AuthAndMangementSuite_count, net->AuthAndMangementSuite,
                   onvif_StringToDot11AuthAndMangementSuite);
    read_enum_list(node, "PairCipher", &net->PairCipher_count, net->PairCipher, onvif_StringToDot11Cipher);
    read_enum_list(node, "GroupCipher", &net->GroupCipher_count, net->GroupCipher, onvif_StringToDot11Cipher);
    const char* t = onvif_child_text(node, "SignalStrength");
    if (t) {
        net->SignalStrength = onvif_StringToDot11SignalStrength(t);
        net->SignalStrengthFlag = 1;
    }
    return 1;
}

int onvif_parse_tds_ScanAvailableDot11Networks(XML_NODE* p_node, tds_ScanAvailableDot11Networks_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // Each network found becomes one list entry. An SSID or BSSID that does not fit fails its
    // entry and, through parse_list, the whole scan result.
    return parse_list(p_node, "Networks", &p_res->Networks, onvif_add_Network, onvif_free_Networks,
                      onvif_parse_Dot11AvailableNetworks);
}

// ---- location ----

#define ATTR_FLOAT_FLAG(node, name, field, flag)        \
    do {                                                \
        const char* t_ = xml_attr_get((node), (name));  \
        if (t_) {                                       \
            (field) = onvif_parse_float(t_);            \
            (flag) = 1;                                 \
        }                                               \
    } while (0)

int onvif_parse_GeoLocation(XML_NODE* node, ONVIF_GeoLocation* loc)
{
    const char* t;
    // Longitude and latitude are read as doubles and so bypass ATTR_FLOAT_FLAG. Near 123 degrees
    // neighbouring floats lie about 0.0000076 degrees apart, which is close to a metre on the
    // ground at the equator.
    if ((t = xml_attr_get(node, "lon")) != NULL) {
        loc->lon = onvif_parse_double(t);
        loc->lonFlag = 1;
    }
    if ((t = xml_attr_get(node, "lat")) != NULL) {
        loc->lat = onvif_parse_double(t);
        loc->latFlag = 1;
    }
    ATTR_FLOAT_FLAG(node, "elevation", loc->elevation, loc->elevationFlag);
    return 1;
}

int onvif_parse_GeoOrientation(XML_NODE* node, ONVIF_GeoOrientation* ori)
{
    // Each angle has its own flag because 0 is a valid orientation and could not be told from a
    // missing attribute.
    ATTR_FLOAT_FLAG(node, "roll", ori->roll, ori->rollFlag);
    ATTR_FLOAT_FLAG(node, "pitch", ori->pitch, ori->pitchFlag);
    ATTR_FLOAT_FLAG(node, "yaw", ori->yaw, ori->yawFlag);
    return 1;
}

int onvif_parse_LocalLocation(XML_NODE* node, ONVIF_LocalLocation* loc)
{
    ATTR_FLOAT_FLAG(node, "x", loc->x, loc->xFlag);
    ATTR_FLOAT_FLAG(node, "y", loc->y, loc->yFlag);
    ATTR_FLOAT_FLAG(node, "z", loc->z, loc->zFlag);
    return 1;
}

int onvif_parse_LocalOrientation(XML_NODE* node, ONVIF_LocalOrientation* ori)
{
    ATTR_FLOAT_FLAG(node, "pan", ori->pan, ori->panFlag);
    ATTR_FLOAT_FLAG(node, "tilt", ori->tilt, ori->tiltFlag);
    ATTR_FLOAT_FLAG(node, "roll", ori->roll, ori->rollFlag);
    return 1;
}

int onvif_parse_LocationEntity(XML_NODE* node, ONVIF_Location* loc)
{
    XML_NODE* n;
    // The four nested readers return 1 even when none of their attributes is present, so these
    // flags only say that the element was there. The flags inside each record tell which values
    // were sent.
    if ((n = xml_node_soap_get(node, "GeoLocation")) != NULL)
        loc->GeoLocationFlag = onvif_parse_GeoLocation(n, &loc->GeoLocation) ? 1 : 0;
    if ((n = xml_node_soap_get(node, "GeoOrientation")) != NULL)
        loc->GeoOrientationFlag = onvif_parse_GeoOrientation(n, &loc->GeoOrientation) ? 1 : 0;
    if ((n = xml_node_soap_get(node, "LocalLocation")) != NULL)
        loc->LocalLocationFlag = onvif_parse_LocalLocation(n, &loc->LocalLocation) ? 1 : 0;
    if ((n = xml_node_soap_get(node, "LocalOrientation")) != NULL)
        loc->LocalOrientationFlag = onvif_parse_LocalOrientation(n, &loc->LocalOrientation) ? 1 : 0;
    if (onvif_get_attr_text(node, "Entity", loc->Entity, sizeof(loc->Entity)))
        loc->EntityFlag = 1;
    // The attribute is spelled with a capital T here, while interfaces, relays and storage
    // configurations use "token".
    int r = onvif_get_attr_text_fit(node, "Token", loc->Token, sizeof(loc->Token));
    FIT_OR_FAIL(r);
    if (r > 0)
        loc->TokenFlag = 1;
    // Fixed and AutoGeo have a value and a flag each, so "false" can be told from an attribute
    // that was not sent.
    if (onvif_get_attr_bool(node, "Fixed", &loc->Fixed))
        loc->FixedFlag = 1;
    r = onvif_get_attr_text_fit(node, "GeoSource", loc->GeoSource, sizeof(loc->GeoSource));
    FIT_OR_FAIL(r);
    if (r > 0)
        loc->GeoSourceFlag = 1;
    if (onvif_get_attr_bool(node, "AutoGeo", &loc->AutoGeo))
        loc->AutoGeoFlag = 1;
    return 1;
}

int onvif_parse_tds_GetGeoLocation(XML_NODE* p_node, tds_GetGeoLocation_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    return parse_list(p_node, "Location", &p_res->Location, onvif_add_Location, onvif_free_Locations,
                      onvif_parse_LocationEntity);
}

// ---- IP address filter ----

int onvif_parse_PrefixedIPAddress(XML_NODE* node, ONVIF_PrefixedIPAddress* addr)
{
    FIT_OR_FAIL(onvif_get_text_fit(node, "Address", addr->Address, sizeof(addr->Address)));
    onvif_get_int(node, "PrefixLength", &addr->PrefixLength);
    return 1;
}

static int read_filter_addrs(XML_NODE* node, const char* name, ONVIF_PrefixedIPAddress* arr)
{
    // The count stays local and is not handed back. The function does not clear the slots behind
    // the last entry either, so the array should be zeroed before the call for its end to be
    // found.
    int count = 0;
    for (XML_NODE* n = xml_node_soap_get(node, name); n && count < ONVIF_MAX_FILTER_ADDRS; n = n->next) {
        if (soap_strcmp(n->name, name) != 0)
            break;
        // A zeroed temporary makes an entry without an Address show up as an empty string, which
        // the test below relies on.
        ONVIF_PrefixedIPAddress tmp;
        memset(&tmp, 0, sizeof(tmp));
        if (!onvif_parse_PrefixedIPAddress(n, &tmp))
            return 0;
        // The arrays end at the first empty address; an empty entry would hide the rest.
        if (!tmp.Address[0])
            continue;
        // count moves only for stored entries, so a skipped one leaves no gap: the addresses A,
        // empty, B end up as A in slot 0 and B in slot 1.
        arr[count++] = tmp;
    }
    return 1;
}

int onvif_parse_IPAddressFilter(XML_NODE* node, ONVIF_IPAddressFilter* filter)
{
    get_enum(node, "Type", &filter->Type, onvif_StringToIPAddressFilterType);
    // Both address families use the same reader and each has its own array and limit. When the
    // IPv4 list fails, the IPv6 list is not read.
    if (!read_filter_addrs(node, "IPv4Address", filter->IPv4Address) ||
        !read_filter_addrs(node, "IPv6Address", filter->IPv6Address))
        return 0;
    return 1;
}

int onvif_parse_tds_GetIPAddressFilter(XML_NODE* p_node, tds_GetIPAddressFilter_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "IPAddressFilter");
    if (!n)
        return 0;
    return onvif_parse_IPAddressFilter(n, &p_res->IPAddressFilter);
}

// ---- access policy ----

int onvif_parse_AttachmentData(XML_NODE* node, tds_GetAccessPolicy_RES* policy)
{
    if (onvif_get_attr_text(node, "contentType", policy->contentType, sizeof(policy->contentType)))
        policy->contentTypeFlag = 1;
    XML_NODE* d = xml_node_soap_get(node, "Data");
    if (has_text(d)) {
        // The policy is copied to the heap and belongs to the result. DataLen is set only when the
        // copy succeeded, so it is not raised for text that could not be stored; it counts the
        // characters without the terminator.
        policy->Data = strdup(d->data);
        if (policy->Data)
            policy->DataLen = (int32_t)strlen(policy->Data);
    }
    return 1;
}

int onvif_parse_tds_GetAccessPolicy(XML_NODE* p_node, tds_GetAccessPolicy_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "PolicyFile");
    if (!n)
        return 0;
    onvif_parse_AttachmentData(n, p_res);
    return 1;
}

// ---- storage ----

int onvif_parse_UserCredential(XML_NODE* node, ONVIF_UserCredential* cred)
{
    // The element is UserName with a capital N here, unlike Username in the user readers.
    FIT_OR_FAIL(onvif_get_text_fit(node, "UserName", cred->UserName, sizeof(cred->UserName)));
    int r = onvif_get_text_fit(node, "Password", cred->Password, sizeof(cred->Password));
    FIT_OR_FAIL(r);
    if (r > 0)
        cred->PasswordFlag = 1;
    return 1;
}

int onvif_parse_StorageConfigurationData(XML_NODE* node, ONVIF_StorageConfigurationData* data)
{
    int r = onvif_get_text_fit(node, "LocalPath", data->LocalPath, sizeof(data->LocalPath));
    FIT_OR_FAIL(r);
    if (r > 0)
        data->LocalPathFlag = 1;
    // LocalPath and StorageUri are independent and both optional, but either fails the
    // configuration when it does not fit, since a cut one points to another place.
    r = onvif_get_text_fit(node, "StorageUri", data->StorageUri, sizeof(data->StorageUri));
    FIT_OR_FAIL(r);
    if (r > 0)
        data->StorageUriFlag = 1;
    XML_NODE* u = xml_node_soap_get(node, "User");
    if (u) {
        // A user record that does not fit fails the storage data, so UserFlag is not set for
        // half-read credentials.
        if (!onvif_parse_UserCredential(u, &data->User))
            return 0;
        data->UserFlag = 1;
    }
    // type and Region are attributes of the element, while the values around them are children.
    // Their results are ignored, so their absence is not reported.
    onvif_get_attr_text(node, "type", data->type, sizeof(data->type));
    onvif_get_attr_text(node, "Region", data->Region, sizeof(data->Region));
    r = onvif_get_text_fit(node, "CertPathValidationPolicyID", data->CertPathValidationPolicyID,
                           sizeof(data->CertPathValidationPolicyID));
    FIT_OR_FAIL(r);
    if (r > 0)
        data->CertPathValidationPolicyIDFlag = 1;
    return 1;
}

int onvif_parse_StorageConfiguration(XML_NODE* node, ONVIF_StorageConfiguration* cfg)
{
    FIT_OR_FAIL(onvif_get_attr_text_fit(node, "token", cfg->token, sizeof(cfg->token)));
    XML_NODE* d = xml_node_soap_get(node, "Data");
    // Data may be absent and leaves a configuration with only its token; Data that is present but
    // fails takes the configuration with it.
    if (d && !onvif_parse_StorageConfigurationData(d, &cfg->Data))
        return 0;
    return 1;
}

int onvif_parse_tds_GetStorageConfigurations(XML_NODE* p_node, tds_GetStorageConfigurations_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    return parse_list(p_node, "StorageConfigurations", &p_res->StorageConfigurations,
                      onvif_add_StorageConfiguration, onvif_free_StorageConfigurations,
                      onvif_parse_StorageConfiguration);
}

int onvif_parse_tds_CreateStorageConfiguration(XML_NODE* p_node, tds_CreateStorageConfiguration_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // The token is the only handle to the new configuration, so a missing one fails just like one
    // that does not fit.
    return onvif_get_text_fit(p_node, "Token", p_res->Token, sizeof(p_res->Token)) == 1;
}

int onvif_parse_tds_GetStorageConfiguration(XML_NODE* p_node, tds_GetStorageConfiguration_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "StorageConfiguration");
    if (!n)
        return 0;
    // Uses the same record reader as the list answer, but fills the record inside p_res directly,
    // so there is no list to free on failure.
    return onvif_parse_StorageConfiguration(n, &p_res->StorageConfiguration);
}

// ---- capabilities and device information ----

int onvif_parse_tds_GetServiceCapabilities(XML_NODE* p_node, tds_GetServiceCapabilities_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "Capabilities");
    if (!n)
        return 0;
    return onvif_parse_tds_DeviceServiceCapabilities(n, &p_res->Capabilities);
}

int onvif_parse_tds_GetDeviceInformation(XML_NODE* p_node, tds_GetDeviceInformation_RES* p_res)
{
    if (!p_node || !p_res)
        return 0;
    // These texts are only descriptive, so no result is checked and the function returns 1 even
    // when the device leaves some or all of them out.
    onvif_get_text(p_node, "Manufacturer", p_res->Manufacturer, sizeof(p_res->Manufacturer));
    onvif_get_text(p_node, "Model", p_res->Model, sizeof(p_res->Model));
    onvif_get_text(p_node, "FirmwareVersion", p_res->FirmwareVersion, sizeof(p_res->FirmwareVersion));
    onvif_get_text(p_node, "SerialNumber", p_res->SerialNumber, sizeof(p_res->SerialNumber));
    onvif_get_text(p_node, "HardwareId", p_res->HardwareId, sizeof(p_res->HardwareId));
    return 1;
}
