#include "DeviceWorkers.h"
#include "DeviceJob.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <system_error>
#include <vector>

#include <QMetaMethod>

#include "DeviceData.h"
#include "DeviceView.h"
#include "net_cancel.h"
#include "net_util.h"
#include "onvif_answers.h"
#include "onvif_api.h"
#include "onvif_enum.h"
#include "onvif_op_table.h"
#include "onvif_trans.h"
#include "plat_secret.h"
#include "sys_log.h"
#include "text_buf.h"
#include "url_util.h"

#define INFO_THREAD_STARTING (-1)       // infoThread while the thread is being started

namespace {

// The lock and wake-up of every device worker mark (information threads here, the window's
// event workers beside them). Never destroyed: an event worker may clear its mark while the
// process exits.
struct Marks
{
    std::mutex mu;
    std::condition_variable cleared;
    std::condition_variable statusWake;
};

Marks& marks()
{
    static Marks* m = new Marks;
    return *m;
}

// A stream address as it is stored: no credentials, and, for a device reached from outside its
// network, the device's own host in place of the address the camera believes it has.
void fixStreamUri(char* uri, size_t size, const char* devHost, bool rewriteHost)
{
    if (!uri[0])
        return;
    // Never longer than the address it comes from, so it always fits back.
    std::vector<char> plain(strlen(uri) + 1);
    if (url_strip_userinfo(uri, plain.data(), (int)plain.size()))
        text_copy(uri, (int)size, plain.data());
    if (!rewriteHost)
        return;

    char scheme[32];
    char host[ONVIF_XADDR_HOST_LEN];
    char rest[ONVIF_STREAM_URI_LEN];
    int port = -1;
    url_split(uri, scheme, sizeof(scheme), nullptr, 0, nullptr, 0, host, sizeof(host), &port, rest, sizeof(rest));
    if (!scheme[0] || !host[0] || strcasecmp(host, devHost) == 0)
        return;

    std::string out(scheme);
    out += "://";
    const bool ipv6 = strchr(devHost, ':') != nullptr;
    if (ipv6)
        out += '[';
    out += devHost;
    if (ipv6)
        out += ']';
    if (port >= 0) {
        out += ':';
        out += std::to_string(port);
    }
    out += rest;
    // A rebuilt address that does not fit would be a wrong one: keep the reported address.
    if (out.size() >= size)
        return;
    memcpy(uri, out.c_str(), out.size() + 1);
}

// The last outcome on the device: its error code, and whether the login was refused (a login
// page, a 401 after the Digest answer, or a NotAuthorized fault).
int lastError(ONVIF_DEVICE* dev, bool* refused)
{
    onvif_device_lock(dev);
    const int code = dev->err.code;
    *refused = dev->err.non_onvif != 0 || dev->err.code == ONVIF_ERR_AUTH;
    onvif_device_unlock(dev);
    return code;
}

// What the last call on the device says of it (ONVIF_ANSWER_*, onvif_answers.h).
int lastAnswer(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    const int said = onvif_answer_of(dev->err.code, dev->err.non_onvif);
    onvif_device_unlock(dev);
    return said;
}

// What the calls to the device say of it now (onvif_answering).
int answering(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    const int said = onvif_answering(dev);
    onvif_device_unlock(dev);
    return said;
}

// After a call of a fetch went unanswered: whether the camera still answers its clock. The
// clock decides the row (onvif_answers.h), so a camera gone silent is Offline when the fetch's
// result is handled, and one service that hangs leaves the row as it is.
bool stillAnswers(ONVIF_DEVICE_EX* dev)
{
    onvif_api_GetSystemDateAndTime(dev);
    return lastAnswer(dev) == ONVIF_ANSWER_HEARD;
}

// One service of a camera that answers hangs: the row says which (deviceNotice), beside the
// certificate's notice, until a call of it is answered again, wherever it is made.
void noteUnanswered(ONVIF_DEVICE_EX* dev, const FetchUnanswered& call)
{
    onvif_device_lock(dev);
    text_copy(dev->unanswered, sizeof(dev->unanswered), call.what);
    onvif_note_hung(dev, call.op);
    onvif_device_unlock(dev);
}

// The walk of stream addresses left profiles whose call went unanswered. With some addresses
// got, and the camera still answering its clock, those profiles' service hangs: the fetch
// keeps what it got, and the others are asked again by a later fetch.
bool keepsPartialWalk(ONVIF_DEVICE_EX* dev, bool media2, FetchUnanswered* unanswered)
{
    if (lastAnswer(dev) != ONVIF_ANSWER_SILENT)
        return false;
    if (unanswered)
        *unanswered = {"stream URI", media2 ? ONVIF_OP_tr2_GetStreamUri : ONVIF_OP_trt_GetStreamUri};
    onvif_device_lock(dev);
    bool got = false;
    if (media2) {
        for (ONVIF_MediaProfile* p = dev->media_profiles; p && !got; p = p->next)
            got = p->stream_uri[0] != '\0';
    } else {
        for (ONVIF_Profile* p = dev->profiles; p && !got; p = p->next)
            got = p->stream_uri[0] != '\0';
    }
    onvif_device_unlock(dev);
    return got && stillAnswers(dev);
}

enum { NOTICE_NONE, NOTICE_BASIC, NOTICE_TLS, NOTICE_WEB };

// A refusal the operator must see: the last call's reason goes to the device's notice.
// NOTICE_NONE when there was none.
int takeNotice(ONVIF_DEVICE_EX* dev)
{
    int kind = NOTICE_NONE;
    onvif_device_lock(dev);
    if (dev->err.code == ONVIF_ERR_PLAIN_BASIC) {
        snprintf(dev->notice, sizeof(dev->notice), "%s", onvif_err_text(dev->err.code));
        dev->noticeDetail[0] = '\0';
        kind = NOTICE_BASIC;
    } else if (dev->err.non_onvif) {
        // A web interface where the service should be is no refused login: the address or
        // the port is the one to change.
        snprintf(dev->notice, sizeof(dev->notice), "%s", ONVIF_WEB_PAGE_TEXT);
        snprintf(dev->noticeDetail, sizeof(dev->noticeDetail),
                 "%s:%u%s answers with a web page, not ONVIF: check the address and the port.", dev->probe.xaddr.host,
                 (unsigned)dev->probe.xaddr.port, dev->probe.xaddr.path);
        kind = NOTICE_WEB;
    } else if (dev->err.code == ONVIF_ERR_TLS_REFUSED) {
        char now[TLS_FP_TEXT_LEN], pinned[TLS_FP_TEXT_LEN];
        tls_fp_to_text(dev->tls.fp, now, sizeof(now));
        tls_fp_to_text(dev->tls.pinned, pinned, sizeof(pinned));
        const bool downgrade = dev->tls.state == TLS_TRUST_DOWNGRADE;
        snprintf(dev->notice, sizeof(dev->notice), "%s",
                 downgrade ? "Certificate no longer verified: refused" : "Certificate changed: refused");
        snprintf(dev->noticeDetail, sizeof(dev->noticeDetail),
                 "%s %s:%u: pinned SHA-256 %s, now SHA-256 %s. Accept the new one in the device's dialog.",
                 downgrade ? "A certificate that does not verify replaced the verified one of"
                           : "The certificate changed on",
                 dev->tls_host, (unsigned)dev->tls_port, pinned, now);
        kind = NOTICE_TLS;
    }
    onvif_device_unlock(dev);
    return kind;
}

// After a fetch that worked: nothing to say, unless the certificate was taken on first use. A
// call that hung before is forgotten; one of this fetch that hangs is noted at its end.
void clearNotice(ONVIF_DEVICE_EX* dev)
{
    onvif_device_lock(dev);
    dev->notice[0] = '\0';
    dev->noticeDetail[0] = '\0';
    dev->unanswered[0] = '\0';
    onvif_clear_hung(dev);
    if (dev->tls.state == TLS_TRUST_UNVERIFIED) {
        char fp[TLS_FP_TEXT_LEN];
        tls_fp_to_text(dev->tls.fp, fp, sizeof(fp));
        snprintf(dev->notice, sizeof(dev->notice), "%s", "Certificate not verified");
        snprintf(dev->noticeDetail, sizeof(dev->noticeDetail),
                 "Certificate of %s:%u not verified; trusted on first use, SHA-256 %s", dev->tls_host,
                 (unsigned)dev->tls_port, fp);
    }
    onvif_device_unlock(dev);
}

// The device's token of the current profile, empty when none was chosen.
QByteArray rememberedToken(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    QByteArray token(dev->cur_profile_token, (int)strnlen(dev->cur_profile_token, sizeof(dev->cur_profile_token)));
    onvif_device_unlock(dev);
    return token;
}

// A media2 video encoder configuration as a media one: the codec by name (an unknown one
// kept as the camera spelled it), resolution, quality, rate and multicast.
void copyEncoder2(ONVIF_VideoEncoderConfiguration* dst, const ONVIF_VideoEncoder2Configuration* src)
{
    text_copy(dst->Name, (int)sizeof(dst->Name), src->Name);
    text_copy(dst->token, (int)sizeof(dst->token), src->token);
    dst->UseCount = src->UseCount;
    dst->Encoding = onvif_StringToVideoEncoding(src->Encoding);
    text_copy(dst->EncodingText, (int)sizeof(dst->EncodingText), src->Encoding);
    dst->Resolution = src->Resolution;
    dst->Quality = (int32_t)src->Quality;
    if (src->RateControlFlag) {
        dst->RateControlFlag = 1;
        dst->RateControl.FrameRateLimit = (int32_t)src->RateControl.FrameRateLimit;
        dst->RateControl.BitrateLimit = src->RateControl.BitrateLimit;
        dst->RateControl.ConstantBitRate = src->RateControl.ConstantBitRate;
        dst->RateControl.ConstantBitRateFlag = src->RateControl.ConstantBitRateFlag;
    }
    if (dst->Encoding == ONVIF_VideoEncoding_H264 && src->GovLengthFlag) {
        dst->H264Flag = 1;
        dst->H264.GovLength = src->GovLength;
        dst->H264.H264Profile = onvif_StringToH264Profile(src->Profile);
    }
    dst->Multicast = src->Multicast;
}

} // namespace

