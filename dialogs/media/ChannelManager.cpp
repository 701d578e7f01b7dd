#include "ChannelManager.h"

#include <string.h>

#include <QMessageBox>
#include <QTreeWidget>

#include "DeviceData.h"
#include "FieldText.h"
#include "ProfileConfigTree.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "onvif_tptz_types.h"
#include "text_buf.h"
#include "ui_ChannelManager.h"

using namespace ChannelRows;

// ---- row helpers ----

QByteArray ChannelRows::currentToken(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? QByteArray() : combo->currentData(Qt::UserRole).toString().toUtf8();
}

void ChannelRows::addItem(QComboBox* combo, const char* name, size_t nameSize, const char* token, size_t tokenSize)
{
    combo->addItem(fieldText(name, nameSize), fieldText(token, tokenSize));
}

namespace {

void setRowEnabled(QCheckBox* check, QComboBox* combo, bool on)
{
    check->setEnabled(on);
    combo->setEnabled(on);
}

// The profile a tree row belongs to: its top-level item's token; empty without a selection.
QByteArray selectedProfileToken(const QTreeWidget* tree)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return QByteArray();
    while (item->parent())
        item = item->parent();
    return item->data(0, Qt::UserRole).toString().toUtf8();
}

} // namespace

// ---- the dialog both services share ----

ChannelManagerBase::ChannelManagerBase(ONVIF_DEVICE_EX* device, const char* labelContext, QWidget* parent,
                                       Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_labelContext(labelContext)
{
    ui = new Ui::ChannelManager;
    ui->setupUi(this);
}

ChannelManagerBase::~ChannelManagerBase()
{
    delete ui;
}

void ChannelManagerBase::start()
{
    ui->stackedWidget->setCurrentIndex(0);
    setWindowTitle(tr("Channel Manager") + QStringLiteral(" - ") +
                   fieldText(m_device->probe.xaddr.host));
    ProfileTree::setupColumns(ui->treeWidget, m_labelContext);
    loadProfiles();
    loadSourceConfigurations();

    connect(ui->btnCreate, &QPushButton::clicked, this, &ChannelManagerBase::slotCreate);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ChannelManagerBase::slotDelete);
    connect(ui->btnEdit, &QPushButton::clicked, this, &ChannelManagerBase::slotEdit);
    connect(ui->btnCreateApply, &QPushButton::clicked, this, &ChannelManagerBase::slotCreateApply);
    connect(ui->btnCreateCancel, &QPushButton::clicked, this, &ChannelManagerBase::slotCreateCancel);
    connect(ui->btnEditApply, &QPushButton::clicked, this, &ChannelManagerBase::slotEditApply);
    connect(ui->btnEditCancel, &QPushButton::clicked, this, &ChannelManagerBase::slotEditCancel);
}

QCheckBox* ChannelManagerBase::rowCheck(int kind) const
{
    QCheckBox* boxes[CHANNEL_KINDS] = {ui->chkVideoEncoder, ui->chkAudioEncoder, ui->chkVideoAnalytics, ui->chkPTZ,
                                       ui->chkMetadata};
    return boxes[kind];
}

QComboBox* ChannelManagerBase::rowCombo(int kind) const
{
    QComboBox* combos[CHANNEL_KINDS] = {ui->cmbVideoEncoder, ui->cmbAudioEncoder, ui->cmbVideoAnalytics, ui->cmbPTZ,
                                        ui->cmbMetadata};
    return combos[kind];
}

void ChannelManagerBase::failed(const QString& title, const QString& what)
{
    QMessageBox::information(this, title, what.arg(QString::fromUtf8(onvif_GetErrString(m_device))));
}

void ChannelManagerBase::slotCreate()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void ChannelManagerBase::slotDelete()
{
    if (!ui->treeWidget->currentItem())
        return;
    if (!deleteProfile(selectedProfileToken(ui->treeWidget))) {
        failed(tr("Delete"), deleteFailedText());
        return;
    }
    loadProfiles();
    m_changed = 1;
}

void ChannelManagerBase::slotEdit()
{
    if (!ui->treeWidget->currentItem())
        return;
    m_editToken = selectedProfileToken(ui->treeWidget);
    loadEditPage(m_editToken);
    ui->stackedWidget->setCurrentIndex(2);
}

