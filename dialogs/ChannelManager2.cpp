/*
 * Shows a device's media profiles as a tree and lets the operator create, delete or re-equip one,
 * over three pages of a stacked widget: 0 the tree, 1 create, 2 edit. Opening the edit page reads
 * the profile from the device and keeps a snapshot of each row in m_loaded. Apply compares the
 * rows with that snapshot and sends just the differences, at most one add and one remove request.
 * The kind index ties together the widgets, the snapshot and the type names sent, so these must
 * keep the same order. Successful changes set m_changed for the caller.
 */
#include "ChannelManager2.h"

#include <string.h>

#include <QMessageBox>
#include <QTreeWidget>

#include "DeviceData.h"
#include "ProfileConfigTree.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "onvif_tr2_types.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_ChannelManager.h"

namespace {

// Configuration types of the edit page's kinds, in ChannelKind order.
const char* const k_kindType[CHANNEL_KINDS] = {"VideoEncoder", "AudioEncoder", "Analytics", "PTZ", "Metadata"};

// The length is bounded by the array size, so a field filled to its last byte without a terminator
// is still read correctly: four bytes "cam1" in a char[4] give four characters.
QString fieldText(const char* text, size_t size)
{
    return QString::fromUtf8(text, (int)strnlen(text, size));
}

// Gives an empty array when nothing is selected; its constData() is then "", not null, so it can
// go straight to text_copy.
QByteArray currentToken(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? QByteArray() : combo->currentData(Qt::UserRole).toString().toUtf8();
}

// Fills a combo from a configuration list (Name shown, token under Qt::UserRole); the item of
// the held token becomes current and checks the box. held is null when the profile has none.
template <typename T>
void fillConfigs(QComboBox* combo, QCheckBox* check, const T* list, const char* held)
{
    // Qt makes the first item added to an empty combo current by itself. A row whose box stays
    // unchecked therefore still has a current token, that of the first entry.
    for (const T* c = list; c; c = c->next) {
        combo->addItem(fieldText(c->Name, sizeof(c->Name)), fieldText(c->token, sizeof(c->token)));
        if (held && strncmp(held, c->token, sizeof(c->token)) == 0) {
            check->setChecked(true);
            // The matching item was appended just above, so its index is count() - 1.
            combo->setCurrentIndex(combo->count() - 1);
        }
    }
}

void setRowEnabled(QCheckBox* check, QComboBox* combo, bool on)
{
    check->setEnabled(on);
    combo->setEnabled(on);
}

// A click may land on any level of the tree, so this climbs to the top-level item first. It relies
// on that item holding the profile token in column 0 under Qt::UserRole. The result is empty when
// no item is current.
QByteArray selectedProfileToken(const QTreeWidget* tree)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return QByteArray();
    while (item->parent())
        item = item->parent();
    return item->data(0, Qt::UserRole).toString().toUtf8();
}

// Appends one entry and raises the count. The array must have room for it and must start zeroed:
// with a null token TokenFlag is not written, so it stays 0 and the entry names a type alone, as
// the removals in slotEditApply do.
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

// Works for any request with ProfileTokenFlag and ProfileToken members. The flag marks the
// optional token as present, so both have to be set together.
template <typename REQ>
void filterByProfile(REQ* req, const char* token)
{
    req->ProfileTokenFlag = 1;
    text_copy(req->ProfileToken, (int)sizeof(req->ProfileToken), token);
}

} // namespace

// The widgets exist only after setupUi, and the lists are filled before any button is connected.
// The device is borrowed: the dialog keeps the pointer and does not delete it, so it must outlive
// the dialog.
ChannelManager2::ChannelManager2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::ChannelManager;
    ui->setupUi(this);
    initDialog();
    initConnections();
}

ChannelManager2::~ChannelManager2()
{
    // This frees just the generated struct of pointers; the widgets are children of the dialog and
    // go with it.
    delete ui;
}

