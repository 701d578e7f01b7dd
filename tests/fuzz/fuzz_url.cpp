// URLs and percent-escapes come from cameras and users: split, decode and re-encode them with
// buffers of exactly the given size, so any write past one is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "text_util.h"
#include "url_util.h"

static char* exact(size_t n)
{
    return (char*)malloc(n ? n : 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    // The first five bytes choose the output sizes (0..31 bytes).
    int sizes[5];
    for (int i = 0; i < 5; i++)
        sizes[i] = data[i] % 32;
    data += 5;
    size -= 5;

    char* url = exact(size + 1);
    memcpy(url, data, size);
    url[size] = '\0';

    char* parts[5];
    for (int i = 0; i < 5; i++)
        parts[i] = exact((size_t)sizes[i]);
    int port = 0;
    url_split(url, parts[0], sizes[0], parts[1], sizes[1], parts[2], sizes[2], parts[3], sizes[3], &port,
              parts[4], sizes[4]);
    if (port < -1 || port > URL_PORT_MAX)
        abort();
    for (int i = 0; i < 5; i++) {
        if (sizes[i] > 0 && !memchr(parts[i], '\0', (size_t)sizes[i]))
            abort();
        free(parts[i]);
    }

    URL_SPAN sp;
    if (url_span(url, &sp) &&
        !(sp.scheme_end < sp.auth && sp.auth <= sp.host && sp.host <= sp.auth_end && sp.auth_end <= (int)size))
        abort();
    char* shown = exact((size_t)sizes[0]);
    if (url_redact(url, shown, sizes[0]) && (int)strlen(shown) >= sizes[0])
        abort();
    if (url_strip_userinfo(url, shown, sizes[0]) && (int)strlen(shown) >= sizes[0])
        abort();
    free(shown);

    int len = (int)size;
    char* dec = exact(size + 1);
    int n = url_decode(dec, url, len);
    if (n < 0 || n > len)
        abort();
    int enc_size = n * 3 + 1;
    char* enc = exact((size_t)enc_size);
    int m = url_encode((const uint8_t*)dec, n, enc, enc_size);
    if (m != (int)strlen(enc))
        abort();
    // Escaping everything it decoded must give the same bytes back.
    char* again = exact((size_t)m + 1);
    if (url_decode(again, enc, m) != n || memcmp(again, dec, (size_t)n) != 0)
        abort();

    uint8_t* bin = (uint8_t*)exact(size / 2 + 1);
    hex_str_to_bin(url, len, bin, (int)(size / 2));
    get_time_by_string(url);
    get_time_by_tstring(url);

    free(bin);
    free(again);
    free(enc);
    free(dec);
    free(url);
    return 0;
}
