#include "onvif_api.h"
#include "onvif_pull.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <arpa/inet.h>
#include <atomic>

#include "net_util.h"
#include "onvif_answers.h"
#include "onvif_event.h"
#include "onvif_parse_common.h"
#include "onvif_pkt.h"
#include "onvif_tds_types.h"
#include "onvif_timg_types.h"
#include "onvif_tptz_types.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "plat_secret.h"
#include "sys_log.h"
#include "url_util.h"
#include "text_buf.h"

// ---- block refreshes ----

// Capabilities merge into the device's current block, so the call gets a copy of it and the
// copy goes back only when the whole answer was read.
static int refresh_caps(ONVIF_DEVICE* dev, int services)
{
    if (!dev)
        return 0;
    // The block is several KB: keep it off worker-thread stacks.
    ONVIF_CAPABILITIES* caps = (ONVIF_CAPABILITIES*)malloc(sizeof(ONVIF_CAPABILITIES));
    if (!caps) {
        onvif_device_lock(dev);
        dev->err.non_onvif = 0;
        dev->err.code = ONVIF_ERR_MALLOC;
        onvif_device_unlock(dev);
        return 0;
    }
    onvif_device_lock(dev);
    *caps = dev->caps;
    onvif_device_unlock(dev);

    int ok;
    if (services) {
        tds_GetServices_REQ req;
        req.IncludeCapability = 1;
        ok = onvif_tds_GetServices(dev, &req, (tds_GetServices_RES*)caps);
    } else {
        ok = onvif_tds_GetCapabilities(dev, NULL, (tds_GetCapabilities_RES*)caps);
    }
    if (ok) {
        onvif_device_lock(dev);
        dev->caps = *caps;
        onvif_device_unlock(dev);
    }
    free(caps);
    return ok;
}

static_assert(sizeof(tds_GetCapabilities_RES) == sizeof(ONVIF_CAPABILITIES), "one block");
static_assert(sizeof(tds_GetServices_RES) == sizeof(ONVIF_CAPABILITIES), "one block");

int onvif_api_GetCapabilities(ONVIF_DEVICE* dev)
{
    return refresh_caps(dev, 0);
}

int onvif_api_GetServices(ONVIF_DEVICE* dev)
{
    return refresh_caps(dev, 1);
}

int onvif_api_GetDeviceInformation(ONVIF_DEVICE* dev)
{
    tds_GetDeviceInformation_RES res;

    if (!dev)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetDeviceInformation(dev, NULL, &res))
        return 0;
    onvif_device_lock(dev);
    dev->devinfo = res;
    onvif_device_unlock(dev);
    return 1;
}

int onvif_api_GetSystemDateAndTime(ONVIF_DEVICE* dev)
{
    tds_GetSystemDateAndTime_RES res;

    if (!dev)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetSystemDateAndTime(dev, NULL, &res))
        return 0;
    onvif_device_lock(dev);
    if (res.UTCDateTimeFlag) {
        dev->time_sync = ONVIF_TIME_SYNC_UTC;
        dev->dev_time = res.UTCDateTime;
        dev->sync_time = (int64_t)time(NULL);
    } else if (res.LocalDateTimeFlag) {
        dev->time_sync = ONVIF_TIME_SYNC_LOCAL;
        dev->dev_time = res.LocalDateTime;
        dev->sync_time = (int64_t)time(NULL);
    } else {
        dev->time_sync = ONVIF_TIME_SYNC_NONE;
    }
    onvif_device_unlock(dev);
    return 1;
}

int onvif_api_SetSystemDateAndTime(ONVIF_DEVICE* dev)
{
    tds_SetSystemDateAndTime_REQ req;
    struct tm utc;

    if (!dev)
        return 0;
    time_t now = time(NULL);
    if (!gmtime_r(&now, &utc))
        return 0;
    memset(&req, 0, sizeof(req));
    req.UTCDateTimeFlag = 1;
    req.DateTimeType = ONVIF_SetDateTimeType_Manual;
    req.DaylightSavings = 0;
    req.UTCDateTime.Hour = utc.tm_hour;
    req.UTCDateTime.Minute = utc.tm_min;
    req.UTCDateTime.Second = utc.tm_sec;
    req.UTCDateTime.Year = utc.tm_year + 1900;
    req.UTCDateTime.Month = utc.tm_mon + 1;
    req.UTCDateTime.Day = utc.tm_mday;
    return onvif_tds_SetSystemDateAndTime(dev, &req, NULL);
}

// ---- list refreshes ----

int onvif_api_GetProfiles(ONVIF_DEVICE* dev)
{
    trt_GetProfiles_RES res;

    if (!dev)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_trt_GetProfiles(dev, NULL, &res))
        return 0;
    onvif_device_lock(dev);
    // Drops the current-profile cache with the list it points into.
    onvif_free_device_Profiles(dev);
    dev->profiles = res.Profiles;
    onvif_device_unlock(dev);
    return 1;
}