void ChannelManager2::initDialog()
{
    ui->stackedWidget->setCurrentIndex(0);
    setWindowTitle(tr("Channel Manager") + QStringLiteral(" - ") +
                   fieldText(m_device->probe.xaddr.host, sizeof(m_device->probe.xaddr.host)));
    ProfileTree::setupColumns(ui->treeWidget, "ChannelManager2");
    // The columns are set up before the first profiles are added to the tree.
    loadProfiles();
    // Called once per dialog: it appends to the two source combos without clearing them, so a
    // second call would list every source twice.
    loadSourceConfigurations();
}

void ChannelManager2::initConnections()
{
    connect(ui->btnCreate, &QPushButton::clicked, this, &ChannelManager2::slotCreate);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ChannelManager2::slotDelete);
    connect(ui->btnEdit, &QPushButton::clicked, this, &ChannelManager2::slotEdit);
    connect(ui->btnCreateApply, &QPushButton::clicked, this, &ChannelManager2::slotCreateApply);
    connect(ui->btnCreateCancel, &QPushButton::clicked, this, &ChannelManager2::slotCreateCancel);
    connect(ui->btnEditApply, &QPushButton::clicked, this, &ChannelManager2::slotEditApply);
    connect(ui->btnEditCancel, &QPushButton::clicked, this, &ChannelManager2::slotEditCancel);
}

// kind indexes the array unchecked and must lie in 0 to CHANNEL_KINDS - 1. The order has to match
// rowCombo and k_kindType, or a box would add or remove a configuration of another type.
QCheckBox* ChannelManager2::rowCheck(int kind) const
{
    QCheckBox* boxes[CHANNEL_KINDS] = {ui->chkVideoEncoder, ui->chkAudioEncoder, ui->chkVideoAnalytics, ui->chkPTZ,
                                       ui->chkMetadata};
    return boxes[kind];
}

QComboBox* ChannelManager2::rowCombo(int kind) const
{
    QComboBox* combos[CHANNEL_KINDS] = {ui->cmbVideoEncoder, ui->cmbAudioEncoder, ui->cmbVideoAnalytics, ui->cmbPTZ,
                                        ui->cmbMetadata};
    return combos[kind];
}

// what must contain %1, which takes the reason. That text is fetched from m_device at this moment,
// so call this right after the refused request, before another one is sent.
void ChannelManager2::failed(const QString& title, const QString& what)
{
    QMessageBox::information(this, title, what.arg(QString::fromUtf8(onvif_GetErrString(m_device))));
}

void ChannelManager2::loadProfiles()
{
    // The request is zeroed, so TokenFlag is 0 and no single profile is named; loadEditPage sets
    // it to ask for one.
    tr2_GetProfiles_REQ req = {};
    askAll(&req);
    tr2_GetProfiles_RES res = {};
    if (!onvif_tr2_GetProfiles(m_device, &req, &res))
        return;
    // The tree is cleared only once an answer is there, so a failed read leaves the old items in
    // place. Clearing also drops the selection, and Delete and Edit then do nothing until an item
    // is picked again.
    ui->treeWidget->clear();
    const ProfileTree::Context ctx = {m_device, "ChannelManager2"};
    for (const ONVIF_MediaProfile* p = res.Profiles; p; p = p->next)
        ProfileTree::addProfileItem(ui->treeWidget, ctx, p);
    onvif_free_MediaProfiles(&res.Profiles);
}

// The two lists are read independently, so a device that refuses one still fills the other. A
// combo left empty has index -1, which slotCreateApply takes as no source.
void ChannelManager2::loadSourceConfigurations()
{
    tr2_GetVideoSourceConfigurations_RES video = {};
    if (onvif_tr2_GetVideoSourceConfigurations(m_device, nullptr, &video)) {
        for (const ONVIF_VideoSourceConfiguration* c = video.Configurations; c; c = c->next)
            ui->cmbVideoSourceConfig->addItem(fieldText(c->Name, sizeof(c->Name)), fieldText(c->token, sizeof(c->token)));
        onvif_free_VideoSourceConfigurations(&video.Configurations);
    }
    tr2_GetAudioSourceConfigurations_RES audio = {};
    if (onvif_tr2_GetAudioSourceConfigurations(m_device, nullptr, &audio)) {
        for (const ONVIF_AudioSourceConfiguration* c = audio.Configurations; c; c = c->next)
            ui->cmbAudioSourceConfig->addItem(fieldText(c->Name, sizeof(c->Name)), fieldText(c->token, sizeof(c->token)));
        onvif_free_AudioSourceConfigurations(&audio.Configurations);
    }
}

