/*
 * Reads a camera's motion region rule into a form and writes the edited rule back. On the GUI
 * thread prepareJob fills an AnalyticsJob and startJob hands it over; runStep then makes the
 * network calls on the worker, and jobDone brings the result back to the form. The steps are
 * static and work on the job alone, so no widget or dialog member is touched off the GUI thread.
 * Load's findings, ruleFound and hasAnalytics, decide which change a later Confirm sends. Region
 * points are pixels of the video source in the job and fractions of the picture in the widget.
 */
#include "AnalyticsSetting.h"
#include "ui_AnalyticsSetting.h"

#include <string.h>

#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "DeviceView.h"
#include "MotionRegionConfig.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tan_types.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"
#include "PlainText.h"
#include "sys_log.h"
#include "text_buf.h"
#include "xml_node.h"

#define ANALYTICS_HOST_TEXT_LEN 128

namespace {

// GetProfiles for the job's profile with its video source and analytics configurations.
// The profile named by the token (some devices ignore the filter and send all), else the
// first; NULL on failure. res->Profiles is the caller's to free either way.
ONVIF_MediaProfile* fetchProfile(AnalyticsJob& job, tr2_GetProfiles_RES* res)
{
    // Zeroed before filling, so every flag and count not set below reads as absent.
    tr2_GetProfiles_REQ req;
    memset(&req, 0, sizeof(req));
    req.TokenFlag = 1;
    text_copy(req.Token, sizeof(req.Token), job.profileToken);
    req.Type_count = 2;
    text_copy(req.Type[0], sizeof(req.Type[0]), "VideoSource");
    text_copy(req.Type[1], sizeof(req.Type[1]), "Analytics");
    // Callers pass an uninitialised response and free its list whatever happens, so the pointer
    // must be NULL before the call can fail.
    res->Profiles = NULL;
    if (!onvif_tr2_GetProfiles(job.dev, &req, res))
        return NULL;
    for (ONVIF_MediaProfile* p = res->Profiles; p; p = p->next)
        if (strcmp(p->token, job.profileToken) == 0)
            return p;
    // An empty list ends here as NULL too, which callers treat like a failed request.
    return res->Profiles;
}

// The profile's analytics configuration holding the rule, with the rule; NULL when either
// is missing.
ONVIF_VideoAnalyticsConfiguration* profileRule(ONVIF_MediaProfile* p, ONVIF_Config** rule)
{
    *rule = NULL;
    if (!p || !p->Configurations.AnalyticsFlag)
        return NULL;
    // Both the configuration and the rule point into the profile list. They are usable only until
    // the caller frees that list.
    ONVIF_VideoAnalyticsConfiguration* cfg = &p->Configurations.Analytics;
    *rule = motionRegionFindRule(cfg->RuleEngineConfiguration);
    return *rule ? cfg : NULL;
}

// A rule of its own, typed with the schema prefix, with its region; NULL when it cannot be
// made. onvif_free_Configs releases it.
ONVIF_Config* newRule(const char* name, int sensitivity, const QList<QPoint>& points)
{
    // The list head starts as NULL, so the node added next is the whole list and freeing the head
    // releases everything made here.
    ONVIF_Config* rule = NULL;
    ONVIF_Config* r = onvif_add_Config(&rule);
    if (!r)
        return NULL;
    text_copy(r->Name, sizeof(r->Name), name);
    text_copy(r->Type, sizeof(r->Type), ANALYTICS_RULE_TYPE);
    if (!AnalyticsSetting::writeMotionRegion(&r->Parameters.ElementItem, sensitivity, points)) {
        onvif_free_Configs(&rule);
        return NULL;
    }
    return rule;
}

// Sends the rules exactly as the caller linked them. Both callers pass a configuration's complete
// list with one rule edited in place, so the neighbouring rules go along unchanged. The list stays
// the caller's to free.
int modifyRules(AnalyticsJob& job, const char* token, ONVIF_Config* rules)
{
    tan_ModifyRules_REQ req;
    memset(&req, 0, sizeof(req));
    text_copy(req.ConfigurationToken, sizeof(req.ConfigurationToken), token);
    req.Rule = rules;
    return onvif_tan_ModifyRules(job.dev, &req, NULL);
}

// Builds a single rule from the job's sensitivity and points and adds it to the configuration
// named by the token. When the rule cannot be built it returns 0 before anything is sent.
int createRule(AnalyticsJob& job, const char* token, const char* name)
{
    ONVIF_Config* rule = newRule(name, job.sensitivity, job.points);
    if (!rule)
        return 0;
    tan_CreateRules_REQ req;
    memset(&req, 0, sizeof(req));
    text_copy(req.ConfigurationToken, sizeof(req.ConfigurationToken), token);
    req.Rule = rule;
    const int ok = onvif_tan_CreateRules(job.dev, &req, NULL);
    // The request only borrowed the rule, so it is released here whether or not the camera
    // accepted it.
    onvif_free_Configs(&rule);
    return ok;
}

}  // namespace

