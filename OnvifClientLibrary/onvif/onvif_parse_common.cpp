/*
 * Turns the texts and attributes of a parsed XML tree into numbers, flags, times and small records
 * in storage the caller owns. It works in layers: converters take a plain string, element helpers
 * look up a child or attribute and pass its text to a converter, and record readers combine those
 * helpers field by field. Most results are a 1 or 0 return plus an output argument, so a caller
 * can tell a missing value from a zero one. The date-time and duration readers move a cursor
 * through the text and refuse it at the first character that breaks the form. The only state kept
 * between calls is a cached C locale.
 */
#include "onvif_parse_common.h"
#include "text_buf.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "onvif_util.h"
#include "sys_log.h"

// Nine digits give at most 999999999, which fits an int, so read_digits can accumulate without an
// overflow check.
#define MAX_FIELD_DIGITS 9              // digits of one date-time field; more is malformed
// A seconds count at this cap is already beyond INT32_MAX, so capping loses nothing. Years at the
// cap come to about 3.1e17 seconds (10^10 * 12 * 30 * 86400), well below the 64-bit limit of about
// 9.2e18.
#define MAX_DURATION_NUMBER 10000000000LL   // any one number this big already saturates

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int32_t onvif_parse_int(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    while (is_blank(*p))
        p++;
    int neg = 0;
    if (*p == '-' || *p == '+')
        neg = (*p++ == '-');
    int64_t v = 0;
    for (; is_digit(*p); p++)
    {
        // Digits stop being added once v has passed 2147483648, the magnitude of INT32_MIN, so the
        // 64-bit value cannot overflow however long the text is. For "99999999999" v stops at
        // 9999999999 and is then clamped to INT32_MAX; "-2147483648" still comes out exact.
        if (v <= (int64_t)INT32_MAX + 1)
            v = v * 10 + (*p - '0');
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

// Created on the first call and kept for the life of the process. If newlocale fails, the null
// handle is kept too, and onvif_parse_double then gives 0.
static locale_t c_locale(void)
{
    // Protocol numbers always use ".", whatever locale the application runs in.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

double onvif_parse_double(const char* text)
{
    if (!text)
        return 0;
    locale_t loc = c_locale();
    if (!loc)
        return 0;
    double v = strtod_l(text, NULL, loc);
    // strtod accepts the word "nan", and a NaN would slip through the range comparisons in
    // onvif_parse_float because they are all false for it. Infinity is let through here and
    // clamped there.
    if (isnan(v))
        return 0;
    return v;
}

float onvif_parse_float(const char* text)
{
    double v = onvif_parse_double(text);
    // Converting a double outside the float range is undefined behaviour, so the clamp has to come
    // before the cast. "1e50" gives FLT_MAX.
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return (float)v;
}

int onvif_parse_Boolean(const char* text)
{
    if (!text)
        return 0;
    while (is_blank(*text))
        text++;
    // The length without trailing blanks is compared exactly, so "true " is accepted while
    // "trueish" and "10" are not.
    size_t n = strlen(text);
    while (n > 0 && is_blank(text[n - 1]))
        n--;
    if (n == 4 && strncasecmp(text, "true", 4) == 0)
        return 1;
    return n == 1 && text[0] == '1';
}

// ---- element helpers ----

const char* onvif_child_text(XML_NODE* parent, const char* name)
{
    if (!parent)
        return NULL;
    // An element with empty text is reported like a missing one. The getters built on this
    // therefore keep the caller's default for both cases instead of overwriting it with 0 or an
    // empty string.
    XML_NODE* n = xml_node_soap_get(parent, name);
    if (!n || !n->data || n->data[0] == '\0')
        return NULL;
    return n->data;
}

int onvif_get_text(XML_NODE* parent, const char* name, char* dst, int size)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    text_copy(dst, size, t);
    return 1;
}

int onvif_get_int(XML_NODE* parent, const char* name, int32_t* out)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    *out = onvif_parse_int(t);
    return 1;
}

int onvif_get_float(XML_NODE* parent, const char* name, float* out)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    *out = onvif_parse_float(t);
    return 1;
}