void ChannelManager2::slotCreate()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void ChannelManager2::slotDelete()
{
    // Without this test the request would go out with an empty token.
    if (!ui->treeWidget->currentItem())
        return;
    const QByteArray token = selectedProfileToken(ui->treeWidget);
    tr2_DeleteProfile_REQ req = {};
    text_copy(req.Token, (int)sizeof(req.Token), token.constData());
    if (!onvif_tr2_DeleteProfile(m_device, &req, nullptr)) {
        failed(tr("Delete"), tr("Delete profile failed! reason : %1"));
        return;
    }
    // Reached only after the device accepted the delete; a refusal returns above and leaves the
    // tree and m_changed alone.
    loadProfiles();
    m_changed = 1;
}

void ChannelManager2::slotEdit()
{
    if (!ui->treeWidget->currentItem())
        return;
    // The token is kept for slotEditApply, so Apply addresses the profile whose rows were loaded
    // and does not look at the tree again.
    m_editToken = selectedProfileToken(ui->treeWidget);
    loadEditPage(m_editToken);
    ui->stackedWidget->setCurrentIndex(2);
}

// Works in three steps: reset all rows, fetch the profile, then fill each row from its own list
// and record the outcome in m_loaded. If the profile can't be had, the page still opens, with its
// rows and Apply disabled.
void ChannelManager2::loadEditPage(const QByteArray& token)
{
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        rowCombo(k)->clear();
        rowCheck(k)->setChecked(false);
        setRowEnabled(rowCheck(k), rowCombo(k), true);
        // Drops the snapshot of the profile edited before, which would otherwise be compared with
        // this one.
        m_loaded[k] = ChannelRowState();
    }
    // Apply needs the profile that was read: without it every row would look removed.
    ui->btnEditApply->setEnabled(false);

    tr2_GetProfiles_REQ preq = {};
    preq.TokenFlag = 1;
    text_copy(preq.Token, (int)sizeof(preq.Token), token.constData());
    askAll(&preq);
    tr2_GetProfiles_RES pres = {};
    // Stays null both when the request fails and when no answered profile has the token, so one
    // branch below handles the two cases.
    const ONVIF_MediaProfile* p = nullptr;
    if (onvif_tr2_GetProfiles(m_device, &preq, &pres)) {
        // Some cameras ignore the Token filter and answer every profile: take the one asked for.
        for (p = pres.Profiles; p; p = p->next)
            if (strncmp(p->token, token.constData(), sizeof(p->token)) == 0 && (size_t)token.size() < sizeof(p->token))
                break;
    }
    if (!p) {
        onvif_free_MediaProfiles(&pres.Profiles);
        for (int k = 0; k < CHANNEL_KINDS; k++)
            setRowEnabled(rowCheck(k), rowCombo(k), false);
        return;
    }
    // c points into the answered list, so pres must not be freed before the last fillConfigs has
    // used the held tokens.
    const ONVIF_ConfigurationSet& c = p->Configurations;
    // Starts all false; a kind becomes true only when its list was asked for and answered.
    bool read[CHANNEL_KINDS] = {};

    // A profile without a video source is not asked for encoders: read stays false and the row
    // ends up disabled. The audio encoder depends on the audio source in the same way, while the
    // other three kinds are always asked for.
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
        // Sent without a request structure, so unlike the other four lists this one is not
        // narrowed to the profile.
        tptz_GetConfigurations_RES res = {};
        if ((read[CHANNEL_PTZ] = onvif_tptz_GetConfigurations(m_device, nullptr, &res))) {
            fillConfigs(ui->cmbPTZ, ui->chkPTZ, res.PTZConfiguration, c.PTZFlag ? c.PTZ.token : nullptr);
            onvif_free_PTZConfigurations(&res.PTZConfiguration);
        }
    }
    onvif_free_MediaProfiles(&pres.Profiles);

    // A row whose list could not be read would send a guess: it stays as it is on the device.
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        setRowEnabled(rowCheck(k), rowCombo(k), read[k]);
        m_loaded[k].usable = read[k];
        // Taken after the fill and through the same helpers Apply uses, so an untouched row
        // compares equal. With entries a and b and none held, the snapshot is unchecked with token
        // a.
        m_loaded[k].checked = rowCheck(k)->isChecked();
        m_loaded[k].token = QString::fromUtf8(currentToken(rowCombo(k)));
    }
    ui->btnEditApply->setEnabled(true);
}

