#include "onvif_util.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "net_util.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_util.h"
#include "url_util.h"
#include "text_buf.h"

namespace {

// Each thread gets its own result buffers: two threads formatting at once must not see
// each other's text.
thread_local char t_time_buf[ONVIF_TIME_BUF_LEN];
thread_local char t_uuid_buf[ONVIF_UUID_BUF_LEN];

const char k_fn_xaddr[] = "onvif_parse_xaddr_";

int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits the n bytes at url; the outputs as onvif_parse_xaddr_.
int split_url(const char* url, size_t n, char* host, int host_len, char* path, int path_len,
              int* port, int* https)
{
    const char* p = url;
    const char* end = url + n;
    int is_https;
    int count = 0;
    int h = 0;

    if (port)
        *port = ONVIF_DEFAULT_PORT;
    // Too short to hold a scheme and a host: no usable address, so never a success that
    // leaves a service marked as reachable at its old or empty host.
    if (n < 8)
        return 0;

    is_https = memcmp(url, "https://", 8) == 0;
    if (https)
        *https = is_https;
    p += is_https ? 8 : 7;

    if (host_len < 1)
        goto too_long;
    if (p < end && *p == '[') {
        p++;
        count++;
        for (;;) {
            if (p >= end)
                goto too_long;
            if (*p == ']') {
                p++;
                break;
            }
            if (++count >= host_len)
                goto too_long;
            host[h++] = *p++;
        }
    } else {
        while (p < end && *p != '/' && *p != ':') {
            if (++count >= host_len)
                goto too_long;
            host[h++] = *p++;
        }
    }
    host[h] = '\0';

    if (p < end && *p == ':') {
        long v = 0;
        p++;
        if (p >= end || *p < '0' || *p > '9') {
            log_print_lv(LOG_LV_ERROR, "%s, No port number follows ':'\r\n", k_fn_xaddr);
            return 0;
        }
        for (; p < end && *p >= '0' && *p <= '9'; p++)
            if (v <= URL_PORT_MAX)
                v = v * 10 + (*p - '0');
        if (v == 0 || v > URL_PORT_MAX) {
            log_print_lv(LOG_LV_ERROR, "%s, Bad port number\r\n", k_fn_xaddr);
            return 0;
        }
        if (port)
            *port = (int)v;
    }

    // A cut path would send requests to the wrong place; refuse it instead.
    if (path_len < 1 || end - p >= path_len)
        goto too_long;
    text_copy_n(path, path_len, p, (size_t)(end - p));
    return 1;

too_long:
    // The host is never left unterminated, even on failure.
    if (host_len > 0)
        host[h] = '\0';
    log_print_lv(LOG_LV_ERROR, "%s, URL is too long\r\n", k_fn_xaddr);
    return 0;
}

long long pow10_ll(int n)
{
    long long v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

} // namespace

char* onvif_format_time(time_t t, int utc, const char* fmt, char* buf, int len)
{
    struct tm tm;

    if (!buf || len <= 0) {
        memset(t_time_buf, 0, sizeof(t_time_buf));
        buf = t_time_buf;
        len = (int)sizeof(t_time_buf);
    }
    if (utc == 1 ? !gmtime_r(&t, &tm) : !localtime_r(&t, &tm))
        return buf;
    // strftime leaves the buffer undefined when the text does not fit.
    if (!fmt || strftime(buf, (size_t)len, fmt, &tm) == 0)
        buf[0] = '\0';
    return buf;
}

char* onvif_format_utc(char* buf, int len, time_t t, int offset_s)
{
    time_t v = t + offset_s;
    struct tm tm;

    if (!buf || len <= 0)
        return buf;
    if (!gmtime_r(&v, &tm)) {
        buf[0] = '\0';
        return buf;
    }
    snprintf(buf, (size_t)len, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

char* onvif_format_now_utc(char* buf, int len, int offset_s)
{
    return onvif_format_utc(buf, len, time(NULL), offset_s);
}

void onvif_time_to_datetime(time_t t, ONVIF_DateTime* out)
{
    struct tm tm;

    if (!out || !gmtime_r(&t, &tm))
        return;
    out->Hour = tm.tm_hour;
    out->Minute = tm.tm_min;
    out->Second = tm.tm_sec;
    out->Year = tm.tm_year + 1900;
    out->Month = tm.tm_mon + 1;
    out->Day = tm.tm_mday;
}

time_t onvif_datetime_to_time(const ONVIF_DateTime* in)
{
    struct tm tm;

    if (!in)
        return -1;
    memset(&tm, 0, sizeof(tm));
    tm.tm_hour = in->Hour;
    tm.tm_min = in->Minute;
    tm.tm_sec = in->Second;
    tm.tm_year = in->Year - 1900;
    tm.tm_mon = in->Month - 1;
    tm.tm_mday = in->Day;
    tm.tm_isdst = -1;   // let the zone rules say whether daylight saving applies
    return mktime(&tm);
}

time_t onvif_timegm(struct tm* t)
{
    // Exact UTC arithmetic: going through mktime and the local zone goes wrong by an hour
    // whenever the caller's tm_isdst disagrees with the zone.
    if (!t)
        return -1;
    return timegm(t);
}

int onvif_get_posix_tz(char* buf, int len, int* dst)
{
    time_t now = time(NULL);
    struct tm lt;
    long off = 0;
    int isdst = 0;
    int n = 0;

    if (localtime_r(&now, &lt)) {
        off = lt.tm_gmtoff;
        isdst = lt.tm_isdst > 0;
    }
    // The device gets the standard offset; daylight saving travels as its own flag.
    if (isdst)
        off -= 3600;

    if (buf && len > 0) {
        long a = off < 0 ? -off : off;
        int h = (int)(a / 3600);
        int m = (int)(a % 3600 / 60);

        // POSIX offsets count west, hence the sign turned round after the name.
        if (off > 0)
            n = snprintf(buf, (size_t)len, "&lt;UTC+%02d:%02d&gt;-%d", h, m, h);
        else if (off < 0)
            n = snprintf(buf, (size_t)len, "&lt;UTC-%d:%02d&gt;%d", h, m, h);
        else
            n = snprintf(buf, (size_t)len, "&lt;UTC00:00&gt;0");
        // Half-hour zones (India, Newfoundland, ...) need their minutes in the offset too.
        if (m && n > 0 && n < len)
            n += snprintf(buf + n, (size_t)(len - n), ":%02d", m);
        if (n >= len)
            n = len - 1;
    }
    if (dst) {
        *dst = isdst;
        return isdst;
    }
    return n;
}

char* onvif_uuid_create(char* buf, int len)
{
    uint8_t b[16];

    if (!buf || len <= 0) {
        memset(t_uuid_buf, 0, sizeof(t_uuid_buf));
        buf = t_uuid_buf;
        len = (int)sizeof(t_uuid_buf);
    }
    if (!sys_os_random_bytes(b, sizeof(b))) {
        log_print_lv(LOG_LV_ERROR, "%s, no random bytes\r\n", "onvif_uuid_create");
        buf[0] = '\0';
        return buf;
    }
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);   // version 4: random
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);   // RFC 4122 variant
    snprintf(buf, (size_t)len, "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", get_be16(b),
             get_be16(b + 2), get_be16(b + 4), get_be16(b + 6), get_be16(b + 8),
             get_be16(b + 10), get_be16(b + 12), get_be16(b + 14));
    return buf;
}

int onvif_parse_xaddr_(const char* url, char* host, int host_len, char* path, int path_len,
                       int* port, int* https)
{
    if (!url || !host || !path)
        return 0;
    return split_url(url, strlen(url), host, host_len, path, path_len, port, https);
}

int onvif_parse_xaddr(const char* list, char* host, int host_len, char* path, int path_len,
                      int* port, int* https)
{
    const char* p = list;
    // The latest host name or link-local address before the last URL: taken when the last
    // URL's host is no host.
    const char* fallback = NULL;
    size_t fallback_n = 0;

    if (!list || !host || !path)
        return 0;
    for (;;) {
        const char* s;
        const char* q;
        size_t n;

        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        s = p;
        while (*p && !is_blank(*p))
            p++;
        n = (size_t)(p - s);
        for (q = p; is_blank(*q); q++)
            ;

        // Candidates go to scratch buffers so a refused one leaves nothing behind.
        char c_host[ONVIF_XADDR_HOST_LEN * 2] = "";
        char c_path[ONVIF_XADDR_PATH_LEN * 2] = "";
        int c_port = ONVIF_DEFAULT_PORT;
        int c_https = 0;
        int hl = host_len < (int)sizeof(c_host) ? host_len : (int)sizeof(c_host);
        int pl = path_len < (int)sizeof(c_path) ? path_len : (int)sizeof(c_path);
        if (!split_url(s, n, c_host, hl, c_path, pl, &c_port, &c_https)) {
            if (!*q)
                return 0;       // the last URL is malformed
            continue;
        }
        // Whoever is on the LAN writes these: an address that is no http(s) URL, whose host is
        // no host or that names no service path (the pieces of a URL a line break cut) is never
        // preferred to one that is whole.
        const int url = strncasecmp(s, "http://", 7) == 0 || strncasecmp(s, "https://", 8) == 0;
        const int valid = url && onvif_is_valid_host(c_host) && c_path[0] == '/';
        if (!*q) {
            if (!valid && fallback)
                return split_url(fallback, fallback_n, host, host_len, path, path_len, port, https);
            if (!url)
                return 0;       // no address at all
        } else if (!valid) {
            continue;
        } else if (!is_ip_or_ipv6_address(c_host) || strncmp(c_host, "169.254.", 8) == 0) {
            // Link-local and host names are a last resort: they are often unreachable from here.
            fallback = s;
            fallback_n = n;
            continue;
        }
        text_copy(host, host_len, c_host);
        text_copy(path, path_len, c_path);
        if (port)
            *port = c_port;
        if (https)
            *https = c_https;
        return 1;
    }
    // Nothing but blanks.
    return split_url(p, 0, host, host_len, path, path_len, port, https);
}

int onvif_unescape_amp(const char* src, char* dst, int dst_len)
{
    size_t n;
    char* r;
    char* w;

    if (!src || !dst || dst_len <= 0)
        return -1;
    n = strlen(src);
    if (n < ONVIF_UNESCAPE_MIN_LEN || n + 1 > (size_t)dst_len)
        return -1;
    if (src != dst)
        memmove(dst, src, n + 1);
    for (r = w = dst; *r;) {
        if (strncmp(r, "&amp;", 5) == 0) {
            *w++ = '&';
            r += 5;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return 0;
}

char* onvif_format_float(float value, int decimals, char* buf, int len)
{
    double v = value;
    double a;
    long long ip;
    long long scale;
    long long frac;
    int neg;

    if (!buf || len <= 0)
        return buf;
    if (decimals < 0)
        decimals = 0;
    if (decimals > ONVIF_FLOAT_MAX_DECIMALS)
        decimals = ONVIF_FLOAT_MAX_DECIMALS;
    // No number a camera could take; an empty element makes it refuse the request
    // instead of acting on a made-up value.
    if (!isfinite(v) || fabs(v) >= 9.0e18) {
        buf[0] = '\0';
        return buf;
    }

    // Integers only, so LC_NUMERIC can never turn the point into a comma.
    neg = v < 0;
    a = fabs(v);
    ip = (long long)a;
    scale = pow10_ll(decimals);
    frac = (long long)floor((a - (double)ip) * (double)scale + 0.5);
    if (frac >= scale) {
        ip++;
        frac -= scale;
    }
    if (decimals == 0)
        snprintf(buf, (size_t)len, "%s%lld", neg && ip ? "-" : "", ip);
    else
        snprintf(buf, (size_t)len, "%s%lld.%0*lld", neg ? "-" : "", ip, decimals, frac);
    return buf;
}

int onvif_is_valid_hostname(const char* text)
{
    if (!text)
        return 0;
    for (; *text; text++) {
        char c = *text;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '.'))
            return 0;
    }
    return 1;
}

int onvif_is_valid_host(const char* text)
{
    if (!text || !*text)
        return 0;
    if (is_ip_or_ipv6_address(text))
        return 1;
    int len = 0, label = 0;
    for (const char* p = text; *p; p++, len++) {
        const char c = *p;
        if (len >= ONVIF_HOST_NAME_MAX)
            return 0;
        if (c == '.') {
            if (label == 0)
                return 0;       // an empty label: ".cam", "cam..lan"
            label = 0;
            continue;
        }
        // Underscores are not DNS but are found in names that cameras and LANs use.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
              c == '_'))
            return 0;
        if (++label > ONVIF_HOST_LABEL_MAX)
            return 0;
    }
    return 1;     // a trailing dot (a rooted name) is allowed
}