DeviceWorkers::DeviceWorkers(SettingsSource source, QObject* parent) : QObject(parent), m_source(std::move(source))
{
}

DeviceWorkers::~DeviceWorkers()
{
    stop();
}

void DeviceWorkers::markCleared()
{
    Marks& m = marks();
    {
        std::lock_guard<std::mutex> lock(m.mu);
    }
    m.cleared.notify_all();
}

bool DeviceWorkers::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    Marks& m = marks();
    std::unique_lock<std::mutex> lock(m.mu);
    return m.cleared.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), done);
}

// ---- deletion ----

void DeviceWorkers::markDeleting(ONVIF_DEVICE_EX* device)
{
    {
        std::lock_guard<std::mutex> lock(marks().mu);
        m_deleting.insert(device);
    }
    // The call the thread is in (a silent camera, a name server that never answers) is called
    // off now, not at its time-out; the thread then sees the mark and ends.
    auto it = m_info.find(device);
    if (it != m_info.end())
        net_cancel_fire(it->second.token);
}

void DeviceWorkers::forgetDeleting(ONVIF_DEVICE_EX* device)
{
    std::lock_guard<std::mutex> lock(marks().mu);
    m_deleting.remove(device);
}

bool DeviceWorkers::isDeleting(ONVIF_DEVICE_EX* device) const
{
    std::lock_guard<std::mutex> lock(marks().mu);
    return m_deleting.contains(device);
}

