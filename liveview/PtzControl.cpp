#include "PtzControl.h"

#include <string.h>

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_timg_types.h"
#include "onvif_tptz_types.h"
#include "sys_log.h"
#include "text_buf.h"

namespace PtzControl {

static ONVIF_DEVICE_EX* findDevice(const QString& ip, int port)
{
    return g_pDevData ? g_pDevData->findDevice(ip, port) : nullptr;
}

static void fetchNodes(const QString& ip, int port);

bool hasPtz(const QString& ip, int port)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev)
        return false;
    const DeviceView view = deviceView(dev);
    if (!view.capabilities.ptz.Supported)
        return false;
    if (view.ptzNodeCount > 0)
        return true;
    // Not known yet: asked on the device's lane, so a hover never waits for the camera; the
    // controls come with the next look once the nodes are in.
    fetchNodes(ip, port);
    return false;
}

// The current profile's token, empty without one.
static QString currentProfile(ONVIF_DEVICE_EX* dev)
{
    return QString::fromUtf8(deviceCurrentProfileToken(dev));
}

int readPresets(ONVIF_DEVICE* dev, const QByteArray& profile, Presets* out)
{
    tptz_GetPresets_REQ req;
    tptz_GetPresets_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    if (!setFieldText(req.ProfileToken, profile))
        return 0;
    const int ok = onvif_tptz_GetPresets(dev, &req, &res);
    if (ok)
        for (const ONVIF_PTZPreset* p = res.Preset; p; p = p->next)
            out->emplace_back(fieldText(p->Name), fieldText(p->token));
    onvif_free_PTZPresets(&res.Preset);
    return ok;
}

// ---- lanes ----

namespace {

struct Step
{
    DeviceJobRunner::Work work;
    std::function<void(int ok)> done;
};

struct Lane
{
    std::deque<Step> steps;
    bool busy = false;
};

std::map<QString, Lane>& lanes()
{
    static std::map<QString, Lane> all;
    return all;
}

QString laneKey(const QString& ip, int port)
{
    return ip + QLatin1Char(':') + QString::number(port);
}

// The lanes' jobs belong to no control: a hidden widget of their own that lives as long as the
// process does.
QWidget* laneOwner()
{
    static QWidget* owner = nullptr;
    if (!owner) {
        owner = new QWidget;
        owner->setObjectName(QStringLiteral("ptzLanes"));
    }
    return owner;
}

void runLane(const QString& ip, int port)
{
    Lane& lane = lanes()[laneKey(ip, port)];
    if (lane.busy || lane.steps.empty())
        return;
    Step step = std::move(lane.steps.front());
    lane.steps.pop_front();
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev) {
        if (step.done)
            step.done(0);
        runLane(ip, port);
        return;
    }
    auto alive = [dev, ip, port] { return findDevice(ip, port) == dev; };
    lane.busy = true;
    auto doneRan = std::make_shared<bool>(false);
    DeviceJobRunner* runner = DeviceJobRunner::runOnce(
        laneOwner(), dev, alive, std::move(step.work),
        [ip, port, doneRan, done = std::move(step.done)](const DeviceJobResult& r) {
            *doneRan = true;
            lanes()[laneKey(ip, port)].busy = false;
            if (done)
                done(r.ok);
            runLane(ip, port);
        });
    // A job called off (shutdown) never runs done: the lane is freed here instead, and what
    // waited on it is dropped with it. done, when it runs, comes right after the signal.
    QPointer<DeviceJobRunner> job(runner);
    QObject::connect(runner, &DeviceJobRunner::busyChanged, laneOwner(), [ip, port, doneRan, job](bool busy) {
        if (busy)
            return;
        QTimer::singleShot(0, laneOwner(), [ip, port, doneRan, job] {
            if (*doneRan)
                return;
            Lane& l = lanes()[laneKey(ip, port)];
            l.busy = false;
            l.steps.clear();
            if (job)
                job->deleteLater();
        });
    });
}

void queue(const QString& ip, int port, DeviceJobRunner::Work work, std::function<void(int ok)> done = nullptr)
{
    lanes()[laneKey(ip, port)].steps.push_back({std::move(work), std::move(done)});
    runLane(ip, port);
}

} // namespace