void ChannelManagerBase::loadEditPage(const QByteArray& token)
{
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        rowCombo(k)->clear();
        rowCheck(k)->setChecked(false);
        setRowEnabled(rowCheck(k), rowCombo(k), true);
        m_loaded[k] = ChannelRowState();
    }
    // Apply needs the profile that was read: without it every row would look removed.
    ui->btnEditApply->setEnabled(false);

    bool read[CHANNEL_KINDS] = {};
    if (!loadEditRows(token, read)) {
        for (int k = 0; k < CHANNEL_KINDS; k++)
            setRowEnabled(rowCheck(k), rowCombo(k), false);
        return;
    }
    // A row whose list could not be read would send a guess: it stays as it is on the device.
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        setRowEnabled(rowCheck(k), rowCombo(k), read[k]);
        m_loaded[k].usable = read[k];
        m_loaded[k].checked = rowCheck(k)->isChecked();
        m_loaded[k].token = QString::fromUtf8(currentToken(rowCombo(k)));
    }
    ui->btnEditApply->setEnabled(true);
}

void ChannelManagerBase::slotCreateApply()
{
    if (!createProfile())
        return;
    ui->stackedWidget->setCurrentIndex(0);
    loadProfiles();
    m_changed = 1;
}

void ChannelManagerBase::slotCreateCancel()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void ChannelManagerBase::slotEditApply()
{
    QVector<RowChange> changes;
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        const ChannelRowState& was = m_loaded[k];
        if (!was.usable)
            continue;
        const bool checked = rowCheck(k)->isChecked();
        const QByteArray token = currentToken(rowCombo(k));
        // Only what the operator changed goes out: a row as loaded is left alone.
        if (checked == was.checked && (!checked || QString::fromUtf8(token) == was.token))
            continue;
        changes.append({k, checked, token});
    }
    const bool sentOk = sendEdits(changes);
    ui->stackedWidget->setCurrentIndex(0);
    loadProfiles();
    if (sentOk)
        m_changed = 1;
}

void ChannelManagerBase::slotEditCancel()
{
    ui->stackedWidget->setCurrentIndex(0);
}

// ---- Media ----

ChannelManager::ChannelManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : ChannelManagerBase(device, "ChannelManager", parent, flags)
{
    start();
}

void ChannelManager::loadProfiles()
{
    trt_GetProfiles_RES res = {};
    if (!onvif_trt_GetProfiles(m_device, nullptr, &res))
        return;
    ui->treeWidget->clear();
    const ProfileTree::Context ctx = {m_device, "ChannelManager"};
    for (const ONVIF_Profile* p = res.Profiles; p; p = p->next)
        ProfileTree::addProfileItem(ui->treeWidget, ctx, p);
    onvif_free_Profiles(&res.Profiles);
}

void ChannelManager::loadSourceConfigurations()
{
    trt_GetVideoSourceConfigurations_RES video = {};
    if (onvif_trt_GetVideoSourceConfigurations(m_device, nullptr, &video)) {
        for (const ONVIF_VideoSourceConfiguration* c = video.Configurations; c; c = c->next)
            addItem(ui->cmbVideoSourceConfig, c->Name, sizeof(c->Name), c->token, sizeof(c->token));
        onvif_free_VideoSourceConfigurations(&video.Configurations);
    }
    trt_GetAudioSourceConfigurations_RES audio = {};
    if (onvif_trt_GetAudioSourceConfigurations(m_device, nullptr, &audio)) {
        for (const ONVIF_AudioSourceConfiguration* c = audio.Configurations; c; c = c->next)
            addItem(ui->cmbAudioSourceConfig, c->Name, sizeof(c->Name), c->token, sizeof(c->token));
        onvif_free_AudioSourceConfigurations(&audio.Configurations);
    }
}