void DeviceWorkers::finishHandled(ONVIF_DEVICE_EX* device)
{
    std::lock_guard<std::mutex> lock(marks().mu);
    auto it = m_finishQueued.find(device);
    if (it != m_finishQueued.end() && --it.value() <= 0)
        m_finishQueued.erase(it);
}

bool DeviceWorkers::idle(ONVIF_DEVICE_EX* device, const std::function<bool()>& extra)
{
    {
        std::lock_guard<std::mutex> lock(marks().mu);
        if (device->infoThread.load() != 0 || m_finishQueued.value(device) > 0 || (extra && !extra()))
            return false;
    }
    reap(device);
    return true;
}

// ---- information threads ----

void DeviceWorkers::fetch(ONVIF_DEVICE_EX* device)
{
    if (!device || m_stopping || device->infoThread.load() != 0 || isDeleting(device))
        return;
    if (!device->infoForce) {
        // A refused login is not asked again until the credentials change (which forces).
        bool refused;
        lastError(device, &refused);
        if (refused || device->authFailed.load() || device->infoFailures > INFO_MAX_FAILURES ||
            deviceHasStreamUri(device))
            return;
    }
    if (!device->infoThread.exchangeIf(0, INFO_THREAD_STARTING))
        return;
    device->infoForce = 0;
    m_finishConnected = isSignalConnected(QMetaMethod::fromSignal(&DeviceWorkers::infoFinished));
    // The record's earlier thread has cleared its mark, so it is past its last touch of it;
    // it is joined when it has ended, else at stop().
    auto old = m_info.find(device);
    if (old != m_info.end()) {
        m_retired.push_back(std::move(old->second));
        m_info.erase(old);
    }
    reapRetired();
    InfoThread& t = m_info[device];
    t.token = net_cancel_new();
    NET_CANCEL* token = t.token;
    std::shared_ptr<std::atomic<bool>> ended = t.ended;
    const DeviceFetchSettings s = m_source ? m_source() : DeviceFetchSettings();
    try {
        t.thread = std::thread([this, device, token, ended, s] {
            net_cancel_bind(token);
            infoMain(device, s);
            net_cancel_bind(nullptr);
            ended->store(true);
        });
    } catch (const std::system_error&) {
        net_cancel_free(t.token);
        m_info.erase(device);
        log_print_lv(LOG_LV_ERROR, "%s, no thread for %s\r\n", "DeviceWorkers::fetch", device->probe.xaddr.host);
        std::lock_guard<std::mutex> lock(marks().mu);
        device->infoThread.store(0);
        marks().cleared.notify_all();
        return;
    }
    // The thread may already have ended and cleared its mark; keep the 0 then.
    m_serial = m_serial % 0x7fffffff + 1;
    device->infoThread.exchangeIf(INFO_THREAD_STARTING, (int)m_serial);
}

