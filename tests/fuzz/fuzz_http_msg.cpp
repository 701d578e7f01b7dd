// Whole messages, heads and chunked bodies from arbitrary bytes in buffers of exactly their
// length: the parser may write NULs into the buffer but never read or write past it, and the
// pools must be whole again once the message is freed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "http_auth.h"
#include "http_parse.h"
#include "sys_buf.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

static void read_message(HTTPMSG* msg)
{
    HTTP_AUTH_INFO info = {};
    http_www_auth_parse(msg, &info);
    http_get_auth_digest_info(msg, &info);
    uint32_t mode = 0;
    if (http_auth_choose(msg, &info, "/onvif/device_service", &mode) >= 0) {
        char line[1024];
        int n = http_auth_build_header(&info, mode, "POST", line, sizeof(line));
        check(n >= 0 && n < (int)sizeof(line));
    }
    char uri[64];
    http_get_uri(msg, uri, sizeof(uri));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = sys_buf_init(64) && http_msg_buf_init(8);
    check(ready);
    if (size < 1 || size > 65536)
        return 0;

    uint32_t hdrv0 = hdrv_buf_idle_num();
    uint32_t net0 = net_buf_idle_num();
    int mode = data[0] & 3;
    data++;
    size--;

    HTTPMSG* msg = http_get_msg_buf(16);
    check(msg != NULL);
    http_msg_set_max_body(msg, 4096);
    // A buffer of exactly the input's length, so any read past it is caught.
    char* buf = (char*)malloc(size ? size : 1);
    memcpy(buf, data, size);

    if (mode == 0) {
        int r = http_msg_parse(buf, (int)size, msg);
        check(r == -1 || (r > 0 && r <= (int)size));
        if (r > 0)
            read_message(msg);
    } else if (mode == 1) {
        int r = http_msg_parse_part1(buf, (int)size, msg);
        check(r == -1 || (r > 0 && r <= (int)size));
        if (r > 0) {
            check(msg->ctt_len <= 4096);
            int rest = (int)size - r;
            if (rest > 0)
                http_msg_parse_part2(buf + r, rest, msg);
            read_message(msg);
        }
        check(http_pkt_find_end_len(buf, (int)size) <= (int)size);
    } else if (mode == 2) {
        // Chunked input arriving in two pieces.
        HTTP_CHUNKED ck;
        http_chunked_init(&ck, 4096);
        uint32_t half = (uint32_t)size / 2;
        int r = http_chunked_decode(&ck, buf, half);
        if (r == 0)
            r = http_chunked_decode(&ck, buf, (uint32_t)size);
        check(ck.out_len <= ck.in_pos && ck.in_pos <= size && ck.out_len <= 4096);
    } else {
        std::vector<char> out(1 + ((size ? data[0] : 0) & 0x7F));
        int n = http_redact_head(buf, (int)size, out.data(), (int)out.size());
        check(n >= 0 && n < (int)out.size() && out[n] == '\0');
    }

    free(buf);
    http_free_msg(msg);
    check(hdrv_buf_idle_num() == hdrv0);
    check(net_buf_idle_num() == net0);
    return 0;
}
