#pragma once
// Whether a device answers, as its calls say, on whatever thread or copy of the record they
// ran. A status pass, a fetch, a pull and a dialog may call the same camera at once and end in
// any order. Every outcome is stamped with when its call went out, so the newest call decides,
// however late it ends: an answer outranks a silence only when its call went out after the
// silent one. A call held on a connection the camera took earlier (a snapshot, a pull) and
// answered after a newer call found the camera silent says the camera was there when it was
// sent, not that it takes calls now. Silence counts only where it can only be the camera's: a
// call that asks whether it is there (its clock, which every device answers without a login).
// One service that hangs (a snapshot, one profile's stream address, a held pull) while the rest
// of the camera answers is no silent camera; it is noted apart (onvif_note_hung).
#include "onvif_device.h"

// What a call that ended with code (and non_onvif) says of the device.
#define ONVIF_ANSWER_NONE (-1)          // nothing went out, or the call was called off
#define ONVIF_ANSWER_SILENT 0           // no connection, not sent whole, no answer in time
#define ONVIF_ANSWER_HEARD 1            // any answer: faults, refused logins and web pages too
int onvif_answer_of(int code, uint32_t non_onvif);

// The op of a download (ONVIF_OP_* are 1 and up): from the device's own service address, and
// from anywhere else (another box, a port not forwarded), which says nothing of the device.
#define ONVIF_ANSWER_OP_DOWNLOAD 0
#define ONVIF_ANSWER_OP_DOWNLOAD_ELSEWHERE (-1)

// The mark of a call about to go out, taken right before it is sent; given back to
// onvif_note_answer when it ends.
uint64_t onvif_answer_mark(void);
// Notes the call of operation op (ONVIF_OP_*, ONVIF_ANSWER_OP_DOWNLOAD*) that went out at sent
// and just ended on dev, as dev->err says. Takes the device lock.
void onvif_note_answer(ONVIF_DEVICE* dev, int op, uint64_t sent);
// Notes that the device said it leaves the network (a discovery Bye): as a call that went out
// now and went unanswered.
void onvif_note_leaving(ONVIF_DEVICE* dev);
// ONVIF_ANSWER_HEARD when an answered call went out after the last silence that counts,
// ONVIF_ANSWER_SILENT when not, ONVIF_ANSWER_NONE when nothing was noted yet.
// The caller holds the device lock or owns the record.
int onvif_answering(const ONVIF_DEVICE* dev);
// Takes what a copy of the record made for some calls learnt into to (under to's lock).
void onvif_merge_answers(ONVIF_DEVICE* to, const ONVIF_DEVICE* from);
// Forgets what the record's calls said (its address changed). The caller holds the lock.
void onvif_reset_answers(ONVIF_DEVICE* dev);

// A call of op of a camera that answers went unanswered: it hangs until a call of the same op
// that goes out after now is answered, on the record or on a copy of it made by
// onvif_copy_hung and merged back (onvif_merge_answers). Replaces an earlier note. The caller
// holds the device lock.
void onvif_note_hung(ONVIF_DEVICE* dev, int op);
// 1 while the call noted by onvif_note_hung has not been answered again. The caller holds the
// device lock.
int onvif_hung(const ONVIF_DEVICE* dev);
// Forgets the note (every call of a fetch was answered). The caller holds the device lock.
void onvif_clear_hung(ONVIF_DEVICE* dev);
// Gives copy, made from dev for some calls, the note, so that an answer there ends it. The
// caller holds dev's lock.
void onvif_copy_hung(ONVIF_DEVICE* copy, const ONVIF_DEVICE* dev);
