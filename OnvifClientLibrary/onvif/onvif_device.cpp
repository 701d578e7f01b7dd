/*
 * Builds, searches and frees the linked lists of records read from a camera, and manages the lists
 * held by a device record. The bodies of the list functions are generated from onvif_list.def
 * through the macros below, on top of the list_add and list_find templates. Freeing runs top down:
 * a generated free function walks its list, lets a free_parts_ helper release what an element
 * owns, often through other generated free functions, then frees the element. Elements are zeroed
 * on allocation, and the frees rely on this: an owned pointer is either NULL or valid.
 */
#include "onvif_device.h"
#include "text_buf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Shared by all threads with no lock. Whatever replaces calloc must return memory that free()
// accepts, because elements and buffers are released with plain free().
static ONVIF_LIST_CALLOC g_list_calloc = calloc;

void onvif_set_list_calloc(ONVIF_LIST_CALLOC fn)
{
    g_list_calloc = fn ? fn : calloc;
}

void* onvif_list_calloc(size_t count, size_t size)
{
    return g_list_calloc(count, size);
}

// Walks from the head to the tail on each call, so building a list of n elements takes on the
// order of n squared steps. No constructor runs, so T must be a plain record for which all zero
// bytes are a valid start.
template <class T>
static T* list_add(T** head)
{
    if (!head)
        return NULL;
    // Allocated before the list is touched, so a failure leaves it unchanged. The zeroing also
    // sets next to NULL, which ends the list at the new element.
    T* node = (T*)onvif_list_calloc(1, sizeof(T));
    if (!node)
        return NULL;
    if (!*head)
    {
        *head = node;
        return node;
    }
    T* p = *head;
    while (p->next)
        p = p->next;
    p->next = node;
    return node;
}

// Lets list_find serve records whose token field is spelled differently: overload resolution
// prefers a plain function, such as the one for ONVIF_Receiver, to this template.
template <class T>
static const char* token_of(const T* p)
{
    return p->token;
}

// The receiver record names its token as the schema's element does.
static const char* token_of(const ONVIF_Receiver* p)
{
    return p->Token;
}

// With duplicate tokens the first element wins. An empty token is not special: it matches an
// element whose own token is empty.
template <class T>
static T* list_find(T* head, const char* token, int nocase)
{
    if (!token)
        return NULL;
    for (T* p = head; p; p = p->next)
    {
        if ((nocase ? strcasecmp(token_of(p), token) : strcmp(token_of(p), token)) == 0)
            return p;
    }
    return NULL;
}

// Per-element release of what an element owns, before the element itself.
static void free_parts_Profile(ONVIF_Profile* p)
{
    onvif_free_profile_cfgs(p);
}

static void free_parts_MediaProfile(ONVIF_MediaProfile* p)
{
    // Freed whatever the presence bits say: a list that exists is owned.
    onvif_free_VideoAnalyticsConfiguration_cfgs(&p->Configurations.Analytics);
    onvif_free_Configs(&p->Configurations.Metadata.AnalyticsEngineConfiguration);
}

static void free_parts_MetadataConfiguration(ONVIF_MetadataConfiguration* p)
{
    onvif_free_Configs(&p->AnalyticsEngineConfiguration);
}

// The ONVIF_ItemList is embedded in its owner, so only its two lists are freed, never the struct
// itself.
static void free_item_list(ONVIF_ItemList* items)
{
    onvif_free_SimpleItems(&items->SimpleItem);
    onvif_free_ElementItems(&items->ElementItem);
}

static void free_parts_NotificationMessage(ONVIF_NotificationMessage* p)
{
    free_item_list(&p->Message.Source);
    free_item_list(&p->Message.Key);
    free_item_list(&p->Message.Data);
}

static void free_parts_ElementItem(ONVIF_ElementItem* p)
{
    free(p->Any);
    p->Any = NULL;
}

static void free_parts_PresetTour(ONVIF_PresetTour* p)
{
    onvif_free_PresetTourItems(&p->TourSpot);
}

static void free_parts_Config(ONVIF_Config* p)
{
    free_item_list(&p->Parameters);
}

static void free_item_descriptions(ONVIF_ItemDescriptionList* l)
{
    onvif_free_ItemDescriptions(&l->SimpleItemDescription);
    onvif_free_ItemDescriptions(&l->ElementItemDescription);
}

static void free_parts_MessageDescription(ONVIF_MessageDescription* p)
{
    free_item_descriptions(&p->Source);
    free_item_descriptions(&p->Key);
    free_item_descriptions(&p->Data);
}

// Two levels deep: each message description in Messages has item descriptions of its own, which
// must go before it does.
static void free_parts_ConfigDescription(ONVIF_ConfigDescription* p)
{
    free_item_descriptions(&p->Parameters);
    onvif_free_MessageDescriptions(&p->Messages);
}

static void free_parts_ConfigOptions(ONVIF_ConfigOptions* p)
{
    free(p->any);
    p->any = NULL;
}

