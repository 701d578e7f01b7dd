#include "url_util.h"

#include <string.h>
#include <strings.h>

#include "text_buf.h"
#include "text_util.h"

static int is_auth_end(char c)
{
    return c == '/' || c == '?' || c == '#';
}

static int find_auth_end(const char* s, int from, int len)
{
    while (from < len && !is_auth_end(s[from]))
        from++;
    return from;
}

static int last_at(const char* s, int from, int to)
{
    for (int i = to - 1; i >= from; i--)
        if (s[i] == '@')
            return i;
    return -1;
}

// "user:" followed by something that is not a port: the start of a password that holds a raw
// '/', '?' or '#' (also after an '@' of its own: "p@ss:w/rd"). An IPv6 literal, "host:554" or
// the "p2p:" of "rtsp://p2p://" is not.
static int reads_as_user_and_password(const char* s, int from, int to)
{
    if (from >= to || s[from] == '[')
        return 0;
    const char* colon = (const char*)memchr(s + from, ':', (size_t)(to - from));
    if (!colon)
        return 0;
    const char* p = colon + 1;
    if (p == s + to)
        return !(s[to] == '/' && s[to + 1] == '/'); // "p2p://" starts a nested address
    for (; p < s + to; p++)
        if (*p < '0' || *p > '9')
            return 1;
    return 0;
}

int url_span(const char* url, URL_SPAN* out)
{
    if (!url || !out)
        return 0;
    const char* colon = strchr(url, ':');
    if (!colon)
        return 0;
    int len = (int)strlen(url);
    URL_SPAN s;
    s.scheme_end = (int)(colon - url);
    s.auth = s.scheme_end + 1;
    for (int i = 0; i < 2 && url[s.auth] == '/'; i++)
        s.auth++;
    s.auth_end = find_auth_end(url, s.auth, len);
    s.at = last_at(url, s.auth, s.auth_end);
    // What follows the last '@' before the '/' must be a host; when it reads as more user
    // information, the '/' was the password's and the host follows a later '@'.
    int tail = s.at >= 0 ? s.at + 1 : s.auth;
    if (s.auth_end < len && reads_as_user_and_password(url, tail, s.auth_end)) {
        const char* first = strchr(url + s.auth_end, '@');
        if (first) {
            int end = find_auth_end(url, (int)(first - url) + 1, len);
            s.at = last_at(url, (int)(first - url), end);
            s.auth_end = end;
        }
    }
    s.host = s.at >= 0 ? s.at + 1 : s.auth;
    *out = s;
    return 1;
}

// User information keeps every byte but %XX (RFC 3986 3.2.1): '+' is no blank here.
static void decode_userinfo(char* dst, int size, const char* src, int len)
{
    if (!dst || size < 1)
        return;
    int w = 0;
    for (int i = 0; i < len && w < size - 1; w++) {
        if (src[i] == '%' && len - i >= 3 && hex_digit_val(src[i + 1]) >= 0 && hex_digit_val(src[i + 2]) >= 0) {
            dst[w] = (char)((hex_digit_val(src[i + 1]) << 4) | hex_digit_val(src[i + 2]));
            i += 3;
        } else {
            dst[w] = src[i++];
        }
    }
    dst[w] = '\0';
}

// Digits up to the first other character; -1 when there are none or the port is out of range.
static int parse_port(const char* p, const char* end)
{
    int v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > URL_PORT_MAX)
            return -1;
        digits++;
        p++;
    }
    return digits ? v : -1;
}

void url_split(const char* url, char* proto, int proto_len, char* user, int user_len,
               char* pass, int pass_len, char* host, int host_len, int* port,
               char* path, int path_len)
{
    text_copy(proto, proto_len, "");
    text_copy(user, user_len, "");
    text_copy(pass, pass_len, "");
    text_copy(host, host_len, "");
    text_copy(path, path_len, "");
    if (port)
        *port = -1;
    if (!url)
        return;

    URL_SPAN s;
    if (!url_span(url, &s)) {
        text_copy(path, path_len, url);
        return;
    }
    text_copy_n(proto, proto_len, url, (size_t)s.scheme_end);
    text_copy(path, path_len, url + s.auth_end);

    if (s.at >= 0) {
        const char* info = url + s.auth;
        const char* uc = (const char*)memchr(info, ':', (size_t)(s.at - s.auth));
        if (uc) {
            decode_userinfo(user, user_len, info, (int)(uc - info));
            decode_userinfo(pass, pass_len, uc + 1, (int)(url + s.at - uc - 1));
        }
    }

    const char* a = url + s.host;
    const char* a_end = url + s.auth_end;
    const char* rb = (a < a_end && *a == '[') ? (const char*)memchr(a, ']', (size_t)(a_end - a)) : NULL;
    if (rb) {
        text_copy_n(host, host_len, a + 1, (size_t)(rb - a - 1));
        if (rb + 1 < a_end && rb[1] == ':' && port)
            *port = parse_port(rb + 2, a_end);
        return;
    }
    const char* hc = (const char*)memchr(a, ':', (size_t)(a_end - a));
    if (hc) {
        text_copy_n(host, host_len, a, (size_t)(hc - a));
        if (port)
            *port = parse_port(hc + 1, a_end);
        return;
    }
    text_copy_n(host, host_len, a, (size_t)(a_end - a));
}

