#pragma once
// A camera's motion region detection: on or off, its sensitivity and its region drawn over a
// snapshot. It is one MotionRegionDetector rule of the analytics configuration of the device's
// current media profile, read and written over Media2 and the analytics service.
//
// Every step runs as a device job (DeviceJob.h), so a slow or silent camera never holds the
// window; the form is locked while one runs and closing the dialog calls it off.
#include <memory>

#include <QList>
#include <QPoint>
#include <QString>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DialogTitleBar.h"

struct ONVIF_ElementItem;
namespace Ui {
class AnalyticsSetting;
}

#define ANALYTICS_START_DELAY_MS 200    // the dialog shows before the camera is asked anything
#define ANALYTICS_RULE_NAME_MODIFY_PROFILE "QVMotionRegionDetector"
#define ANALYTICS_RULE_NAME_NEW_CONFIG "QVMotionRegion"
#define ANALYTICS_RULE_TYPE "tt:MotionRegionDetector"

enum class AnalyticsStep { None, Load, Modify, Create, Enable, Delete };

// One run of a step: what it needs of the device, taken on the GUI thread, and what it found.
struct AnalyticsJob
{
    // The job's copy of the device (address, credentials, clock, service addresses) while the
    // step runs on the worker.
    ONVIF_DEVICE* dev = nullptr;
    char profileToken[ONVIF_TOKEN_LEN] = {};
    AnalyticsStep step = AnalyticsStep::None;
    int sensitivity = 0;                // percent: written by a change, read by Load
    QList<QPoint> points;               // pixels of the video source, the same way
    int ruleFound = 0;                  // Load: the profile's configuration holds the rule
    int hasAnalytics = 0;               // Load: the profile has an analytics configuration
    int ok = 0;
    int errCode = 0;                    // the device's last error after the step
};

class AnalyticsSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    AnalyticsSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~AnalyticsSetting() override;

    // A step is on its way to the camera.
    bool isBusy() const { return m_jobs->isBusy(); }

    // The steps, run on a worker with the job alone; 1 on success, 0 on failure.
    static int runStep(AnalyticsJob& job);
    static int loadMotionRule(AnalyticsJob& job);
    static void parseMotionRegion(const char* text, AnalyticsJob& job);
    static int writeMotionRegion(ONVIF_ElementItem** list, int sensitivity, const QList<QPoint>& points);
    static int modifyMotionRule(AnalyticsJob& job);
    static int createMotionRule(AnalyticsJob& job);
    static int enableMotionDetector2(AnalyticsJob& job);
    static int deleteMotionRule(AnalyticsJob& job);

signals:
    // A step's result has been shown (after its message box, if any).
    void stepFinished(int step, int ok);

public slots:
    void slotTimeout();
    void slotConfirm();

private:
    void initDialog();
    // The job of a step: the transport copy, the current profile's token and the video
    // source's size. false when there is no current profile or video source configuration.
    bool prepareJob(AnalyticsJob& job, const char* func);
    void startJob(const std::shared_ptr<AnalyticsJob>& job);
    void jobDone(const std::shared_ptr<AnalyticsJob>& job);
    void showFailure(int errCode);

    ONVIF_DEVICE_EX* m_device;
    int m_ruleFound = 0;
    int m_hasAnalytics = 0;
    int m_sensitivity = 0;
    QList<QPoint> m_points;
    int m_width = 0;                    // the video source's Bounds
    int m_height = 0;
    Ui::AnalyticsSetting* ui;
    DeviceJobRunner* m_jobs;
};