// The entry function fills a zeroed record whose first field is the new list; the device's
// list is swapped for it under the lock and the old one freed after.
#define LIST_REFRESH(name, entry, RES, T, head, field, free_fn)     \
    int name(ONVIF_DEVICE* dev)                                      \
    {                                                                \
        RES res;                                                     \
        if (!dev)                                                    \
            return 0;                                                \
        memset(&res, 0, sizeof(res));                                \
        if (!entry(dev, NULL, &res))                                 \
            return 0;                                                \
        onvif_device_lock(dev);                                      \
        T* old = dev->field;                                         \
        dev->field = res.head;                                       \
        onvif_device_unlock(dev);                                    \
        free_fn(&old);                                               \
        return 1;                                                    \
    }

LIST_REFRESH(onvif_api_GetVideoSources, onvif_trt_GetVideoSources, trt_GetVideoSources_RES,
             ONVIF_VideoSource, VideoSources, video_src, onvif_free_VideoSources)
LIST_REFRESH(onvif_api_GetAudioSources, onvif_trt_GetAudioSources, trt_GetAudioSources_RES,
             ONVIF_AudioSource, AudioSources, audio_src, onvif_free_AudioSources)
LIST_REFRESH(onvif_api_GetVideoSourceConfigurations, onvif_trt_GetVideoSourceConfigurations,
             trt_GetVideoSourceConfigurations_RES, ONVIF_VideoSourceConfiguration,
             Configurations, v_src_cfg, onvif_free_VideoSourceConfigurations)
LIST_REFRESH(onvif_api_GetAudioSourceConfigurations, onvif_trt_GetAudioSourceConfigurations,
             trt_GetAudioSourceConfigurations_RES, ONVIF_AudioSourceConfiguration,
             Configurations, a_src_cfg, onvif_free_AudioSourceConfigurations)
LIST_REFRESH(onvif_api_GetVideoEncoderConfigurations, onvif_trt_GetVideoEncoderConfigurations,
             trt_GetVideoEncoderConfigurations_RES, ONVIF_VideoEncoderConfiguration,
             Configurations, v_enc_cfg, onvif_free_VideoEncoderConfigurations)
LIST_REFRESH(onvif_api_GetAudioEncoderConfigurations, onvif_trt_GetAudioEncoderConfigurations,
             trt_GetAudioEncoderConfigurations_RES, ONVIF_AudioEncoderConfiguration,
             Configurations, a_enc_cfg, onvif_free_AudioEncoderConfigurations)

// ---- stream addresses ----

// Asks the address of the profile of token; 1 when it was answered with one, which is then
// stored into the profile of that token in whatever list stands.
typedef int (*URI_ASK)(ONVIF_DEVICE* dev, const char* token, const void* arg);

// One GetStreamUri per token, as onvif_api_GetStreamUris says. The calls run without the lock.
static int walk_stream_uris(ONVIF_DEVICE* dev, char (*tokens)[ONVIF_TOKEN_LEN], int count, URI_ASK ask,
                            const void* arg)
{
    int hung = 0, run = 0, stop = 0;
    ONVIF_ERR first_hung;
    memset(&first_hung, 0, sizeof(first_hung));
    for (int i = 0; i < count && !stop; i++) {
        if (ask(dev, tokens[i], arg)) {
            run = 0;
            continue;
        }
        onvif_device_lock(dev);
        const ONVIF_ERR e = dev->err;
        onvif_device_unlock(dev);
        // Refused for the credentials or called off: the next ones would be too.
        if (e.non_onvif || e.code == ONVIF_ERR_AUTH || e.code == ONVIF_ERR_CANCELLED) {
            stop = 1;
        } else if (onvif_answer_of(e.code, e.non_onvif) == ONVIF_ANSWER_SILENT) {
            if (!hung++)
                first_hung = e;
            stop = ++run >= ONVIF_STREAM_URI_HUNG_MAX;
        } else {
            // A fault for one profile is that profile's alone.
            run = 0;
        }
    }
    free(tokens);
    if (stop)
        return 0;
    if (!hung)
        return 1;
    // The list is not whole: the record says why.
    onvif_device_lock(dev);
    dev->err = first_hung;
    onvif_device_unlock(dev);
    return 0;
}

