/*
 * Writes the XML of ONVIF device service requests that change settings, such as users, network,
 * time, scopes, locations and storage, into a caller's buffer. Each public function hands its
 * record and a static body writer to type_writer or op_writer, which set up an ONVIF_PKT_BUF,
 * refuse a null record, run the writer and return onvif_pkt_result. Body writers return nothing: a
 * failure is kept in the buffer's failed field and surfaces in that result. Fixed text arrays are
 * checked for a NUL before use, and one without it fails the request. Nothing is kept between
 * calls.
 */
#include "onvif_build_tds.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include "net_util.h"
#include "onvif_build_trt.h"
#include "onvif_enum.h"
#include "onvif_pkt.h"

#define GEO_SCALE 1000000.0             // 10^ONVIF_GEO_DECIMALS
// geo_text needs at most 21 characters and the NUL: a sign, 13 digits for 1e12, the point and six
// decimals.
#define GEO_TEXT_LEN 48
#define ONVIF_XMIME_NS "http://www.w3.org/2005/05/xmlmime"

// ---- helpers ----

// The record holds something that cannot go out: the writer fails with
// ONVIF_ERR_BAD_REQUEST, whatever the room, instead of sending part of it.
static int refuse(ONVIF_PKT_BUF* o)
{
    // Only the mark is set. Text already written stays in the buffer, so a caller has to go by the
    // return value.
    o->failed = ONVIF_PKT_BAD_TEXT;
    return 0;
}

// A fixed text field is read only up to its array's end: one without a NUL is refused.
template <size_t N> static const char* field(ONVIF_PKT_BUF* o, const char (&text)[N])
{
    // The search stops at N, where strlen would run on into the next member. In a char[4], three
    // letters and a NUL pass; four letters are refused.
    if (!memchr(text, '\0', N)) {
        refuse(o);
        // The empty string lets callers go on testing or writing the text without touching the
        // array; the failure is already marked.
        return "";
    }
    return text;
}

// N is deduced from the argument, so this takes arrays only. A pointer has no known end to check
// and does not compile here.
template <size_t N> static void elem(ONVIF_PKT_BUF* o, const char* prefix, const char* name, const char (&text)[N])
{
    onvif_pkt_elem(o, prefix, name, field(o, text));
}

// The start tag must still be open when this runs: callers write the closing bracket after the
// last attribute.
template <size_t N> static void attr(ONVIF_PKT_BUF* o, const char* name, const char (&text)[N])
{
    onvif_pkt_attr(o, name, field(o, text));
}

// Callers cast signed flags to uint32_t; a nonzero flag stays nonzero through the cast.
static void bool_elem(ONVIF_PKT_BUF* o, const char* prefix, const char* name, uint32_t v)
{
    onvif_pkt_rawf(o, "<%s:%s>%s</%s:%s>", prefix, name, onvif_pkt_bool_text(v), prefix, name);
}

// 0..cap: what a count read off a record may index.
static int clamp_count(int64_t count, int cap)
{
    // The 64-bit parameter keeps a large unsigned count positive: 4294967295 arrives as itself and
    // is cut to cap, where a 32-bit int would turn it into -1 and write nothing.
    if (count < 0)
        return 0;
    return count > cap ? cap : (int)count;
}

// A double with ONVIF_GEO_DECIMALS places, a "." whatever the locale; longitudes and
// latitudes keep their double precision (a float is off by up to a metre).
static const char* geo_text(double v, char* buf, int len)
{
    // The bound keeps the scaled value within long long: 1e12 times GEO_SCALE is 1e18, below the
    // limit of about 9.2e18.
    if (!isfinite(v) || fabs(v) > 1e12) {
        snprintf(buf, (size_t)len, "0.000000");
        return buf;
    }
    // Rounding once, before the split, lets a carry reach the whole part: 1.9999996 scales to
    // 1999999.6, rounds to 2000000 and prints as 2.000000.
    long long scaled = llround(fabs(v) * GEO_SCALE);
    long long whole = scaled / (long long)GEO_SCALE;
    long long frac = scaled % (long long)GEO_SCALE;
    // The sign is added apart because whole cannot carry it below one: -0.5 gives whole 0 and frac
    // 500000, printed as -0.500000. A value that rounds to zero, such as -0.0000001, gets no
    // minus. The point is a literal, so the locale has no say.
    snprintf(buf, (size_t)len, "%s%lld.%06lld", (v < 0 && scaled != 0) ? "-" : "", whole, frac);
    return buf;
}

// ---- tt: types ----

static void user(ONVIF_PKT_BUF* o, const ONVIF_User* u)
{
    // The User tags are written here, so CreateUsers and SetUser add only their operation element.
    onvif_pkt_raw(o, "<tds:User>");
    elem(o, "tt", "Username", u->Username);
    // The user manager edits a user without knowing the password; no flag, no password.
    if (u->PasswordFlag)
        elem(o, "tt", "Password", u->Password);
    onvif_pkt_tt_text(o, "UserLevel", onvif_UserLevelToString(u->UserLevel));
    onvif_pkt_raw(o, "</tds:User>");
}