void DeviceWorkers::reap(ONVIF_DEVICE_EX* device)
{
    auto it = m_info.find(device);
    if (it == m_info.end() || device->infoThread.load() != 0)
        return;
    if (it->second.thread.joinable())
        it->second.thread.join();
    net_cancel_free(it->second.token);
    m_info.erase(it);
}

void DeviceWorkers::reapRetired()
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (!it->ended->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        net_cancel_free(it->token);
        it = m_retired.erase(it);
    }
}

bool DeviceWorkers::waitInfo(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    if (!device)
        return true;
    const bool ended = waitFor([device] { return device->infoThread.load() == 0; }, timeoutMs);
    if (ended)
        reap(device);
    return ended;
}

void DeviceWorkers::infoMain(ONVIF_DEVICE_EX* device, const DeviceFetchSettings& s)
{
    // The call of the fetch that went unanswered, if any: the camera's silence, or that of one
    // of its services, which the clock tells at the end.
    FetchUnanswered unanswered;
    // After each call: a device that does not answer, or that refuses the login, ends the
    // fetch; so does a delete of the device or the window's end. call names the call (none
    // for the clock, which needs no login and whose silence is the camera's own).
    auto stop = [this, device, &unanswered](const FetchUnanswered& call) {
        const int said = lastAnswer(device);
        if (said != ONVIF_ANSWER_HEARD) {
            // Unanswered, called off or never sent: nothing more to learn.
            if (said == ONVIF_ANSWER_SILENT)
                unanswered = call;
            return true;
        }
        if (int kind = takeNotice(device)) {
            // Not usable with what the client has: not asked again until the login changes.
            if (kind == NOTICE_BASIC || kind == NOTICE_WEB)
                device->authFailed.store(1);
            return true;
        }
        bool refused;
        lastError(device, &refused);
        if (call.what && refused) {
            device->authFailed.store(1);
            return true;
        }
        return m_stopping || isDeleting(device);
    };

    bool ret = false;
    do {
        onvif_api_GetSystemDateAndTime(device);
        if (stop({}))
            break;
        onvif_api_GetDeviceInformation(device);
        if (stop({"device info", ONVIF_OP_tds_GetDeviceInformation}))
            break;
        onvif_api_GetCapabilities(device);
        if (stop({"capabilities", ONVIF_OP_tds_GetCapabilities}))
            break;
        onvif_api_GetServices(device);
        if (stop({"services", ONVIF_OP_tds_GetServices}))
            break;
        onvif_api_GetVideoSources(device);
        if (stop({"video sources", ONVIF_OP_trt_GetVideoSources}))
            break;
        onvif_api_GetAudioSources(device);
        if (stop({"audio sources", ONVIF_OP_trt_GetAudioSources}))
            break;

        onvif_device_lock(device);
        const bool ptz = device->caps.ptz.Supported;
        const bool media2 = device->caps.media2.Supported;
        onvif_device_unlock(device);
        if (ptz) {
            onvif_api_GetNodes(device);
            if (stop({"PTZ nodes", ONVIF_OP_tptz_GetNodes}))
                break;
            onvif_api_GetConfigurations(device);
            if (stop({"PTZ configuration", ONVIF_OP_tptz_GetConfigurations}))
                break;
        }
        FetchUnanswered part;
        if (s.media2 && media2) {
            ret = getMedia2Profiles(device, 1, s, &part) != 0;
            // Media would be refused the same way.
            if (!ret && stop(part.what ? part : FetchUnanswered{"profiles", ONVIF_OP_tr2_GetProfiles}))
                break;
        }
        if (!ret) {
            part = FetchUnanswered();
            ret = getMediaProfiles(device, 1, s, &part) != 0;
        }
        if (!ret) {
            stop(part.what ? part : FetchUnanswered{"profiles", ONVIF_OP_trt_GetProfiles});
            break;
        }
        device->authFailed.store(0);
        clearNotice(device);
        unanswered = part;
    } while (false);

    // Subscribing is a network call: made here, a slow camera never holds the window.
    if (ret && s.subscribeEvent && !m_stopping && !isDeleting(device)) {
        onvif_device_lock(device);
        bool playable = false;
        for (ONVIF_Profile* p = device->profiles; p && !playable; p = p->next)
            playable = p->stream_uri[0] != '\0';
        // Never beside a pull point or a re-subscription under way: one event path per device.
        const bool wanted = playable && !onvif_flag_get(&device->subscribed) && !onvif_flag_get(&device->pull_point) &&
                            device->eventLost.load() != DEVICE_EVENT_LOST && device->caps.events.Supported;
        onvif_device_unlock(device);
        if (wanted && g_pDevData && !onvif_api_Subscribe(device, g_pDevData->getDeviceIndex(device)) &&
            lastAnswer(device) == ONVIF_ANSWER_SILENT)
            unanswered = {"Subscribe", ONVIF_OP_tev_Subscribe};
    }
    // What the camera says at the fetch's end, asked of its clock when the fetch alone cannot
    // tell. A call that went unanswered while the camera still answers its clock is that
    // service's: the row stays Online and says which call hangs. Not asked when the clock went
    // unanswered since the camera's last answer, unless the fetch got its result: its calls
    // were answered, but went out before that silence, so they say nothing of the camera now
    // and the row would stay Offline until the next pass even if the camera is back.
    if (!m_stopping && !isDeleting(device)) {
        const bool ask = answering(device) == ONVIF_ANSWER_SILENT ? ret : unanswered.what != nullptr;
        if (ask && stillAnswers(device) && unanswered.what)
            noteUnanswered(device, unanswered);
    }

    // Post the result before clearing the mark: whoever waits for the mark to clear may free
    // the record, so nothing of it is touched after it.
    Marks& m = marks();
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (m_finishConnected.load())
            m_finishQueued[device]++;
    }
    emit infoFinished(device, ret);
    std::lock_guard<std::mutex> lock(m.mu);
    device->infoThread.store(0);
    m.cleared.notify_all();
}