AnalyticsSetting::AnalyticsSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), ui(new Ui::AnalyticsSetting),
      m_jobs(new DeviceJobRunner(this, device))
{
    ui->setupUi(this);
    // Cancel is not among the locked widgets: the user can still close the dialog while a slow
    // camera is being asked.
    m_jobs->setBusyView(ui->labelBusy, {ui->chkEnable, ui->spinSensitivity, ui->widgetRegion, ui->btnConfirm});
    connect(ui->btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AnalyticsSetting::slotConfirm);
    // The timer is tied to this object, so a dialog destroyed before the delay is over gets no
    // late call.
    QTimer::singleShot(ANALYTICS_START_DELAY_MS, this, &AnalyticsSetting::slotTimeout);
}

AnalyticsSetting::~AnalyticsSetting()
{
    // A step still on its way is called off and its thread joined before the form goes.
    m_jobs->cancel();
    // The job runner was given widgets of this form as its busy view, so the form may go only
    // after the cancel above.
    delete ui;
}

void AnalyticsSetting::slotTimeout()
{
    initDialog();
}

// Sets the title and the snapshot and starts the Load step. Without a device, or when prepareJob
// refuses, no job starts: the rule flags stay 0 and no message box is shown.
void AnalyticsSetting::initDialog()
{
    if (!m_device)
        return;
    char host[ANALYTICS_HOST_TEXT_LEN];
    // The lock is held just for copying the host, so no window work is done while other threads
    // may be waiting for the device.
    onvif_device_lock(m_device);
    text_copy(host, sizeof(host), m_device->probe.xaddr.host);
    onvif_device_unlock(m_device);
    setWindowTitle(tr("Analytics settings - ") + QStringLiteral("%1").arg(QString::fromUtf8(host)));

    auto job = std::make_shared<AnalyticsJob>();
    if (!prepareJob(*job, "initDialog"))
        return;
    // The snapshot is written on the GUI thread only, so it is read here without the lock.
    if (m_device->snapshotLen > 0 && m_device->snapshotData)
        ui->widgetRegion->setImage(QImage::fromData(m_device->snapshotData, m_device->snapshotLen, "JPEG"));
    job->step = AnalyticsStep::Load;
    startJob(job);
}

// Fills the job with the profile token, but keeps the source size in the dialog, because the
// conversion between pixels and fractions happens there on the GUI thread. The size is stored
// before the checks, so m_width and m_height can change even when the result is false.
bool AnalyticsSetting::prepareJob(AnalyticsJob& job, const char* func)
{
    const DeviceView view = deviceView(m_device);
    const DeviceProfileView* p = view.currentProfile();
    // The profile's video source configuration, else the device's first.
    const bool ownSource = p && !p->videoSourceConfigToken.isEmpty();
    const bool source = ownSource || !view.firstVideoSourceConfigToken.isEmpty();
    if (p)
        text_copy(job.profileToken, sizeof(job.profileToken), p->token.constData());
    if (source) {
        // ownSource already implies a profile, so p is not NULL where it is read here.
        m_width = ownSource ? p->boundsWidth : view.firstBoundsWidth;
        m_height = ownSource ? p->boundsHeight : view.firstBoundsHeight;
    }
    if (!p) {
        log_print_lv(LOG_LV_ERROR, "%s, curProfile is NULL\r\n", func);
        return false;
    }
    if (!source) {
        log_print_lv(LOG_LV_ERROR, "%s, video source config is NULL\r\n", func);
        return false;
    }
    return true;
}

