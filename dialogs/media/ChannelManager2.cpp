#include "ChannelManager2.h"

#include <string.h>

#include <QMessageBox>
#include <QTreeWidget>

#include "DeviceData.h"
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

template <typename REQ>
void filterByProfile(REQ* req, const char* token)
{
    req->ProfileTokenFlag = 1;
    text_copy(req->ProfileToken, (int)sizeof(req->ProfileToken), token);
}

} // namespace

ChannelManager2::ChannelManager2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : ChannelManagerBase(device, "ChannelManager2", parent, flags)
{
    start();
}

void ChannelManager2::loadProfiles()
{
    tr2_GetProfiles_REQ req = {};
    askAll(&req);
    tr2_GetProfiles_RES res = {};
    if (!onvif_tr2_GetProfiles(m_device, &req, &res))
        return;
    ui->treeWidget->clear();
    const ProfileTree::Context ctx = {m_device, "ChannelManager2"};
    for (const ONVIF_MediaProfile* p = res.Profiles; p; p = p->next)
        ProfileTree::addProfileItem(ui->treeWidget, ctx, p);
    onvif_free_MediaProfiles(&res.Profiles);
}

void ChannelManager2::loadSourceConfigurations()
{
    tr2_GetVideoSourceConfigurations_RES video = {};
    if (onvif_tr2_GetVideoSourceConfigurations(m_device, nullptr, &video)) {
        for (const ONVIF_VideoSourceConfiguration* c = video.Configurations; c; c = c->next)
            addItem(ui->cmbVideoSourceConfig, c->Name, sizeof(c->Name), c->token, sizeof(c->token));
        onvif_free_VideoSourceConfigurations(&video.Configurations);
    }
    tr2_GetAudioSourceConfigurations_RES audio = {};
    if (onvif_tr2_GetAudioSourceConfigurations(m_device, nullptr, &audio)) {
        for (const ONVIF_AudioSourceConfiguration* c = audio.Configurations; c; c = c->next)
            addItem(ui->cmbAudioSourceConfig, c->Name, sizeof(c->Name), c->token, sizeof(c->token));
        onvif_free_AudioSourceConfigurations(&audio.Configurations);
    }
}

int ChannelManager2::deleteProfile(const QByteArray& token)
{
    tr2_DeleteProfile_REQ req = {};
    setFieldText(req.Token, token);
    return onvif_tr2_DeleteProfile(m_device, &req, nullptr);
}

QString ChannelManager2::deleteFailedText() const
{
    return tr("Delete profile failed! reason : %1");
}

