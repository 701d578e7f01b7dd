/*
 * Converts between bytes and their hexadecimal or form-encoded text, and between time_t and local
 * date-time text. The encoders refuse output that would not fit, while the date writers let
 * snprintf cut it. Both parsers share parse_local_time and differ only in the character between
 * date and time; format_local does the same for the writers, except for the month arithmetic,
 * which works on calendar fields and prints them itself.
 */
#include "text_util.h"

#include <stdio.h>
#include <string.h>

// ASCII only: protocol names and hex digits must not change with the process locale.
char* lowercase(char* s)
{
    if (!s)
        return s;
    for (char* p = s; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return s;
}

char* uppercase(char* s)
{
    if (!s)
        return s;
    for (char* p = s; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    return s;
}

int hex_digit_val(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int bin_to_hex_str(const uint8_t* bin, int len, char* out, int size)
{
    static const char digits[] = "0123456789abcdef";
    // The product is 64-bit because len * 2 can overflow an int; >= keeps a byte for the NUL, so
    // 32 bytes need size 65.
    if ((!bin && len > 0) || !out || len < 0 || (int64_t)len * 2 >= size)
        return 0;
    for (int i = 0; i < len; i++) {
        out[i * 2] = digits[bin[i] >> 4];
        out[i * 2 + 1] = digits[bin[i] & 0x0F];
    }
    out[len * 2] = '\0';
    return 1;
}

int hex_str_to_bin(const char* hex, int len, uint8_t* out, int size)
{
    if (!hex || !out || len < 2 || len / 2 > size)
        return 0;
    // An odd last digit is ignored: len 5 gives 2 bytes.
    int n = len / 2;
    for (int i = 0; i < n; i++) {
        int hi = hex_digit_val(hex[i * 2]);
        int lo = hex_digit_val(hex[i * 2 + 1]);
        // Pairs before the bad one are already in out by now, so a caller must not use out after a
        // 0.
        if (hi < 0 || lo < 0)
            return 0;
        out[i] = (uint8_t)((hi << 4) | lo);
    }
    return n;
}

static int url_safe_char(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '*';
}

int url_encode(const uint8_t* src, int len, char* dst, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!src || !dst || size < 1 || len < 0)
        return 0;
    int w = 0;
    for (int i = 0; i < len; i++) {
        uint8_t c = src[i];
        // A blank takes one character and a literal plus sign three (%2B), so the two stay
        // distinct. "a b&" becomes a+b%26: 6 characters, which need size 7.
        int need = (url_safe_char(c) || c == ' ') ? 1 : 3;
        /* A cut encoding would still decode, to the wrong value: fail instead. */
        if (w + need >= size) {
            dst[0] = '\0';
            return 0;
        }
        if (need == 1) {
            dst[w++] = (c == ' ') ? '+' : (char)c;
        } else {
            dst[w++] = '%';
            dst[w++] = digits[c >> 4];
            dst[w++] = digits[c & 0x0F];
        }
    }
    dst[w] = '\0';
    return w;
}

// Decodes len bytes of src into at most dst_size - 1 bytes and a NUL; the length written.
static int url_decode_bounded(char* dst, int dst_size, const char* src, int len)
{
    if (!dst || dst_size < 1)
        return 0;
    int w = 0;
    int i = 0;
    while (src && i < len && w < dst_size - 1) {
        char c = src[i];
        if (c == '+') {
            dst[w++] = ' ';
            i++;
        } else if (c == '%' && len - i >= 3 && hex_digit_val(src[i + 1]) >= 0) {
            int v = hex_digit_val(src[i + 1]);
            int lo = hex_digit_val(src[i + 2]);
            // A digit followed by a non-digit decodes alone: "%4G" gives byte 4, and G is then
            // read as plain text.
            i += 2;
            if (lo >= 0) {
                v = (v << 4) | lo;
                i++;
            }
            dst[w++] = (char)v;
        } else {
            // A % without a hexadecimal digit after it, or within the last two bytes, stays as it
            // is.
            dst[w++] = c;
            i++;
        }
    }
    dst[w] = '\0';
    return w;
}

int url_decode(char* dst, const char* src, int len)
{
    if (len < 0)
        len = 0;
    // Decoding never lengthens the text, so len + 1 bytes always hold it whole.
    return url_decode_bounded(dst, len + 1, src, len);
}

// 1..width digits into *v; advances *pp.
static int read_num(const char** pp, int width, int* v)
{
    const char* p = *pp;
    int n = 0;
    int digits = 0;
    while (digits < width && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        digits++;
        p++;
    }
    if (!digits)
        return 0;
    *v = n;
    *pp = p;
    return 1;
}

static time_t parse_local_time(const char* s, char date_time_sep)
{
    if (!s)
        return 0;
    while (*s == ' ' || *s == '\t')
        s++;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    const char* p = s;
    // The chain stops at the first mismatch, and a NUL matches no separator, so p never reads past
    // the end. Text after the seconds is ignored.
    if (!read_num(&p, 4, &tm.tm_year) || *p++ != '-' || !read_num(&p, 2, &tm.tm_mon) ||
        *p++ != '-' || !read_num(&p, 2, &tm.tm_mday) || *p++ != date_time_sep ||
        !read_num(&p, 2, &tm.tm_hour) || *p++ != ':' || !read_num(&p, 2, &tm.tm_min) ||
        *p++ != ':' || !read_num(&p, 2, &tm.tm_sec))
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime find out whether daylight saving applies. mktime also carries excess fields
    // over: 2024-02-30 becomes 1 March.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

time_t get_time_by_string(const char* s)
{
    return parse_local_time(s, ' ');
}

time_t get_time_by_tstring(const char* s)
{
    return parse_local_time(s, 'T');
}

static char* format_local(time_t t, char* buf, int len, char date_time_sep)
{
    if (!buf || len < 1)
        return buf;
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        buf[0] = '\0';
        return buf;
    }
    snprintf(buf, (size_t)len, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, date_time_sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

char* get_current_time_str(char* buf, int len)
{
    return format_local(time(NULL), buf, len, ' ');
}

char* get_time_str_add_days(time_t t, char* buf, int len, int days)
{
    // Days are 86400 seconds each, so the printed hour may shift where daylight saving changes in
    // between.
    return format_local(t + (time_t)days * 86400, buf, len, ' ');
}

static int is_leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

static int days_in_month(int y, int m)   // m 0..11
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 1 && is_leap_year(y)) ? 29 : days[m];
}

char* get_time_str_add_months(time_t t, char* buf, int len, int months)
{
    if (!buf || len < 1)
        return buf;
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        buf[0] = '\0';
        return buf;
    }
    // Months since January 1900 as one number: 31 January 2024 plus 1 is 124 * 12 + 0 + 1 = 1489,
    // so y is 124, mon is 1 and the day is cut to 29.
    int64_t m = (int64_t)tm.tm_year * 12 + tm.tm_mon + months;
    int64_t y = m / 12;
    int mon = (int)(m % 12);
    // Division rounds toward zero, so a total before 1900 leaves a negative rest: -1 becomes mon
    // 11 of y -1, December 1899.
    if (mon < 0) {
        mon += 12;
        y--;
    }
    int year = (int)y + 1900;
    int day = tm.tm_mday;
    if (day > days_in_month(year, mon))
        day = days_in_month(year, mon);
    snprintf(buf, (size_t)len, "%04d-%02d-%02d %02d:%02d:%02d", year, mon + 1, day, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return buf;
}

char* get_time_tstr(time_t t, char* buf, int len)
{
    return format_local(t, buf, len, 'T');
}