int onvif_get_bool(XML_NODE* parent, const char* name, int32_t* out)
{
    const char* t = onvif_child_text(parent, name);
    if (!t)
        return 0;
    *out = onvif_parse_Boolean(t);
    return 1;
}

// Accepts a null node, so the attribute getters need no check of their own. Unlike
// onvif_child_text it does not filter empty values: an empty attribute that is found gets
// converted, which gives 0 for the numeric and boolean getters.
static const char* attr_text(XML_NODE* node, const char* name)
{
    return node ? xml_attr_get(node, name) : NULL;
}

int onvif_get_attr_text(XML_NODE* node, const char* name, char* dst, int size)
{
    const char* t = attr_text(node, name);
    if (!t)
        return 0;
    text_copy(dst, size, t);
    return 1;
}

int onvif_get_attr_int(XML_NODE* node, const char* name, int32_t* out)
{
    const char* t = attr_text(node, name);
    if (!t)
        return 0;
    *out = onvif_parse_int(t);
    return 1;
}

int onvif_get_attr_float(XML_NODE* node, const char* name, float* out)
{
    const char* t = attr_text(node, name);
    if (!t)
        return 0;
    *out = onvif_parse_float(t);
    return 1;
}

int onvif_get_attr_bool(XML_NODE* node, const char* name, int32_t* out)
{
    const char* t = attr_text(node, name);
    if (!t)
        return 0;
    *out = onvif_parse_Boolean(t);
    return 1;
}

int onvif_is_tag(XML_NODE* n, const char* name)
{
    return n && n->type == NTYPE_TAG && n->name && soap_strcmp(n->name, name) == 0;
}

XML_NODE* onvif_record_or_inline(XML_NODE* answer, const char* name)
{
    XML_NODE* n = answer ? xml_node_soap_get(answer, name) : NULL;
    if (n)
        return n;
    // One element child is enough to treat the answer itself as the record; text nodes do not
    // count. The caller then reads its fields from the returned node in the same way in either
    // layout.
    for (XML_NODE* c = answer ? answer->f_child : NULL; c; c = c->next)
        if (c->type == NTYPE_TAG)
            return answer;
    return NULL;
}

int onvif_copy_whole(const char* text, char* dst, int size)
{
    if (!text || !text[0])
        return 1;
    return text_copy_whole(dst, size, text);
}

int onvif_copy_uri(const char* uri, char* dst, int size)
{
    // An absent or empty address skips the host check and counts as success in onvif_copy_whole.
    // Only a non-empty address can be refused for its host, and dst is not touched in that case.
    if (uri && uri[0] && !onvif_is_valid_uri_host(uri)) {
        // Not quoted: the address may carry a user and password.
        log_print_lv(LOG_LV_ERROR, "%s, an address whose host is no host name or IP address was refused\r\n",
                     "onvif_copy_uri");
        return 0;
    }
    return onvif_copy_whole(uri, dst, size);
}

int onvif_get_whole_attr(XML_NODE* node, const char* name, char* dst, int size)
{
    return onvif_copy_whole(xml_attr_get(node, name), dst, size);
}

int onvif_get_whole_text(XML_NODE* parent, const char* name, char* dst, int size)
{
    return onvif_copy_whole(onvif_child_text(parent, name), dst, size);
}

int onvif_get_required_text(XML_NODE* parent, const char* name, char* dst, int size)
{
    // The separate test of t is needed because onvif_copy_whole reports success for a missing
    // text.
    const char* t = onvif_child_text(parent, name);
    return t && onvif_copy_whole(t, dst, size) ? 1 : 0;
}

void onvif_get_duration(XML_NODE* parent, const char* name, XSDDuration* out)
{
    // Parsed into a local because onvif_parse_XSDDuration zeroes its output before it looks at the
    // text. Passing out directly would wipe the caller's value when the text is malformed.
    XSDDuration d = 0;
    const char* t = onvif_child_text(parent, name);
    if (t && onvif_parse_XSDDuration(t, &d))
        *out = d;
}