bool ChannelManager::loadEditRows(const QByteArray& token, bool read[CHANNEL_KINDS])
{
    trt_GetProfile_REQ preq = {};
    setFieldText(preq.ProfileToken, token);
    trt_GetProfile_RES pres = {};
    if (!onvif_trt_GetProfile(m_device, &preq, &pres))
        return false;
    const ONVIF_Profile& p = pres.Profile;
    trt_GetCompatibleVideoEncoderConfigurations_REQ vreq = {};
    text_copy(vreq.ProfileToken, (int)sizeof(vreq.ProfileToken), p.token);
    if (p.VideoSourceConfiguration) {
        trt_GetCompatibleVideoEncoderConfigurations_RES res = {};
        if ((read[CHANNEL_VIDEO_ENCODER] = onvif_trt_GetCompatibleVideoEncoderConfigurations(m_device, &vreq, &res))) {
            fillConfigs(ui->cmbVideoEncoder, ui->chkVideoEncoder, res.Configurations,
                        p.VideoEncoderConfiguration ? p.VideoEncoderConfiguration->token : nullptr);
            onvif_free_VideoEncoderConfigurations(&res.Configurations);
        }
    }
    if (p.AudioSourceConfiguration) {
        trt_GetCompatibleAudioEncoderConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleAudioEncoderConfigurations_RES res = {};
        if ((read[CHANNEL_AUDIO_ENCODER] = onvif_trt_GetCompatibleAudioEncoderConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbAudioEncoder, ui->chkAudioEncoder, res.Configurations,
                        p.AudioEncoderConfiguration ? p.AudioEncoderConfiguration->token : nullptr);
            onvif_free_AudioEncoderConfigurations(&res.Configurations);
        }
    }
    {
        trt_GetCompatibleVideoAnalyticsConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleVideoAnalyticsConfigurations_RES res = {};
        if ((read[CHANNEL_ANALYTICS] = onvif_trt_GetCompatibleVideoAnalyticsConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbVideoAnalytics, ui->chkVideoAnalytics, res.Configurations,
                        p.VideoAnalyticsConfiguration ? p.VideoAnalyticsConfiguration->token : nullptr);
            onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
        }
    }
    {
        trt_GetCompatibleMetadataConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleMetadataConfigurations_RES res = {};
        if ((read[CHANNEL_METADATA] = onvif_trt_GetCompatibleMetadataConfigurations(m_device, &req, &res))) {
            fillConfigs(ui->cmbMetadata, ui->chkMetadata, res.Configurations,
                        p.MetadataConfiguration ? p.MetadataConfiguration->token : nullptr);
            onvif_free_MetadataConfigurations(&res.Configurations);
        }
    }
    {
        // Every PTZ configuration of the device: the PTZ service has no per-profile list here.
        tptz_GetConfigurations_RES res = {};
        if ((read[CHANNEL_PTZ] = onvif_tptz_GetConfigurations(m_device, nullptr, &res))) {
            fillConfigs(ui->cmbPTZ, ui->chkPTZ, res.PTZConfiguration,
                        p.PTZConfiguration ? p.PTZConfiguration->token : nullptr);
            onvif_free_PTZConfigurations(&res.PTZConfiguration);
        }
    }
    onvif_free_profile_cfgs(&pres.Profile);
    return true;
}

bool ChannelManager::createProfile()
{
    trt_CreateProfile_REQ req = {};
    setFieldText(req.Name, ui->editChannelName->text());
    trt_CreateProfile_RES res = {};
    if (!onvif_trt_CreateProfile(m_device, &req, &res)) {
        failed(tr("Create"), tr("Create profile failed! reason : %1"));
        return false;
    }
    if (ui->grpVideo->isChecked() && ui->cmbVideoSourceConfig->currentIndex() >= 0) {
        trt_AddVideoSourceConfiguration_REQ add = {};
        text_copy(add.ProfileToken, (int)sizeof(add.ProfileToken), res.Profile.token);
        setFieldText(add.ConfigurationToken, currentToken(ui->cmbVideoSourceConfig));
        if (!onvif_trt_AddVideoSourceConfiguration(m_device, &add, nullptr))
            failed(tr("Create"), tr("Add video source configuration failed! reason : %1"));
    }
    if (ui->grpAudio->isChecked() && ui->cmbAudioSourceConfig->currentIndex() >= 0) {
        trt_AddAudioSourceConfiguration_REQ add = {};
        text_copy(add.ProfileToken, (int)sizeof(add.ProfileToken), res.Profile.token);
        setFieldText(add.ConfigurationToken, currentToken(ui->cmbAudioSourceConfig));
        if (!onvif_trt_AddAudioSourceConfiguration(m_device, &add, nullptr))
            failed(tr("Create"), tr("Add audio source configuration failed! reason : %1"));
    }
    onvif_free_profile_cfgs(&res.Profile);
    return true;
}

