#pragma once
// PTZ requests of a tile: the device is found again by address for every request. The
// keyboard's requests run on the caller's thread; the panel's continuous moves and their Stops
// go out on a lane of the device (queue* below).
#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "VideoWidget.h"

struct ONVIF_DEVICE;

namespace PtzControl {

// The device announced PTZ and has a node. Nodes not known yet are asked for on the device's
// lane, and the answer is no until they are in: a look never waits for the camera.
bool hasPtz(const QString& ip, int port);
// A ContinuousMove on the current profile, on the device's lane: pan/tilt (x, y) when panTilt,
// zoom when zoom, no space and no time-out. The profile token it goes to (to be stopped),
// empty when no device or no current profile let it go out.
QString queueMove(const QString& ip, int port, bool panTilt, float x, float y, bool zoom, float z);
// A Stop of the axes named on that profile, after what the lane holds; done(false) on the GUI
// thread when the device is gone, there is no profile or the camera refused.
void queueStop(const QString& ip, int port, const QString& profile, bool panTilt, bool zoom,
               std::function<void(bool stopped)> done);
// The tile's keyboard PTZ built on the three above.
VideoPtzHooks hooks();

// A continuous move some control started and still owes its one Stop: the device it went to
// and the profile (PTZ) or video source (focus) it moves, whatever the control's state now.
struct HeldMove
{
    enum Kind { None, Ptz, Focus };
    Kind kind = None;
    QString ip;
    int port = 0;
    QString target;
    bool active() const { return kind != None; }
};

// A profile's presets as (name, token).
typedef std::vector<std::pair<QString, QString>> Presets;
// The presets of profile read on dev (a device job's copy) into *out; 0 when the request failed.
int readPresets(ONVIF_DEVICE* dev, const QByteArray& profile, Presets* out);

// A device's lane: its continuous moves and their Stops go out one after the other, in the
// order asked, each as a device job, never on the caller's thread. A lane outlives the control
// that asked: a Stop owed still goes out after the panel has gone. Shutdown calls the lanes'
// jobs off with every other device job.
//
// A ContinuousMove on profile (the current one when the control asked).
void queueContinuousMove(const QString& ip, int port, const QString& profile, bool panTilt, float x, float y,
                         bool zoom, float z);
void queueFocusMove(const QString& ip, int port, const QString& source, float speed);
// The Stop move is owed, which is forgotten at once; done(false) on the caller's thread when it
// did not reach the camera (it may still be moving).
void queueStopHeld(HeldMove& move, std::function<void(bool stopped)> done);
// A lane has a request out or waiting.
bool lanesBusy();

} // namespace PtzControl
