// Frames from a peer: any bytes, of any length, in an exact-size buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ws_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buf(data, data + size);
    size_t at = 0;
    while (at < buf.size()) {
        WS_FRAME f;
        memset(&f, 0, sizeof(f));
        f.buf = buf.data() + at;
        f.rcv_len = (uint32_t)(buf.size() - at);
        f.buf_size = f.rcv_len;
        int r = ws_decode_data(&f);
        if (r != 1)
            break;
        // A result of 1 must mean a whole frame inside the bytes given. The two-byte minimum also
        // makes the loop advance on each round, and the cast widens the sum so that 32-bit lengths
        // cannot wrap past the check.
        if (f.header_len < 2 || (uint64_t)f.header_len + f.payload_len > f.rcv_len ||
            f.payload_len > WS_MAXMESSAGE)
            abort();
        at += f.header_len + f.payload_len;
    }
    return 0;
}