// ---- date-times ----

// Reads 1..max_digits digits at *p; 0 when there are none or too many.
static int read_digits(const char** p, int max_digits, int* value, int* ndigits)
{
    // Works on a copy of the cursor, so *p, *value and *ndigits change only on success. A run
    // longer than max_digits fails as a whole and is not split. The digit count is returned
    // because the value alone loses leading zeros.
    const char* s = *p;
    int v = 0;
    int n = 0;
    while (is_digit(s[n]))
    {
        if (n == max_digits)
            return 0;
        v = v * 10 + (s[n] - '0');
        n++;
    }
    if (n == 0)
        return 0;
    *value = v;
    *ndigits = n;
    *p = s + n;
    return 1;
}

// Splits a run of 2k digits into k two-digit fields.
static void split_pairs(int value, int pairs, int* out)
{
    // Filled from the right, since the lowest two digits belong to the last field: 93005 with
    // three pairs gives 9, 30, 5.
    for (int i = pairs - 1; i >= 0; i--)
    {
        out[i] = value % 100;
        value /= 100;
    }
}

int onvif_parse_XSDDateTime(const char* text, XSDDateTime* out)
{
    if (!text || !out)
        return 0;
    const char* p = text;
    while (is_blank(*p))
        p++;

    int year, month, day, hour, minute, second, v, n;
    if (!read_digits(&p, MAX_FIELD_DIGITS, &v, &n))
        return 0;
    // The character after the first number selects the form. A dash means that number was the year
    // alone; otherwise it must be exactly eight digits, as in 20240307, which splits into 2024 and
    // 307, and then into month 3 and day 7.
    if (*p == '-')
    {
        year = v;
        p++;
        if (!read_digits(&p, MAX_FIELD_DIGITS, &month, &n) || *p++ != '-')
            return 0;
        if (!read_digits(&p, MAX_FIELD_DIGITS, &day, &n))
            return 0;
    }
    else if (n == 8)
    {
        int md[2];
        year = v / 10000;
        split_pairs(v % 10000, 2, md);
        month = md[0];
        day = md[1];
    }
    else
        return 0;
    if (*p != 'T' && *p != 't')
        return 0;
    p++;

    if (!read_digits(&p, MAX_FIELD_DIGITS, &v, &n))
        return 0;
    // The same choice for the time: a colon means the number was the hour, otherwise six digits
    // hold hour, minute and second. The test uses the digit count because "093005" has the value
    // 93005.
    if (*p == ':')
    {
        hour = v;
        p++;
        if (!read_digits(&p, MAX_FIELD_DIGITS, &minute, &n) || *p++ != ':')
            return 0;
        if (!read_digits(&p, MAX_FIELD_DIGITS, &second, &n))
            return 0;
    }
    else if (n == 6)
    {
        int hms[3];
        split_pairs(v, 3, hms);
        hour = hms[0];
        minute = hms[1];
        second = hms[2];
    }
    else
        return 0;

    // The fraction of the second is dropped.
    if (*p == '.' || *p == ',')
    {
        p++;
        while (is_digit(*p))
            p++;
    }

    // Done before the conversion so that 0001-01-01T00:00:00Z becomes 1970-01-01, which is time 0.
    if (year == 1)
        year = 1970;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;

    time_t t;
    if (*p == '\0' || is_blank(*p))
    {
        // A negative tm_isdst makes mktime work out itself whether daylight saving time applies at
        // that local date.
        tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    else if (*p == '+' || *p == '-')
    {
        int sign = (*p++ == '-') ? -1 : 1;
        int zh = 0, zm = 0;
        if (!read_digits(&p, 4, &v, &n))
            return 0;
        // Up to four digits were read, so the count tells the forms apart: "+05:30" stops at two
        // digits before the colon, "+0530" gives 530 and splits into 5 and 30, and "+05" has hours
        // only. One or three digits are refused.
        if (n == 2 && *p == ':')
        {
            zh = v;
            p++;
            if (!read_digits(&p, 2, &zm, &n) || n != 2)
                return 0;
        }
        else if (n == 4)
        {
            zh = v / 100;
            zm = v % 100;
        }
        else if (n == 2)
            zh = v;
        else
            return 0;
        if (zh > 23 || zm > 59)
            return 0;
        t = onvif_timegm(&tm);
        if (t == (time_t)-1)
            return 0;
        // The fields were converted as if they were UTC, so the offset is taken off again:
        // 12:00:00+02:00 loses 7200 seconds and becomes 10:00 UTC, while -05:00 adds 18000.
        t -= (time_t)sign * (zh * 3600 + zm * 60);
        *out = (XSDDateTime)t;
        return 1;
    }
    else
        t = onvif_timegm(&tm);  // "Z" and any other zone letter: UTC

    if (t == (time_t)-1)
        return 0;
    *out = (XSDDateTime)t;
    return 1;
}

// ---- durations ----

static int read_duration_number(const char** p, int64_t* value)
{
    const char* s = *p;
    if (!is_digit(*s))
        return 0;
    int64_t v = 0;
    for (; is_digit(*s); s++)
    {
        v = v * 10 + (*s - '0');
        if (v > MAX_DURATION_NUMBER)
            v = MAX_DURATION_NUMBER;
    }
    *value = v;
    *p = s;
    return 1;
}

int onvif_parse_XSDDuration(const char* text, XSDDuration* out)
{
    if (!text || !out)
        return 0;
    *out = 0;
    const char* p = text;
    while (is_blank(*p))
        p++;
    int neg = 0;
    if (*p == '-')
    {
        neg = 1;
        p++;
    }
    if (*p++ != 'P')
        return 0;

    int64_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
    int64_t v;
    int in_time = 0;
    while (*p && !is_blank(*p))
    {
        // The T must be noted because M means months before it and minutes after it: "P1M" is
        // 2592000 seconds, "PT1M" is 60. A second T is refused, as a number is expected there.
        if (!in_time && *p == 'T')
        {
            in_time = 1;
            p++;
            continue;
        }
        if (!read_duration_number(&p, &v))
            return 0;
        // If the text ends right after a number, d is the terminating NUL. It matches no
        // designator, so the function returns before p, now past the end, is read again.
        char d = *p++;
        if (!in_time)
        {
            if (d == 'Y')
                years = v;
            else if (d == 'M')
                months = v;
            else if (d == 'D')
                days = v;
            else
                return 0;
        }
        else if (d == 'H')
            hours = v;
        else if (d == 'M')
            minutes = v;
        else if (d == 'S')
            seconds = v;
        else if (d == '.')
        {
            // Whole seconds only; the fraction ends the text.
            if (!is_digit(*p))
                return 0;
            seconds = v;
            break;
        }
        else
            return 0;
    }

    // Every number is capped at MAX_DURATION_NUMBER, so this cannot overflow 64 bits.
    int64_t total = ((((years * 12 + months) * 30 + days) * 24 + hours) * 60 + minutes) * 60 + seconds;
    // For "P1Y2M3DT4H5M6S" the total is 423 days, then 10156 hours, 609365 minutes and 36561906
    // seconds. The sign is applied before the clamp so that negative totals saturate at INT32_MIN.
    if (neg)
        total = -total;
    if (total > INT32_MAX)
        total = INT32_MAX;
    if (total < INT32_MIN)
        total = INT32_MIN;
    *out = (XSDDuration)total;
    return 1;
}

int32_t onvif_parse_PTSeconds(const char* text)
{
    // The length test keeps text + 2 inside the string. The two skipped characters are not
    // checked; "PT60S" gives 60 because onvif_parse_int stops at the S.
    if (!text || strlen(text) < 2)
        return 0;
    return onvif_parse_int(text + 2);
}

// ---- small records ----

static int is_items(XML_NODE* n)
{
    return n && n->type == NTYPE_TAG && n->name && soap_strcmp(n->name, "Items") == 0
        && n->data && n->data[0];
}

int onvif_parse_IntList(XML_NODE* node, ONVIF_IntList* list)
{
    // The list is emptied first, so it never keeps items from an earlier parse, even when node is
    // null. Reading ends at the first sibling that is not a filled "Items" element, and later ones
    // are not looked for.
    list->count = 0;
    for (XML_NODE* n = node ? xml_node_soap_get(node, "Items") : NULL;
         is_items(n) && list->count < ONVIF_MAX_LIST_ITEMS; n = n->next)
        list->items[list->count++] = onvif_parse_int(n->data);
    return 1;
}

int onvif_parse_FloatList(XML_NODE* node, ONVIF_FloatList* list)
{
    list->count = 0;
    for (XML_NODE* n = node ? xml_node_soap_get(node, "Items") : NULL;
         is_items(n) && list->count < ONVIF_MAX_LIST_ITEMS; n = n->next)
        list->items[list->count++] = onvif_parse_float(n->data);
    return 1;
}

int onvif_parse_IntRange(XML_NODE* node, ONVIF_IntRange* range)
{
    onvif_get_int(node, "Min", &range->Min);
    onvif_get_int(node, "Max", &range->Max);
    return 1;
}

int onvif_parse_FloatRange(XML_NODE* node, ONVIF_FloatRange* range)
{
    onvif_get_float(node, "Min", &range->Min);
    onvif_get_float(node, "Max", &range->Max);
    return 1;
}

// Copies the token at p (at most ONVIF_TOKEN_BUF_LEN - 1 characters, the rest skipped)
// and returns what follows it.
static const char* next_token(const char* p, char* tok)
{
    int n = 0;
    // The loop runs to the end of the token even when tok is full. Otherwise the tail of a long
    // token would be taken for the next one.
    for (; *p && !is_blank(*p); p++)
    {
        if (n < ONVIF_TOKEN_BUF_LEN - 1)
            tok[n++] = *p;
    }
    tok[n] = '\0';
    return p;
}

int onvif_parse_FloatPair(const char* text, ONVIF_FloatPair* pair)
{
    pair->first = 0;
    pair->second = 0;
    if (!text)
        return 1;
    char tok[ONVIF_TOKEN_BUF_LEN];
    const char* p = text;
    while (is_blank(*p))
        p++;
    p = next_token(p, tok);
    pair->first = onvif_parse_float(tok);
    while (is_blank(*p))
        p++;
    // The rest of the text can be passed on as it is, since the number conversion stops at the
    // first character that does not belong to it. With only one number in the text p is at the
    // terminator and second becomes 0.
    pair->second = onvif_parse_float(p);
    return 1;
}

// Flags are only set here, never cleared, so the caller must start with a zeroed record if the
// flags are to reflect this text alone.
int onvif_parse_EncodingList(const char* text, ONVIF_RecordingCapabilities* caps)
{
    if (!text)
        return 1;
    char tok[ONVIF_TOKEN_BUF_LEN];
    const char* p = text;
    for (;;)
    {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        p = next_token(p, tok);
        if (strcasecmp(tok, "JPEG") == 0)
            caps->JPEG = 1;
        else if (strcasecmp(tok, "MPEG4") == 0)
            caps->MPEG4 = 1;
        else if (strcasecmp(tok, "H264") == 0)
            caps->H264 = 1;
        else if (strcasecmp(tok, "H265") == 0)
            caps->H265 = 1;
        else if (strcasecmp(tok, "G711") == 0)
            caps->G711 = 1;
        else if (strcasecmp(tok, "G726") == 0)
            caps->G726 = 1;
        else if (strcasecmp(tok, "AAC") == 0)
            caps->AAC = 1;
    }
    return 1;
}

int onvif_parse_Vector2D(XML_NODE* node, ONVIF_Vector2D* v)
{
    onvif_get_attr_float(node, "x", &v->x);
    onvif_get_attr_float(node, "y", &v->y);
    return 1;
}

int onvif_parse_Vector1D(XML_NODE* node, ONVIF_Vector1D* v)
{
    onvif_get_attr_float(node, "x", &v->x);
    return 1;
}

int onvif_parse_PTZVector(XML_NODE* node, ONVIF_PTZVector* v)
{
    XML_NODE* n = node ? xml_node_soap_get(node, "PanTilt") : NULL;
    if (n)
    {
        // The flag records that the element was present, even if its attributes were missing.
        // Neither flag is cleared here, so a reused record keeps them.
        v->PanTiltFlag = 1;
        onvif_parse_Vector2D(n, &v->PanTilt);
    }
    n = node ? xml_node_soap_get(node, "Zoom") : NULL;
    if (n)
    {
        v->ZoomFlag = 1;
        onvif_parse_Vector1D(n, &v->Zoom);
    }
    return 1;
}

// Each part of the fault is optional: a missing one leaves its field alone, and the return value
// says only that a fault was there.
int onvif_parse_Fault(XML_NODE* body, ONVIF_Fault* fault)
{
    XML_NODE* f = body ? xml_node_soap_get(body, "Fault") : NULL;
    if (!f)
        return 0;
    XML_NODE* code = xml_node_soap_get(f, "Code");
    if (code)
    {
        onvif_get_text(code, "Value", fault->Code, sizeof(fault->Code));
        XML_NODE* sub = xml_node_soap_get(code, "Subcode");
        if (sub)
            onvif_get_text(sub, "Value", fault->Subcode, sizeof(fault->Subcode));
    }
    XML_NODE* reason = xml_node_soap_get(f, "Reason");
    if (reason)
        onvif_get_text(reason, "Text", fault->Reason, sizeof(fault->Reason));
    return 1;
}

// ---- WS-Discovery ----

int onvif_parse_DeviceType(const char* word)
{
    if (!word)
        return ONVIF_DEVICE_TYPE_NONE;
    if (soap_strcmp(word, "dn:NetworkVideoTransmitter") == 0 || soap_strcmp(word, "tds:Device") == 0)
        return ONVIF_DEVICE_TYPE_NVT;
    if (soap_strcmp(word, "dn:NetworkVideoDisplay") == 0)
        return ONVIF_DEVICE_TYPE_NVD;
    if (soap_strcmp(word, "dn:NetworkVideoStorage") == 0)
        return ONVIF_DEVICE_TYPE_NVS;
    if (soap_strcmp(word, "dn:NetworkVideoAnalytics") == 0)
        return ONVIF_DEVICE_TYPE_NVA;
    return ONVIF_DEVICE_TYPE_NONE;
}

int onvif_parse_DeviceTypes(const char* text)
{
    if (!text)
        return ONVIF_DEVICE_TYPE_NONE;
    char word[ONVIF_DEVICE_TYPE_WORD_LEN];
    const char* p = text;
    for (;;)
    {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        int n = 0;
        for (; *p && !is_blank(*p); p++)
        {
            if (n < (int)sizeof(word) - 1)
                word[n++] = *p;
        }
        word[n] = '\0';
        // The first recognised word decides, so in a text that names several known types the order
        // matters; unknown words are passed over.
        int type = onvif_parse_DeviceType(word);
        if (type != ONVIF_DEVICE_TYPE_NONE)
            return type;
    }
    return ONVIF_DEVICE_TYPE_NONE;
}

int onvif_parse_xaddr_info(const char* text, ONVIF_XADDR* xaddr)
{
    if (!text || !xaddr)
        return 0;
    int port = 0, https = 0;
    if (!onvif_parse_xaddr(text, xaddr->host, sizeof(xaddr->host), xaddr->path, sizeof(xaddr->path),
                           &port, &https))
        return 0;
    // Port and flag are written only after the address was parsed. The HTTPS bit is also cleared
    // explicitly, so a record that held an https address does not keep the bit for a plain http
    // one; other flag bits are preserved.
    xaddr->port = (uint32_t)port;
    if (https)
        xaddr->flags |= ONVIF_XADDR_HTTPS;
    else
        xaddr->flags &= ~ONVIF_XADDR_HTTPS;
    return 1;
}