// Turns the form into one step for the camera. The dialog closes at once when there is nothing to
// send, otherwise only after jobDone has seen the step succeed.
void AnalyticsSetting::slotConfirm()
{
    if (m_jobs->isBusy())
        return;
    const bool enabled = ui->chkEnable->isChecked();
    const int sens = ui->spinSensitivity->value();
    const QList<QPointF> fractions = ui->widgetRegion->getPoints();

    auto job = std::make_shared<AnalyticsJob>();
    // Called again for each Confirm, so the step uses the profile that is current now and not the
    // one seen by Load.
    if (!prepareJob(*job, "slotConfirm")) {
        showFailure(0);
        return;
    }
    job->sensitivity = sens;
    // Fractions become source pixels, with the decimals cut off. In a 1920 x 1080 source the point
    // (0.25, 0.5) becomes (480, 540).
    for (const QPointF& f : fractions)
        job->points.append(QPoint((int)(f.x() * m_width), (int)(f.y() * m_height)));

    // The rule is tested before the configuration because a found rule implies a configuration:
    // asking the other way round would create a second rule instead of changing the first. With
    // the box ticked, a configuration without the rule gives Create and no configuration gives
    // Enable. With it cleared, only a found rule needs a Delete.
    if (enabled && m_ruleFound)
        job->step = AnalyticsStep::Modify;
    else if (enabled && m_hasAnalytics)
        job->step = AnalyticsStep::Create;
    else if (enabled)
        job->step = AnalyticsStep::Enable;
    else if (m_ruleFound)
        job->step = AnalyticsStep::Delete;
    else
        job->step = AnalyticsStep::None;

    // Detection is off and no rule was found, so this counts as success without a request.
    if (job->step == AnalyticsStep::None) {
        emit stepFinished((int)AnalyticsStep::None, 1);
        accept();
        return;
    }
    startJob(job);
}