// Content only: remote_user_body adds the RemoteUser tags, build_RemoteUser_xml returns it bare.
// UseDerivedPassword goes out in any case, Password only with its flag.
static void remote_user(ONVIF_PKT_BUF* o, const ONVIF_RemoteUser* u)
{
    elem(o, "tt", "Username", u->Username);
    if (u->PasswordFlag)
        elem(o, "tt", "Password", u->Password);
    bool_elem(o, "tt", "UseDerivedPassword", (uint32_t)u->UseDerivedPassword);
}

// Works for any address record with an Address array and a PrefixLength, so the IPv4 and IPv6
// writers share it.
template <class A> static void manual(ONVIF_PKT_BUF* o, const A* addrs, uint32_t count)
{
    // addrs needs room for ONVIF_MAX_IF_ADDRS entries, the most this loop reads. A count of 0
    // writes no Manual element.
    int n = clamp_count(count, ONVIF_MAX_IF_ADDRS);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(o, "<tt:Manual>");
        elem(o, "tt", "Address", addrs[i].Address);
        onvif_pkt_tt_int(o, "PrefixLength", addrs[i].PrefixLength);
        onvif_pkt_raw(o, "</tt:Manual>");
    }
}

static void ipv4(ONVIF_PKT_BUF* o, const ONVIF_IPv4NetworkInterface* c)
{
    bool_elem(o, "tt", "Enabled", (uint32_t)c->Enabled);
    // Under DHCP the stored manual addresses are left out and not even read. The schema puts
    // Manual ahead of DHCP, which is why the setting that decides is written after the list.
    if (!c->DHCP)
        manual(o, c->address, c->count);
    bool_elem(o, "tt", "DHCP", (uint32_t)c->DHCP);
}

static void ipv6(ONVIF_PKT_BUF* o, const ONVIF_IPv6NetworkInterface* c)
{
    bool_elem(o, "tt", "Enabled", (uint32_t)c->Enabled);
    bool_elem(o, "tt", "AcceptRouterAdvert", (uint32_t)c->AcceptRouterAdvert);
    // DHCP is an enum here and not a flag as in ipv4; only Off sends the manual addresses. The
    // comparison by name does not depend on how the enum is numbered.
    if (c->DHCP == ONVIF_IPv6DHCPConfiguration_Off)
        manual(o, c->address, c->count);
    onvif_pkt_tt_text(o, "DHCP", onvif_IPv6DHCPConfigurationToString(c->DHCP));
}

// Key and Passphrase have separate flags, so one, both or neither can go out.
static void psk(ONVIF_PKT_BUF* o, const ONVIF_Dot11PSKSet* p)
{
    if (p->KeyFlag)
        elem(o, "tt", "Key", p->Key);
    if (p->PassphraseFlag)
        elem(o, "tt", "Passphrase", p->Passphrase);
}

static void dot11(ONVIF_PKT_BUF* o, const ONVIF_Dot11Configuration* d)
{
    elem(o, "tt", "SSID", d->SSID);
    onvif_pkt_tt_text(o, "Mode", onvif_Dot11StationModeToString(d->Mode));
    elem(o, "tt", "Alias", d->Alias);
    onvif_pkt_tt_int(o, "Priority", d->Priority);
    onvif_pkt_raw(o, "<tt:Security>");
    const ONVIF_Dot11SecurityConfiguration* s = &d->Security;
    // This Mode is the security mode and comes from another enum than the station Mode above; the
    // Security element keeps the two apart.
    onvif_pkt_tt_text(o, "Mode", onvif_Dot11SecurityModeToString(s->Mode));
    if (s->AlgorithmFlag)
        onvif_pkt_tt_text(o, "Algorithm", onvif_Dot11CipherToString(s->Algorithm));
    // The flags are not checked against the security mode: a PSK goes out whenever PSKFlag is set,
    // so whoever fills the record has to keep mode and flags in step.
    if (s->PSKFlag) {
        onvif_pkt_raw(o, "<tt:PSK>");
        psk(o, &s->PSK);
        onvif_pkt_raw(o, "</tt:PSK>");
    }
    if (s->Dot1XFlag)
        elem(o, "tt", "Dot1X", s->Dot1X);
    onvif_pkt_raw(o, "</tt:Security>");
}

// InterfaceType is read, never set: the set configuration's extension has no such element.
static void extension(ONVIF_PKT_BUF* o, const ONVIF_NetworkInterfaceExtension* e)
{
    // e->Dot11 needs ONVIF_MAX_DOT11 entries behind it; a larger count is cut to that number.
    int n = clamp_count(e->Dot11_count, ONVIF_MAX_DOT11);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(o, "<tt:Dot11>");
        dot11(o, &e->Dot11[i]);
        onvif_pkt_raw(o, "</tt:Dot11>");
    }
}

