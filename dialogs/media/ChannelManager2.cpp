/*
 * Carries out the Media2 calls behind the shared profile dialog: listing profiles, reading source
 * configurations, reading the edit page's rows, and creating, deleting and changing a profile. The
 * functions are gathered in one table that the constructor hands to the base class, which runs
 * them on a device job's worker. They get a device, plain tokens and output records, and touch no
 * widgets; the one exception is the profile list's addTo, which fills the tree later on the GUI
 * thread. Lists allocated by the ONVIF calls are freed here, after their names and tokens have
 * been copied out.
 */
#include "ChannelManager2.h"

#include <string.h>

#include <QCoreApplication>
#include <QTreeWidget>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "ProfileConfigTree.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "onvif_tr2_types.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_ChannelManager.h"

using namespace ChannelRows;

namespace {

// Configuration types of the edit page's kinds, in ChannelKind order.
const char* const k_kindType[CHANNEL_KINDS] = {"VideoEncoder", "AudioEncoder", "Analytics", "PTZ", "Metadata"};

// Takes the next slot of a request's reference array and advances the count, so the first call on
// a zeroed request fills refs[0] and leaves *count at 1. The caller must pass a zeroed array with
// room left. A null token leaves TokenFlag at 0, so the reference names just a type, which is how
// removals are sent.
void addRef(tr2_ConfigurationRef* refs, int32_t* count, const char* type, const char* token)
{
    tr2_ConfigurationRef& r = refs[(*count)++];
    text_copy(r.Type, (int)sizeof(r.Type), type);
    if (token) {
        r.TokenFlag = 1;
        text_copy(r.Token, (int)sizeof(r.Token), token);
    }
}

// Every configuration of every profile comes only with the type "All".
void askAll(tr2_GetProfiles_REQ* req)
{
    req->Type_count = 1;
    text_copy(req->Type[0], (int)sizeof(req->Type[0]), "All");
}

// A template because each request is its own record type; what they share is these two field
// names.
template <typename REQ>
void filterByProfile(REQ* req, const char* token)
{
    req->ProfileTokenFlag = 1;
    text_copy(req->ProfileToken, (int)sizeof(req->ProfileToken), token);
}

// Owns the profile list from the worker's read until the tree has been filled. The destructor
// frees the list, so a copy of the object would free it twice; hand it on by shared_ptr.
class Media2Profiles : public ChannelProfilesRead
{
public:
    ~Media2Profiles() override { onvif_free_MediaProfiles(&res.Profiles); }
    void addTo(QTreeWidget* tree, const ProfileTree::Context& c) const override
    {
        for (const ONVIF_MediaProfile* p = res.Profiles; p; p = p->next)
            ProfileTree::addProfileItem(tree, c, p);
    }
    tr2_GetProfiles_RES res = {};
};

// Reads the full profile list into a shared object, so the answer can cross from the worker to the
// GUI thread without being copied. *why is written just on failure.
std::shared_ptr<ChannelProfilesRead> media2ReadProfiles(ONVIF_DEVICE* dev, QString* why)
{
    tr2_GetProfiles_REQ req = {};
    askAll(&req);
    auto read = std::make_shared<Media2Profiles>();
    if (!onvif_tr2_GetProfiles(dev, &req, &read->res)) {
        *why = deviceJobErrText(dev);
        // Dropping the object here runs its destructor, which frees whatever the call left in the
        // list.
        return nullptr;
    }
    return read;
}

// The two reads are independent: when one fails, its output stays as it was and the other is still
// tried. No reason is reported, so a failed read and an empty list look the same to the caller.
void media2ReadSources(ONVIF_DEVICE* dev, QVector<ChannelItem>* videoOut, QVector<ChannelItem>* audioOut)
{
    tr2_GetVideoSourceConfigurations_RES video = {};
    if (onvif_tr2_GetVideoSourceConfigurations(dev, nullptr, &video)) {
        for (const ONVIF_VideoSourceConfiguration* c = video.Configurations; c; c = c->next)
            videoOut->append(item(c->Name, sizeof(c->Name), c->token, sizeof(c->token)));
        onvif_free_VideoSourceConfigurations(&video.Configurations);
    }
    tr2_GetAudioSourceConfigurations_RES audio = {};
    if (onvif_tr2_GetAudioSourceConfigurations(dev, nullptr, &audio)) {
        for (const ONVIF_AudioSourceConfiguration* c = audio.Configurations; c; c = c->next)
            audioOut->append(item(c->Name, sizeof(c->Name), c->token, sizeof(c->token)));
        onvif_free_AudioSourceConfigurations(&audio.Configurations);
    }
}

// Returns the call's own result, nonzero for success; the caller has to fetch the reason for a
// failure.
int media2Remove(ONVIF_DEVICE* dev, const QByteArray& token)
{
    tr2_DeleteProfile_REQ req = {};
    setFieldText(req.Token, token);
    return onvif_tr2_DeleteProfile(dev, &req, nullptr);
}

// Finds the profile first, then reads one configuration list per kind. out->ok speaks for the
// profile alone: a list that is refused or skipped leaves its row with read == false, and the
// other rows are still filled.
void media2ReadEditRows(ONVIF_DEVICE* dev, const QByteArray& token, ChannelEditRead* out)
{
    tr2_GetProfiles_REQ preq = {};
    preq.TokenFlag = 1;
    setFieldText(preq.Token, token);
    askAll(&preq);
    // Must outlive all the reads below, since p and c point into its list.
    tr2_GetProfiles_RES pres = {};
    const ONVIF_MediaProfile* p = nullptr;
    // The size test beside strncmp rejects a token too long for the field. strncmp stops at the
    // field's size, so such a token could otherwise match on its leading part alone.
    if (onvif_tr2_GetProfiles(dev, &preq, &pres)) {
        // Some cameras ignore the Token filter and answer every profile: take the one asked for.
        for (p = pres.Profiles; p; p = p->next)
            if (strncmp(p->token, token.constData(), sizeof(p->token)) == 0 && (size_t)token.size() < sizeof(p->token))
                break;
    } else {
        out->why = deviceJobErrText(dev);
    }
    // Reached in two ways: the call was refused and why is already set, or it succeeded without
    // the profile in its answer and why still needs a text.
    if (!p) {
        if (out->why.isEmpty())
            out->why = QCoreApplication::translate("ChannelManager2", "the device did not return the profile");
        onvif_free_MediaProfiles(&pres.Profiles);
        return;
    }
    out->ok = true;
    const ONVIF_ConfigurationSet& c = p->Configurations;
    // Without a video source in the profile no encoder list is asked for, and the row stays
    // unread. The audio encoder below follows its own source in the same way.
    if (c.VideoSourceFlag) {
        tr2_GetVideoEncoderConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetVideoEncoderConfigurations_RES res = {};
        if (onvif_tr2_GetVideoEncoderConfigurations(dev, &req, &res)) {
            // collect copies names and tokens into the row, so the list can be freed right after.
            // A null held token means the profile has no configuration of this kind.
            collect(&out->rows[CHANNEL_VIDEO_ENCODER], res.Configurations,
                    c.VideoEncoderFlag ? c.VideoEncoder.token : nullptr, sizeof(c.VideoEncoder.token));
            onvif_free_VideoEncoder2Configurations(&res.Configurations);
        }
    }
    if (c.AudioSourceFlag) {
        tr2_GetAudioEncoderConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetAudioEncoderConfigurations_RES res = {};
        if (onvif_tr2_GetAudioEncoderConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_AUDIO_ENCODER], res.Configurations,
                    c.AudioEncoderFlag ? c.AudioEncoder.token : nullptr, sizeof(c.AudioEncoder.token));
            onvif_free_AudioEncoder2Configurations(&res.Configurations);
        }
    }
    {
        tr2_GetAnalyticsConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetAnalyticsConfigurations_RES res = {};
        if (onvif_tr2_GetAnalyticsConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_ANALYTICS], res.Configurations, c.AnalyticsFlag ? c.Analytics.token : nullptr,
                    sizeof(c.Analytics.token));
            onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
        }
    }
    {
        tr2_GetMetadataConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetMetadataConfigurations_RES res = {};
        if (onvif_tr2_GetMetadataConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_METADATA], res.Configurations, c.MetadataFlag ? c.Metadata.token : nullptr,
                    sizeof(c.Metadata.token));
            onvif_free_MetadataConfigurations(&res.Configurations);
        }
    }
    {
        // Unlike the reads above, this one goes to the PTZ service and carries no profile filter,
        // so the row is not narrowed to the profile.
        tptz_GetConfigurations_RES res = {};
        if (onvif_tptz_GetConfigurations(dev, nullptr, &res)) {
            collect(&out->rows[CHANNEL_PTZ], res.PTZConfiguration, c.PTZFlag ? c.PTZ.token : nullptr,
                    sizeof(c.PTZ.token));
            onvif_free_PTZConfigurations(&res.PTZConfiguration);
        }
    }
    // Last on purpose: the held tokens passed to collect above are read straight from this list.
    onvif_free_MediaProfiles(&pres.Profiles);
}