// ---- profiles ----

int DeviceWorkers::getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    return getMediaProfiles(device, snapshot, m_source ? m_source() : DeviceFetchSettings());
}

int DeviceWorkers::getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    return getMedia2Profiles(device, snapshot, m_source ? m_source() : DeviceFetchSettings());
}

int DeviceWorkers::getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot, const DeviceFetchSettings& s,
                                    FetchUnanswered* unanswered)
{
    if (!device)
        return 0;
    onvif_api_GetVideoSourceConfigurations(device);
    onvif_api_GetAudioSourceConfigurations(device);
    onvif_api_GetVideoEncoderConfigurations(device);
    onvif_api_GetAudioEncoderConfigurations(device);

    const QByteArray token = rememberedToken(device);
    emit updateCurrentProfile(device, nullptr);
    // Without profiles there is nothing to play: a failure, not a fetch that found nothing.
    // The current profile stays as it was (the list did too).
    if (!onvif_api_GetProfiles(device)) {
        finishProfiles(device, token, 0);
        return 0;
    }

    int transport = ONVIF_TransportProtocol_RTSP;
    if (s.rtspOverHttp)
        transport = ONVIF_TransportProtocol_HTTP;
    else if (s.rtpOverUdp || s.rtpMulticast)
        transport = ONVIF_TransportProtocol_UDP;
    const int uris = onvif_api_GetStreamUris(device, transport) || keepsPartialWalk(device, false, unanswered);
    rewriteStreamUris(device);
    finishProfiles(device, token, uris ? snapshot : 0, unanswered);
    return uris;
}

