/*
 * Parses a mutable XML buffer in one forward pass, moving ctx->ptr along and writing NULs over
 * delimiters, so the names, values and texts passed to the callbacks point into that buffer and
 * live only as long as it does. hxml_parse skips an optional header and runs the
 * hxml_parse_element loop, which hands tags to the start and end routines and reports texts
 * itself. Open elements are kept on ctx->e_stack rather than by recursion; end tags are checked
 * against its top. An error stops the parse with -1, after callbacks for earlier elements have
 * already run.
 */
#include "hxml.h"

#include <string.h>
#include <strings.h>

#include "sys_log.h"

// Byte classes, so the name scans are one table load per byte.
enum {
    C_WS = 1,       // space, tab, LF, CR: the only white space
    C_NAME_END = 2, // ends an element name: white space, '>', '/'
    C_END_NAME = 4, // ends an end-tag name: white space, '>'
    C_VAL_END = 8,  // ends an unquoted value: white space, '>', '/'
};

// Lookup table indexed by byte value. The constructor zeroes it first, so a byte not set there
// belongs to no class and simply continues a name or value.
struct ByteClass
{
    unsigned char c[256];
    ByteClass() : c()
    {
        const unsigned char ws[] = {' ', '\t', '\n', '\r'};
        for (unsigned char b : ws) c[b] = C_WS | C_NAME_END | C_END_NAME | C_VAL_END;
        c[(unsigned char)'>'] = C_NAME_END | C_END_NAME | C_VAL_END;
        // '/' is left out of C_END_NAME: in an end tag it is an ordinary name byte.
        c[(unsigned char)'/'] = C_NAME_END | C_VAL_END;
    }
};

static const ByteClass s_cls;

static inline int is_ws(char ch)
{
    // The cast matters: where char is signed, a UTF-8 byte of 0x80 or more would give a negative
    // index.
    return s_cls.c[(unsigned char)ch] & C_WS;
}

static inline char* skip_ws(char* p, char* end)
{
    while (p < end && is_ws(*p)) p++;
    return p;
}

// "/>" at p, both bytes inside the text.
static inline int is_empty_close(const char* p, const char* end)
{
    return p + 1 < end && p[0] == '/' && p[1] == '>';
}

// Finds the pair a, b in [p, end), or NULL. memchr stops one byte short of end, so q[1] is still
// inside the text.
static const char* find2(const char* p, const char* end, char a, char b)
{
    while (p + 1 < end) {
        const char* q = (const char*)memchr(p, a, (size_t)(end - p - 1));
        if (!q) return NULL;
        if (q[1] == b) return q;
        p = q + 1;
    }
    return NULL;
}

// Three-byte counterpart of find2; the search stops two bytes short of end so q[2] stays in range.
static const char* find3(const char* p, const char* end, const char* pat)
{
    while (p + 2 < end) {
        const char* q = (const char*)memchr(p, pat[0], (size_t)(end - p - 2));
        if (!q) return NULL;
        if (q[1] == pat[1] && q[2] == pat[2]) return q;
        p = q + 1;
    }
    return NULL;
}

// Drops the innermost open element. Returns -1 when none is open, since entry 0 is never used.
static int stack_pop(HXML_CTX* ctx)
{
    int idx = ctx->e_stack_index;
    if (idx < 1 || idx >= HXML_MAX_DEPTH) return -1;
    ctx->e_stack[idx] = NULL;
    ctx->e_stack_index = idx - 1;
    return 0;
}

