#include "onvif_p2p_seam.h"

#include <atomic>
#include <stddef.h>

#include "sys_log.h"

static std::atomic<P2P_FIND_FN> s_find{NULL};
static std::atomic<P2P_POST_FN> s_post{NULL};

void p2p_seam_set_hooks(P2P_FIND_FN find, P2P_POST_FN post)
{
    s_find = find;
    s_post = post;
}

const P2PDeviceRecord* P2PRegistry::findDeviceRecord(const char* endpoint)
{
    if (!endpoint || !endpoint[0])
        return NULL;
    P2P_FIND_FN fn = s_find.load();
    return fn ? fn(endpoint) : NULL;
}

int p2pHttpPost(const char* method, const char* url, const char* action, const char* body,
                int timeout_ms, char* reply, int size)
{
    if (!url || !body || !reply || size < 2) {
        log_print_lv(LOG_LV_ERROR, "%s, invalid arguments\r\n", "p2pHttpPost");
        return 0;
    }
    P2P_POST_FN fn = s_post.load();
    return fn ? fn(method, url, action, body, timeout_ms, reply, size) : 0;
}