// Sends the name and the chosen sources in a single request, so there are no later steps that
// could leave a profile half set up. With neither source chosen, the request goes out with a count
// of 0.
bool media2Create(ONVIF_DEVICE* dev, const ChannelCreate& ask, QVector<ChannelFailure>* failures)
{
    tr2_CreateProfile_REQ req = {};
    setFieldText(req.Name, ask.name);
    if (!ask.videoSource.isEmpty())
        addRef(req.Configuration, &req.Configuration_count, "VideoSource", ask.videoSource.constData());
    if (!ask.audioSource.isEmpty())
        addRef(req.Configuration, &req.Configuration_count, "AudioSource", ask.audioSource.constData());
    tr2_CreateProfile_RES res = {};
    if (!onvif_tr2_CreateProfile(dev, &req, &res)) {
        failures->append({QT_TRANSLATE_NOOP("ChannelManager2", "Create"),
                          QT_TRANSLATE_NOOP("ChannelManager2", "Create profile failed! reason : %1"),
                          deviceJobErrText(dev)});
        return false;
    }
    return true;
}

// Sorts the changes into one add and one remove request. For example, PTZ checked with token
// "ptz0" and Metadata unchecked give one reference in each, so two requests go out. A change's
// kind indexes k_kindType and must be below CHANNEL_KINDS.
bool media2SendEdits(ONVIF_DEVICE* dev, const QByteArray& profile, const QVector<ChannelRowChange>& changes,
                     QVector<ChannelFailure>* failures)
{
    tr2_AddConfiguration_REQ add = {};
    tr2_RemoveConfiguration_REQ remove = {};
    setFieldText(add.ProfileToken, profile);
    setFieldText(remove.ProfileToken, profile);
    for (const ChannelRowChange& ch : changes) {
        if (ch.add)
            addRef(add.Configuration, &add.Configuration_count, k_kindType[ch.kind], ch.token.constData());
        else
            addRef(remove.Configuration, &remove.Configuration_count, k_kindType[ch.kind], nullptr);
    }
    // True once either request is taken, so a refused add followed by an accepted remove returns
    // true and also reports one failure. The caller must look at both results.
    bool sentOk = false;
    if (add.Configuration_count > 0) {
        if (onvif_tr2_AddConfiguration(dev, &add, nullptr))
            sentOk = true;
        else
            failures->append({QT_TRANSLATE_NOOP("ChannelManager2", "Edit"),
                              QT_TRANSLATE_NOOP("ChannelManager2", "Add configuration failed! reason : %1"),
                              deviceJobErrText(dev)});
    }
    // Sent even when the add was refused; the two directions do not depend on each other.
    if (remove.Configuration_count > 0) {
        if (onvif_tr2_RemoveConfiguration(dev, &remove, nullptr))
            sentOk = true;
        else
            failures->append({QT_TRANSLATE_NOOP("ChannelManager2", "Edit"),
                              QT_TRANSLATE_NOOP("ChannelManager2", "Remove configuration failed! reason : %1"),
                              deviceJobErrText(dev)});
    }
    return sentOk;
}

// Filled by position, so the entries must follow the field order of ChannelOps. The base class
// keeps a pointer to the table, which therefore has to be static.
const ChannelOps k_media2Ops = {media2ReadProfiles, media2ReadSources, media2ReadEditRows, media2Create,
                                media2Remove,       media2SendEdits,
                                QT_TRANSLATE_NOOP("ChannelManager2", "Delete profile failed! reason : %1")};

} // namespace

// The label context must be the one used in the QT_TRANSLATE_NOOP marks above, or the failure
// texts would not find their translations.
ChannelManager2::ChannelManager2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : ChannelManagerBase(device, "ChannelManager2", &k_media2Ops, parent, flags)
{
}
