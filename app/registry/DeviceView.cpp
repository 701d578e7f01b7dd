/*
 * Reads and changes the parts of a device record that need its lock, so that callers do not walk
 * the record's linked lists themselves. Readers take the lock, copy what is asked for into values
 * of their own and release it on return; the results stay usable when the record's lists are later
 * replaced. Writers change the current profile, the stream addresses or the PTZ nodes under the
 * same lock. The helpers that take a record and find or copy a profile do not lock, so they may be
 * called only while a Locked object is alive.
 */
#include "DeviceView.h"

#include <string.h>

#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_trans.h"
#include "text_buf.h"

namespace {

// Stops at the terminator or at size, whichever comes first, so a field filled to its last byte is
// still read within its bounds.
QByteArray token(const char* s, size_t size)
{
    return QByteArray(s, (int)strnlen(s, size));
}

// Holds the device lock for a scope; the record is only read under it.
class Locked
{
public:
    // The cast is there because locking needs a non-const record, while readers hold a const one.
    // Copying is forbidden because a second object would release the same lock again.
    explicit Locked(const ONVIF_DEVICE* dev) : m_dev(const_cast<ONVIF_DEVICE*>(dev)) { onvif_device_lock(m_dev); }
    ~Locked() { onvif_device_unlock(m_dev); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    ONVIF_DEVICE* m_dev;
};

// The current profile as onvif_get_current_Profile finds it, without writing the cache.
const ONVIF_Profile* currentLocked(const ONVIF_DEVICE* dev)
{
    // The caller must hold the lock, also while it uses the result, which points into the record.
    // An empty token or one that no profile has falls back to the first profile; null means the
    // list is empty.
    ONVIF_Profile* head = dev->profiles;
    const ONVIF_Profile* p = dev->cur_profile_token[0] ? onvif_find_Profile(head, dev->cur_profile_token) : nullptr;
    return p ? p : head;
}

// Copies one profile into values that hold no pointer to it. Parts the profile lacks keep the
// view's defaults, and the has-flags tell a missing configuration from one with an empty token.
DeviceProfileView profileView(const ONVIF_DEVICE* dev, const ONVIF_Profile* p)
{
    DeviceProfileView v;
    v.token = token(p->token, sizeof(p->token));
    v.name = fieldText(p->Name);
    v.streamUri = fieldText(p->stream_uri);
    v.fixed = p->fixed != 0;
    if (const ONVIF_VideoSourceConfiguration* c = p->VideoSourceConfiguration) {
        v.hasVideoSourceConfiguration = true;
        v.videoSourceConfigToken = token(c->token, sizeof(c->token));
        v.videoSourceToken = token(c->SourceToken, sizeof(c->SourceToken));
        v.boundsWidth = c->Bounds.width;
        v.boundsHeight = c->Bounds.height;
    }
    if (p->VideoEncoderConfiguration) {
        v.hasVideoEncoder = true;
        v.videoEncoderToken = token(p->VideoEncoderConfiguration->token, sizeof(p->VideoEncoderConfiguration->token));
    }
    if (p->AudioEncoderConfiguration)
        v.audioEncoderToken = token(p->AudioEncoderConfiguration->token, sizeof(p->AudioEncoderConfiguration->token));
    // The media profile is the one in the other list with the same token. Its encoder
    // configurations are embedded and not pointers, so the flags, not a null check, say whether
    // they are present.
    if (const ONVIF_MediaProfile* mp = onvif_find_MediaProfile(dev->media_profiles, p->token)) {
        if (mp->Configurations.VideoEncoderFlag)
            v.videoEncoder2Token = token(mp->Configurations.VideoEncoder.token, sizeof(mp->Configurations.VideoEncoder.token));
        if (mp->Configurations.AudioEncoderFlag)
            v.audioEncoder2Token = token(mp->Configurations.AudioEncoder.token, sizeof(mp->Configurations.AudioEncoder.token));
    }
    if (const ONVIF_PTZConfiguration* c = p->PTZConfiguration) {
        v.hasPtzConfiguration = true;
        v.ptzNodeToken = token(c->NodeToken, sizeof(c->NodeToken));
    }
    v.pixels = DeviceUtils::profilePixelCount(p);
    return v;
}

} // namespace

// Gives the position in this snapshot, valid for profileList and not for the record, whose list
// may have changed since. With duplicate tokens the first one wins; -1 means none.
int DeviceView::profileIndex(const QByteArray& t) const
{
    for (int i = 0; i < profileList.size(); i++) {
        if (profileList[i].token == t)
            return i;
    }
    return -1;
}

// The lock is held from the first copy to the last, so profiles, sources and counts all describe
// the same moment. A null device gives a default view in which valid was never set here.
DeviceView deviceView(const ONVIF_DEVICE* dev)
{
    DeviceView v;
    if (!dev)
        return v;
    Locked lock(dev);
    v.valid = true;
    v.capabilities = dev->caps;
    v.deviceInfo = dev->devinfo;
    const ONVIF_Profile* cur = currentLocked(dev);
    for (const ONVIF_Profile* p = dev->profiles; p; p = p->next) {
        // The size before the append is the index this profile is about to get: for the third
        // profile the list holds two, so the index is 2.
        if (p == cur)
            v.current = (int)v.profileList.size();
        // This one is matched by the stored pointer, while current goes by token with a fallback
        // to the first profile, so the two can differ. When curProfile is not in the list, chosen
        // keeps its default.
        if (p == dev->curProfile)
            v.chosen = (int)v.profileList.size();
        v.profileList.append(profileView(dev, p));
    }
    // List order is kept, because selectNvrVideoSource uses the position as the channel number.
    for (const ONVIF_VideoSource* s = dev->video_src; s; s = s->next)
        v.videoSourceTokens.append(token(s->token, sizeof(s->token)));
    if (const ONVIF_VideoSourceConfiguration* c = dev->v_src_cfg) {
        v.hasFirstVideoSourceConfig = true;
        v.firstVideoSourceConfigToken = token(c->token, sizeof(c->token));
        v.firstVideoSourceConfigSource = token(c->SourceToken, sizeof(c->SourceToken));
        v.firstBoundsWidth = c->Bounds.width;
        v.firstBoundsHeight = c->Bounds.height;
    }
    for (const ONVIF_MediaProfile* p = dev->media_profiles; p; p = p->next)
        v.media2ProfileCount++;
    for (const ONVIF_PTZNode* n = dev->ptz_nodes; n; n = n->next)
        v.ptzNodeCount++;
    for (const ONVIF_AudioSource* s = dev->audio_src; s; s = s->next)
        v.audioSourceCount++;
    return v;
}

// Starts from all zeros, so a null device reads as one without any capability.
ONVIF_CAPABILITIES deviceCapabilities(const ONVIF_DEVICE* dev)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    if (!dev)
        return caps;
    Locked lock(dev);
    caps = dev->caps;
    return caps;
}

