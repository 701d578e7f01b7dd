#pragma once
// The ONVIF device record and the list family of the records read from a camera.
//
// The application owns each ONVIF_DEVICE (its own device record begins with one); the SDK
// frees and replaces only the lists the record holds. No lock guards a record: whoever
// replaces a list serialises that against its readers.
#include <stddef.h>
#include <stdint.h>
#include "tls_pin.h"
#include "onvif_types.h"
#include "onvif_tan_types.h"
#include "onvif_trc_types.h"
#include "onvif_trv_types.h"
#include "onvif_tse_types.h"
#include "onvif_tac_types.h"
#include "onvif_tcr_types.h"
#include "onvif_tmd_types.h"
#include "onvif_tth_types.h"
#include "onvif_tpv_types.h"

#define ONVIF_CRED_LEN 32               // user name and password: at most 31 bytes of text each
#define ONVIF_ADDR_LEN 256              // consumer and subscription addresses
#define ONVIF_REF_PARAMS_LEN 512
#define ONVIF_DEFAULT_TIMEOUT_MS 10000  // used when timeout is 0 or less
#define ONVIF_DEFAULT_TERMINATION_S 60  // used when termination_time is below 1
#define ONVIF_SIMPLE_ITEMS_BUF_LEN 1024 // text of onvif_format_SimpleItems

// time_sync: what the device clock in dev_time is.
#define ONVIF_TIME_SYNC_NONE 0
#define ONVIF_TIME_SYNC_LOCAL 1         // the device reported only its local time
#define ONVIF_TIME_SYNC_UTC 2

// Where a 3xx answer points, as the operator is shown it: a printable copy, short enough that
// a box shows it whole on one line (a URL has no space to wrap at).
#define ONVIF_ERR_LOCATION_LEN 80

// The outcome of the last call on a device.
struct ONVIF_ERR
{
    uint32_t non_onvif;                 // 1: the answer was an HTML page, not SOAP
    int32_t code;                       // 0 ok, negative error codes of the transport
    int32_t http_status;                // the HTTP status of ONVIF_ERR_SERVER
    char location[ONVIF_ERR_LOCATION_LEN];  // of a 3xx http_status; "" when it named none
    ONVIF_Fault fault;
};

struct ONVIF_DEVICE
{
    ONVIF_PROBE_INFO probe;             // probe.xaddr is the device service
    uint32_t time_sync;                 // ONVIF_TIME_SYNC_*
    ONVIF_DateTime dev_time;            // device clock at the last synchronisation
    int64_t sync_time;                  // client clock (s since 1970) when dev_time was read
    char username[ONVIF_CRED_LEN];
    char password[ONVIF_CRED_LEN];
    int32_t timeout;                    // ms per call; <= 0: ONVIF_DEFAULT_TIMEOUT_MS
    uint32_t ws_security;               // 1: requests carry a UsernameToken header
    uint32_t plain_basic;               // 1: the operator allows Basic over plain HTTP and RTSP
    // The last TLS connection's trust (TLS_TRUST_*), with the host and port it was for.
    TLS_TRUST tls;
    char tls_host[ONVIF_XADDR_HOST_LEN];
    uint16_t tls_port;
    ONVIF_ERR err;
    // When the last answered call went out and when the last unanswered call that counts went
    // out: numbers of one process-wide count, 0 for never (onvif_answers.h).
    uint64_t answered_seq;
    uint64_t unanswered_seq;
    // A call of the device that went unanswered while the device answered the rest
    // (onvif_note_hung): its operation, the mark when that was noted (0: none), and the last
    // answered call of that operation since, as it went out.
    int32_t hung_op;
    uint64_t hung_seq;
    uint64_t hung_answered_seq;

    // The profile the application works with. It is a cache of cur_profile_token: read it
    // through onvif_get_current_Profile, which re-resolves the token in profiles, so a
    // refreshed or freed profile list never leaves a stale pointer in use. Set both with
    // onvif_set_current_Profile. Empty token: the first profile.
    ONVIF_Profile* curProfile;
    char cur_profile_token[ONVIF_TOKEN_LEN];

    ONVIF_VideoSource* video_src;
    ONVIF_AudioSource* audio_src;
    ONVIF_Profile* profiles;
    ONVIF_MediaProfile* media_profiles;             // media2
    ONVIF_VideoSourceConfiguration* v_src_cfg;
    ONVIF_AudioSourceConfiguration* a_src_cfg;
    ONVIF_VideoEncoderConfiguration* v_enc_cfg;
    ONVIF_AudioEncoderConfiguration* a_enc_cfg;
    ONVIF_VideoEncoder2Configuration* v_enc2_cfg;   // media2
    ONVIF_AudioEncoder2Configuration* a_enc2_cfg;   // media2
    ONVIF_PTZNode* ptz_nodes;
    ONVIF_PTZConfiguration* ptz_cfg;

    uint32_t subscribed;                // a Subscribe subscription is active
    uint32_t pull_point;                // CreatePullPointSubscription succeeded
    char consumer_addr[ONVIF_ADDR_LEN];
    char subscription_addr[ONVIF_ADDR_LEN];         // WS-Addressing To of Renew and kin
    char reference_params[ONVIF_REF_PARAMS_LEN];    // ReferenceParameters XML, sent back
    int32_t termination_time;           // s; below 1: ONVIF_DEFAULT_TERMINATION_S
    int64_t subscribe_time;             // client clock of the last Subscribe or Renew