// Time comes before Date, as the schema has it, and the caller adds the element around both.
// Numbers go out unpadded: five past nine is Hour 9, Minute 5, Second 0.
static void date_time(ONVIF_PKT_BUF* o, const ONVIF_DateTime* t)
{
    onvif_pkt_rawf(o, "<tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time>",
                   (int)t->Hour, (int)t->Minute, (int)t->Second);
    onvif_pkt_rawf(o, "<tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>",
                   (int)t->Year, (int)t->Month, (int)t->Day);
}

// The leading space parts the attribute from what precedes it in the open tag. geo_text gives only
// digits, a point and perhaps a minus, so nothing needs escaping.
static void geo_attr(ONVIF_PKT_BUF* o, const char* name, double v)
{
    char text[GEO_TEXT_LEN];
    onvif_pkt_rawf(o, " %s=\"%s\"", name, geo_text(v, text, sizeof(text)));
}

// For the members held as float. Longitude and latitude are doubles and go through geo_attr, since
// passing them here would cut their precision.
static void float_attr(ONVIF_PKT_BUF* o, const char* name, float v)
{
    onvif_pkt_attr_float(o, name, v, ONVIF_GEO_DECIMALS);
}

// Writes up to four parts in a fixed order, each an element with attributes and no content. A part
// whose flag is set but whose members are all unflagged goes out without attributes; an unflagged
// part is left out. The enclosing element is the caller's.
static void location_entity(ONVIF_PKT_BUF* o, const ONVIF_Location* l)
{
    if (l->GeoLocationFlag) {
        const ONVIF_GeoLocation* g = &l->GeoLocation;
        onvif_pkt_raw(o, "<tt:GeoLocation");
        // Each coordinate has its own flag because 0 is a real longitude or latitude and cannot
        // stand for "not set".
        if (g->lonFlag)
            geo_attr(o, "lon", g->lon);
        if (g->latFlag)
            geo_attr(o, "lat", g->lat);
        if (g->elevationFlag)
            float_attr(o, "elevation", g->elevation);
        onvif_pkt_raw(o, "></tt:GeoLocation>");
    }
    if (l->GeoOrientationFlag) {
        const ONVIF_GeoOrientation* g = &l->GeoOrientation;
        onvif_pkt_raw(o, "<tt:GeoOrientation");
        if (g->rollFlag)
            float_attr(o, "roll", g->roll);
        if (g->pitchFlag)
            float_attr(o, "pitch", g->pitch);
        if (g->yawFlag)
            float_attr(o, "yaw", g->yaw);
        onvif_pkt_raw(o, "></tt:GeoOrientation>");
    }
    if (l->LocalLocationFlag) {
        const ONVIF_LocalLocation* g = &l->LocalLocation;
        onvif_pkt_raw(o, "<tt:LocalLocation");
        if (g->xFlag)
            float_attr(o, "x", g->x);
        if (g->yFlag)
            float_attr(o, "y", g->y);
        if (g->zFlag)
            float_attr(o, "z", g->z);
        onvif_pkt_raw(o, "></tt:LocalLocation>");
    }
    if (l->LocalOrientationFlag) {
        const ONVIF_LocalOrientation* g = &l->LocalOrientation;
        onvif_pkt_raw(o, "<tt:LocalOrientation");
        if (g->panFlag)
            float_attr(o, "pan", g->pan);
        if (g->tiltFlag)
            float_attr(o, "tilt", g->tilt);
        if (g->rollFlag)
            float_attr(o, "roll", g->roll);
        onvif_pkt_raw(o, "></tt:LocalOrientation>");
    }
}

// a must point to ONVIF_MAX_FILTER_ADDRS entries. There is no count: the whole array is scanned
// and an empty Address marks an unused slot, so a gap between two used slots does no harm.
static void filter_addrs(ONVIF_PKT_BUF* o, const char* elem_name, const ONVIF_PrefixedIPAddress* a)
{
    for (int i = 0; i < ONVIF_MAX_FILTER_ADDRS; i++) {
        // An unterminated slot comes back empty and is skipped below, but field has already failed
        // the request, so it does not go out one address short.
        const char* addr = field(o, a[i].Address);
        if (!addr[0])
            continue;
        onvif_pkt_rawf(o, "<tt:%s>", elem_name);
        onvif_pkt_tt_text(o, "Address", addr);
        onvif_pkt_tt_int(o, "PrefixLength", a[i].PrefixLength);
        onvif_pkt_rawf(o, "</tt:%s>", elem_name);
    }
}

// One Type applies to both lists; the IPv4 entries all go out before the IPv6 ones.
static void ip_filter(ONVIF_PKT_BUF* o, const ONVIF_IPAddressFilter* f)
{
    onvif_pkt_tt_text(o, "Type", onvif_IPAddressFilterTypeToString(f->Type));
    filter_addrs(o, "IPv4Address", f->IPv4Address);
    filter_addrs(o, "IPv6Address", f->IPv6Address);
}