static int ask_media_uri(ONVIF_DEVICE* dev, const char* token, const void* arg)
{
    trt_GetStreamUri_REQ req;
    trt_GetStreamUri_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    text_copy(req.ProfileToken, sizeof(req.ProfileToken), token);
    req.Stream = (ONVIF_StreamType)0;       // RTP-Unicast
    req.Protocol = (ONVIF_TransportProtocol)*(const int*)arg;
    if (!onvif_trt_GetStreamUri(dev, &req, &res))
        return 0;
    onvif_device_lock(dev);
    ONVIF_Profile* p = onvif_find_Profile(dev->profiles, token);
    if (p)
        text_copy(p->stream_uri, sizeof(p->stream_uri), res.Uri);
    onvif_device_unlock(dev);
    return 1;
}

int onvif_api_GetStreamUris(ONVIF_DEVICE* dev, int protocol)
{
    if (!dev)
        return 1;
    // The tokens are taken under the lock; the calls run without it.
    int count = 0;
    onvif_device_lock(dev);
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
        count++;
    char (*tokens)[ONVIF_TOKEN_LEN] = count ? (char (*)[ONVIF_TOKEN_LEN])calloc((size_t)count, ONVIF_TOKEN_LEN) : NULL;
    if (tokens) {
        int i = 0;
        for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
            text_copy(tokens[i++], ONVIF_TOKEN_LEN, p->token);
    }
    onvif_device_unlock(dev);
    if (!tokens)
        return 1;
    return walk_stream_uris(dev, tokens, count, ask_media_uri, &protocol);
}

// ---- media2 and PTZ ----

int onvif_api_tr2_GetProfiles(ONVIF_DEVICE* dev)
{
    tr2_GetProfiles_REQ req;
    tr2_GetProfiles_RES res;

    if (!dev)
        return 0;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    req.Type_count = 1;
    // The schema's spelling: devices that compare strictly answer "ALL" with bare profiles.
    text_copy(req.Type[0], sizeof(req.Type[0]), "All");
    if (!onvif_tr2_GetProfiles(dev, &req, &res))
        return 0;
    onvif_device_lock(dev);
    ONVIF_MediaProfile* old = dev->media_profiles;
    dev->media_profiles = res.Profiles;
    onvif_device_unlock(dev);
    onvif_free_MediaProfiles(&old);
    return 1;
}

LIST_REFRESH(onvif_api_tr2_GetVideoSourceConfigurations, onvif_tr2_GetVideoSourceConfigurations,
             tr2_GetVideoSourceConfigurations_RES, ONVIF_VideoSourceConfiguration,
             Configurations, v_src_cfg, onvif_free_VideoSourceConfigurations)
LIST_REFRESH(onvif_api_tr2_GetAudioSourceConfigurations, onvif_tr2_GetAudioSourceConfigurations,
             tr2_GetAudioSourceConfigurations_RES, ONVIF_AudioSourceConfiguration,
             Configurations, a_src_cfg, onvif_free_AudioSourceConfigurations)
LIST_REFRESH(onvif_api_tr2_GetVideoEncoderConfigurations, onvif_tr2_GetVideoEncoderConfigurations,
             tr2_GetVideoEncoderConfigurations_RES, ONVIF_VideoEncoder2Configuration,
             Configurations, v_enc2_cfg, onvif_free_VideoEncoder2Configurations)
LIST_REFRESH(onvif_api_tr2_GetAudioEncoderConfigurations, onvif_tr2_GetAudioEncoderConfigurations,
             tr2_GetAudioEncoderConfigurations_RES, ONVIF_AudioEncoder2Configuration,
             Configurations, a_enc2_cfg, onvif_free_AudioEncoder2Configurations)

static int ask_media2_uri(ONVIF_DEVICE* dev, const char* token, const void* arg)
{
    tr2_GetStreamUri_REQ req;
    tr2_GetStreamUri_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    text_copy(req.Protocol, sizeof(req.Protocol), (const char*)arg);
    text_copy(req.ProfileToken, sizeof(req.ProfileToken), token);
    if (!onvif_tr2_GetStreamUri(dev, &req, &res))
        return 0;
    onvif_device_lock(dev);
    ONVIF_MediaProfile* p = onvif_find_MediaProfile(dev->media_profiles, token);
    if (p)
        text_copy(p->stream_uri, sizeof(p->stream_uri), res.Uri);
    onvif_device_unlock(dev);
    return 1;
}

int onvif_api_tr2_GetStreamUris(ONVIF_DEVICE* dev, const char* protocol)
{
    if (!dev)
        return 1;
    // As onvif_api_GetStreamUris: tokens taken under the lock, calls made without it.
    int count = 0;
    onvif_device_lock(dev);
    for (ONVIF_MediaProfile* p = dev->media_profiles; p; p = p->next)
        count++;
    char (*tokens)[ONVIF_TOKEN_LEN] = count ? (char (*)[ONVIF_TOKEN_LEN])calloc((size_t)count, ONVIF_TOKEN_LEN) : NULL;
    if (tokens) {
        int i = 0;
        for (ONVIF_MediaProfile* p = dev->media_profiles; p; p = p->next)
            text_copy(tokens[i++], ONVIF_TOKEN_LEN, p->token);
    }
    onvif_device_unlock(dev);
    if (!tokens)
        return 1;
    return walk_stream_uris(dev, tokens, count, ask_media2_uri, protocol);
}