static void free_parts_MetadataInfo(ONVIF_MetadataInfo* p)
{
    free(p->any);
    p->any = NULL;
}

static void free_parts_RecordingItem(ONVIF_RecordingItem* p)
{
    onvif_free_TrackConfigurations(&p->Tracks);
}

// Releases the same three item lists as free_parts_NotificationMessage, one level further down; a
// new owned field in the message needs both helpers changed.
static void free_parts_FindEventResult(ONVIF_FindEventResult* p)
{
    free_item_list(&p->Event.Message.Source);
    free_item_list(&p->Event.Message.Key);
    free_item_list(&p->Event.Message.Data);
}

static void free_parts_VideoAnalyticsConfiguration(ONVIF_VideoAnalyticsConfiguration* p)
{
    onvif_free_VideoAnalyticsConfiguration_cfgs(p);
}

// ONVIF_LIST pastes its FIND and PARTS arguments onto these names to choose the code. An entry
// with Profile, Profiles, TOKEN and OWNS would give onvif_add_Profile, onvif_find_Profile and an
// onvif_free_Profiles that calls free_parts_Profile.
#define ONVIF_LIST_FIND_NONE(T)
#define ONVIF_LIST_FIND_TOKEN(T)                                \
    ONVIF_##T* onvif_find_##T(ONVIF_##T* head, const char* token) \
    {                                                           \
        return list_find(head, token, 0);                       \
    }
// Differs from the exact form only in the last argument. The header declares both alike, so a
// caller cannot see from the prototype that case is ignored.
#define ONVIF_LIST_FIND_TOKEN_NOCASE(T)                         \
    ONVIF_##T* onvif_find_##T(ONVIF_##T* head, const char* token) \
    {                                                           \
        return list_find(head, token, 1);                       \
    }
#define ONVIF_LIST_PARTS_PLAIN(T, p)
// Needs a free_parts_ function for the type, else the build fails. The reverse slip is silent: a
// type that owns memory but is listed as PLAIN leaks it.
#define ONVIF_LIST_PARTS_OWNS(T, p) free_parts_##T(p);
// The free function clears the head before the walk and reads next before the element is gone;
// parts are released while the element is still valid.
#define ONVIF_LIST(T, PLURAL, FIND, PARTS)                      \
    ONVIF_##T* onvif_add_##T(ONVIF_##T** head)                  \
    {                                                           \
        return list_add(head);                                  \
    }                                                           \
    ONVIF_LIST_FIND_##FIND(T)                                   \
    void onvif_free_##PLURAL(ONVIF_##T** head)                  \
    {                                                           \
        if (!head)                                              \
            return;                                             \
        ONVIF_##T* p = *head;                                   \
        *head = NULL;                                           \
        while (p)                                               \
        {                                                       \
            ONVIF_##T* next = p->next;                          \
            ONVIF_LIST_PARTS_##PARTS(T, p)                      \
            free(p);                                            \
            p = next;                                           \
        }                                                       \
    }
#include "onvif_list.def"

int onvif_alloc_SerialData(ONVIF_SerialData* data, int form, int size)
{
    if (!data)
        return 0;
    // The old buffer goes first, so a failed call leaves data NULL, with form already set to the
    // new value.
    onvif_free_SerialData(data);
    data->form = form;
    if (size < 1)
        return 0;
    // The test above also keeps a negative size from turning into a huge size_t here.
    data->data = (char*)onvif_list_calloc(1, (size_t)size);
    return data->data != NULL;
}

void onvif_free_SerialData(ONVIF_SerialData* data)
{
    if (!data)
        return;
    free(data->data);
    data->data = NULL;
}

void onvif_free_profile_cfgs(ONVIF_Profile* profile)
{
    if (!profile)
        return;
    onvif_free_VideoSourceConfigurations(&profile->VideoSourceConfiguration);
    onvif_free_VideoEncoderConfigurations(&profile->VideoEncoderConfiguration);
    onvif_free_AudioSourceConfigurations(&profile->AudioSourceConfiguration);
    onvif_free_AudioEncoderConfigurations(&profile->AudioEncoderConfiguration);
    onvif_free_PTZConfigurations(&profile->PTZConfiguration);
    onvif_free_VideoAnalyticsConfigurations(&profile->VideoAnalyticsConfiguration);
    onvif_free_MetadataConfigurations(&profile->MetadataConfiguration);
}

void onvif_free_VideoAnalyticsConfiguration_cfgs(ONVIF_VideoAnalyticsConfiguration* cfg)
{
    if (!cfg)
        return;
    onvif_free_Configs(&cfg->AnalyticsEngineConfiguration);
    onvif_free_Configs(&cfg->RuleEngineConfiguration);
}

