// Head lines, words and name=value parameters over arbitrary bytes that are not
// NUL-terminated: nothing may be read past the length given, and every scanner must move on.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "word_analyse.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // First byte picks the buffer sizes so short buffers get their share.
    int word_size = 1 + (data[0] & 0x1F);
    int value_size = 1 + (data[0] >> 5) * 9;
    data++;
    size--;
    int len = (int)size;

    std::vector<char> text(data, data + size);

    // GetSipLine walks a copy as a head parser does.
    std::vector<char> head = text;
    char* p = head.data();
    int left = len;
    while (left > 0) {
        int line_len = -1, more = -1;
        if (!GetSipLine(p, left, &line_len, &more))
            break;
        check(line_len >= 0 && line_len <= left);
        if (!more)
            break;
        check(line_len > 0);
        p += line_len;
        left -= line_len;
    }

    int start = 0;
    while (start < len) {
        int line_len = -1, next = -1;
        int r = GetLineLen(text.data(), start, len, &line_len, &next);
        check(next >= start && next <= len && line_len <= next - start);
        if (!r)
            break;
        check(next > start);
        start = next;
    }

    for (int kind = WORD_TYPE_STRING; kind <= WORD_TYPE_SEPARATOR; kind++) {
        std::vector<char> word(word_size);
        int pos = 0;
        for (int guard = 0; pos < len && guard <= len; guard++) {
            int next = -1;
            int more = GetLineWord(text.data(), pos, len, word.data(), word_size, &next, kind);
            check(strnlen(word.data(), word_size) < (size_t)word_size);
            if (next < 0)
                break;   // too long for the buffer: next is left alone
            check(next >= pos && next <= len);
            if (!more || next == pos)
                break;
            pos = next;
        }
    }

    static const char* const names[] = {"realm", "nonce", "qop", "opaque", "client_port", "a"};
    std::vector<char> value(value_size);
    for (const char* name : names) {
        if (GetNameValuePair(text.data(), len, name, value.data(), value_size))
            check(strnlen(value.data(), value_size) < (size_t)value_size);
    }
    return 0;
}