// PTZ calls go out only to a device that announced a PTZ service.
static int has_ptz(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    int ptz = dev->caps.ptz.Supported;
    onvif_device_unlock(dev);
    return ptz;
}

int onvif_api_GetNodes(ONVIF_DEVICE* dev)
{
    tptz_GetNodes_RES res;

    if (!dev || !has_ptz(dev))
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tptz_GetNodes(dev, NULL, &res))
        return 0;
    onvif_device_lock(dev);
    ONVIF_PTZNode* old = dev->ptz_nodes;
    dev->ptz_nodes = res.PTZNode;
    onvif_device_unlock(dev);
    onvif_free_PTZNodes(&old);
    return 1;
}

int onvif_api_GetImagingSettings(ONVIF_DEVICE* dev)
{
    if (!dev)
        return 0;
    // Tokens are taken under the lock; the calls run without it, and each answer goes into
    // the source of that token in whatever list stands then.
    onvif_device_lock(dev);
    int present = dev->caps.image.Supported;
    int count = 0;
    for (ONVIF_VideoSource* s = dev->video_src; s; s = s->next)
        count++;
    char (*tokens)[ONVIF_TOKEN_LEN] =
        present && count ? (char (*)[ONVIF_TOKEN_LEN])calloc((size_t)count, ONVIF_TOKEN_LEN) : NULL;
    if (tokens) {
        int i = 0;
        for (ONVIF_VideoSource* s = dev->video_src; s; s = s->next)
            text_copy(tokens[i++], ONVIF_TOKEN_LEN, s->token);
    }
    if (!present) {
        // The last call's error would read as this one's.
        memset(&dev->err, 0, sizeof(dev->err));
        dev->err.code = ONVIF_ERR_NOT_IMPLEMENTED;
    }
    onvif_device_unlock(dev);
    if (!present)
        return 0;

    for (int i = 0; tokens && i < count; i++) {
        timg_GetImagingSettings_REQ req;
        timg_GetImagingSettings_RES res;
        memset(&req, 0, sizeof(req));
        memset(&res, 0, sizeof(res));
        text_copy(req.VideoSourceToken, sizeof(req.VideoSourceToken), tokens[i]);
        if (!onvif_timg_GetImagingSettings(dev, &req, &res))
            continue;
        onvif_device_lock(dev);
        for (ONVIF_VideoSource* s = dev->video_src; s; s = s->next) {
            if (strcmp(s->token, tokens[i]) == 0) {
                s->Imaging = res.ImagingSettings;
                s->ImagingFlag = 1;
                break;
            }
        }
        onvif_device_unlock(dev);
    }
    free(tokens);
    return 1;
}

int onvif_api_GetConfigurations(ONVIF_DEVICE* dev)
{
    tptz_GetConfigurations_RES res;

    if (!dev || !has_ptz(dev))
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tptz_GetConfigurations(dev, NULL, &res))
        return 0;
    onvif_device_lock(dev);
    ONVIF_PTZConfiguration* old = dev->ptz_cfg;
    dev->ptz_cfg = res.PTZConfiguration;
    onvif_device_unlock(dev);
    onvif_free_PTZConfigurations(&old);
    return 1;
}

// ---- events ----

int onvif_get_event_host(int https, int ipv6, const char* host, char* dst, int len)
{
    if (!dst || len <= 0)
        return 0;
    const char* conf = onvif_event_listen_addr(https);
    if (conf[0]) {
        text_copy(dst, len, conf);
        return 1;
    }
    if (host && onvif_get_local_ip_for_device(host, dst, len))
        return 1;
    HTTPSRV* srv = onvif_event_http_srv(https);
    if (!srv)
        return 0;
    if (ipv6 && srv->addrs.ipv6_found && srv->host6[0])
        text_copy(dst, len, srv->host6);
    else
        text_copy(dst, len, srv->host);
    return dst[0] != '\0';
}

