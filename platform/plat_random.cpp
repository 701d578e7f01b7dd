/*
 * Fills a buffer from getrandom, going on after short reads and signals; a zero length succeeds
 * without a call.
 */
#include "plat_random.h"

#include <errno.h>
#include <sys/random.h>

int plat_random_bytes(void* buf, size_t len)
{
    unsigned char* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        p += n;
        len -= (size_t)n;
    }
    return 1;
}