int ChannelManager::deleteProfile(const QByteArray& token)
{
    trt_DeleteProfile_REQ req = {};
    setFieldText(req.ProfileToken, token);
    return onvif_trt_DeleteProfile(m_device, &req, nullptr);
}

QString ChannelManager::deleteFailedText() const
{
    return tr("Delete profile failed! reason %1");
}

// One Add or Remove operation of the edit page per kind.
namespace {

struct EditOps
{
    int (*add)(ONVIF_DEVICE*, const char* profile, const char* config);
    int (*remove)(ONVIF_DEVICE*, const char* profile);
    const char* addText;
    const char* removeText;
};

} // namespace

bool ChannelManager::sendEdits(const QVector<RowChange>& changes)
{
    // The texts are listed here so that they are translated with this dialog's context.
    static const EditOps ops[CHANNEL_KINDS] = {
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             trt_AddVideoEncoderConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             text_copy(r.ConfigurationToken, (int)sizeof(r.ConfigurationToken), c);
             return onvif_trt_AddVideoEncoderConfiguration(d, &r, nullptr);
         },
         [](ONVIF_DEVICE* d, const char* p) {
             trt_RemoveVideoEncoderConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             return onvif_trt_RemoveVideoEncoderConfiguration(d, &r, nullptr);
         },
         QT_TR_NOOP("Add video encoder configuration failed! reason : %1"),
         QT_TR_NOOP("Remove video encoder configuration failed! reason : %1")},
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             trt_AddAudioEncoderConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             text_copy(r.ConfigurationToken, (int)sizeof(r.ConfigurationToken), c);
             return onvif_trt_AddAudioEncoderConfiguration(d, &r, nullptr);
         },
         [](ONVIF_DEVICE* d, const char* p) {
             trt_RemoveAudioEncoderConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             return onvif_trt_RemoveAudioEncoderConfiguration(d, &r, nullptr);
         },
         QT_TR_NOOP("Add audio encoder configuration failed! reason : %1"),
         QT_TR_NOOP("Remove audio encoder configuration failed! reason : %1")},
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             trt_AddVideoAnalyticsConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             text_copy(r.ConfigurationToken, (int)sizeof(r.ConfigurationToken), c);
             return onvif_trt_AddVideoAnalyticsConfiguration(d, &r, nullptr);
         },
         [](ONVIF_DEVICE* d, const char* p) {
             trt_RemoveVideoAnalyticsConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             return onvif_trt_RemoveVideoAnalyticsConfiguration(d, &r, nullptr);
         },
         QT_TR_NOOP("Add video analytics configuration failed! reason : %1"),
         QT_TR_NOOP("Remove video analytics configuration failed! reason : %1")},
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             trt_AddPTZConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             text_copy(r.ConfigurationToken, (int)sizeof(r.ConfigurationToken), c);
             return onvif_trt_AddPTZConfiguration(d, &r, nullptr);
         },
         [](ONVIF_DEVICE* d, const char* p) {
             trt_RemovePTZConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             return onvif_trt_RemovePTZConfiguration(d, &r, nullptr);
         },
         QT_TR_NOOP("Add PTZ configuration failed! reason : %1"),
         QT_TR_NOOP("Remove PTZ configuration failed! reason : %1")},
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             trt_AddMetadataConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             text_copy(r.ConfigurationToken, (int)sizeof(r.ConfigurationToken), c);
             return onvif_trt_AddMetadataConfiguration(d, &r, nullptr);
         },
         [](ONVIF_DEVICE* d, const char* p) {
             trt_RemoveMetadataConfiguration_REQ r = {};
             text_copy(r.ProfileToken, (int)sizeof(r.ProfileToken), p);
             return onvif_trt_RemoveMetadataConfiguration(d, &r, nullptr);
         },
         QT_TR_NOOP("Add metadata configuration failed! reason : %1"),
         QT_TR_NOOP("Remove metadata configuration failed! reason : %1")},
    };
    bool sentOk = false;
    for (const RowChange& ch : changes) {
        const EditOps& op = ops[ch.kind];
        const int ok = ch.add ? op.add(m_device, m_editToken.constData(), ch.token.constData())
                              : op.remove(m_device, m_editToken.constData());
        if (ok)
            sentOk = true;
        else
            failed(tr("Edit"), tr(ch.add ? op.addText : op.removeText));
    }
    return sentOk;
}