    uint32_t notify_nums;               // kept notifications; maintained by the application
    ONVIF_NotificationMessage* notify_msgs;         // oldest first

    tds_GetDeviceInformation_RES devinfo;
    ONVIF_CAPABILITIES caps;
};

// subscribed and pull_point are read by the pull thread and written by the renew timer and
// the GUI thread without the device lock: one word each, always loaded and stored atomically.
static inline uint32_t onvif_flag_get(const uint32_t* flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
static inline void onvif_flag_set(uint32_t* flag, uint32_t value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

// ---- the list family ----
// onvif_add_<T>(&head): appends one zeroed element at the tail and returns it; NULL (list
//   unchanged) when it cannot be allocated.
// onvif_find_<T>(head, token): first element whose token equals the text; NULL for a NULL
//   list or token.
// onvif_free_<Ts>(&head): frees every element with what it owns; *head becomes NULL.
#define ONVIF_LIST_FIND_NONE(T)
#define ONVIF_LIST_FIND_TOKEN(T) ONVIF_##T* onvif_find_##T(ONVIF_##T* head, const char* token);
#define ONVIF_LIST_FIND_TOKEN_NOCASE(T) ONVIF_LIST_FIND_TOKEN(T)
#define ONVIF_LIST(T, PLURAL, FIND, PARTS)          \
    ONVIF_##T* onvif_add_##T(ONVIF_##T** head);     \
    ONVIF_LIST_FIND_##FIND(T)                       \
    void onvif_free_##PLURAL(ONVIF_##T** head);
#include "onvif_list.def"
#undef ONVIF_LIST_FIND_NONE
#undef ONVIF_LIST_FIND_TOKEN
#undef ONVIF_LIST_FIND_TOKEN_NOCASE

// The allocator of list elements and their buffers: calloc semantics. NULL restores calloc.
// A seam for tests that need an allocation to fail; not for use while lists are being built
// on other threads.
typedef void* (*ONVIF_LIST_CALLOC)(size_t count, size_t size);
void onvif_set_list_calloc(ONVIF_LIST_CALLOC fn);
void* onvif_list_calloc(size_t count, size_t size);

// Gives the serial data a zero-filled buffer of size bytes from the list allocator and sets its
// form (ONVIF_SERIAL_DATA_*), freeing the buffer it held first, so a record read twice or
// given a new text leaks nothing (the record must be zeroed or hold an owned buffer). 0, with
// no buffer, when size is below 1 or it cannot be allocated.
int onvif_alloc_SerialData(ONVIF_SerialData* data, int form, int size);
// Frees the record's buffer; data becomes NULL.
void onvif_free_SerialData(ONVIF_SerialData* data);

// Frees the configuration lists a media profile owns and clears their pointers.
void onvif_free_profile_cfgs(ONVIF_Profile* profile);
// Frees the two Config lists of one video analytics configuration.
void onvif_free_VideoAnalyticsConfiguration_cfgs(ONVIF_VideoAnalyticsConfiguration* cfg);

// The current profile: the one whose token is cur_profile_token, else the first profile;
// NULL when the list is empty. Refreshes the curProfile cache.
ONVIF_Profile* onvif_get_current_Profile(ONVIF_DEVICE* dev);
// Makes profile (an element of dev->profiles, or NULL for "the first") current.
void onvif_set_current_Profile(ONVIF_DEVICE* dev, ONVIF_Profile* profile);
// Frees dev->profiles and drops the curProfile cache; the token is kept, so the same
// profile becomes current again once the list is refilled.
void onvif_free_device_Profiles(ONVIF_DEVICE* dev);
// The video source of the current profile's video source configuration, or NULL.
ONVIF_VideoSource* onvif_get_current_VideoSource(ONVIF_DEVICE* dev);

// ---- kept notifications ----
uint32_t onvif_get_NotificationMessage_nums(ONVIF_NotificationMessage* head);
// Links list behind the last kept notification of dev (or makes it the kept list).
void onvif_add_NotificationMessages(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* list);
// Frees the oldest n kept notifications; returns how many were freed (0 for n < 1).
// notify_nums is left to the caller, which maintains it.
int onvif_free_NotificationMessages_n(ONVIF_DEVICE* dev, int n);
// "Name:Value\r\n" per item in a per-thread ONVIF_SIMPLE_ITEMS_BUF_LEN buffer, valid until
// the thread's next call; items that no longer fit whole are left out. "" for NULL.
const char* onvif_format_SimpleItems(ONVIF_SimpleItem* head);

// Frees a buffer handed out by the download functions; NULL is ignored.
void onvif_free_buf(void* p);

// Ends an active subscription or pull point with the camera and clears dev->subscribed and
// dev->pull_point.
// The device refresh functions provide it; 1 on success.
int onvif_api_Unsubscribe(ONVIF_DEVICE* dev);

// Unsubscribes when subscribed or polling, then frees every list of dev and the kept notifications and
// drops the curProfile cache. Addresses, credentials, clock and capabilities stay.
void onvif_free_device(ONVIF_DEVICE* dev);