// These are tds:UserName and tds:Password, whereas user writes tt:Username. XML names are
// case-sensitive and bound to their namespace, so the two writers cannot be merged.
static void user_credential(ONVIF_PKT_BUF* o, const ONVIF_UserCredential* u)
{
    elem(o, "tds", "UserName", u->UserName);
    if (u->PasswordFlag)
        elem(o, "tds", "Password", u->Password);
}

// Leaves out d->type: it is an attribute and has to go on the tag around these elements, which
// storage_configuration and create_storage_body write.
static void storage_data(ONVIF_PKT_BUF* o, const ONVIF_StorageConfigurationData* d)
{
    if (d->LocalPathFlag)
        elem(o, "tds", "LocalPath", d->LocalPath);
    if (d->StorageUriFlag)
        elem(o, "tds", "StorageUri", d->StorageUri);
    if (d->UserFlag) {
        onvif_pkt_raw(o, "<tds:User>");
        user_credential(o, &d->User);
        onvif_pkt_raw(o, "</tds:User>");
    }
    if (d->CertPathValidationPolicyIDFlag)
        elem(o, "tds", "CertPathValidationPolicyID", d->CertPathValidationPolicyID);
}

// The start tag stays open until attr has added the type; closing it earlier would put the
// attribute text into the element's content.
static void storage_configuration(ONVIF_PKT_BUF* o, const ONVIF_StorageConfigurationData* d)
{
    onvif_pkt_raw(o, "<tds:Data");
    attr(o, "type", d->type);
    onvif_pkt_raw(o, ">");
    storage_data(o, d);
    onvif_pkt_raw(o, "</tds:Data>");
}

// A type writer: fn(o, rec) into (buf, len); a NULL record is refused.
template <class T> static int type_writer(char* buf, int len, const T* rec, void (*fn)(ONVIF_PKT_BUF*, const T*))
{
    ONVIF_PKT_BUF o;
    onvif_pkt_init(&o, buf, len);
    // The comma drops the 0 that refuse returns; the caller gets the error that onvif_pkt_result
    // reads from the failure mark.
    if (!rec)
        return refuse(&o), onvif_pkt_result(&o);
    fn(&o, rec);
    return onvif_pkt_result(&o);
}

// This text includes the User tags, while build_RemoteUser_xml below returns only the elements
// that go inside RemoteUser.
int build_User_xml(char* buf, int len, ONVIF_User* u) { return type_writer(buf, len, u, user); }
int build_RemoteUser_xml(char* buf, int len, ONVIF_RemoteUser* u) { return type_writer(buf, len, u, remote_user); }
int build_IPv4NetworkInterfaceSetConfiguration_xml(char* buf, int len, ONVIF_IPv4NetworkInterface* c)
{
    return type_writer(buf, len, c, ipv4);
}
int build_IPv6NetworkInterfaceSetConfiguration_xml(char* buf, int len, ONVIF_IPv6NetworkInterface* c)
{
    return type_writer(buf, len, c, ipv6);
}
int build_NetworkInterfaceSetConfigurationExtension_xml(char* buf, int len, ONVIF_NetworkInterfaceExtension* e)
{
    return type_writer(buf, len, e, extension);
}
int build_Dot11Configuration_xml(char* buf, int len, ONVIF_Dot11Configuration* d) { return type_writer(buf, len, d, dot11); }
int build_Dot11PSKSet_xml(char* buf, int len, ONVIF_Dot11PSKSet* p) { return type_writer(buf, len, p, psk); }
int build_DateTime_xml(char* buf, int len, ONVIF_DateTime* t) { return type_writer(buf, len, t, date_time); }
int build_LocationEntity_xml(char* buf, int len, ONVIF_Location* l) { return type_writer(buf, len, l, location_entity); }
int build_IPAddressFilter_xml(char* buf, int len, ONVIF_IPAddressFilter* f) { return type_writer(buf, len, f, ip_filter); }
int build_StorageConfigurationData_xml(char* buf, int len, ONVIF_StorageConfigurationData* d)
{
    return type_writer(buf, len, d, storage_data);
}
int build_UserCredential_xml(char* buf, int len, ONVIF_UserCredential* u) { return type_writer(buf, len, u, user_credential); }
int build_StorageConfiguration_xml(char* buf, int len, ONVIF_StorageConfigurationData* d)
{
    return type_writer(buf, len, d, storage_configuration);
}

// The whole record is handed on to build_MulticastConfiguration_pkt, so the address array has to
// be checked for its NUL here, beforehand.
static void multicast(ONVIF_PKT_BUF* o, const ONVIF_MulticastConfiguration* mc)
{
    if (!memchr(mc->IPv4Address, '\0', sizeof(mc->IPv4Address))) {
        refuse(o);
        return;
    }
    build_MulticastConfiguration_pkt(o, mc);
}

