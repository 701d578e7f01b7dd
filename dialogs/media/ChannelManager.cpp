/*
 * Lists the profiles of a device and lets the operator create, delete and edit them, with the
 * device work done in jobs. ChannelManagerBase owns the form and reaches the device through a
 * ChannelOps table; the second half of the code implements that table for the Media service. Each
 * action gathers its input from the widgets, runs a job that fills a shared result, and shows that
 * result in the job's completion. Changes are followed by a fresh read of the profile list, so the
 * tree shows what the device reports. Editing compares the rows with a snapshot taken when they
 * were loaded and sends only the differences.
 */
#include "ChannelManager.h"

#include <string.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTreeWidget>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "PlainText.h"
#include "ProfileConfigTree.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "onvif_tptz_types.h"
#include "text_buf.h"
#include "ui_ChannelManager.h"

using namespace ChannelRows;

#define CHANNEL_HOST_MAX 128            // characters of the host shown in the title

// ---- row helpers ----

QByteArray ChannelRows::currentToken(const QComboBox* combo)
{
    // With nothing selected the answer is an empty token, which the create page takes to mean that
    // no source is wanted.
    return combo->currentIndex() < 0 ? QByteArray() : combo->currentData(Qt::UserRole).toString().toUtf8();
}

void ChannelRows::addItem(QComboBox* combo, const ChannelItem& item)
{
    // QComboBox stores this second argument under Qt::UserRole, the role currentToken reads back.
    combo->addItem(item.name, item.token);
}

ChannelItem ChannelRows::item(const char* name, size_t nameSize, const char* token, size_t tokenSize)
{
    // The sizes travel with the pointers because a fixed-size field passed as const char* no
    // longer carries its bound.
    return ChannelItem{fieldText(name, nameSize), fieldText(token, tokenSize)};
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

// What a job that changes profiles brings back: its refusals and the list read after it.
struct ChangeRead
{
    // For delete and create this means the main call was accepted; for edit, that at least one
    // change was.
    bool ok = false;
    QVector<ChannelFailure> failures;
    // Stays null when the list was not read again or that read failed; in the latter case why
    // holds the reason.
    std::shared_ptr<ChannelProfilesRead> profiles;
    QString why;
};

} // namespace

// ---- the dialog both services share ----