void ChannelManager2::slotCreateApply()
{
    tr2_CreateProfile_REQ req = {};
    text_copy(req.Name, (int)sizeof(req.Name), ui->editChannelName->text().toUtf8().constData());
    // A source goes into the new profile only if its group is ticked and an entry is selected.
    // With neither, Configuration_count stays 0 and the request carries just the name.
    if (ui->grpVideo->isChecked() && ui->cmbVideoSourceConfig->currentIndex() >= 0)
        addRef(req.Configuration, &req.Configuration_count, "VideoSource",
               currentToken(ui->cmbVideoSourceConfig).constData());
    if (ui->grpAudio->isChecked() && ui->cmbAudioSourceConfig->currentIndex() >= 0)
        addRef(req.Configuration, &req.Configuration_count, "AudioSource",
               currentToken(ui->cmbAudioSourceConfig).constData());
    tr2_CreateProfile_RES res = {};
    if (!onvif_tr2_CreateProfile(m_device, &req, &res)) {
        failed(tr("Create"), tr("Create profile failed! reason : %1"));
        // The create page stays open, so the entries are still there for another try.
        return;
    }
    ui->stackedWidget->setCurrentIndex(0);
    loadProfiles();
    m_changed = 1;
}

void ChannelManager2::slotCreateCancel()
{
    ui->stackedWidget->setCurrentIndex(0);
}

// Sorts the changed rows into two requests for the profile in m_editToken. A row loaded as checked
// with token a and now set to b goes into the add request; one that was unticked goes into the
// remove request. Picking another entry in a row that stays unticked sends nothing.
void ChannelManager2::slotEditApply()
{
    tr2_AddConfiguration_REQ add = {};
    tr2_RemoveConfiguration_REQ remove = {};
    text_copy(add.ProfileToken, (int)sizeof(add.ProfileToken), m_editToken.constData());
    text_copy(remove.ProfileToken, (int)sizeof(remove.ProfileToken), m_editToken.constData());
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        const ChannelRowState& was = m_loaded[k];
        // Rows that could not be read are disabled and have no valid snapshot to compare with.
        if (!was.usable)
            continue;
        const bool checked = rowCheck(k)->isChecked();
        const QByteArray token = currentToken(rowCombo(k));
        // Only what the operator changed goes out: a row as loaded is left alone.
        if (checked == was.checked && (!checked || QString::fromUtf8(token) == was.token))
            continue;
        if (checked)
            addRef(add.Configuration, &add.Configuration_count, k_kindType[k], token.constData());
        else
            addRef(remove.Configuration, &remove.Configuration_count, k_kindType[k], nullptr);
    }
    // The two requests succeed or fail separately, and one success is enough to count as a change.
    // A refused add does not hold back the removals.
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
    // The page closes even after a refusal; the profiles are then read again, as one of the two
    // requests may have taken effect.
    ui->stackedWidget->setCurrentIndex(0);
    loadProfiles();
    if (sentOk)
        m_changed = 1;
}

void ChannelManager2::slotEditCancel()
{
    // Nothing needs undoing: edits live only in the widgets, and slotEdit loads every row afresh.
    ui->stackedWidget->setCurrentIndex(0);
}
