#pragma once
// Whether a device answers, as its calls say: the last call that reached a verdict wins, on
// whatever thread or copy of the record it ran. A status pass, a fetch and a dialog may call the
// same camera at once and end in any order; the one that ended last is the truth about the
// camera now, never the one whose result was handled last.
#include "onvif_device.h"

// What a call that ended with code (and non_onvif) says of the device.
#define ONVIF_ANSWER_NONE (-1)          // nothing went out, or the call was called off
#define ONVIF_ANSWER_SILENT 0           // no connection, not sent whole, no answer in time
#define ONVIF_ANSWER_HEARD 1            // any answer: faults, refused logins and web pages too
int onvif_answer_of(int code, uint32_t non_onvif);

// Notes the call that just ended on dev, as dev->err says. Takes the device lock.
void onvif_note_answer(ONVIF_DEVICE* dev);
// Notes that the device said it leaves the network (a discovery Bye): as a call that went
// unanswered now.
void onvif_note_leaving(ONVIF_DEVICE* dev);
// ONVIF_ANSWER_HEARD when the device answered after its last unanswered call, ONVIF_ANSWER_SILENT
// when a call went unanswered after its last answer, ONVIF_ANSWER_NONE when no call ended yet.
// The caller holds the device lock or owns the record.
int onvif_answering(const ONVIF_DEVICE* dev);
// Takes what a copy of the record made for some calls learnt into to (under to's lock).
void onvif_merge_answers(ONVIF_DEVICE* to, const ONVIF_DEVICE* from);
// Forgets what the record's calls said (its address changed). The caller holds the lock.
void onvif_reset_answers(ONVIF_DEVICE* dev);