// Appends cp to out at *w as one to four bytes and advances *w, without a NUL. Example: 0xE9 takes
// the two-byte branch and gives 0xC3 0xA9.
static void put_utf8(char* out, int* w, uint32_t cp)
{
    unsigned char* o = (unsigned char*)out + *w;
    if (cp < 0x80) {
        o[0] = (unsigned char)cp;
        *w += 1;
    } else if (cp < 0x800) {
        o[0] = (unsigned char)(0xC0 | (cp >> 6));
        o[1] = (unsigned char)(0x80 | (cp & 0x3F));
        *w += 2;
    } else if (cp < 0x10000) {
        o[0] = (unsigned char)(0xE0 | (cp >> 12));
        o[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (unsigned char)(0x80 | (cp & 0x3F));
        *w += 3;
    } else {
        o[0] = (unsigned char)(0xF0 | (cp >> 18));
        o[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        o[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        o[3] = (unsigned char)(0x80 | (cp & 0x3F));
        *w += 4;
    }
}

// Code points an XML 1.0 document may carry; a reference to anything else is left as written.
static int is_xml_char(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Reference at s[0] == '&' with n bytes available; the length it takes, 0 when malformed.
static int parse_ref(const char* s, int n, uint32_t* cp)
{
    static const struct { const char* ref; int len; char ch; } named[] = {
        {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
    };
    if (n >= 2 && s[1] != '#') {
        for (const auto& e : named) {
            if (n >= e.len && memcmp(s, e.ref, (size_t)e.len) == 0) {
                *cp = (uint32_t)(unsigned char)e.ch;
                return e.len;
            }
        }
        return 0;
    }
    // Numeric form, digits start after "&#". Only a lower-case x selects hex. Example: "&#x41;"
    // gives cp 0x41 and returns 6. A lone '&' at the end also lands here and fails for want of
    // digits.
    int i = 2;
    int hex = 0;
    if (i < n && s[i] == 'x') {
        hex = 1;
        i++;
    }
    uint32_t v = 0;
    int digits = 0;
    for (; i < n; i++) {
        char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
        else break;
        // v is at most 0x10FFFF before this step, so times 16 plus 15 still fits in 32 bits.
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF) return 0;     // also keeps v from wrapping
        digits++;
    }
    if (digits == 0 || i >= n || s[i] != ';' || !is_xml_char(v)) return 0;
    *cp = v;
    return i + 1;
}

// Works with a read index r and a write index w, where w never passes r. Output is not scanned
// again, so "&amp;lt;" becomes "&lt;" and not "<".
int hxml_decode_entities(char* text, int len)
{
    if (!text || len <= 0) return len < 0 ? 0 : len;
    const char* amp = (const char*)memchr(text, '&', (size_t)len);
    if (!amp) return len;

    // Every reference is at least as long as its UTF-8, so the text only shrinks.
    int r = (int)(amp - text);
    int w = r;
    while (r < len) {
        if (text[r] != '&') {
            const char* next = (const char*)memchr(text + r, '&', (size_t)(len - r));
            int run = next ? (int)(next - (text + r)) : len - r;
            // Source and destination can overlap once something has shrunk, hence memmove.
            memmove(text + w, text + r, (size_t)run);
            r += run;
            w += run;
            continue;
        }
        uint32_t cp = 0;
        int used = parse_ref(text + r, len - r, &cp);
        if (used > 0) {
            put_utf8(text, &w, cp);
            r += used;
        } else {
            // Copies just the '&' of a malformed reference; the bytes after it are handled as
            // plain text, and the loop still advances.
            text[w++] = text[r++];
        }
    }
    // With no shrinkage text[len] may lie outside the caller's text, so nothing is written there.
    if (w < len) text[w] = '\0';
    return w;
}

int hxml_parse_header(HXML_CTX* ctx)
{
    char* end = ctx->xml_end;
    char* p = skip_ws(ctx->ptr, end);
    if (p + 1 >= end || p[0] != '<' || p[1] != '?') return -1;
    // The search starts after "<?", so the '?' of the opening cannot also serve as the closing one
    // in "<?>".
    const char* q = find2(p + 2, end, '?', '>');
    if (!q) return -1;
    ctx->ptr = (char*)q + 2;
    return 0;
}

int hxml_parse_attr(HXML_CTX* ctx)
{
    char* end = ctx->xml_end;
    char* p = ctx->ptr;
    // New pairs go after those already in attr. The list is normally empty here because
    // hxml_parse_element_start clears it after each report.
    int pairs = 0;
    while (ctx->attr[2 * pairs]) pairs++;

    for (;;) {
        p = skip_ws(p, end);
        if (p >= end) return -1;
        if (*p == '>') {
            *p = '\0';
            ctx->ptr = p + 1;
            return HXML_ELEM_OPEN;
        }
        if (is_empty_close(p, end)) {
            *p = '\0';
            ctx->ptr = p + 2;
            return HXML_ELEM_CLOSED;
        }

        // The name runs to '='; a tag that ends first drops what was read.
        char* name = p;
        while (p < end && *p != '=' && *p != '>' && !is_empty_close(p, end)) p++;
        if (p >= end) return -1;
        // p is at the tag's end here; the next turn of the loop recognises it and returns.
        if (*p != '=') continue;
        char* eq = p;
        for (char* q = eq; q > name && q[-1] == ' ';) *--q = '\0';
        *eq = '\0';

        p = skip_ws(eq + 1, end);
        if (p >= end) return -1;
        char* value;
        int vlen;
        int result = 0;
        if (*p == '"') {
            value = p + 1;
            // Inside double quotes '>' and '/' are plain value bytes; only the closing quote ends
            // the value.
            char* q = (char*)memchr(value, '"', (size_t)(end - value));
            if (!q) return -1;
            *q = '\0';
            vlen = (int)(q - value);
            p = q + 1;
        } else {
            // Single quotes are not special here: they stay part of the value.
            value = p;
            while (p < end && !(s_cls.c[(unsigned char)*p] & C_VAL_END)) p++;
            // A '/' ends an unquoted value only as part of "/>". Example: in a=x/y> the scan stops
            // at '/', sees 'y' next, and goes on to '>', giving "x/y".
            while (p < end && *p == '/' && !is_empty_close(p, end)) {
                p++;
                while (p < end && !(s_cls.c[(unsigned char)*p] & C_VAL_END)) p++;
            }
            if (p >= end) return -1;
            vlen = (int)(p - value);
            // The byte that ended the value may also end the tag. Result and ptr must be recorded
            // before the NUL overwrites it; after white space result stays 0 and the loop reads
            // the next attribute.
            if (*p == '>') {
                result = HXML_ELEM_OPEN;
                ctx->ptr = p + 1;
            } else if (*p == '/') {
                result = HXML_ELEM_CLOSED;
                ctx->ptr = p + 2;
            }
            *p++ = '\0';
        }
        // Decoding comes after the value's end is found, so a decoded quote or '>' cannot cut the
        // value short.
        hxml_decode_entities(value, vlen);

        // At 99 pairs the last name sits in attr[196], which leaves attr[198] NULL as the list's
        // end. Further pairs are still parsed so that ptr reaches the end of the tag.
        if (pairs < HXML_MAX_ATTR_PAIRS) {
            ctx->attr[2 * pairs] = name;
            ctx->attr[2 * pairs + 1] = value;
            pairs++;
        }
        if (result) return result;
    }
}

int hxml_parse_element_start(HXML_CTX* ctx)
{
    char* end = ctx->xml_end;
    char* p = skip_ws(ctx->ptr, end);
    if (p >= end) return -1;
    char* name = p;
    for (;;) {
        while (p < end && !(s_cls.c[(unsigned char)*p] & C_NAME_END)) p++;
        if (p >= end) return -1;
        if (*p != '/' || is_empty_close(p, end)) break;
        p++;   // a '/' not followed by '>' belongs to the name
    }
    // "<\t/>" would otherwise be an element with no name, written back as "</>".
    if (p == name) return -1;

    // The element is pushed before its attributes are read. The stored pointer is what the
    // matching end tag is compared with later.
    int idx = ctx->e_stack_index + 1;
    if (idx >= HXML_MAX_DEPTH) return -1;
    ctx->e_stack[idx] = name;
    ctx->e_stack_index = idx;

    int result;
    if (*p == '>') {
        *p = '\0';
        ctx->ptr = p + 1;
        result = HXML_ELEM_OPEN;
    } else if (*p == '/') {
        *p = '\0';
        ctx->ptr = p + 2;
        result = HXML_ELEM_CLOSED;
    } else {
        *p = '\0';
        ctx->ptr = p + 1;
        result = hxml_parse_attr(ctx);
        if (result < 0) return -1;
    }

    if (ctx->start_cb) ctx->start_cb(ctx->userdata, name, ctx->attr);
    // Without this the next start tag would report these attributes as its own.
    for (int i = 0; i < HXML_MAX_ATTR && ctx->attr[i]; i += 2) {
        ctx->attr[i] = NULL;
        ctx->attr[i + 1] = NULL;
    }

    if (result == HXML_ELEM_CLOSED) {
        // The end callback runs before the pop, so e_stack_index still counts this element during
        // the call, as it does for a separate end tag.
        if (ctx->end_cb) ctx->end_cb(ctx->userdata, name);
        if (stack_pop(ctx) < 0) return -1;
    }
    return result;
}

int hxml_parse_element_end(HXML_CTX* ctx)
{
    int idx = ctx->e_stack_index;
    if (idx < 1 || idx >= HXML_MAX_DEPTH) return -1;
    const char* want = ctx->e_stack[idx];
    if (!want) return -1;

    char* end = ctx->xml_end;
    char* p = skip_ws(ctx->ptr, end);
    char* name = p;
    while (p < end && !(s_cls.c[(unsigned char)*p] & C_END_NAME)) p++;
    if (p >= end) return -1;
    // The NUL has to wait: with no white space after the name, name_end is the '>' that is checked
    // next.
    char* name_end = p;
    p = skip_ws(p, end);
    if (p >= end || *p != '>') return -1;
    *name_end = '\0';
    ctx->ptr = p + 1;

    // Case is ignored, so "</Item>" closes "<item>". The end callback gets the spelling of the end
    // tag.
    if (strcasecmp(name, want) != 0) {
        if (!ctx->quiet)
            log_print_lv(LOG_LV_ERROR, "%s, cur name[%.64s] != stack name[%.64s]!!!\r\n",
                         "hxml_parse_element_end", name, want);
        return -1;
    }
    if (ctx->end_cb) ctx->end_cb(ctx->userdata, name);
    return stack_pop(ctx);
}

int hxml_parse_element(HXML_CTX* ctx)
{
    char* end = ctx->xml_end;
    for (;;) {
        char* p = skip_ws(ctx->ptr, end);
        // Running out of input is an error only while an element is open; empty or blank input
        // gives 0.
        if (p >= end) return ctx->e_stack_index == 0 ? 0 : -1;
        if (*p != '<') return -1;
        p++;

        if (p < end && *p == '/') {
            ctx->ptr = p + 1;
            if (hxml_parse_element_end(ctx) < 0) return -1;
            // Parsing stops once the root closes; whatever follows it is not looked at.
            if (ctx->e_stack_index == 0) return 0;
            continue;
        }
        if (end - p >= 3 && p[0] == '!' && p[1] == '-' && p[2] == '-') {
            const char* q = find3(p + 3, end, "-->");
            // An unterminated comment consumes the rest, and the next turn then decides between 0
            // and -1 by the stack.
            ctx->ptr = q ? (char*)q + 3 : end;
            continue;
        }

        ctx->ptr = p;
        int r = hxml_parse_element_start(ctx);
        if (r < 0) return -1;
        if (r == HXML_ELEM_CLOSED) {
            if (ctx->e_stack_index == 0) return 0;
            continue;
        }

        // Content of the element just opened. White space alone before a tag is skipped, so "<a>
        // </a>" produces no text callback.
        p = skip_ws(ctx->ptr, end);
        if (p >= end) return -1;
        int cdata = 0;
        if (*p == '<') {
            if (end - p >= 9 && memcmp(p, "<![CDATA[", 9) == 0) {
                cdata = 1;
                p += 9;
            } else {
                ctx->ptr = p;   // child elements follow
                continue;
            }
        }

        char* text = p;
        char* lt = (char*)memchr(p, '<', (size_t)(end - p));
        if (!lt) return -1;
        // Text and child elements never mix: the text must be followed by the end tag.
        if (lt + 1 >= end || lt[1] != '/') return -1;
        int len;
        if (cdata) {
            // CDATA content is kept exactly as written: no trimming, no references.
            if (lt - text < 3 || memcmp(lt - 3, "]]>", 3) != 0) return -1;
            // Example: for "ab]]></x>" lt is 5 bytes past text, so len is 2. An empty section
            // gives 0 and is still reported.
            len = (int)(lt - 3 - text);
        } else {
            // Pretty-printed answers put white space around texts; keep only the text.
            char* e = lt;
            while (e > text && is_ws(e[-1])) e--;
            len = hxml_decode_entities(text, (int)(e - text));
        }
        // With nothing trimmed this overwrites the '<' at lt, which is no longer needed since
        // parsing resumes at lt + 2.
        text[len] = '\0';
        if (ctx->text_cb) ctx->text_cb(ctx->userdata, text, len);

        ctx->ptr = lt + 2;
        if (hxml_parse_element_end(ctx) < 0) return -1;
        if (ctx->e_stack_index == 0) return 0;
    }
}

int hxml_parse(HXML_CTX* ctx)
{
    if (!ctx || !ctx->xml_start || !ctx->xml_end || ctx->xml_end < ctx->xml_start) return -1;
    if (!ctx->ptr) ctx->ptr = ctx->xml_start;
    // The result is ignored because the header is optional; without one ptr has not moved.
    hxml_parse_header(ctx);
    return hxml_parse_element(ctx);
}
