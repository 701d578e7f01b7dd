#pragma once
// The checked appender every message writer goes through.

// Formats at buf + *off and advances *off. 1 only when everything fit; on 0 *off is unchanged
// and the caller drops the whole message rather than send it shortened.
int buf_appendf(char* buf, int size, int* off, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
