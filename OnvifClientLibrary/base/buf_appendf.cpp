/*
 * Appends printf-style text to a caller's buffer, comparing the length vsnprintf wanted with the
 * room left.
 */
#include "buf_appendf.h"

#include <stdarg.h>
#include <stdio.h>

int buf_appendf(char* buf, int size, int* off, const char* fmt, ...)
{
    if (*off >= size)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *off, (size_t)(size - *off), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= size - *off)
        return 0;
    *off += n;
    return 1;
}