int build_MulticastConfiguration_xml(char* buf, int len, ONVIF_MulticastConfiguration* mc)
{
    return type_writer(buf, len, mc, multicast);
}

// ---- operations ----

// An operation writer: open tag, fn(o, req), close tag. A NULL record is refused.
template <class R>
static int op_writer(char* buf, int len, const R* req, const char* name, void (*fn)(ONVIF_PKT_BUF*, const R*))
{
    ONVIF_PKT_BUF o;
    onvif_pkt_init(&o, buf, len);
    if (!req)
        return refuse(&o), onvif_pkt_result(&o);
    // name is put after the tds prefix as it stands, and the closing tag repeats it, so it has to
    // be the operation's exact element name.
    onvif_pkt_rawf(&o, "<tds:%s>", name);
    // R is deduced from both req and fn, so a body writer paired with another operation's record
    // does not compile.
    fn(&o, req);
    // Written even when fn has refused the record; the failure mark, not the text, decides the
    // result.
    onvif_pkt_rawf(&o, "</tds:%s>", name);
    return onvif_pkt_result(&o);
}

// Each request carries a single user. The two functions differ only in record type, which
// op_writer needs to match the request.
static void users_body(ONVIF_PKT_BUF* o, const tds_CreateUsers_REQ* r) { user(o, &r->User); }
static void user_body(ONVIF_PKT_BUF* o, const tds_SetUser_REQ* r) { user(o, &r->User); }

int build_tds_CreateUsers_xml(char* buf, int len, ONVIF_DEVICE*, tds_CreateUsers_REQ* p_req)
{
    return op_writer(buf, len, p_req, "CreateUsers", users_body);
}

int build_tds_SetUser_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetUser_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetUser", user_body);
}

static void remote_user_body(ONVIF_PKT_BUF* o, const tds_SetRemoteUser_REQ* r)
{
    // Without the flag the operation goes out empty and still counts as good; in ONVIF a
    // SetRemoteUser without a RemoteUser removes the one configured.
    if (!r->RemoteUserFlag)
        return;
    onvif_pkt_raw(o, "<tds:RemoteUser>");
    remote_user(o, &r->RemoteUser);
    onvif_pkt_raw(o, "</tds:RemoteUser>");
}

int build_tds_SetRemoteUser_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetRemoteUser_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetRemoteUser", remote_user_body);
}

static void interfaces_body(ONVIF_PKT_BUF* o, const tds_SetNetworkInterfaces_REQ* r)
{
    const ONVIF_NetworkInterfaceSetConfiguration* n = &r->NetworkInterface;
    // The token names the interface to change and stands outside NetworkInterface, which holds
    // only the new settings.
    elem(o, "tds", "InterfaceToken", r->InterfaceToken);
    onvif_pkt_raw(o, "<tds:NetworkInterface>");
    bool_elem(o, "tt", "Enabled", (uint32_t)n->Enabled);
    // The presence flags for MTU, IPv4, IPv6 and the extension are members of the request, not of
    // the interface record n. A clear flag leaves that setting out of the request, while Enabled
    // above goes out every time.
    if (r->MTUFlag)
        onvif_pkt_tt_int(o, "MTU", n->Info.MTU);
    if (r->IPv4Flag) {
        onvif_pkt_raw(o, "<tt:IPv4>");
        ipv4(o, &n->IPv4);
        onvif_pkt_raw(o, "</tt:IPv4>");
    }
    if (r->IPv6Flag) {
        onvif_pkt_raw(o, "<tt:IPv6>");
        ipv6(o, &n->IPv6);
        onvif_pkt_raw(o, "</tt:IPv6>");
    }
    if (r->ExtensionFlag) {
        onvif_pkt_raw(o, "<tt:Extension>");
        extension(o, &n->Extension);
        onvif_pkt_raw(o, "</tt:Extension>");
    }
    onvif_pkt_raw(o, "</tds:NetworkInterface>");
}

int build_tds_SetNetworkInterfaces_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetNetworkInterfaces_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetNetworkInterfaces", interfaces_body);
}

// <tds:elem><tt:Type>type</tt:Type><tt:child>value</tt:child></tds:elem>
static void typed_host(ONVIF_PKT_BUF* o, const char* elem_name, const char* type, const char* child, const char* value)
{
    // type goes into the text unescaped, so callers pass fixed words for it. child has to fit the
    // type: IPv4 with IPv4Address, IPv6 with IPv6Address, DNS with DNSname.
    onvif_pkt_rawf(o, "<tds:%s><tt:Type>%s</tt:Type>", elem_name, type);
    onvif_pkt_tt_text(o, child, value);
    onvif_pkt_rawf(o, "</tds:%s>", elem_name);
}