// The consumer address the camera posts its Notify requests to, ending in path; 0 when no
// listener runs or the address does not fit.
static int consumer_address(ONVIF_DEVICE* dev, const char* path, char* dst, int len)
{
    uint32_t flags = onvif_event_flags();
    int have_http = (flags & ONVIF_EVENT_FLAG_HTTP) != 0;
    int have_https = (flags & ONVIF_EVENT_FLAG_HTTPS) != 0;
    char dev_host[sizeof(dev->probe.xaddr.host)];

    onvif_device_lock(dev);
    int dev_https = (dev->probe.xaddr.flags & ONVIF_XADDR_HTTPS) != 0;
    text_copy(dev_host, sizeof(dev_host), dev->probe.xaddr.host);
    onvif_device_unlock(dev);

    int https;
    if (dev_https)
        https = have_https ? 1 : (have_http ? 0 : -1);
    else
        https = have_http ? 0 : (have_https ? 1 : -1);
    if (https < 0)
        return 0;
    HTTPSRV* srv = onvif_event_http_srv(https);
    if (!srv)
        return 0;

    char host[ONVIF_EVENT_ADDR_LEN];
    int dev_v6 = is_ipv6_address(dev_host);
    if (!onvif_get_event_host(https, dev_v6, dev_host, host, sizeof(host)))
        return 0;
    // An IPv6 literal is only usable in brackets, whatever the device's own address is.
    int v6 = is_ipv6_address(host);
    int port = ntohs(v6 && srv->addrs.ipv6_found ? srv->addrs.ipv6_addr.sin6_port
                                                 : srv->addrs.ipv4_addr.sin_port);
    int n = snprintf(dst, (size_t)len, v6 ? "%s://[%s]:%d%s" : "%s://%s:%d%s", https ? "https" : "http", host,
                     port, path);
    return n > 0 && n < len;
}

// The path of a consumer address "scheme://authority/path"; NULL when it has none.
static const char* consumer_path(const char* addr)
{
    const char* p = url_path(addr);
    return p && *p == '/' ? p : NULL;
}

static int32_t termination_seconds(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    if (dev->termination_time < 1)
        dev->termination_time = ONVIF_DEFAULT_TERMINATION_S;
    int32_t term = dev->termination_time;
    onvif_device_unlock(dev);
    return term;
}

int onvif_api_Subscribe(ONVIF_DEVICE* dev, int index)
{
    tev_Subscribe_REQ req;
    tev_Subscribe_RES res;

    if (!dev)
        return 0;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    // A fresh unguessable path each time: only this subscription's device may post to it.
    char path[ONVIF_EVENT_PATH_LEN];
    if (!onvif_event_make_path(index, path, sizeof(path)) ||
        !consumer_address(dev, path, req.Address, sizeof(req.Address))) {
        log_print_lv(LOG_LV_ERROR, "%s, no event listener address\r\n", "onvif_api_Subscribe");
        return 0;
    }
    req.InitialTerminationTime = termination_seconds(dev);
    char old_addr[ONVIF_ADDR_LEN];
    char host[sizeof(dev->probe.xaddr.host)];
    onvif_device_lock(dev);
    text_copy(old_addr, sizeof(old_addr), dev->consumer_addr);
    text_copy(host, sizeof(host), dev->probe.xaddr.host);
    int was_subscribed = onvif_flag_get(&dev->subscribed) != 0;
    text_copy(dev->consumer_addr, sizeof(dev->consumer_addr), req.Address);
    onvif_device_unlock(dev);
    // Live before the request goes out: cameras send the current state at once.
    if (!onvif_event_consumer_set(dev, path, host)) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot register the consumer path\r\n", "onvif_api_Subscribe");
        return 0;
    }

    if (!onvif_tev_Subscribe(dev, &req, &res)) {
        // The earlier subscription, if any, still posts to its own path.
        const char* old_path = was_subscribed ? consumer_path(old_addr) : NULL;
        if (!old_path || !onvif_event_consumer_set(dev, old_path, host))
            onvif_event_consumer_del(dev);
        return 0;
    }
    onvif_device_lock(dev);
    text_copy(dev->subscription_addr, sizeof(dev->subscription_addr), res.Address);
    text_copy(dev->reference_params, sizeof(dev->reference_params), res.ReferenceParameters);
    dev->subscribe_time = (int64_t)time(NULL);
    onvif_flag_set(&dev->subscribed, 1);
    onvif_device_unlock(dev);
    // Subscribing again renews the one listed entry instead of adding a second.
    if (!onvif_event_find_sub(dev) && !onvif_event_add_sub(dev))
        log_print_lv(LOG_LV_ERROR, "%s, renew list full; %s will not be renewed\r\n",
                     "onvif_api_Subscribe", dev->probe.xaddr.host);
    return 1;
}

int onvif_api_Unsubscribe(ONVIF_DEVICE* dev)
{
    if (!dev)
        return 0;
    // Off the list first: after this no renewal touches the record.
    onvif_event_del_sub(dev);
    // Ended here whatever the camera says: a refused one lapses on the device at its term.
    // The same reference is the pull point when polling; cleared before the request goes
    // out, the pull thread starts no PullMessages after the one it is in.
    onvif_flag_set(&dev->subscribed, 0);
    onvif_flag_set(&dev->pull_point, 0);
    onvif_wake_waiters();
    return onvif_tev_Unsubscribe(dev, NULL, NULL);
}

