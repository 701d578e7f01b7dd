#pragma once
// Runs a device's event-action rules for one notification message: each matching rule starts a
// short-lived worker that moves a PTZ camera to a preset or starts an external program. At most
// one worker of each action type runs per notifying device; matches that arrive meanwhile are
// dropped, not queued.
//
// Matching and starting run on the GUI thread. A worker works on its own copy of the rule and
// clears the device's mark when it ends. A preset worker holds its mark for
// EVENT_ACTION_PRESET_HOLD_MS after GotoPreset; the hold ends early when the device is deleted
// or the window closes (eventActionsStop), so neither waits out a hold.
#include <stdint.h>

#include <functional>

#include <QByteArray>
#include <QString>

#include "DeviceData.h"

struct ONVIF_NotificationMessage;

#define EVENT_ACTION_ALL_EVENTS 0
#define EVENT_ACTION_MOTION 1
#define EVENT_ACTION_GOTO_PRESET 0
#define EVENT_ACTION_RUN_PROGRAM 1
#define EVENT_ACTION_PRESET_HOLD_MS 5000    // a camera moving to a preset is left alone this long
#define EVENT_ACTION_PROGRAM_GAP_MS 10000   // a rule starts its program at most once per this
#define EVENT_ACTION_TOPIC_MAX 255          // bytes of a topic searched for "motion"

// What a started worker owns: the window, the notifying device and a copy of the rule (the
// dialog may rewrite the device's slots while the worker runs). The camera a preset rule moves
// and its profile token are looked up on the GUI thread, which owns the registry and the
// current profiles; deleting that camera waits for the worker as for the notifier's own.
struct NET_CANCEL;

struct EventActionContext
{
    void* window = nullptr;
    ONVIF_DEVICE_EX* device = nullptr;
    EVENT_ACTION rule = {};
    ONVIF_DEVICE_EX* target = nullptr;  // preset: the camera to move; null when not found
    QByteArray profileToken;            // preset: the target's current profile; empty: none
    uint32_t mark = 0;                  // the value this worker put into the device's mark
    bool stop = false;                  // end the hold now (under the executor's lock)
    NET_CANCEL* token = nullptr;        // preset: fired with stop, ends its call to the camera at once
};

// True when the rule's event type takes a message with this topic (null: no topic).
bool eventActionMatches(int eventType, const char* topic);

// Starts the workers of the device's matching rules for one message; returns how many started.
// Slots are read from 0 and the first free one ends the rules; a disabled rule keeps its slot
// but never runs. GUI thread only.
int eventActionsProcess(void* window, ONVIF_DEVICE_EX* device, const ONVIF_NotificationMessage* message);

// Whether path names a program an event action may start: an absolute path of an existing,
// executable regular file. why gets the reason when not.
bool eventActionProgramUsable(const QString& path, QString* why = nullptr);

// The workers' bodies, run on their own threads; each returns 0.
int gotoPresetAction(void* window, EventActionContext* context);
void* presetActionThread(void* context);
void* runProgramActionThread(void* context);

// Ends at once the preset holds and moves of the workers that act for or on the device (null:
// every worker, as the window closes); never blocks. Marks clear as each worker ends.
void eventActionsStop(ONVIF_DEVICE_EX* device);
// Waits up to timeoutMs until no worker acts for or on the device (null: no worker at all);
// true when none does.
bool eventActionsWait(ONVIF_DEVICE_EX* device, int timeoutMs);
// Both of the above: stops, then waits; timeoutMs 0 only stops and tells whether any remains.
bool eventActionsCancel(ONVIF_DEVICE_EX* device, int timeoutMs);
// Whether a worker still acts for or on the device: its record must not be freed yet.
bool eventActionsInUse(const ONVIF_DEVICE_EX* device);
// Called by each worker after it cleared its mark and left the list of workers, with the
// notifying device and the camera it moved (or null). The records may be gone by then and the
// waits above may have returned: the hook only passes the pointers on to something that
// outlives the window. Null: none.
typedef void (*EventActionEndHook)(ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* target);
void eventActionsSetEndHook(EventActionEndHook hook);

// Forgets the program start times of a device whose record is being freed: a new device in the
// same pool unit starts fresh.
void eventActionsForget(ONVIF_DEVICE_EX* device);

// For tests: the monotonic clock (ms) of the program start limit, and the number of programs
// actually started since the process began. A null clock restores the real one.
void eventActionsSetClock(std::function<int64_t()> clock);
int eventActionsProgramsStarted();
