#pragma once
// Bounded texts: the checked appender every message writer goes through and the two copies
// every fixed text field is filled with. None of them ever writes past size bytes, and every
// one leaves a NUL-terminated text behind, also when it fails.
#include <stdarg.h>
#include <stddef.h>

// Formats at buf + *off and advances *off. 1 only when everything fit; on 0 *off is unchanged,
// buf[*off] is NUL (no piece of the cut text stays) and the caller drops the whole message
// rather than send it shortened. 0 also for a NULL buffer, size < 1 or *off outside the buffer.
int buf_appendf(char* buf, int size, int* off, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int buf_vappendf(char* buf, int size, int* off, const char* fmt, va_list ap) __attribute__((format(printf, 4, 0)));
// The same for a plain text (NULL appends nothing), and for the first n bytes of text.
int buf_append(char* buf, int size, int* off, const char* text);
int buf_append_n(char* buf, int size, int* off, const char* text, size_t n);

// Copies src (NULL counts as "") into dst and terminates. A text longer than size - 1 bytes is
// cut before the first UTF-8 character that does not fit whole, so a cut name never ends in
// half a character. 1 when src was copied whole, 0 when it was cut or dst has no room at all
// (size < 1: nothing is written).
int text_copy(char* dst, int size, const char* src);
// The same for the first n bytes of src (fewer when a NUL comes first).
int text_copy_n(char* dst, int size, const char* src, size_t n);
// All or nothing: when src fits in size - 1 bytes it is copied and terminated (1); otherwise
// dst is left as it was (0). For texts whose piece would be a wrong value (a token, an address).
int text_copy_whole(char* dst, int size, const char* src);