// CreatePullPointSubscription; remake: for a poll under way, whose new address is kept only
// while pull_point is still set and no subscription came meanwhile.
static int create_pull_point(ONVIF_DEVICE* dev, int remake, int32_t* life_s)
{
    tev_CreatePullPointSubscription_REQ req;
    tev_CreatePullPointSubscription_RES res;

    if (life_s)
        *life_s = 0;
    if (!dev)
        return 0;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    req.InitialTerminationTime = termination_seconds(dev);
    if (!onvif_tev_CreatePullPointSubscription(dev, &req, &res))
        return 0;
    // Both times are the camera's clock: only their difference means anything here.
    if (life_s && res.CurrentTime > 0 && res.TerminationTime > res.CurrentTime)
        *life_s = res.TerminationTime - res.CurrentTime > INT32_MAX ? INT32_MAX
                                                                    : (int32_t)(res.TerminationTime - res.CurrentTime);
    onvif_device_lock(dev);
    // Checked and stored in one hold of the lock: a stop or a switch to push that came while
    // the call was out has already read, or will read, the address it ends.
    const int keep = !remake || (onvif_flag_get(&dev->pull_point) && !onvif_flag_get(&dev->subscribed));
    if (keep) {
        text_copy(dev->subscription_addr, sizeof(dev->subscription_addr), res.Address);
        text_copy(dev->reference_params, sizeof(dev->reference_params), res.ReferenceParameters);
    }
    onvif_device_unlock(dev);
    if (!keep) {
        log_print_lv(LOG_LV_DEBUG, "%s, poll stopped meanwhile; the new pull point lapses on the camera\r\n",
                     "onvif_api_RemakePullPoint");
        return 0;
    }
    if (!remake)
        onvif_flag_set(&dev->pull_point, 1);
    return 1;
}

int onvif_api_CreatePullPointSubscription(ONVIF_DEVICE* dev)
{
    return create_pull_point(dev, 0, NULL);
}

int onvif_api_RemakePullPoint(ONVIF_DEVICE* dev, int32_t* life_s)
{
    return create_pull_point(dev, 1, life_s);
}

int onvif_api_UnsubscribeAt(ONVIF_DEVICE* dev, const char* addr, const char* params)
{
    if (!dev || !addr || !addr[0])
        return 0;
    // The record's own reference stays as it is: a stop of the poll meanwhile ends that one.
    ONVIF_DEVICE* copy = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    if (!copy)
        return 0;
    onvif_copy_for_calls(copy, dev);
    text_copy(copy->subscription_addr, sizeof(copy->subscription_addr), addr);
    text_copy(copy->reference_params, sizeof(copy->reference_params), params ? params : "");
    const int ok = onvif_tev_Unsubscribe(copy, NULL, NULL);
    if (!ok)
        log_print_lv(LOG_LV_INFO, "%s, %s did not end the subscription, %s; it lapses at its term\r\n",
                     "onvif_api_UnsubscribeAt", copy->probe.xaddr.host, onvif_GetErrString(copy));
    onvif_merge_answers(dev, copy);
    plat_secret_wipe(copy->password, sizeof(copy->password));
    free(copy);
    return ok;
}

int onvif_api_PullMessages(ONVIF_DEVICE* dev, int timeout, int limit, tev_PullMessages_RES* res)
{
    tev_PullMessages_REQ req;

    if (!dev)
        return 0;
    if (res)
        memset(res, 0, sizeof(*res));
    memset(&req, 0, sizeof(req));
    req.Timeout = timeout;
    req.MessageLimit = limit;
    return onvif_tev_PullMessages(dev, &req, res);
}

void onvif_copy_for_calls(ONVIF_DEVICE* out, ONVIF_DEVICE* from)
{
    if (!out || !from)
        return;
    onvif_device_lock(from);
    out->probe = from->probe;
    out->time_sync = from->time_sync;
    out->dev_time = from->dev_time;
    out->sync_time = from->sync_time;
    memcpy(out->username, from->username, sizeof(out->username));
    memcpy(out->password, from->password, sizeof(out->password));
    out->timeout = from->timeout;
    out->ws_security = from->ws_security;
    out->plain_basic = from->plain_basic;
    out->tls = from->tls;
    memcpy(out->tls_host, from->tls_host, sizeof(out->tls_host));
    out->tls_port = from->tls_port;
    out->caps = from->caps;
    onvif_copy_hung(out, from);
    onvif_device_unlock(from);
}

// ---- transfers ----