bool ChannelManager2::loadEditRows(const QByteArray& token, bool read[CHANNEL_KINDS])
{
    tr2_GetProfiles_REQ preq = {};
    preq.TokenFlag = 1;
    setFieldText(preq.Token, token);
    askAll(&preq);
    tr2_GetProfiles_RES pres = {};
    const ONVIF_MediaProfile* p = nullptr;
    if (onvif_tr2_GetProfiles(m_device, &preq, &pres)) {
        // Some cameras ignore the Token filter and answer every profile: take the one asked for.
        for (p = pres.Profiles; p; p = p->next)
            if (strncmp(p->token, token.constData(), sizeof(p->token)) == 0 && (size_t)token.size() < sizeof(p->token))
                break;
    }
    if (!p) {
        onvif_free_MediaProfiles(&pres.Profiles);
        return false;
    }
    const ONVIF_ConfigurationSet& c = p->Configurations;
    if (c.VideoSourceFlag) {
        tr2_GetVideoEncoderConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetVideoEncoderConfigurations_RES res = {};
        if ((read[CHANNEL_VIDEO_ENCODER] = onvif_tr2_GetVideoEncoderConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbVideoEncoder, ui->chkVideoEncoder, res.Configurations,
                        c.VideoEncoderFlag ? c.VideoEncoder.token : nullptr);
            onvif_free_VideoEncoder2Configurations(&res.Configurations);
        }
    }
    if (c.AudioSourceFlag) {
        tr2_GetAudioEncoderConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetAudioEncoderConfigurations_RES res = {};
        if ((read[CHANNEL_AUDIO_ENCODER] = onvif_tr2_GetAudioEncoderConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbAudioEncoder, ui->chkAudioEncoder, res.Configurations,
                        c.AudioEncoderFlag ? c.AudioEncoder.token : nullptr);
            onvif_free_AudioEncoder2Configurations(&res.Configurations);
        }
    }
    {
        tr2_GetAnalyticsConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetAnalyticsConfigurations_RES res = {};
        if ((read[CHANNEL_ANALYTICS] = onvif_tr2_GetAnalyticsConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbVideoAnalytics, ui->chkVideoAnalytics, res.Configurations,
                        c.AnalyticsFlag ? c.Analytics.token : nullptr);
            onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
        }
    }
    {
        tr2_GetMetadataConfigurations_REQ req = {};
        filterByProfile(&req, p->token);
        tr2_GetMetadataConfigurations_RES res = {};
        if ((read[CHANNEL_METADATA] = onvif_tr2_GetMetadataConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbMetadata, ui->chkMetadata, res.Configurations,
                        c.MetadataFlag ? c.Metadata.token : nullptr);
            onvif_free_MetadataConfigurations(&res.Configurations);
        }
    }
    {
        tptz_GetConfigurations_RES res = {};
        if ((read[CHANNEL_PTZ] = onvif_tptz_GetConfigurations(m_device, nullptr, &res))) {
            fillConfigs(ui->cmbPTZ, ui->chkPTZ, res.PTZConfiguration, c.PTZFlag ? c.PTZ.token : nullptr);
            onvif_free_PTZConfigurations(&res.PTZConfiguration);
        }
    }
    onvif_free_MediaProfiles(&pres.Profiles);

    return true;
}

bool ChannelManager2::createProfile()
{
    tr2_CreateProfile_REQ req = {};
    setFieldText(req.Name, ui->editChannelName->text());
    if (ui->grpVideo->isChecked() && ui->cmbVideoSourceConfig->currentIndex() >= 0)
        addRef(req.Configuration, &req.Configuration_count, "VideoSource",
               currentToken(ui->cmbVideoSourceConfig).constData());
    if (ui->grpAudio->isChecked() && ui->cmbAudioSourceConfig->currentIndex() >= 0)
        addRef(req.Configuration, &req.Configuration_count, "AudioSource",
               currentToken(ui->cmbAudioSourceConfig).constData());
    tr2_CreateProfile_RES res = {};
    if (!onvif_tr2_CreateProfile(m_device, &req, &res)) {
        failed(tr("Create"), tr("Create profile failed! reason : %1"));
        return false;
    }
    return true;
}

bool ChannelManager2::sendEdits(const QVector<RowChange>& changes)
{
    tr2_AddConfiguration_REQ add = {};
    tr2_RemoveConfiguration_REQ remove = {};
    setFieldText(add.ProfileToken, m_editToken);
    setFieldText(remove.ProfileToken, m_editToken);
    for (const RowChange& ch : changes) {
        if (ch.add)
            addRef(add.Configuration, &add.Configuration_count, k_kindType[ch.kind], ch.token.constData());
        else
            addRef(remove.Configuration, &remove.Configuration_count, k_kindType[ch.kind], nullptr);
    }
    bool sentOk = false;
    if (add.Configuration_count > 0) {
        if (onvif_tr2_AddConfiguration(m_device, &add, nullptr))
            sentOk = true;
        else
            failed(tr("Edit"), tr("Add configuration failed! reason : %1"));
    }
    if (remove.Configuration_count > 0) {
        if (onvif_tr2_RemoveConfiguration(m_device, &remove, nullptr))
            sentOk = true;
        else
            failed(tr("Edit"), tr("Remove configuration failed! reason : %1"));
    }
    return sentOk;
}