// An empty result means no device, no profiles, or a profile whose own token is empty.
QByteArray deviceCurrentProfileToken(const ONVIF_DEVICE* dev)
{
    if (!dev)
        return QByteArray();
    Locked lock(dev);
    const ONVIF_Profile* p = currentLocked(dev);
    return p ? token(p->token, sizeof(p->token)) : QByteArray();
}

tds_GetDeviceInformation_RES deviceInformation(const ONVIF_DEVICE* dev)
{
    tds_GetDeviceInformation_RES info;
    memset(&info, 0, sizeof(info));
    if (!dev)
        return info;
    Locked lock(dev);
    info = dev->devinfo;
    return info;
}

// hasProfile tells the two kinds of empty address apart: false for no device or no profile, true
// for a profile without a stream address. It may be null and is set on every path.
QString deviceCurrentStreamUri(const ONVIF_DEVICE* dev, bool* hasProfile)
{
    if (hasProfile)
        *hasProfile = false;
    if (!dev)
        return QString();
    Locked lock(dev);
    const ONVIF_Profile* p = currentLocked(dev);
    if (hasProfile)
        *hasProfile = p != nullptr;
    return p ? fieldText(p->stream_uri) : QString();
}

bool deviceHasStreamUri(const ONVIF_DEVICE* dev)
{
    if (!dev)
        return false;
    Locked lock(dev);
    const ONVIF_Profile* p = currentLocked(dev);
    return p && p->stream_uri[0];
}