// The camera's answer held a transfer address that cannot be used: that answer could not be
// read, which is what the device record says.
static int unusable_transfer_address(ONVIF_DEVICE* dev)
{
    log_print_lv(LOG_LV_ERROR, "%s, unusable transfer address\r\n", "onvif_api");
    onvif_device_lock(dev);
    dev->err.non_onvif = 0;
    dev->err.code = ONVIF_ERR_PARSE;
    onvif_device_unlock(dev);
    return 0;
}

// Loads req from an address the camera returned; the device's credentials go into it only
// when that address is the device's own host and port. 0 for an address that is cut, cannot
// be split or has no host.
static int transfer_req(ONVIF_DEVICE* dev, const char* uri, int uri_len, HTTPREQ* req)
{
    char text[ONVIF_SNAPSHOT_URI_LEN];
    ONVIF_XADDR addr;

    if (uri_len > (int)sizeof(text) || onvif_unescape_amp(uri, text, uri_len) != 0)
        return unusable_transfer_address(dev);
    memset(&addr, 0, sizeof(addr));
    if (!onvif_parse_xaddr_info(text, &addr) || !addr.host[0] || !addr.path[0])
        return unusable_transfer_address(dev);
    http_cln_req_init(req);
    if (addr.flags & ONVIF_XADDR_HTTPS)
        req->flags |= HTTP_REQ_FLAG_TLS;
    req->port = (uint16_t)addr.port;
    text_copy(req->host, sizeof(req->host), addr.host);
    text_copy(req->url, sizeof(req->url), addr.path);

    onvif_device_lock(dev);
    if (strcasecmp(addr.host, dev->probe.xaddr.host) == 0 && addr.port == dev->probe.xaddr.port) {
        text_copy(req->auth_info.auth_name, sizeof(req->auth_info.auth_name), dev->username);
        text_copy(req->auth_info.auth_pwd, sizeof(req->auth_info.auth_pwd), dev->password);
    } else {
        log_print_lv(LOG_LV_WARN, "%s, %s:%u is not the device's address; no credentials sent\r\n",
                     "onvif_api", addr.host, addr.port);
    }
    onvif_device_unlock(dev);
    return 1;
}

static std::atomic<int> s_transfer_timeout{0};

void onvif_api_set_transfer_timeout(int ms)
{
    s_transfer_timeout.store(ms > 0 ? ms : 0);
}

static int transfer_timeout()
{
    const int ms = s_transfer_timeout.load();
    return ms > 0 ? ms : ONVIF_TRANSFER_TIMEOUT_MS;
}

static void wipe_req(HTTPREQ* req)
{
    plat_secret_wipe(req->auth_info.auth_pwd, sizeof(req->auth_info.auth_pwd));
}

int onvif_api_GetSnapshot(ONVIF_DEVICE* dev, const char* profile_token, char** buf, int* len)
{
    trt_GetSnapshotUri_REQ req;
    trt_GetSnapshotUri_RES res;
    HTTPREQ http;

    if (!dev || !profile_token || !buf || !len)
        return 0;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    text_copy(req.ProfileToken, sizeof(req.ProfileToken), profile_token);
    if (!onvif_trt_GetSnapshotUri(dev, &req, &res))
        return 0;
    if (!transfer_req(dev, res.Uri, ONVIF_SNAPSHOT_URI_LEN, &http))
        return 0;
    onvif_device_lock(dev);
    // An image served from elsewhere (another box, a port not forwarded) says nothing of
    // whether the device answers; one from its own service address does.
    const int own = strcasecmp(http.host, dev->probe.xaddr.host) == 0 && http.port == dev->probe.xaddr.port;
    onvif_device_unlock(dev);
    const uint64_t sent = onvif_answer_mark();
    int ok = http_onvif_download(&http, transfer_timeout(), buf, len, dev);
    onvif_note_answer(dev, own ? ONVIF_ANSWER_OP_DOWNLOAD : ONVIF_ANSWER_OP_DOWNLOAD_ELSEWHERE, sent);
    wipe_req(&http);
    return ok;
}

static int upload(ONVIF_DEVICE* dev, const char* uri, const char* path)
{
    HTTPREQ http;
    if (!transfer_req(dev, uri, ONVIF_UPLOAD_URI_LEN, &http))
        return 0;
    int ok = http_onvif_file_upload(&http, transfer_timeout(), path, dev);
    wipe_req(&http);
    return ok;
}

int onvif_api_FirmwareUpgrade(ONVIF_DEVICE* dev, const char* path)
{
    tds_StartFirmwareUpgrade_RES res;

    if (!dev || !path)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_StartFirmwareUpgrade(dev, NULL, &res))
        return 0;
    return upload(dev, res.UploadUri, path);
}

