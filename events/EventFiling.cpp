#include "EventFiling.h"

#include <stdio.h>
#include <string.h>

#include "DeviceData.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "url_util.h"

#define EVENT_INDEX_DIGITS 9            // more digits than any pool index, fewer than overflow

namespace {

// The request target of a record path: up to the first blank (the protocol follows it), with
// the scheme and authority of an absolute-form target left out.
void targetOf(const char* path, const char** begin, size_t* len)
{
    const char* end = path + strcspn(path, " ");
    const char* p = url_target_path(path, end);
    *begin = p;
    *len = (size_t)(end - p);
}

// Parses "/subscription<n>"; the rest after the number in *rest. -1 when it is not there.
int parseIndex(const char* target, size_t len, const char** rest)
{
    const size_t plen = strlen(EVENT_PATH_PREFIX);
    if (len <= plen || strncmp(target, EVENT_PATH_PREFIX, plen) != 0)
        return -1;
    const char* p = target + plen;
    const char* end = target + len;
    int index = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (++digits > EVENT_INDEX_DIGITS)
            return -1;
        index = index * 10 + (*p - '0');
        p++;
    }
    if (!digits || (p < end && *p != '/'))
        return -1;
    *rest = p;
    return index;
}

} // namespace

int eventPathIndex(const char* path)
{
    if (!path)
        return -1;
    const char* target;
    size_t len;
    targetOf(path, &target, &len);
    const char* rest;
    return parseIndex(target, len, &rest);
}

bool eventPullPath(int index, char* dst, int len)
{
    if (!dst || len <= 0 || index < 0)
        return false;
    const int n = snprintf(dst, (size_t)len, EVENT_PATH_PREFIX "%d", index);
    return n > 0 && n < len;
}

bool eventRecordIsLive(ONVIF_DEVICE_EX* device, const char* path)
{
    if (!device || !path)
        return false;
    const char* target;
    size_t len;
    targetOf(path, &target, &len);
    const char* rest;
    if (parseIndex(target, len, &rest) < 0)
        return false;
    if (rest == target + len)
        return onvif_flag_get(&device->pull_point) != 0;
    if (!onvif_flag_get(&device->subscribed))
        return false;
    // Pushed: only the path of the device's current subscription, which changes with every
    // Subscribe, so a record of an ended one (or of an earlier owner of the slot) is stale.
    char addr[ONVIF_ADDR_LEN];
    onvif_device_lock(device);
    text_copy(addr, sizeof(addr), device->consumer_addr);
    onvif_device_unlock(device);
    const char* live = url_path(addr);
    return live && strlen(live) == len && memcmp(live, target, len) == 0;
}

int fileEventBatch(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* batch, ONVIF_NotificationMessage** firstKept)
{
    if (firstKept)
        *firstKept = nullptr;
    if (!device || !batch)
        return 0;
    const uint32_t n = onvif_get_NotificationMessage_nums(batch);
    onvif_add_NotificationMessages(device, batch);
    device->notify_nums += n;
    if (device->notify_nums > EVENT_KEEP_MAX) {
        const int freed = onvif_free_NotificationMessages_n(device, (int)(device->notify_nums - EVENT_KEEP_MAX));
        device->notify_nums -= (uint32_t)freed;
    }
    // The batch is the tail of the list; of it, the last min(n, kept) messages remain.
    const uint32_t kept = n < device->notify_nums ? n : device->notify_nums;
    ONVIF_NotificationMessage* m = device->notify_msgs;
    for (uint32_t skip = device->notify_nums - kept; m && skip > 0; skip--)
        m = m->next;
    if (firstKept)
        *firstKept = kept ? m : nullptr;
    return (int)n;
}

bool isMotionTopic(const char* topic)
{
    if (!topic)
        return false;
    char text[EVENT_TOPIC_TEST_LEN + 1];
    memset(text, 0, sizeof(text));
    memcpy(text, topic, strnlen(topic, EVENT_TOPIC_TEST_LEN));
    for (char* p = text; *p; p++) {
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    }
    return strstr(text, "motion") != nullptr;
}