int DeviceWorkers::getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot, const DeviceFetchSettings& s,
                                     FetchUnanswered* unanswered)
{
    if (!device)
        return 0;
    onvif_api_tr2_GetVideoSourceConfigurations(device);
    onvif_api_tr2_GetAudioSourceConfigurations(device);

    const QByteArray token = rememberedToken(device);
    emit updateCurrentProfile(device, nullptr);
    if (!onvif_api_tr2_GetProfiles(device)) {
        finishProfiles(device, token, 0);
        return 0;
    }

    const char* protocol = "RTSP";
    if (s.rtspOverHttp)
        protocol = "RtspOverHttp";
    else if (s.rtpOverUdp)
        protocol = "RtspUnicast";
    else if (s.rtpMulticast)
        protocol = "RtspMulticast";
    if (!onvif_api_tr2_GetStreamUris(device, protocol) && !keepsPartialWalk(device, true, unanswered)) {
        finishProfiles(device, token, 0);
        return 0;
    }
    rewriteStreamUris(device);
    copyMedia2Profiles(device);
    finishProfiles(device, token, snapshot, unanswered);
    return 1;
}

// Emits the new current profile and takes a snapshot of it (steps shared by both services).
void DeviceWorkers::finishProfiles(ONVIF_DEVICE_EX* device, const QByteArray& token, int snapshot,
                                   FetchUnanswered* unanswered)
{
    onvif_device_lock(device);
    ONVIF_Profile* profile = token.isEmpty() ? nullptr : onvif_find_Profile(device->profiles, token.constData());
    // None chosen (or gone): the first that can be played, else the first.
    for (ONVIF_Profile* p = device->profiles; p && !profile; p = p->next)
        if (p->stream_uri[0])
            profile = p;
    if (!profile)
        profile = device->profiles;
    char chosen[ONVIF_TOKEN_LEN] = {};
    if (profile)
        text_copy(chosen, (int)sizeof(chosen), profile->token);
    onvif_device_unlock(device);
    emit updateCurrentProfile(device, profile);
    if (!profile || !snapshot)
        return;

    char* buf = nullptr;
    int len = 0;
    if (!onvif_api_GetSnapshot(device, chosen, &buf, &len) || !buf) {
        // Noted against the download: a snapshot that works again always ends in one answered.
        if (unanswered && lastAnswer(device) == ONVIF_ANSWER_SILENT)
            *unanswered = {"snapshot", ONVIF_ANSWER_OP_DOWNLOAD};
        return;
    }
    // The tree reads the snapshot on the GUI thread: it is stored there.
    emit snapshotTaken(device, buf, len);
}

