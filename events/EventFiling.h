#pragma once
// Filing the event batches the GUI thread takes off the queue: which device a record names,
// whether that device still holds the subscription or pull point it came from, and the kept
// list of each device (the newest EVENT_KEEP_MAX messages).
#include <stdint.h>

struct ONVIF_DEVICE_EX;
struct ONVIF_NotificationMessage;

#define EVENT_KEEP_MAX 100              // kept messages per device; the oldest go first
#define EVENT_PATH_PREFIX "/subscription"
#define EVENT_TOPIC_TEST_LEN 255        // bytes of a topic looked at by the motion test

// The device index a record path names ("/subscription<n>" then the end, "/" or a blank);
// -1 when it names none.
int eventPathIndex(const char* path);
// The path of a pulled batch of the device at index; false when it does not fit.
bool eventPullPath(int index, char* dst, int len);

// Whether a record with this path may still be filed under device: a pulled batch while the
// device polls, a pushed one while its path is the device's live consumer path.
bool eventRecordIsLive(ONVIF_DEVICE_EX* device, const char* path);

// Appends the batch to the device's kept list and drops the oldest beyond EVENT_KEEP_MAX.
// Returns the batch's size; *firstKept becomes its first message still kept (null for none).
int fileEventBatch(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* batch,
                   ONVIF_NotificationMessage** firstKept);

// Whether a topic names a motion event: "motion" anywhere in its first EVENT_TOPIC_TEST_LEN
// bytes, in any case.
bool isMotionTopic(const char* topic);