int onvif_is_valid_uri_host(const char* uri)
{
    if (!uri)
        return 0;
    for (const char* p = uri; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7f)
            return 0;
    URL_SPAN s;
    if (url_scheme_len(uri) == 0 || !url_span(uri, &s))
        return 0;
    const char* a = uri + s.host;
    const char* end = uri + s.auth_end;
    const char* port = NULL;
    const char* host_end;
    if (a < end && *a == '[') {
        const char* rb = (const char*)memchr(a, ']', (size_t)(end - a));
        if (!rb || (rb + 1 < end && rb[1] != ':'))
            return 0;
        a++;
        host_end = rb;
        port = rb + 1 < end ? rb + 2 : NULL;
    } else {
        host_end = (const char*)memchr(a, ':', (size_t)(end - a));
        if (host_end)
            port = host_end + 1;
        else
            host_end = end;
    }
    if (port) {
        long v = 0;
        if (port >= end || end - port > 5)
            return 0;
        for (const char* p = port; p < end; p++) {
            if (*p < '0' || *p > '9')
                return 0;
            v = v * 10 + (*p - '0');
        }
        if (v == 0 || v > URL_PORT_MAX)
            return 0;
    }
    char host[ONVIF_HOST_NAME_MAX + 1];
    if (host_end - a > ONVIF_HOST_NAME_MAX)
        return 0;
    text_copy_n(host, sizeof(host), a, (size_t)(host_end - a));
    return onvif_is_valid_host(host);
}

int onvif_has_digit(const char* text)
{
    if (!text)
        return 0;
    for (; *text; text++)
        if (*text >= '0' && *text <= '9')
            return 1;
    return 0;
}