static void ntp_body(ONVIF_PKT_BUF* o, const tds_SetNTP_REQ* r)
{
    bool_elem(o, "tds", "FromDHCP", r->FromDHCP);
    // With DHCP on, the manual servers are neither sent nor checked for a NUL.
    if (r->FromDHCP)
        return;
    for (int i = 0; i < ONVIF_MAX_NTP; i++) {
        const char* v = field(o, r->NTPManual[i]);
        if (!v[0])
            continue;
        // A host name is what remains after both address tests fail: a text such as timeserver
        // goes out as DNS with a DNSname.
        if (is_ip_address(v))
            typed_host(o, "NTPManual", "IPv4", "IPv4Address", v);
        else if (is_ipv6_address(v))
            typed_host(o, "NTPManual", "IPv6", "IPv6Address", v);
        else
            typed_host(o, "NTPManual", "DNS", "DNSname", v);
    }
}

int build_tds_SetNTP_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetNTP_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetNTP", ntp_body);
}

static void dns_body(ONVIF_PKT_BUF* o, const tds_SetDNS_REQ* r)
{
    bool_elem(o, "tds", "FromDHCP", r->FromDHCP);
    // Search domains are written before the DHCP test below, so they go out whether or not the
    // servers come from DHCP. The schema also wants them ahead of DNSManual.
    if (r->SearchDomainFlag)
        for (int i = 0; i < ONVIF_MAX_SEARCH_DOMAINS; i++) {
            const char* v = field(o, r->SearchDomain[i]);
            if (v[0])
                onvif_pkt_elem(o, "tds", "SearchDomain", v);
        }
    if (r->FromDHCP)
        return;
    for (int i = 0; i < ONVIF_MAX_DNS; i++) {
        const char* v = field(o, r->DNSManual[i]);
        if (!v[0])
            continue;
        // There are two cases only: what is_ipv6_address accepts goes out as IPv6, all else as
        // IPv4. Unlike ntp_body there is no DNSname, so the slots must hold addresses and not host
        // names.
        if (is_ipv6_address(v))
            typed_host(o, "DNSManual", "IPv6", "IPv6Address", v);
        else
            typed_host(o, "DNSManual", "IPv4", "IPv4Address", v);
    }
}

int build_tds_SetDNS_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetDNS_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetDNS", dns_body);
}

// present and enabled are separate matters: present with enabled 0 asks the device to switch the
// protocol off, while a protocol not present is left out of the request. ports must point to
// ONVIF_MAX_PROTOCOL_PORTS entries.
static void protocol(ONVIF_PKT_BUF* o, const char* name, uint32_t present, int32_t enabled, const int32_t* ports)
{
    if (!present)
        return;
    onvif_pkt_rawf(o, "<tds:NetworkProtocols><tt:Name>%s</tt:Name>", name);
    bool_elem(o, "tt", "Enabled", (uint32_t)enabled);
    // A port of 0 marks an unused slot and is skipped; it does not end the list, so later ports
    // still go out.
    for (int i = 0; i < ONVIF_MAX_PROTOCOL_PORTS; i++)
        if (ports[i])
            onvif_pkt_tt_int(o, "Port", ports[i]);
    onvif_pkt_raw(o, "</tds:NetworkProtocols>");
}

static void protocols_body(ONVIF_PKT_BUF* o, const tds_SetNetworkProtocols_REQ* r)
{
    const ONVIF_NetworkProtocols* p = &r->NetworkProtocols;
    // The request needs at least one protocol; an empty one would read as done.
    if (!p->HTTPFlag && !p->HTTPSFlag && !p->RTSPFlag) {
        refuse(o);
        return;
    }
    // Each flagged protocol becomes a NetworkProtocols element of its own, so one request can
    // change one, two or all three.
    protocol(o, "HTTP", p->HTTPFlag, p->HTTPEnabled, p->HTTPPort);
    protocol(o, "HTTPS", p->HTTPSFlag, p->HTTPSEnabled, p->HTTPSPort);
    protocol(o, "RTSP", p->RTSPFlag, p->RTSPEnabled, p->RTSPPort);
}

int build_tds_SetNetworkProtocols_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetNetworkProtocols_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetNetworkProtocols", protocols_body);
}

// IPv4 gateways go out before IPv6 ones and empty slots are skipped. With all slots empty the
// operation has no content, which is not refused here, unlike in protocols_body.
static void gateway_body(ONVIF_PKT_BUF* o, const tds_SetNetworkDefaultGateway_REQ* r)
{
    for (int i = 0; i < ONVIF_MAX_GATEWAYS; i++) {
        const char* v = field(o, r->IPv4Address[i]);
        if (v[0])
            onvif_pkt_elem(o, "tds", "IPv4Address", v);
    }
    for (int i = 0; i < ONVIF_MAX_GATEWAYS; i++) {
        const char* v = field(o, r->IPv6Address[i]);
        if (v[0])
            onvif_pkt_elem(o, "tds", "IPv6Address", v);
    }
}

int build_tds_SetNetworkDefaultGateway_xml(char* buf, int len, ONVIF_DEVICE*,
                                           tds_SetNetworkDefaultGateway_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetNetworkDefaultGateway", gateway_body);
}