void DeviceWorkers::copyMedia2Profiles(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    ONVIF_Profile* head = nullptr;
    onvif_device_lock(device);
    for (ONVIF_MediaProfile* mp = device->media_profiles; mp; mp = mp->next) {
        ONVIF_Profile* p = onvif_add_Profile(&head);
        if (!p)
            break;
        p->fixed = mp->fixed;
        text_copy(p->Name, (int)sizeof(p->Name), mp->Name);
        text_copy(p->token, (int)sizeof(p->token), mp->token);
        text_copy(p->stream_uri, (int)sizeof(p->stream_uri), mp->stream_uri);
        if (mp->Configurations.VideoSourceFlag) {
            ONVIF_VideoSourceConfiguration* v = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
            if (v) {
                *v = mp->Configurations.VideoSource;
                v->next = nullptr;
            }
        }
        // The wall picks MAIN and SUB by the encoder's resolution: without it, by list order.
        if (mp->Configurations.VideoEncoderFlag) {
            ONVIF_VideoEncoderConfiguration* e = onvif_add_VideoEncoderConfiguration(&p->VideoEncoderConfiguration);
            if (e)
                copyEncoder2(e, &mp->Configurations.VideoEncoder);
        }
        if (mp->Configurations.AudioSourceFlag) {
            ONVIF_AudioSourceConfiguration* a = onvif_add_AudioSourceConfiguration(&p->AudioSourceConfiguration);
            if (a) {
                *a = mp->Configurations.AudioSource;
                a->next = nullptr;
            }
        }
    }
    ONVIF_Profile* old = device->profiles;
    device->profiles = head;
    device->curProfile = nullptr;
    onvif_device_unlock(device);
    onvif_free_Profiles(&old);
}

void DeviceWorkers::rewriteStreamUris(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    char host[ONVIF_XADDR_HOST_LEN];
    onvif_device_lock(device);
    text_copy(host, (int)sizeof(host), device->probe.xaddr.host);
    onvif_device_unlock(device);
    const bool rewriteHost = host[0] && !is_local_subnet_ip(host);

    onvif_device_lock(device);
    for (ONVIF_Profile* p = device->profiles; p; p = p->next)
        fixStreamUri(p->stream_uri, sizeof(p->stream_uri), host, rewriteHost);
    for (ONVIF_MediaProfile* p = device->media_profiles; p; p = p->next)
        fixStreamUri(p->stream_uri, sizeof(p->stream_uri), host, rewriteHost);
    onvif_device_unlock(device);
}

// ---- the status thread ----

void DeviceWorkers::startStatus(int periodSeconds)
{
    if (m_status.joinable() || m_stopping)
        return;
    m_statusPeriod = periodSeconds < 1 ? 1 : periodSeconds;
    m_statusToken = net_cancel_new();
    m_statusRun = true;
    try {
        m_status = std::thread([this] {
            net_cancel_bind(m_statusToken);
            statusMain();
            net_cancel_bind(nullptr);
        });
    } catch (const std::system_error&) {
        m_statusRun = false;
        net_cancel_free(m_statusToken);
        m_statusToken = nullptr;
        log_print_lv(LOG_LV_ERROR, "%s, no status thread\r\n", "DeviceWorkers::startStatus");
    }
}

