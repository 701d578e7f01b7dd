#pragma once
// PTZ requests of a tile: the device is found again by address for every request, and the
// requests run synchronously on the caller's thread.
#include <QString>

#include "VideoWidget.h"

namespace PtzControl {

// The device announced PTZ and has a node; the nodes are fetched once when none are known.
bool hasPtz(const QString& ip, int port);
// A ContinuousMove on the current profile: pan/tilt (x, y) when panTilt, zoom when zoom, no
// space and no time-out. The profile token it went to (to be stopped), empty when no device
// or no current profile let it go out.
QString continuousMove(const QString& ip, int port, bool panTilt, float x, float y, bool zoom, float z);
// A Stop of the axes named on that profile; false when the device is gone or refused.
bool stop(const QString& ip, int port, const QString& profile, bool panTilt, bool zoom);
// The tile's keyboard PTZ built on the three above.
VideoPtzHooks hooks();

// A continuous lens focus move at speed on the current profile's video source: the source
// token it went to (to be stopped), empty when nothing went out.
QString focusMove(const QString& ip, int port, const QString& source, float speed);
// The imaging Stop of that source; false when the device is gone or refused.
bool focusStop(const QString& ip, int port, const QString& source);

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
// Sends the Stop owed and forgets the move; true when nothing was owed or the Stop went
// through, false when it did not reach the camera (it may still be moving).
bool stopHeld(HeldMove& move);

} // namespace PtzControl