int onvif_api_SystemRestore(ONVIF_DEVICE* dev, const char* path)
{
    tds_StartSystemRestore_RES res;

    if (!dev || !path)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_StartSystemRestore(dev, NULL, &res))
        return 0;
    return upload(dev, res.UploadUri, path);
}

int onvif_api_SystemBackup(ONVIF_DEVICE* dev, const char* path)
{
    tds_GetSystemUris_RES res;
    HTTPREQ http;
    char* data = NULL;
    int len = 0;

    if (!dev || !path)
        return 0;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetSystemUris(dev, NULL, &res))
        return 0;
    if (!res.SystemBackupUriFlag) {
        // Answered, but with no backup to fetch: not supported by this device.
        onvif_device_lock(dev);
        dev->err.non_onvif = 0;
        dev->err.code = ONVIF_ERR_EMPTY_RESPONSE;
        onvif_device_unlock(dev);
        return 0;
    }
    if (!transfer_req(dev, res.SystemBackupUri, ONVIF_UPLOAD_URI_LEN, &http))
        return 0;
    int ok = http_onvif_download(&http, transfer_timeout(), &data, &len, dev);
    wipe_req(&http);
    if (!ok || !data)
        return 0;
    FILE* fp = fopen(path, "wbe");
    if (!fp) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot open the backup file\r\n", "onvif_api_SystemBackup");
        onvif_free_buf(data);
        return ONVIF_BACKUP_NOT_WRITTEN;
    }
    // A short write is a lost backup, not a saved one.
    ok = fwrite(data, 1, (size_t)len, fp) == (size_t)len;
    if (fclose(fp) != 0)
        ok = 0;
    onvif_free_buf(data);
    return ok ? 1 : ONVIF_BACKUP_NOT_WRITTEN;
}

// ---- setters ----

void onvif_SetAuthInfo(ONVIF_DEVICE* dev, const char* user, const char* password)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    text_copy(dev->username, sizeof(dev->username), user);
    text_copy(dev->password, sizeof(dev->password), password);
    onvif_device_unlock(dev);
}

void onvif_SetAuthMethod(ONVIF_DEVICE* dev, int method)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    dev->ws_security = method == 1 ? 1 : 0;
    onvif_device_unlock(dev);
}

const char* onvif_SetDevAddr(ONVIF_DEVICE* dev, const char* host, int port, int https)
{
    if (!dev)
        return NULL;
    onvif_device_lock(dev);
    ONVIF_XADDR* a = &dev->probe.xaddr;
    a->flags = https ? ONVIF_XADDR_HTTPS : 0;
    a->port = (uint32_t)port;
    text_copy(a->host, sizeof(a->host), host);
    text_copy(a->path, sizeof(a->path), ONVIF_DEVICE_SERVICE_PATH);
    onvif_device_unlock(dev);
    return a->path;
}

void onvif_SetTimeout(ONVIF_DEVICE* dev, int ms)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    dev->timeout = ms;
    onvif_device_unlock(dev);
}

int onvif_get_local_ip_for_device(const char* host, char* dst, int len)
{
    HOST_ADDRS addrs;
    int family;

    if (!host || !dst || len <= 0 || !get_address_by_name(host, NET_PROTO_TCP, &addrs))
        return 0;
    if (addrs.ipv4_found)
        family = AF_INET;
    else if (addrs.ipv6_found)
        family = AF_INET6;
    else
        return 0;

    uint32_t size = ONVIF_LOCAL_IF_TABLE_LEN;
    IF_INFO_TABLE* table = (IF_INFO_TABLE*)malloc(size);
    int rc = table ? get_ifinfo_table(table, &size) : -1;
    if (rc == 0) {
        // The table grew past the first guess: once more with the size it asked for.
        free(table);
        table = (IF_INFO_TABLE*)malloc(size);
        rc = table ? get_ifinfo_table(table, &size) : -1;
    }
    int found = 0;
    if (rc == 1) {
        for (uint32_t i = 0; i < table->count && !found; i++) {
            IF_INFO* e = if_info_at(table, i);
            if (e->family != family)
                continue;
            if (family == AF_INET) {
                struct in_addr a;
                if (inet_pton(AF_INET, e->ip, &a) == 1 &&
                    ipv4_prefix_match(a.s_addr, addrs.ipv4_addr.sin_addr.s_addr, e->prefix_len))
                    found = 1;
            } else {
                struct in6_addr a;
                if (inet_pton(AF_INET6, e->ip, &a) == 1 &&
                    ipv6_prefix_match(a.s6_addr, addrs.ipv6_addr.sin6_addr.s6_addr, e->prefix_len))
                    found = 1;
            }
            if (found)
                text_copy(dst, len, e->ip);
        }
    }
    free(table);
    return found;
}