void DeviceWorkers::stopStatus()
{
    if (!m_status.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(marks().mu);
        m_statusRun = false;
    }
    marks().statusWake.notify_all();
    net_cancel_fire(m_statusToken);
    m_status.join();
    net_cancel_free(m_statusToken);
    m_statusToken = nullptr;
}

void DeviceWorkers::stop()
{
    m_stopping = true;
    stopStatus();
    // Each thread leaves at once: its network wait is called off and the steps after it stop.
    for (auto& e : m_info)
        m_retired.push_back(std::move(e.second));
    m_info.clear();
    for (InfoThread& t : m_retired)
        net_cancel_fire(t.token);
    for (InfoThread& t : m_retired) {
        if (t.thread.joinable())
            t.thread.join();
        net_cancel_free(t.token);
    }
    m_retired.clear();
}

namespace {

// What the status check of one device needs, copied so that no record is held over the call.
struct StatusProbe
{
    ONVIF_DEVICE_EX* device;
    ONVIF_XADDR xaddr;
};

} // namespace

void DeviceWorkers::statusMain()
{
    Marks& m = marks();
    ONVIF_DEVICE* tmp = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    while (m_statusRun && tmp) {
        {
            std::unique_lock<std::mutex> lock(m.mu);
            m.statusWake.wait_for(lock, std::chrono::seconds(m_statusPeriod), [this] { return !m_statusRun.load(); });
        }
        for (uint32_t i = 0; i < DEVICE_POOL_SIZE && m_statusRun && g_pDevData; i++) {
            ONVIF_DEVICE_EX* dev = g_pDevData->getDeviceByIndex(i);
            StatusProbe probe;
            bool take = false;
            memset(tmp, 0, sizeof(ONVIF_DEVICE));
            g_pDevData->lockDevices();
            // A P2P camera is online as its site's list and link say (the P2P synchronisation
            // keeps that); a site need not relay this call for it.
            if (dev && !dev->is_p2p && g_pDevData->indexOfDevice(dev) >= 0) {
                // The device jobs' copy: the probe also keeps the device's TLS trust and its
                // plain-Basic choice.
                deviceJobCopyIn(tmp, dev);
                probe.device = dev;
                probe.xaddr = tmp->probe.xaddr;
                take = true;
            }
            g_pDevData->unlockDevices();
            if (!take)
                continue;

            onvif_api_GetSystemDateAndTime(tmp);
            // A call the window's end cut short says nothing.
            const int code = tmp->err.code;
            plat_secret_wipe(tmp->password, sizeof(tmp->password));
            if (code == ONVIF_ERR_CANCELLED || !m_statusRun)
                break;

            // What the call said joins what every other call to the device said, and what they
            // say together is compared with the row now, not with the row before the call: a
            // fetch may have ended meanwhile, either way. The window applies it under the same
            // lock, so a result that lands between the two is seen by one of them.
            bool differs = false;
            g_pDevData->lockDevices();
            if (g_pDevData->indexOfDevice(dev) >= 0 && !dev->is_p2p) {
                onvif_device_lock(dev);
                // The unit may hold another device by now, or the operator gave it another
                // address: the call said nothing of that one.
                if (dev->probe.xaddr.port == probe.xaddr.port &&
                    strncmp(dev->probe.xaddr.host, probe.xaddr.host, sizeof(probe.xaddr.host)) == 0) {
                    onvif_merge_answers(dev, tmp);
                    const int said = onvif_answering(dev);
                    differs = said != ONVIF_ANSWER_NONE && said != dev->online.load();
                }
                onvif_device_unlock(dev);
            }
            g_pDevData->unlockDevices();
            if (!differs)
                continue;
            const QByteArray host(probe.xaddr.host, (int)strnlen(probe.xaddr.host, sizeof(probe.xaddr.host)));
            emit deviceStatus(probe.device, host, (int)probe.xaddr.port);
        }
    }
    free(tmp);
}
