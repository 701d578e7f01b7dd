/*
 * Forwards P2P device lookups and SOAP posts to two replaceable function pointers, answering NULL
 * or 0 while none is installed, and converts between bare uuids and "urn:uuid:" endpoint texts.
 */
#include "onvif_p2p_seam.h"

#include <atomic>
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include "sys_log.h"
#include "text_buf.h"

static std::atomic<P2P_FIND_FN> s_find{NULL};
static std::atomic<P2P_POST_FN> s_post{NULL};

void p2p_seam_set_hooks(P2P_FIND_FN find, P2P_POST_FN post)
{
    s_find = find;
    s_post = post;
}

const P2PRouteRecord* p2p_route_find(const char* endpoint)
{
    if (!endpoint || !endpoint[0])
        return NULL;
    // Loaded once into a local: a hook removed by another thread between the test and the call
    // would otherwise be called as NULL.
    P2P_FIND_FN fn = s_find.load();
    return fn ? fn(endpoint) : NULL;
}

int p2pHttpPost(const char* method, const char* url, const char* action, const char* body,
                int timeout_ms, char* reply, int size)
{
    if (!url || !body || !reply || size < 2) {
        log_print_lv(LOG_LV_ERROR, "[P2P] \xe2\x9d\x8c Invalid args (url/body/out_buf/out_size)\n");
        return 0;
    }
    P2P_POST_FN fn = s_post.load();
    return fn ? fn(method, url, action, body, timeout_ms, reply, size) : 0;
}

const char* p2p_bare_uuid(const char* uuid)
{
    if (!uuid)
        return NULL;
    const size_t n = sizeof(P2P_URN_UUID) - 1;
    return strncasecmp(uuid, P2P_URN_UUID, n) == 0 ? uuid + n : uuid;
}

int p2p_endpoint_ref(const char* uuid, char* out, int size)
{
    if (!out || size < 1)
        return 0;
    out[0] = '\0';
    const char* bare = p2p_bare_uuid(uuid);
    if (!bare || !bare[0])
        return 0;
    const int n = (int)sizeof(P2P_URN_UUID) - 1;
    // The prefix has 9 characters, so a size of 9 has no room for it and its NUL; out stays empty
    // as set above.
    if (size <= n)
        return 0;
    text_copy(out, size, P2P_URN_UUID);
    // Cut, not refused: the endpoint field is fixed-size and a long uuid still names the device.
    text_copy(out + n, size - n, bare);
    return 1;
}