ChannelManagerBase::ChannelManagerBase(ONVIF_DEVICE_EX* device, const char* labelContext, const ChannelOps* ops,
                                       QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_labelContext(labelContext), m_ops(ops)
{
    ui = new Ui::ChannelManager;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->stackedWidget});

    // The page numbers used throughout are 0 for the profile list, 1 for the create form and 2 for
    // the edit form.
    ui->stackedWidget->setCurrentIndex(0);
    // The host is copied out under the device lock, and the lock is released before the window is
    // touched.
    onvif_device_lock(m_device);
    const QString host = fieldText(m_device->probe.xaddr.host).left(CHANNEL_HOST_MAX);
    onvif_device_unlock(m_device);
    setWindowTitle(tr("Channel Manager") + QStringLiteral(" - ") + host);
    ProfileTree::setupColumns(ui->treeWidget, m_labelContext);
    // Nothing to act on until the list is read.
    ui->btnDelete->setEnabled(false);
    ui->btnEdit->setEnabled(false);

    connect(ui->btnCreate, &QPushButton::clicked, this, &ChannelManagerBase::slotCreate);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ChannelManagerBase::slotDelete);
    connect(ui->btnEdit, &QPushButton::clicked, this, &ChannelManagerBase::slotEdit);
    connect(ui->btnCreateApply, &QPushButton::clicked, this, &ChannelManagerBase::slotCreateApply);
    connect(ui->btnCreateCancel, &QPushButton::clicked, this, &ChannelManagerBase::slotCreateCancel);
    connect(ui->btnEditApply, &QPushButton::clicked, this, &ChannelManagerBase::slotEditApply);
    connect(ui->btnEditCancel, &QPushButton::clicked, this, &ChannelManagerBase::slotEditCancel);

    // One job fetches both the profile list and the source lists for the create page, since a
    // second job could not start while the first is running.
    struct FirstRead
    {
        std::shared_ptr<ChannelProfilesRead> profiles;
        QString why;
        QVector<ChannelItem> video, audio;
    };
    auto r = std::make_shared<FirstRead>();
    if (m_jobs->start(
            tr("Reading the profiles..."),
            [r, ops](ONVIF_DEVICE* dev) {
                r->profiles = ops->readProfiles(dev, &r->why);
                // The sources are read even when the profiles could not be, and they have no
                // influence on the job's result.
                ops->readSources(dev, &r->video, &r->audio);
                return r->profiles ? 1 : 0;
            },
            [this, r](const DeviceJobResult&) {
                // The job result is not needed: a null profiles pointer tells showProfiles about a
                // failure, and source lists that were not read are simply empty.
                for (const ChannelItem& c : r->video)
                    addItem(ui->cmbVideoSourceConfig, c);
                for (const ChannelItem& c : r->audio)
                    addItem(ui->cmbAudioSourceConfig, c);
                showProfiles(r->profiles, r->why);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

ChannelManagerBase::~ChannelManagerBase()
{
    // Cancelled before the form is deleted, because the completions of running jobs write to its
    // widgets.
    m_jobs->cancel();
    delete ui;
}

bool ChannelManagerBase::isBusy() const
{
    return m_jobs->isBusy();
}

// The array order must match the CHANNEL_ kind values and the array in rowCombo, as a check box
// and its combo are paired only by index. The kind is not checked, so it has to lie between 0 and
// CHANNEL_KINDS - 1.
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

// Texts marked with QT_TRANSLATE_NOOP are kept in their source form and translated only here, at
// display time, in the context given to the constructor.
QString ChannelManagerBase::text(const char* source) const
{
    return QCoreApplication::translate(m_labelContext, source);
}

// Shows one message per refusal, in the order they occurred. The reason replaces %1 after
// translation, so "Delete profile failed! reason %1" with the reason "busy" reads "Delete profile
// failed! reason busy".
void ChannelManagerBase::showFailures(const QVector<ChannelFailure>& failures)
{
    for (const ChannelFailure& f : failures)
        appInformation(this, text(f.title), text(f.text).arg(f.why));
}

// A null read means failure, and only then is why used. Otherwise the tree is rebuilt from scratch
// and the buttons that need a profile are enabled.
void ChannelManagerBase::showProfiles(const std::shared_ptr<ChannelProfilesRead>& read, const QString& why)
{
    if (!read) {
        // The tree keeps what it showed; without a first list there is nothing to act on.
        appSetPlainText(ui->labStatus, tr("Get profiles failed! reason : %1").arg(why));
        return;
    }
    ui->labStatus->clear();
    // Cleared first, since addTo appends to whatever the tree holds.
    ui->treeWidget->clear();
    read->addTo(ui->treeWidget, ProfileTree::Context{m_device, m_labelContext});
    m_profilesRead = true;
    ui->btnDelete->setEnabled(true);
    ui->btnEdit->setEnabled(true);
}

void ChannelManagerBase::slotCreate()
{
    ui->stackedWidget->setCurrentIndex(1);
}

// Deletes the profile that the selected row belongs to, whichever of its rows is selected. The
// token is taken before the job starts, so the work needs nothing from the tree.
void ChannelManagerBase::slotDelete()
{
    if (!ui->treeWidget->currentItem() || m_jobs->isBusy())
        return;
    const QByteArray token = selectedProfileToken(ui->treeWidget);
    auto r = std::make_shared<ChangeRead>();
    // A local copy lets the work capture the table without capturing the dialog; only the
    // completion uses this and the widgets.
    const ChannelOps* ops = m_ops;
    if (m_jobs->start(
            tr("Deleting the profile..."),
            [r, ops, token](ONVIF_DEVICE* dev) {
                r->ok = ops->remove(dev, token) != 0;
                if (!r->ok) {
                    r->failures.append({QT_TRANSLATE_NOOP("ChannelManager", "Delete"), ops->deleteFailedText,
                                        deviceJobErrText(dev)});
                    return 0;
                }
                // If this read fails, the deletion still counts: the completion reports the
                // reason, leaves the old tree in place and marks the change.
                r->profiles = ops->readProfiles(dev, &r->why);
                return 1;
            },
            [this, r](const DeviceJobResult&) {
                showFailures(r->failures);
                if (!r->ok)
                    return;
                showProfiles(r->profiles, r->why);
                m_changed = 1;
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void ChannelManagerBase::slotEdit()
{
    if (!ui->treeWidget->currentItem() || m_jobs->isBusy())
        return;
    // Kept as a member so that Apply later changes the profile that was loaded, whatever the
    // tree's selection is by then.
    m_editToken = selectedProfileToken(ui->treeWidget);
    // Clears what an earlier edit left in the rows, so that old items or check marks cannot mix
    // with the new ones.
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        rowCombo(k)->clear();
        rowCheck(k)->setChecked(false);
        setRowEnabled(rowCheck(k), rowCombo(k), true);
        m_loaded[k] = ChannelRowState();
    }
    // Apply needs the profile that was read: without it every row would look removed.
    ui->btnEditApply->setEnabled(false);

    auto r = std::make_shared<ChannelEditRead>();
    const ChannelOps* ops = m_ops;
    const QByteArray token = m_editToken;
    if (m_jobs->start(
            tr("Reading the profile..."),
            [r, ops, token](ONVIF_DEVICE* dev) {
                ops->readEditRows(dev, token, r.get());
                return r->ok ? 1 : 0;
            },
            [this, r](const DeviceJobResult&) {
                // The edit page opens after a failed read as well; showEditRows then leaves its
                // rows and Apply disabled and puts the reason in the status label.
                showEditRows(*r);
                ui->stackedWidget->setCurrentIndex(2);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Fills the rows from the read and records their state as the baseline for slotEditApply. Apply is
// enabled at the very end, once each row has its baseline.
void ChannelManagerBase::showEditRows(const ChannelEditRead& read)
{
    if (!read.ok) {
        for (int k = 0; k < CHANNEL_KINDS; k++)
            setRowEnabled(rowCheck(k), rowCombo(k), false);
        appSetPlainText(ui->labStatus, tr("Get profile failed! reason : %1").arg(read.why));
        return;
    }
    // A row whose list could not be read would send a guess: it stays as it is on the device.
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        const ChannelRowRead& row = read.rows[k];
        for (const ChannelItem& c : row.items) {
            addItem(rowCombo(k), c);
            // An empty held token means nothing is attached, so it must not match an item whose
            // own token happens to be empty.
            if (!row.held.isEmpty() && c.token == row.held) {
                rowCheck(k)->setChecked(true);
                // The item was just appended, so its index is the count minus one.
                rowCombo(k)->setCurrentIndex(rowCombo(k)->count() - 1);
            }
        }
        setRowEnabled(rowCheck(k), rowCombo(k), row.read);
        m_loaded[k].usable = row.read;
        // The baseline is taken from the widgets after filling, not from row.held. QComboBox
        // selects the first item added to an empty box, so an unattached row starts out unchecked
        // but with a token. Likewise a held configuration missing from the list gives an unchecked
        // baseline and is not sent as a removal.
        m_loaded[k].checked = rowCheck(k)->isChecked();
        m_loaded[k].token = QString::fromUtf8(currentToken(rowCombo(k)));
    }
    ui->btnEditApply->setEnabled(true);
}

void ChannelManagerBase::slotCreateApply()
{
    if (m_jobs->isBusy())
        return;
    // A source stays empty when its group is unchecked or its combo has no selection, and create
    // then skips that source.
    ChannelCreate ask;
    ask.name = ui->editChannelName->text();
    if (ui->grpVideo->isChecked() && ui->cmbVideoSourceConfig->currentIndex() >= 0)
        ask.videoSource = currentToken(ui->cmbVideoSourceConfig);
    if (ui->grpAudio->isChecked() && ui->cmbAudioSourceConfig->currentIndex() >= 0)
        ask.audioSource = currentToken(ui->cmbAudioSourceConfig);
    auto r = std::make_shared<ChangeRead>();
    const ChannelOps* ops = m_ops;
    if (m_jobs->start(
            tr("Creating the profile..."),
            [r, ops, ask](ONVIF_DEVICE* dev) {
                r->ok = ops->create(dev, ask, &r->failures);
                // The list is read again only when a profile was created; after a refusal nothing
                // new needs showing.
                if (r->ok)
                    r->profiles = ops->readProfiles(dev, &r->why);
                return r->ok ? 1 : 0;
            },
            [this, r](const DeviceJobResult&) {
                // Failures can accompany a success: the profile may exist while adding a source to
                // it was refused. The messages are then shown and the dialog still returns to the
                // list.
                showFailures(r->failures);
                // A refused create stays on its page with what was typed.
                if (!r->ok)
                    return;
                ui->stackedWidget->setCurrentIndex(0);
                showProfiles(r->profiles, r->why);
                m_changed = 1;
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void ChannelManagerBase::slotCreateCancel()
{
    ui->stackedWidget->setCurrentIndex(0);
}

// Collects the differences between the rows and their baseline and sends them as one job. With no
// differences the job still runs: sendEdits gets an empty list, and the profiles are read again
// without marking a change.
void ChannelManagerBase::slotEditApply()
{
    if (!ui->btnEditApply->isEnabled() || m_jobs->isBusy())
        return;
    QVector<ChannelRowChange> changes;
    for (int k = 0; k < CHANNEL_KINDS; k++) {
        const ChannelRowState& was = m_loaded[k];
        // The list of this row was not read, so its widgets say nothing about the device.
        if (!was.usable)
            continue;
        const bool checked = rowCheck(k)->isChecked();
        const QByteArray token = currentToken(rowCombo(k));
        // Only what the operator changed goes out: a row as loaded is left alone.
        if (checked == was.checked && (!checked || QString::fromUtf8(token) == was.token))
            continue;
        // For a row loaded as checked with token "A", choosing "B" yields an add of "B" and
        // unchecking yields a removal. Moving the combo of a row that was and stays unchecked
        // yields nothing.
        changes.append({k, checked, token});
    }
    auto r = std::make_shared<ChangeRead>();
    const ChannelOps* ops = m_ops;
    const QByteArray token = m_editToken;
    if (m_jobs->start(
            tr("Changing the profile..."),
            [r, ops, token, changes](ONVIF_DEVICE* dev) {
                r->ok = ops->sendEdits(dev, token, changes, &r->failures);
                // Read whatever the outcome, because some of the changes may have been accepted
                // before or after a refused one.
                r->profiles = ops->readProfiles(dev, &r->why);
                return r->ok ? 1 : 0;
            },
            [this, r](const DeviceJobResult&) {
                showFailures(r->failures);
                ui->stackedWidget->setCurrentIndex(0);
                showProfiles(r->profiles, r->why);
                // A partly refused edit counts as a change too, since ok is set as soon as one
                // operation went through.
                if (r->ok)
                    m_changed = 1;
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void ChannelManagerBase::slotEditCancel()
{
    ui->stackedWidget->setCurrentIndex(0);
}

// ---- Media ----

namespace {

// Owns the response of a profile read from the job's work to its completion. The list is freed
// with the last shared pointer to it, so nobody else may free it.
class MediaProfiles : public ChannelProfilesRead
{
public:
    ~MediaProfiles() override { onvif_free_Profiles(&res.Profiles); }
    void addTo(QTreeWidget* tree, const ProfileTree::Context& c) const override
    {
        for (const ONVIF_Profile* p = res.Profiles; p; p = p->next)
            ProfileTree::addProfileItem(tree, c, p);
    }
    // Zeroed at the start, so the destructor finds a null list when the request filled in nothing.
    trt_GetProfiles_RES res = {};
};

// Returns null and sets why on failure; the response object is then destroyed on return, along
// with anything it received.
std::shared_ptr<ChannelProfilesRead> mediaReadProfiles(ONVIF_DEVICE* dev, QString* why)
{
    auto read = std::make_shared<MediaProfiles>();
    if (!onvif_trt_GetProfiles(dev, nullptr, &read->res)) {
        *why = deviceJobErrText(dev);
        return nullptr;
    }
    return read;
}

// The two lists are independent. A refused request is not reported and just leaves its output
// without items.
void mediaReadSources(ONVIF_DEVICE* dev, QVector<ChannelItem>* videoOut, QVector<ChannelItem>* audioOut)
{
    trt_GetVideoSourceConfigurations_RES video = {};
    if (onvif_trt_GetVideoSourceConfigurations(dev, nullptr, &video)) {
        for (const ONVIF_VideoSourceConfiguration* c = video.Configurations; c; c = c->next)
            videoOut->append(item(c->Name, sizeof(c->Name), c->token, sizeof(c->token)));
        onvif_free_VideoSourceConfigurations(&video.Configurations);
    }
    trt_GetAudioSourceConfigurations_RES audio = {};
    if (onvif_trt_GetAudioSourceConfigurations(dev, nullptr, &audio)) {
        for (const ONVIF_AudioSourceConfiguration* c = audio.Configurations; c; c = c->next)
            audioOut->append(item(c->Name, sizeof(c->Name), c->token, sizeof(c->token)));
        onvif_free_AudioSourceConfigurations(&audio.Configurations);
    }
}

// Null stands for a profile with no configuration of that kind, and collect receives it as the
// held token.
template <typename T>
const char* tokenOf(const T* cfg)
{
    return cfg ? cfg->token : nullptr;
}

// Reads the profile and then, for each kind, the configurations it could use. Only the profile
// request decides out->ok. A refused list request skips collect for its row alone, leaving that
// row as the caller made it while the others go on.
void mediaReadEditRows(ONVIF_DEVICE* dev, const QByteArray& token, ChannelEditRead* out)
{
    trt_GetProfile_REQ preq = {};
    setFieldText(preq.ProfileToken, token);
    trt_GetProfile_RES pres = {};
    if (!onvif_trt_GetProfile(dev, &preq, &pres)) {
        out->why = deviceJobErrText(dev);
        onvif_free_profile_cfgs(&pres.Profile);
        return;
    }
    out->ok = true;
    const ONVIF_Profile& p = pres.Profile;
    // This one size is passed along with the tokens of the configurations too, so it relies on
    // their fields being as large as the profile's.
    const size_t tokenSize = sizeof(p.token);
    // Encoders are asked for only when the profile has a matching source; without one the row is
    // never collected. The same holds for audio below, while analytics, metadata and PTZ are asked
    // for in any case.
    if (p.VideoSourceConfiguration) {
        trt_GetCompatibleVideoEncoderConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleVideoEncoderConfigurations_RES res = {};
        if (onvif_trt_GetCompatibleVideoEncoderConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_VIDEO_ENCODER], res.Configurations, tokenOf(p.VideoEncoderConfiguration),
                    tokenSize);
            onvif_free_VideoEncoderConfigurations(&res.Configurations);
        }
    }
    if (p.AudioSourceConfiguration) {
        trt_GetCompatibleAudioEncoderConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleAudioEncoderConfigurations_RES res = {};
        if (onvif_trt_GetCompatibleAudioEncoderConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_AUDIO_ENCODER], res.Configurations, tokenOf(p.AudioEncoderConfiguration),
                    tokenSize);
            onvif_free_AudioEncoderConfigurations(&res.Configurations);
        }
    }
    {
        trt_GetCompatibleVideoAnalyticsConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleVideoAnalyticsConfigurations_RES res = {};
        if (onvif_trt_GetCompatibleVideoAnalyticsConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_ANALYTICS], res.Configurations, tokenOf(p.VideoAnalyticsConfiguration),
                    tokenSize);
            onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
        }
    }
    {
        trt_GetCompatibleMetadataConfigurations_REQ req = {};
        text_copy(req.ProfileToken, (int)sizeof(req.ProfileToken), p.token);
        trt_GetCompatibleMetadataConfigurations_RES res = {};
        if (onvif_trt_GetCompatibleMetadataConfigurations(dev, &req, &res)) {
            collect(&out->rows[CHANNEL_METADATA], res.Configurations, tokenOf(p.MetadataConfiguration), tokenSize);
            onvif_free_MetadataConfigurations(&res.Configurations);
        }
    }
    {
        // Every PTZ configuration of the device: the PTZ service has no per-profile list here.
        tptz_GetConfigurations_RES res = {};
        if (onvif_tptz_GetConfigurations(dev, nullptr, &res)) {
            collect(&out->rows[CHANNEL_PTZ], res.PTZConfiguration, tokenOf(p.PTZConfiguration), tokenSize);
            onvif_free_PTZConfigurations(&res.PTZConfiguration);
        }
    }
    // Freed last, as p and the held tokens passed to collect point into this profile.
    onvif_free_profile_cfgs(&pres.Profile);
}

// Returns false only when the profile itself was refused. Sources are added to the finished
// profile one by one, and a refusal there is recorded in failures without undoing the profile or
// stopping the next step.
bool mediaCreate(ONVIF_DEVICE* dev, const ChannelCreate& ask, QVector<ChannelFailure>* failures)
{
    trt_CreateProfile_REQ req = {};
    setFieldText(req.Name, ask.name);
    trt_CreateProfile_RES res = {};
    if (!onvif_trt_CreateProfile(dev, &req, &res)) {
        failures->append({QT_TRANSLATE_NOOP("ChannelManager", "Create"),
                          QT_TRANSLATE_NOOP("ChannelManager", "Create profile failed! reason : %1"),
                          deviceJobErrText(dev)});
        return false;
    }
    if (!ask.videoSource.isEmpty()) {
        trt_AddVideoSourceConfiguration_REQ add = {};
        // The token comes from the device's answer, as the request carried only a name.
        text_copy(add.ProfileToken, (int)sizeof(add.ProfileToken), res.Profile.token);
        setFieldText(add.ConfigurationToken, ask.videoSource);
        if (!onvif_trt_AddVideoSourceConfiguration(dev, &add, nullptr))
            failures->append({QT_TRANSLATE_NOOP("ChannelManager", "Create"),
                              QT_TRANSLATE_NOOP("ChannelManager", "Add video source configuration failed! reason : %1"),
                              deviceJobErrText(dev)});
    }
    if (!ask.audioSource.isEmpty()) {
        trt_AddAudioSourceConfiguration_REQ add = {};
        text_copy(add.ProfileToken, (int)sizeof(add.ProfileToken), res.Profile.token);
        setFieldText(add.ConfigurationToken, ask.audioSource);
        if (!onvif_trt_AddAudioSourceConfiguration(dev, &add, nullptr))
            failures->append({QT_TRANSLATE_NOOP("ChannelManager", "Create"),
                              QT_TRANSLATE_NOOP("ChannelManager", "Add audio source configuration failed! reason : %1"),
                              deviceJobErrText(dev)});
    }
    onvif_free_profile_cfgs(&res.Profile);
    return true;
}

int mediaRemove(ONVIF_DEVICE* dev, const QByteArray& token)
{
    trt_DeleteProfile_REQ req = {};
    setFieldText(req.ProfileToken, token);
    return onvif_trt_DeleteProfile(dev, &req, nullptr);
}

// One Add or Remove operation of the edit page per kind.
struct EditOps
{
    // Plain function pointers suffice because the lambdas in the table capture nothing; they give
    // the differently typed requests one common signature.
    int (*add)(ONVIF_DEVICE*, const char* profile, const char* config);
    int (*remove)(ONVIF_DEVICE*, const char* profile);
    const char* addText;
    const char* removeText;
};

// Sends the changes in order and goes on after a refusal. Returns true when at least one was
// accepted: three changes with one refused give true and one entry in failures, while an empty
// list gives false and no entry.
bool mediaSendEdits(ONVIF_DEVICE* dev, const QByteArray& profile, const QVector<ChannelRowChange>& changes,
                    QVector<ChannelFailure>* failures)
{
    // The texts are listed here so that they are translated with this dialog's context.
    static const EditOps ops[CHANNEL_KINDS] = {
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             // Each adapter copies the two strings into the request type of its kind; the entries
             // that follow differ only in the request, the call and the texts.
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
         QT_TRANSLATE_NOOP("ChannelManager", "Add video encoder configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("ChannelManager", "Remove video encoder configuration failed! reason : %1")},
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
         QT_TRANSLATE_NOOP("ChannelManager", "Add audio encoder configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("ChannelManager", "Remove audio encoder configuration failed! reason : %1")},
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
         QT_TRANSLATE_NOOP("ChannelManager", "Add video analytics configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("ChannelManager", "Remove video analytics configuration failed! reason : %1")},
        {[](ONVIF_DEVICE* d, const char* p, const char* c) {
             // The table is indexed by kind, so PTZ has to stay fourth and metadata fifth, as in
             // rowCheck. Swapping them would send a PTZ token in a metadata request.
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
         QT_TRANSLATE_NOOP("ChannelManager", "Add PTZ configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("ChannelManager", "Remove PTZ configuration failed! reason : %1")},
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
         QT_TRANSLATE_NOOP("ChannelManager", "Add metadata configuration failed! reason : %1"),
         QT_TRANSLATE_NOOP("ChannelManager", "Remove metadata configuration failed! reason : %1")},
    };
    bool sentOk = false;
    for (const ChannelRowChange& ch : changes) {
        const EditOps& op = ops[ch.kind];
        // A removal names just the profile, so the token in the change is ignored. Switching to
        // another configuration is a single add with no removal before it, which relies on the
        // device replacing the one held.
        const int ok = ch.add ? op.add(dev, profile.constData(), ch.token.constData()) : op.remove(dev, profile.constData());
        if (ok)
            sentOk = true;
        else
            failures->append({QT_TRANSLATE_NOOP("ChannelManager", "Edit"), ch.add ? op.addText : op.removeText,
                              deviceJobErrText(dev)});
    }
    return sentOk;
}

// The initialisers follow the member order of ChannelOps. The table has static lifetime, which is
// why jobs can keep a bare pointer to it.
const ChannelOps k_mediaOps = {mediaReadProfiles, mediaReadSources, mediaReadEditRows, mediaCreate,
                               mediaRemove,       mediaSendEdits,   QT_TRANSLATE_NOOP("ChannelManager", "Delete profile failed! reason %1")};

} // namespace

// The context must be the same string as in the QT_TRANSLATE_NOOP marks above; under another one
// the lookups would find nothing and the source texts would be shown.
ChannelManager::ChannelManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : ChannelManagerBase(device, "ChannelManager", &k_mediaOps, parent, flags)
{
}