static void relay_body(ONVIF_PKT_BUF* o, const tds_SetRelayOutputSettings_REQ* r)
{
    // xs:duration has no negative seconds in this form.
    if (r->Properties.DelayTime < 0) {
        refuse(o);
        return;
    }
    elem(o, "tds", "RelayOutputToken", r->RelayOutputToken);
    onvif_pkt_raw(o, "<tds:Properties>");
    onvif_pkt_tt_text(o, "Mode", onvif_RelayModeToString(r->Properties.Mode));
    // Whole seconds in duration form: 5 becomes PT5S and 0 becomes PT0S.
    onvif_pkt_rawf(o, "<tt:DelayTime>PT%dS</tt:DelayTime>", (int)r->Properties.DelayTime);
    onvif_pkt_tt_text(o, "IdleState", onvif_RelayIdleStateToString(r->Properties.IdleState));
    onvif_pkt_raw(o, "</tds:Properties>");
}

int build_tds_SetRelayOutputSettings_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetRelayOutputSettings_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetRelayOutputSettings", relay_body);
}

static void date_time_body(ONVIF_PKT_BUF* o, const tds_SetSystemDateAndTime_REQ* r)
{
    onvif_pkt_rawf(o, "<tds:DateTimeType>%s</tds:DateTimeType>",
                   onvif_SetDateTimeTypeToString(r->DateTimeType));
    bool_elem(o, "tds", "DaylightSavings", r->DaylightSavings);
    // Checked ahead of the flag, so the TZ array needs its NUL even when no time zone is sent.
    const char* tz = field(o, r->TZ);
    // An empty TZ counts as none: the TimeZone element is left out even with its flag set.
    if (r->TimeZoneFlag && tz[0]) {
        onvif_pkt_raw(o, "<tds:TimeZone>");
        onvif_pkt_tt_text(o, "TZ", tz);
        onvif_pkt_raw(o, "</tds:TimeZone>");
    }
    // The time goes out only when it is set by hand; for another DateTimeType whatever UTCDateTime
    // holds is ignored.
    if (r->DateTimeType == ONVIF_SetDateTimeType_Manual) {
        onvif_pkt_raw(o, "<tds:UTCDateTime>");
        date_time(o, &r->UTCDateTime);
        onvif_pkt_raw(o, "</tds:UTCDateTime>");
    }
}

int build_tds_SetSystemDateAndTime_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetSystemDateAndTime_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetSystemDateAndTime", date_time_body);
}

// Scopes and ScopeItem are elements of the device service's own namespace.
template <class R> static void scopes(ONVIF_PKT_BUF* o, const R* r, const char (*items)[100], const char* elem_name)
{
    // The records name their arrays differently, so items comes in apart and only count is read
    // from r. The [100] in the parameter gives elem its N for the NUL check; a record array with
    // another entry size would not compile. A count of zero or less writes no scope.
    int n = clamp_count(r->count, ONVIF_MAX_SCOPES);
    for (int i = 0; i < n; i++)
        elem(o, "tds", elem_name, items[i]);
}

// Setting repeats a Scopes element, adding and removing a ScopeItem; the three bodies differ in
// nothing else.
static void set_scopes_body(ONVIF_PKT_BUF* o, const tds_SetScopes_REQ* r) { scopes(o, r, r->Scopes, "Scopes"); }
static void add_scopes_body(ONVIF_PKT_BUF* o, const tds_AddScopes_REQ* r) { scopes(o, r, r->ScopeItem, "ScopeItem"); }
static void remove_scopes_body(ONVIF_PKT_BUF* o, const tds_RemoveScopes_REQ* r) { scopes(o, r, r->ScopeItem, "ScopeItem"); }

int build_tds_SetScopes_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetScopes_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetScopes", set_scopes_body);
}

int build_tds_AddScopes_xml(char* buf, int len, ONVIF_DEVICE*, tds_AddScopes_REQ* p_req)
{
    return op_writer(buf, len, p_req, "AddScopes", add_scopes_body);
}

int build_tds_RemoveScopes_xml(char* buf, int len, ONVIF_DEVICE*, tds_RemoveScopes_REQ* p_req)
{
    return op_writer(buf, len, p_req, "RemoveScopes", remove_scopes_body);
}

static void locations(ONVIF_PKT_BUF* o, const ONVIF_Location* head)
{
    // Follows next until it is null, so the last node needs a null next. An empty list gives an
    // operation without a Location.
    for (const ONVIF_Location* l = head; l; l = l->next) {
        // The tag is left open because the optional attributes come first; location_entity can
        // only follow once the bracket is closed.
        onvif_pkt_raw(o, "<tds:Location");
        if (l->EntityFlag)
            attr(o, "Entity", l->Entity);
        if (l->TokenFlag)
            attr(o, "Token", l->Token);
        // Flag and value are separate, as for AutoGeo below: a set flag with a value of 0 sends an
        // explicit false, a clear flag omits the attribute.
        if (l->FixedFlag)
            onvif_pkt_rawf(o, " Fixed=\"%s\"", onvif_pkt_bool_text((uint32_t)l->Fixed));
        if (l->GeoSourceFlag)
            attr(o, "GeoSource", l->GeoSource);
        if (l->AutoGeoFlag)
            onvif_pkt_rawf(o, " AutoGeo=\"%s\"", onvif_pkt_bool_text((uint32_t)l->AutoGeo));
        onvif_pkt_raw(o, ">");
        location_entity(o, l);
        onvif_pkt_raw(o, "</tds:Location>");
        if (o->failed)
            return;     // a list far longer than the buffer ends here
    }
}