// Returns false and leaves the current profile alone when the token is empty or unknown.
bool deviceSelectProfile(ONVIF_DEVICE* dev, const QByteArray& t)
{
    if (!dev || t.isEmpty())
        return false;
    Locked lock(dev);
    ONVIF_Profile* p = onvif_find_Profile(dev->profiles, t.constData());
    if (p)
        onvif_set_current_Profile(dev, p);
    return p != nullptr;
}

// Takes a profile pointer that may be out of date and makes it current only if it is still in the
// record's list.
void deviceAdoptCurrentProfile(ONVIF_DEVICE* dev, const void* profile)
{
    if (!dev)
        return;
    Locked lock(dev);
    if (!profile) {
        // Null clears the stored pointer only; the current token stays as it was.
        dev->curProfile = nullptr;
        return;
    }
    ONVIF_Profile* p = dev->profiles;
    // The pointer is only compared, never read through, so one to a profile that is already freed
    // does no harm here.
    while (p && p != profile)
        p = p->next;
    if (p)
        onvif_set_current_Profile(dev, p);
    else
        onvif_get_current_Profile(dev);
}

// Takes ownership of nodes in every case: with a null device they are freed at once, otherwise
// they replace the record's list.
void deviceAdoptPtzNodes(ONVIF_DEVICE* dev, ONVIF_PTZNode* nodes)
{
    if (!dev) {
        onvif_free_PTZNodes(&nodes);
        return;
    }
    ONVIF_PTZNode* old = nullptr;
    {
        Locked lock(dev);
        old = dev->ptz_nodes;
        dev->ptz_nodes = nodes;
    }
    // The old list is freed after the lock is released. By then the record no longer points to it,
    // so a reader that takes the lock next finds the new nodes.
    onvif_free_PTZNodes(&old);
}

// Gives all profiles the same address, cut to the field if it is too long. With firstCurrent the
// head of the list also becomes current, in the same locked step, so no reader sees one change
// without the other.
void deviceSetProfileStreams(ONVIF_DEVICE* dev, const char* streamUri, bool firstCurrent)
{
    if (!dev || !streamUri)
        return;
    Locked lock(dev);
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
        text_copy(p->stream_uri, sizeof(p->stream_uri), streamUri);
    if (firstCurrent && dev->profiles)
        onvif_set_current_Profile(dev, dev->profiles);
}

// Zeroes out before any check, so a false result leaves zeros and not old data; out itself must
// not be null.
bool deviceVideoSource(const ONVIF_DEVICE* dev, const char* t, ONVIF_VideoSource* out)
{
    memset(out, 0, sizeof(*out));
    if (!dev || !t || !t[0])
        return false;
    Locked lock(dev);
    const ONVIF_VideoSource* s = onvif_find_VideoSource(dev->video_src, t);
    if (s) {
        *out = *s;
        // The copied link would lead into the record's own list, which may change once the lock is
        // released.
        out->next = nullptr;
    }
    return s != nullptr;
}

// Follows the same contract as deviceVideoSource, for the audio sources.
bool deviceAudioSource(const ONVIF_DEVICE* dev, const char* t, ONVIF_AudioSource* out)
{
    memset(out, 0, sizeof(*out));
    if (!dev || !t || !t[0])
        return false;
    Locked lock(dev);
    const ONVIF_AudioSource* s = onvif_find_AudioSource(dev->audio_src, t);
    if (s) {
        *out = *s;
        out->next = nullptr;
    }
    return s != nullptr;
}

bool devicePtzNode(const ONVIF_DEVICE* dev, const char* t, ONVIF_PTZNode* out)
{
    memset(out, 0, sizeof(*out));
    if (!dev || !t || !t[0])
        return false;
    Locked lock(dev);
    const ONVIF_PTZNode* n = onvif_find_PTZNode(dev->ptz_nodes, t);
    if (n) {
        *out = *n;
        // Cut so that code freeing or walking this copy as a list cannot reach the record's other
        // nodes.
        out->next = nullptr;
    }
    return n != nullptr;
}