int url_default_port(const char* scheme)
{
    static const struct
    {
        const char* name;
        int port;
    } ports[] = {
        {"rtsp", 554}, {"rtsps", 322}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
    };
    if (!scheme)
        return -1;
    for (size_t i = 0; i < sizeof(ports) / sizeof(ports[0]); i++)
        if (strcasecmp(scheme, ports[i].name) == 0)
            return ports[i].port;
    return -1;
}

int url_scheme_len(const char* s)
{
    if (!s)
        return 0;
    const char* sep = strstr(s, "://");
    if (!sep || sep == s)
        return 0;
    for (const char* p = s; p < sep; p++) {
        char c = *p;
        int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (p > s && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return 0;
    }
    return (int)(sep - s) + 3;
}

static int rewrite_userinfo(const char* url, char* out, int size, const char* mask)
{
    if (!out || size < 1)
        return 0;
    out[0] = '\0';
    int off = 0;
    const char* rest = url ? url : "";
    URL_SPAN s;
    while (url_span(rest, &s)) {
        // "rtsp://p2p://...": the outer authority is only the inner scheme; the inner one counts.
        int nested = url_scheme_len(rest + s.auth);
        if (nested && s.auth + nested - 2 == s.auth_end) {
            if (!buf_append_n(out, size, &off, rest, (size_t)s.auth))
                goto fail;
            rest += s.auth;
            continue;
        }
        if (s.at >= 0) {
            if (!buf_append_n(out, size, &off, rest, (size_t)s.auth))
                goto fail;
            if (mask && !(buf_append(out, size, &off, mask) && buf_append(out, size, &off, "@")))
                goto fail;
            rest += s.host;
        }
        break;
    }
    if (!buf_append(out, size, &off, rest))
        goto fail;
    return 1;
fail:
    out[0] = '\0';
    return 0;
}

int url_strip_userinfo(const char* url, char* out, int size)
{
    return rewrite_userinfo(url, out, size, NULL);
}

int url_redact(const char* url, char* out, int size)
{
    return rewrite_userinfo(url, out, size, URL_REDACT_MASK);
}

const char* url_path(const char* url)
{
    URL_SPAN s;
    if (!url_scheme_len(url) || !url_span(url, &s))
        return NULL;
    return url + s.auth_end;
}

const char* url_target_path(const char* target, const char* end)
{
    if (!target || end <= target)
        return end;
    // Absolute form (RFC 9112 3.2.2): only http and https reach a listener; no user information.
    const char* p = target;
    if (end - p > 7 && strncasecmp(p, "http://", 7) == 0)
        p += 7;
    else if (end - p > 8 && strncasecmp(p, "https://", 8) == 0)
        p += 8;
    else
        return target;
    while (p < end && *p != '/')
        p++;
    return p;
}

int url_is_p2p(const char* text)
{
    return text && strncasecmp(text, URL_P2P_PREFIX, sizeof(URL_P2P_PREFIX) - 1) == 0;
}

int url_is_p2p_stream(const char* text)
{
    return text && strncasecmp(text, URL_P2P_STREAM_PREFIX, sizeof(URL_P2P_STREAM_PREFIX) - 1) == 0;
}

int url_p2p_device(const char* text, char* id, int id_len, int* port)
{
    text_copy(id, id_len, "");
    if (port)
        *port = -1;
    if (url_is_p2p_stream(text))
        text += sizeof(URL_P2P_STREAM_PREFIX) - sizeof(URL_P2P_PREFIX);
    URL_SPAN s;
    if (!url_is_p2p(text) || !url_span(text, &s))
        return 0;
    const char* a = text + s.host;
    const char* end = text + s.auth_end;
    const char* colon = NULL;
    for (const char* p = a; p < end; p++)
        if (*p == ':')
            colon = p;
    // Only digits up to the end of the authority, and a number a port can be.
    int n = -1;
    if (colon) {
        const char* p = colon + 1;
        while (p < end && *p >= '0' && *p <= '9')
            p++;
        if (p == end)
            n = parse_port(colon + 1, end);
    }
    if (n >= 0)
        end = colon;
    if (end == a)
        return 0;
    text_copy_n(id, id_len, a, (size_t)(end - a));
    if (port)
        *port = n;
    return 1;
}