static void set_geo_body(ONVIF_PKT_BUF* o, const tds_SetGeoLocation_REQ* r) { locations(o, r->Location); }
static void delete_geo_body(ONVIF_PKT_BUF* o, const tds_DeleteGeoLocation_REQ* r) { locations(o, r->Location); }

int build_tds_SetGeoLocation_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetGeoLocation_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetGeoLocation", set_geo_body);
}

int build_tds_DeleteGeoLocation_xml(char* buf, int len, ONVIF_DEVICE*, tds_DeleteGeoLocation_REQ* p_req)
{
    return op_writer(buf, len, p_req, "DeleteGeoLocation", delete_geo_body);
}

// The three filter operations have the same content but separate record types; the template needs
// only an IPAddressFilter member in each.
template <class R> static void filter_body(ONVIF_PKT_BUF* o, const R* r)
{
    onvif_pkt_raw(o, "<tds:IPAddressFilter>");
    ip_filter(o, &r->IPAddressFilter);
    onvif_pkt_raw(o, "</tds:IPAddressFilter>");
}

// Add and Remove name their own operation: sent as SetIPAddressFilter they would replace
// the device's whole filter with the few addresses meant to be added or removed.
int build_tds_SetIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetIPAddressFilter_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetIPAddressFilter", filter_body<tds_SetIPAddressFilter_REQ>);
}

int build_tds_AddIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE*, tds_AddIPAddressFilter_REQ* p_req)
{
    return op_writer(buf, len, p_req, "AddIPAddressFilter", filter_body<tds_AddIPAddressFilter_REQ>);
}

int build_tds_RemoveIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE*, tds_RemoveIPAddressFilter_REQ* p_req)
{
    return op_writer(buf, len, p_req, "RemoveIPAddressFilter", filter_body<tds_RemoveIPAddressFilter_REQ>);
}

static void policy_body(ONVIF_PKT_BUF* o, const tds_SetAccessPolicy_REQ* r)
{
    onvif_pkt_raw(o, "<tds:PolicyFile");
    // The envelope does not declare xmime; an undeclared prefix makes the request unreadable.
    if (r->contentTypeFlag) {
        onvif_pkt_raw(o, " xmlns:xmime=\"" ONVIF_XMIME_NS "\"");
        // The attribute name goes out with its prefix as written, so it has to match the
        // xmlns:xmime declaration just before it.
        attr(o, "xmime:contentType", r->contentType);
    }
    onvif_pkt_raw(o, ">");
    onvif_pkt_tt_text(o, "Data", r->Data ? r->Data : "");  // no data: an empty policy
    onvif_pkt_raw(o, "</tds:PolicyFile>");
}

int build_tds_SetAccessPolicy_xml(char* buf, int len, ONVIF_DEVICE*, tds_SetAccessPolicy_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetAccessPolicy", policy_body);
}

// On creation the type attribute sits on StorageConfiguration itself and the fields follow
// directly: there is no token to send and no Data element between.
static void create_storage_body(ONVIF_PKT_BUF* o, const tds_CreateStorageConfiguration_REQ* r)
{
    onvif_pkt_raw(o, "<tds:StorageConfiguration");
    attr(o, "type", r->StorageConfiguration.type);
    onvif_pkt_raw(o, ">");
    storage_data(o, &r->StorageConfiguration);
    onvif_pkt_raw(o, "</tds:StorageConfiguration>");
}

int build_tds_CreateStorageConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                             tds_CreateStorageConfiguration_REQ* p_req)
{
    return op_writer(buf, len, p_req, "CreateStorageConfiguration", create_storage_body);
}

// Three levels: StorageConfiguration carries the token that names the entry to change, the Data
// element inside it carries the type, and the fields lie in Data.
static void set_storage_body(ONVIF_PKT_BUF* o, const tds_SetStorageConfiguration_REQ* r)
{
    onvif_pkt_raw(o, "<tds:StorageConfiguration");
    attr(o, "token", r->token);
    onvif_pkt_raw(o, ">");
    storage_configuration(o, &r->Data);
    onvif_pkt_raw(o, "</tds:StorageConfiguration>");
}

int build_tds_SetStorageConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                          tds_SetStorageConfiguration_REQ* p_req)
{
    return op_writer(buf, len, p_req, "SetStorageConfiguration", set_storage_body);
}