// With token P2 and profiles P1 and P2 this returns P2. If a refresh leaves only P1, it returns P1
// but keeps the token, so P2 is current again once it reappears. As it writes curProfile, even
// this lookup must be serialised with other users of the record.
ONVIF_Profile* onvif_get_current_Profile(ONVIF_DEVICE* dev)
{
    if (!dev)
        return NULL;
    ONVIF_Profile* p = NULL;
    if (dev->cur_profile_token[0])
        p = onvif_find_Profile(dev->profiles, dev->cur_profile_token);
    if (!p)
        p = dev->profiles;
    dev->curProfile = p;
    return p;
}

// The copied token is what lasts; the pointer is recomputed at the next lookup. Membership in
// dev->profiles is not checked.
void onvif_set_current_Profile(ONVIF_DEVICE* dev, ONVIF_Profile* profile)
{
    if (!dev)
        return;
    dev->curProfile = profile;
    if (profile)
        text_copy(dev->cur_profile_token, sizeof(dev->cur_profile_token), profile->token);
    else
        dev->cur_profile_token[0] = '\0';
}

void onvif_free_device_Profiles(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    // Dropped before the elements go, so the cache never points at freed memory.
    dev->curProfile = NULL;
    onvif_free_Profiles(&dev->profiles);
}

ONVIF_VideoSource* onvif_get_current_VideoSource(ONVIF_DEVICE* dev)
{
    ONVIF_Profile* profile = onvif_get_current_Profile(dev);
    if (!profile || !profile->VideoSourceConfiguration)
        return NULL;
    // dev cannot be NULL here: the profile lookup returns NULL for a NULL dev, which has already
    // left the function.
    return onvif_find_VideoSource(dev->video_src, profile->VideoSourceConfiguration->SourceToken);
}

uint32_t onvif_get_NotificationMessage_nums(ONVIF_NotificationMessage* head)
{
    uint32_t n = 0;
    for (ONVIF_NotificationMessage* p = head; p; p = p->next)
        n++;
    return n;
}

// Takes over the whole chain without copying, so the caller must not free it afterwards. A chain
// that is already linked here would form a loop.
void onvif_add_NotificationMessages(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* list)
{
    if (!dev || !list)
        return;
    if (!dev->notify_msgs)
    {
        dev->notify_msgs = list;
        return;
    }
    ONVIF_NotificationMessage* p = dev->notify_msgs;
    while (p->next)
        p = p->next;
    p->next = list;
}

int onvif_free_NotificationMessages_n(ONVIF_DEVICE* dev, int n)
{
    if (!dev || n < 1)
        return 0;
    int freed = 0;
    // Stops early when the list runs out: n of 5 with 3 kept frees 3 and returns 3.
    while (freed < n && dev->notify_msgs)
    {
        ONVIF_NotificationMessage* p = dev->notify_msgs;
        dev->notify_msgs = p->next;
        free_parts_NotificationMessage(p);
        free(p);
        freed++;
    }
    return freed;
}

const char* onvif_format_SimpleItems(ONVIF_SimpleItem* head)
{
    static thread_local char buf[ONVIF_SIMPLE_ITEMS_BUF_LEN];
    memset(buf, 0, sizeof(buf));
    size_t used = 0;
    for (ONVIF_SimpleItem* p = head; p; p = p->next)
    {
        int n = snprintf(buf + used, sizeof(buf) - used, "%s:%s\r\n", p->Name, p->Value);
        // snprintf returns the length it needed without the NUL, so equality already means a cut.
        // With 6 bytes left a 5-byte line fits; with 5 left it does not. The loop then ends, so
        // later items are dropped even if shorter.
        if (n < 0 || (size_t)n >= sizeof(buf) - used)
        {
            // A cut line would read as a different value; end at the last whole one.
            buf[used] = '\0';
            break;
        }
        used += (size_t)n;
    }
    return buf;
}

void onvif_free_buf(void* p)
{
    free(p);
}

// Unsubscribing comes first and involves the camera; its result is ignored, so the lists are freed
// either way. The record itself belongs to the application and is not freed.
void onvif_free_device(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    if (onvif_flag_get(&dev->subscribed) || onvif_flag_get(&dev->pull_point))
        onvif_api_Unsubscribe(dev);
    onvif_free_VideoSources(&dev->video_src);
    onvif_free_AudioSources(&dev->audio_src);
    onvif_free_device_Profiles(dev);
    onvif_free_MediaProfiles(&dev->media_profiles);
    // These lists are separate from the configurations owned by the profiles freed above. An
    // element linked into both would be freed twice.
    onvif_free_VideoSourceConfigurations(&dev->v_src_cfg);
    onvif_free_AudioSourceConfigurations(&dev->a_src_cfg);
    onvif_free_VideoEncoderConfigurations(&dev->v_enc_cfg);
    onvif_free_AudioEncoderConfigurations(&dev->a_enc_cfg);
    onvif_free_VideoEncoder2Configurations(&dev->v_enc2_cfg);
    onvif_free_AudioEncoder2Configurations(&dev->a_enc2_cfg);
    onvif_free_PTZNodes(&dev->ptz_nodes);
    onvif_free_PTZConfigurations(&dev->ptz_cfg);
    onvif_free_NotificationMessages(&dev->notify_msgs);
}
