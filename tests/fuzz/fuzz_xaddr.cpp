// XAddrs lists and service URLs come from any device on the network: split them into host
// and path buffers of exactly the given size, and undo "&amp;" into one, so a write past
// the end is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_util.h"
#include "text_util.h"
#include "url_util.h"

static char* exact(size_t n)
{
    return (char*)malloc(n ? n : 1);
}

static void check_text(const char* s, int size)
{
    if (size > 0 && !memchr(s, '\0', (size_t)size))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first three bytes choose the host, path and unescape buffer sizes.
    int host_len = data[0] % 160, path_len = data[1] % 160, amp_len = data[2] % 160;
    data += 3;
    size -= 3;

    char* text = exact(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    char* host = exact((size_t)host_len);
    char* path = exact((size_t)path_len);
    if (host_len)
        host[0] = '\0';
    if (path_len)
        path[0] = '\0';

    for (int list = 0; list < 2; list++) {
        int port = 0, https = 0;
        int ok = list ? onvif_parse_xaddr(text, host, host_len, path, path_len, &port, &https)
                      : onvif_parse_xaddr_(text, host, host_len, path, path_len, &port, &https);
        if (ok) {
            if (port < 1 || port > URL_PORT_MAX)
                abort();
            check_text(host, host_len);
            check_text(path, path_len);
        }
    }

    char* amp = exact((size_t)amp_len);
    if (onvif_unescape_amp(text, amp, amp_len) == 0) {
        check_text(amp, amp_len);
        if (strlen(amp) > size)
            abort();
    }

    free(amp);
    free(path);
    free(host);
    free(text);
    return 0;
}
