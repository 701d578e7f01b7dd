#include "text_buf.h"

#include <stdio.h>
#include <string.h>

int buf_vappendf(char* buf, int size, int* off, const char* fmt, va_list ap)
{
    if (!buf || size < 1 || !off || *off < 0 || *off >= size || !fmt)
        return 0;
    int room = size - *off;
    int n = vsnprintf(buf + *off, (size_t)room, fmt, ap);
    if (n < 0 || n >= room) {
        buf[*off] = '\0';
        return 0;
    }
    *off += n;
    return 1;
}

int buf_appendf(char* buf, int size, int* off, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int ok = buf_vappendf(buf, size, off, fmt, ap);
    va_end(ap);
    return ok;
}

int buf_append_n(char* buf, int size, int* off, const char* text, size_t n)
{
    if (!buf || size < 1 || !off || *off < 0 || *off >= size)
        return 0;
    if (!text)
        n = 0;
    if (n >= (size_t)(size - *off)) {
        buf[*off] = '\0';
        return 0;
    }
    if (n)
        memmove(buf + *off, text, n);
    *off += (int)n;
    buf[*off] = '\0';
    return 1;
}

int buf_append(char* buf, int size, int* off, const char* text)
{
    return buf_append_n(buf, size, off, text, text ? strlen(text) : 0);
}

// Where to cut a text of len bytes that must fit in room bytes: before the character that
// straddles the limit. A UTF-8 character is at most 4 bytes, so at most 3 continuation bytes
// are stepped back over; text that is not UTF-8 is cut at the limit.
static size_t utf8_cut(const char* s, size_t len, size_t room)
{
    if (len <= room)
        return len;
    size_t k = room;
    for (int back = 0; back < 3 && k > 0 && ((unsigned char)s[k] & 0xC0) == 0x80; back++)
        k--;
    if (((unsigned char)s[k] & 0xC0) == 0x80)
        return room;
    return k;
}

int text_copy_n(char* dst, int size, const char* src, size_t n)
{
    if (!dst || size < 1)
        return 0;
    if (!src)
        n = 0;
    const char* nul = n ? (const char*)memchr(src, '\0', n) : NULL;
    size_t len = nul ? (size_t)(nul - src) : n;
    size_t k = utf8_cut(src, len, (size_t)(size - 1));
    if (k)
        memmove(dst, src, k);
    dst[k] = '\0';
    return k == len;
}

int text_copy(char* dst, int size, const char* src)
{
    if (!dst || size < 1)
        return 0;
    return text_copy_n(dst, size, src, src ? strnlen(src, (size_t)size) : 0);
}

int text_copy_whole(char* dst, int size, const char* src)
{
    if (!dst || size < 1)
        return 0;
    size_t n = src ? strnlen(src, (size_t)size) : 0;
    if (n >= (size_t)size)
        return 0;
    memmove(dst, src ? src : "", n);
    dst[n] = '\0';
    return 1;
}