// Both callbacks hold their own reference to the job, so it lives until the later of them is gone.
// The worker fills it first and the GUI side reads it afterwards.
void AnalyticsSetting::startJob(const std::shared_ptr<AnalyticsJob>& job)
{
    const QString text = job->step == AnalyticsStep::Load ? tr("Reading the camera's analytics settings...")
                                                          : tr("Sending the analytics settings to the camera...");
    if (m_jobs->start(
            text,
            [job](ONVIF_DEVICE* dev) {
                // The device copy belongs to this run of the worker, so the pointer is set just
                // around the step and cleared before the result is handed on.
                job->dev = dev;
                const int ok = runStep(*job);
                job->dev = nullptr;
                return ok;
            },
            [this, job](const DeviceJobResult& r) {
                // The runner's result replaces what runStep stored, and jobDone judges by that.
                job->ok = r.ok;
                job->errCode = r.errCode;
                jobDone(job);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Back on the GUI side. Load fills the form and leaves the dialog open; a change closes it on
// success and keeps it open on failure, so the user can try again.
void AnalyticsSetting::jobDone(const std::shared_ptr<AnalyticsJob>& job)
{
    if (job->step == AnalyticsStep::Load) {
        // These two flags are what slotConfirm later bases its choice of step on.
        m_ruleFound = job->ruleFound;
        m_hasAnalytics = job->hasAnalytics;
        ui->chkEnable->setChecked(m_ruleFound != 0);
        if (m_ruleFound) {
            m_sensitivity = job->sensitivity;
            m_points = job->points;
            ui->spinSensitivity->setValue(m_sensitivity);
            // A source without a size cannot place a point.
            if (m_width > 0 && m_height > 0) {
                // The reverse of the conversion in slotConfirm: pixel (480, 540) of a 1920 x 1080
                // source gives (0.25, 0.5).
                QList<QPointF> fractions;
                for (const QPoint& p : m_points)
                    fractions.append(QPointF((double)p.x() / m_width, (double)p.y() / m_height));
                ui->widgetRegion->setPoints(fractions);
            }
        }
        // Load reports ok as 0 also for a camera that merely has no such rule, so no failure box
        // is raised for it.
        emit stepFinished((int)job->step, job->ok);
        return;
    }
    if (!job->ok) {
        // The box blocks until it is closed, so the signal below comes after the user has seen the
        // failure.
        showFailure(job->errCode);
        emit stepFinished((int)job->step, 0);
        return;
    }
    emit stepFinished((int)job->step, 1);
    accept();
}

// Callers without a device error pass 0, which gives the general text alone.
void AnalyticsSetting::showFailure(int errCode)
{
    QMessageBox box(QMessageBox::Information, tr("Tips"), tr("Analytics setting failed!!!"), QMessageBox::Ok);
    appMakePlain(&box);
    // Nothing was sent for a request that did not fit: say so, it is not the camera's doing.
    if (errCode == ONVIF_ERR_REQ_TOO_LARGE) {
        const QString why = QString::fromLatin1(onvif_pkt_err_text(errCode));
        box.setInformativeText(why);
        appSetPlainText(ui->labelBusy, why);
    }
    box.exec();
}

// ---- the steps, on the worker ----

int AnalyticsSetting::runStep(AnalyticsJob& job)
{
    switch (job.step) {
    case AnalyticsStep::Load: job.ok = loadMotionRule(job); break;
    case AnalyticsStep::Modify: job.ok = modifyMotionRule(job); break;
    case AnalyticsStep::Create: job.ok = createMotionRule(job); break;
    case AnalyticsStep::Enable: job.ok = enableMotionDetector2(job); break;
    case AnalyticsStep::Delete: job.ok = deleteMotionRule(job); break;
    case AnalyticsStep::None: job.ok = 1; break;
    }
    // Read while job.dev is still set, since startJob clears the pointer as soon as this returns.
    job.errCode = job.dev->err.code;
    return job.ok;
}

// Reports two things apart: whether the profile has an analytics configuration and whether that
// holds the rule. A rule without a region element still counts as found and leaves the sensitivity
// at 0 and the points empty.
int AnalyticsSetting::loadMotionRule(AnalyticsJob& job)
{
    tr2_GetProfiles_RES res;
    ONVIF_MediaProfile* p = fetchProfile(job, &res);
    int found = 0;
    if (p && p->Configurations.AnalyticsFlag) {
        job.hasAnalytics = 1;
        ONVIF_Config* rule = NULL;
        if (profileRule(p, &rule)) {
            found = 1;
            job.points.clear();
            for (ONVIF_ElementItem* e = rule->Parameters.ElementItem; e; e = e->next)
                if (soap_strcmp(e->Name, MOTION_REGION_ELEMENT) == 0 && e->AnyFlag && e->Any)
                    parseMotionRegion(e->Any, job);
        }
    }
    job.ruleFound = found;
    // Reached after a failed request as well, which is fine because fetchProfile set the list to
    // NULL first. What the form needs has been copied into the job by now.
    onvif_free_MediaProfiles(&res.Profiles);
    return found;
}

void AnalyticsSetting::parseMotionRegion(const char* text, AnalyticsJob& job)
{
    motionRegionParse(text, &job.sensitivity, &job.points);
}

// A result of 0 makes the callers give up before they send a rule.
int AnalyticsSetting::writeMotionRegion(ONVIF_ElementItem** list, int sensitivity, const QList<QPoint>& points)
{
    return motionRegionWrite(list, sensitivity, points);
}

// Fetches the profile afresh, changes the region inside the fetched rule and sends that
// configuration's whole list back. If the rule has gone since Load, cfg is NULL and nothing is
// sent.
int AnalyticsSetting::modifyMotionRule(AnalyticsJob& job)
{
    tr2_GetProfiles_RES res;
    ONVIF_Config* rule = NULL;
    ONVIF_VideoAnalyticsConfiguration* cfg = profileRule(fetchProfile(job, &res), &rule);
    int ok = 0;
    if (cfg && writeMotionRegion(&rule->Parameters.ElementItem, job.sensitivity, job.points))
        ok = modifyRules(job, cfg->token, cfg->RuleEngineConfiguration);
    onvif_free_MediaProfiles(&res.Profiles);
    return ok;
}

int AnalyticsSetting::createMotionRule(AnalyticsJob& job)
{
    tr2_GetProfiles_RES res;
    ONVIF_MediaProfile* p = fetchProfile(job, &res);
    int ok = 0;
    // The new rule alone: sending the configuration's other rules again makes devices refuse
    // them as existing.
    if (p && p->Configurations.AnalyticsFlag)
        ok = createRule(job, p->Configurations.Analytics.token, ANALYTICS_RULE_NAME_MODIFY_PROFILE);
    onvif_free_MediaProfiles(&res.Profiles);
    return ok;
}

// For a profile without an analytics configuration: asks which ones the camera offers for it, adds
// one to the profile and then puts the rule in. The result is 1 only when both the adding and the
// rule request succeed.
int AnalyticsSetting::enableMotionDetector2(AnalyticsJob& job)
{
    static const char* const func = "enableMotionDetector2";
    // The token is both the filter of the query and the target of the addition, so an empty one
    // ends the step before any request.
    if (!job.profileToken[0]) {
        log_print_lv(LOG_LV_ERROR, "%s, NULL profile pointer\r\n", func);
        return 0;
    }
    tr2_GetAnalyticsConfigurations_REQ req;
    memset(&req, 0, sizeof(req));
    req.ProfileTokenFlag = 1;
    text_copy(req.ProfileToken, sizeof(req.ProfileToken), job.profileToken);
    tr2_GetAnalyticsConfigurations_RES res;
    // Must be NULL before the call, because the failure branch frees the list too.
    res.Configurations = NULL;
    if (!onvif_tr2_GetAnalyticsConfigurations(job.dev, &req, &res)) {
        log_print_lv(LOG_LV_ERROR, "%s, onvif_tr2_GetAnalyticsConfigurations failed\r\n", func);
        onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
        return 0;
    }
    if (!res.Configurations) {
        log_print_lv(LOG_LV_ERROR, "%s, NULL Configurations pointer\r\n", func);
        return 0;
    }

    // A configuration that already holds the rule is the one to use: its rule is changed in
    // place. Otherwise the first one offered gets a new rule.
    ONVIF_VideoAnalyticsConfiguration* target = res.Configurations;
    // Stays NULL when no configuration holds the rule, and that selects creation further down. If
    // only the second of two has it, target is the second and its rule is edited; if neither has
    // it, target stays the first.
    ONVIF_Config* rule = NULL;
    for (ONVIF_VideoAnalyticsConfiguration* c = res.Configurations; c; c = c->next) {
        rule = motionRegionFindRule(c->RuleEngineConfiguration);
        if (rule) {
            target = c;
            break;
        }
    }

    int ok = 0;
    // The configuration joins the profile before its rules are touched, so a refused addition
    // leaves the rules as they were.
    tr2_AddConfiguration_REQ add;
    memset(&add, 0, sizeof(add));
    text_copy(add.ProfileToken, sizeof(add.ProfileToken), job.profileToken);
    add.Configuration_count = 1;
    text_copy(add.Configuration[0].Type, sizeof(add.Configuration[0].Type), "Analytics");
    add.Configuration[0].TokenFlag = 1;
    text_copy(add.Configuration[0].Token, sizeof(add.Configuration[0].Token), target->token);
    if (!onvif_tr2_AddConfiguration(job.dev, &add, NULL)) {
        log_print_lv(LOG_LV_ERROR, "%s, onvif_tr2_AddConfiguration failed\r\n", func);
    } else if (rule) {
        if (writeMotionRegion(&rule->Parameters.ElementItem, job.sensitivity, job.points))
            ok = modifyRules(job, target->token, target->RuleEngineConfiguration);
    } else {
        ok = createRule(job, target->token, ANALYTICS_RULE_NAME_NEW_CONFIG);
    }
    // target and rule point into this list, so it is freed only after the last request that uses
    // them.
    onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
    return ok;
}

// Removes the rule by the name the camera reported, which need not be one of the names this dialog
// gives. Other rules and the configuration itself stay in the profile.
int AnalyticsSetting::deleteMotionRule(AnalyticsJob& job)
{
    tr2_GetProfiles_RES res;
    ONVIF_Config* rule = NULL;
    ONVIF_VideoAnalyticsConfiguration* cfg = profileRule(fetchProfile(job, &res), &rule);
    int ok = 0;
    if (cfg) {
        tan_DeleteRules_REQ req;
        memset(&req, 0, sizeof(req));
        text_copy(req.ConfigurationToken, sizeof(req.ConfigurationToken), cfg->token);
        req.RuleName_count = 1;
        text_copy(req.RuleName[0], sizeof(req.RuleName[0]), rule->Name);
        ok = onvif_tan_DeleteRules(job.dev, &req, NULL);
    }
    onvif_free_MediaProfiles(&res.Profiles);
    return ok;
}