// One read of a device's PTZ nodes at a time; a failed one is asked again on the next look.
static void fetchNodes(const QString& ip, int port)
{
    static QSet<QString> reading;
    const QString key = laneKey(ip, port);
    // A read whose lane was called off (shutdown) never comes back: only a lane still at
    // work holds one.
    const Lane& lane = lanes()[key];
    if (reading.contains(key) && (lane.busy || !lane.steps.empty()))
        return;
    reading.insert(key);
    struct Nodes
    {
        ONVIF_PTZNode* list = nullptr;
        ~Nodes() { onvif_free_PTZNodes(&list); }
    };
    auto got = std::make_shared<Nodes>();
    queue(
        ip, port,
        [got](ONVIF_DEVICE* dev) {
            tptz_GetNodes_RES res;
            memset(&res, 0, sizeof(res));
            if (!onvif_tptz_GetNodes(dev, nullptr, &res))
                return 0;
            got->list = res.PTZNode;
            return 1;
        },
        [ip, port, key, got](int ok) {
            reading.remove(key);
            ONVIF_DEVICE_EX* dev = findDevice(ip, port);
            if (ok && dev) {
                deviceAdoptPtzNodes(dev, got->list);
                got->list = nullptr;
            }
        });
}

void queueContinuousMove(const QString& ip, int port, const QString& profile, bool panTilt, float x, float y,
                         bool zoom, float z)
{
    tptz_ContinuousMove_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.ProfileToken, profile))
        return;
    req.Velocity.PanTiltFlag = panTilt;
    req.Velocity.PanTilt.x = x;
    req.Velocity.PanTilt.y = y;
    req.Velocity.ZoomFlag = zoom;
    req.Velocity.Zoom.x = z;
    queue(ip, port, [req](ONVIF_DEVICE* dev) mutable { return onvif_tptz_ContinuousMove(dev, &req, nullptr); });
}

void queueFocusMove(const QString& ip, int port, const QString& source, float speed)
{
    timg_Move_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.VideoSourceToken, source))
        return;
    req.Focus.ContinuousFlag = 1;
    req.Focus.Continuous.Speed = speed;
    queue(ip, port, [req](ONVIF_DEVICE* dev) mutable { return onvif_timg_Move(dev, &req, nullptr); });
}

// A Stop on the device's lane; a refused one is logged, and done hears of it either way.
static void queueStopWork(const QString& ip, int port, DeviceJobRunner::Work work, std::function<void(bool stopped)> done)
{
    const QByteArray where = ip.toUtf8();
    queue(ip, port, std::move(work), [done = std::move(done), where, port](int ok) {
        if (!ok)
            log_print_lv(LOG_LV_WARN, "[PTZ] Stop failed on %s:%d\n", where.constData(), port);
        if (done)
            done(ok != 0);
    });
}

void queueStopHeld(HeldMove& move, std::function<void(bool stopped)> done)
{
    HeldMove m = move;
    move = HeldMove();
    if (m.kind == HeldMove::Ptz) {
        queueStop(m.ip, m.port, m.target, true, true, std::move(done));
    } else if (m.kind == HeldMove::Focus) {
        timg_FocusStop_REQ req;
        memset(&req, 0, sizeof(req));
        setFieldText(req.VideoSourceToken, m.target);
        queueStopWork(m.ip, m.port, [req](ONVIF_DEVICE* dev) mutable { return onvif_timg_FocusStop(dev, &req, nullptr); },
                      std::move(done));
    }
}

bool lanesBusy()
{
    for (const auto& l : lanes())
        if (l.second.busy || !l.second.steps.empty())
            return true;
    return false;
}

QString queueMove(const QString& ip, int port, bool panTilt, float x, float y, bool zoom, float z)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    const QString profile = dev ? currentProfile(dev) : QString();
    // Even a move that seems to fail may reach the motor (a lost answer): the caller stops it
    // all the same.
    if (!profile.isEmpty())
        queueContinuousMove(ip, port, profile, panTilt, x, y, zoom, z);
    return profile;
}

void queueStop(const QString& ip, int port, const QString& profile, bool panTilt, bool zoom,
               std::function<void(bool stopped)> done)
{
    tptz_Stop_REQ req;
    memset(&req, 0, sizeof(req));
    if (profile.isEmpty() || !setFieldText(req.ProfileToken, profile)) {
        if (done)
            done(false);
        return;
    }
    req.PanTiltFlag = req.PanTilt = panTilt;
    req.ZoomFlag = req.Zoom = zoom;
    queueStopWork(ip, port, [req](ONVIF_DEVICE* dev) mutable { return onvif_tptz_Stop(dev, &req, nullptr); },
                  std::move(done));
}

// The tile's arrow keys: pan/tilt moves and their Stops on the device's lane.
VideoPtzHooks hooks()
{
    VideoPtzHooks h;
    h.hasPtz = [](const QString& ip, int port) { return hasPtz(ip, port); };
    h.move = [](const QString& ip, int port, float x, float y) { return queueMove(ip, port, true, x, y, false, 0); };
    h.stop = [](const QString& ip, int port, const QString& profile, std::function<void(bool stopped)> done) {
        queueStop(ip, port, profile, true, false, std::move(done));
    };
    return h;
}

} // namespace PtzControl
