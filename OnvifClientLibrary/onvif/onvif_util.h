#pragma once
// Small conversions shared by the SOAP writers and parsers: date-times, UUIDs, service
// addresses, "&amp;" in URLs and locale-free float texts.
#include <stdint.h>
#include <time.h>

#define ONVIF_XADDR_HOST_LEN 128
#define ONVIF_XADDR_PATH_LEN 128
#define ONVIF_XADDR_HTTPS 0x1u          // flags bit: the address is https
#define ONVIF_DEFAULT_PORT 80
#define ONVIF_TIME_BUF_LEN 100          // shared buffer of onvif_format_time
#define ONVIF_UUID_BUF_LEN 100          // shared buffer of onvif_uuid_create
#define ONVIF_UUID_TEXT_LEN 36          // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
#define ONVIF_FLOAT_MAX_DECIMALS 9
#define ONVIF_UNESCAPE_MIN_LEN 8        // shorter texts cannot be a URL

// A parsed service address.
struct ONVIF_XADDR
{
    uint32_t flags;                     // ONVIF_XADDR_HTTPS
    uint32_t port;                      // ONVIF_DEFAULT_PORT when the URL gives none
    char host[ONVIF_XADDR_HOST_LEN];    // an IPv6 literal without its brackets
    char path[ONVIF_XADDR_PATH_LEN];
};

struct ONVIF_DateTime
{
    int32_t Hour;
    int32_t Minute;
    int32_t Second;
    int32_t Year;                       // four digits
    int32_t Month;                      // 1..12
    int32_t Day;                        // 1..31
};

// strftime(fmt) of t as UTC (utc == 1) or local time. Without a buffer (NULL or len <= 0)
// the result goes to a per-thread ONVIF_TIME_BUF_LEN buffer. A time that cannot be broken
// down leaves the buffer as it was.
char* onvif_format_time(time_t t, int utc, const char* fmt, char* buf, int len);
// "YYYY-MM-DDThh:mm:ssZ" of the client clock (or of t) plus offset_s seconds.
char* onvif_format_now_utc(char* buf, int len, int offset_s);
char* onvif_format_utc(char* buf, int len, time_t t, int offset_s);

// UTC fields of t; out untouched when t cannot be broken down.
void onvif_time_to_datetime(time_t t, ONVIF_DateTime* out);
// The fields read as local time.
time_t onvif_datetime_to_time(const ONVIF_DateTime* in);
// The fields read as UTC (normalised in place); -1 on failure.
time_t onvif_timegm(struct tm* t);

// The client's standard-time zone as an XML-escaped POSIX TZ text, e.g. "&lt;UTC+01:00&gt;-1".
// With dst given, stores and returns 1 when daylight saving is on now, else 0; without it,
// returns the text's length.
int onvif_get_posix_tz(char* buf, int len, int* dst);

// A random (version 4) UUID text; without a buffer, a per-thread ONVIF_UUID_BUF_LEN one.
char* onvif_uuid_create(char* buf, int len);

// Splits one URL: "https://" sets *https, any other scheme is taken as 7 characters; port
// ONVIF_DEFAULT_PORT unless given. 1 ok, 0 for a bad port or a host or path that does not
// fit. A text shorter than 8 characters gives 0 and leaves host and path as they were.
int onvif_parse_xaddr_(const char* url, char* host, int host_len, char* path, int path_len,
                       int* port, int* https);
// Chooses from a blank-separated XAddrs list the first URL whose host is an IP literal
// outside 169.254.0.0/16, else the last URL, and splits it. A text that is no http(s) URL, has
// a host onvif_is_valid_host refuses or no path is never chosen before a whole one: a last URL
// of that kind gives way to the latest earlier whole URL; a last text that is no http(s) URL,
// with none before it, gives 0.
int onvif_parse_xaddr(const char* list, char* host, int host_len, char* path, int path_len,
                      int* port, int* https);

// Copies src to dst turning "&amp;" into "&": 0, or -1 (nothing written) when src is shorter
// than ONVIF_UNESCAPE_MIN_LEN or does not fit dst_len with its NUL. src may equal dst.
int onvif_unescape_amp(const char* src, char* dst, int dst_len);

// value rounded to decimals places, always with "." whatever the locale.
char* onvif_format_float(float value, int decimals, char* buf, int len);

int onvif_is_valid_hostname(const char* text);   // digits, letters, "-" and "." only
// 1 when text can only be read as a host: an IPv4 or bare IPv6 literal, or a name of labels
// (letters, digits, "-", "_") joined by single dots, ONVIF_HOST_NAME_MAX bytes at most. A
// device's announced or given host passes here before it is listed, shown or connected to.
#define ONVIF_HOST_NAME_MAX 253
#define ONVIF_HOST_LABEL_MAX 63
int onvif_is_valid_host(const char* text);
// 1 when uri is "scheme://[user information@]host[:port][path]" with a host onvif_is_valid_host
// takes (an IPv6 literal in brackets), a decimal port up to URL_PORT_MAX and no control byte
// anywhere (a line break would end the request line it is sent in). A device's stream, snapshot
// and replay addresses pass here before they are stored.
int onvif_is_valid_uri_host(const char* uri);
int onvif_has_digit(const char* text);
