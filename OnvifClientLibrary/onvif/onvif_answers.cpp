#include "onvif_answers.h"
#include "onvif_op_table.h"
#include "onvif_trans.h"

#include <atomic>

// One count for every record: an outcome noted on a copy compares with one noted on the
// record itself.
static std::atomic<uint64_t> s_seq{0};

int onvif_answer_of(int code, uint32_t non_onvif)
{
    if (non_onvif)
        return ONVIF_ANSWER_HEARD;
    switch (code) {
    case ONVIF_ERR_CONNECT:
    case ONVIF_ERR_SEND:
    case ONVIF_ERR_RECV_TIMEOUT:
        return ONVIF_ANSWER_SILENT;
    case ONVIF_ERR_OK:
    case ONVIF_ERR_NULL_CONTENT:
    case ONVIF_ERR_PARSE:
    case ONVIF_ERR_HANDLE:
    case ONVIF_ERR_FAULT:
    case ONVIF_ERR_AUTH:
    case ONVIF_ERR_SERVER:
    case ONVIF_ERR_PLAIN_BASIC:
    case ONVIF_ERR_TLS_REFUSED:
    case ONVIF_ERR_EMPTY_ANSWER:
    case ONVIF_ERR_EMPTY_RESPONSE:
    case ONVIF_ERR_TOO_LARGE:       // it came, only too large for the P2P link
        return ONVIF_ANSWER_HEARD;
    default:
        // Called off, skipped, never built or sent: says nothing of the device.
        return ONVIF_ANSWER_NONE;
    }
}

uint64_t onvif_answer_mark(void)
{
    return ++s_seq;
}

// The clock is what the status pass and a fetch's first call ask: any device answers it, with
// no login. Another call may hang in one service of a camera that answers everything else.
static int asks_presence(int op)
{
    return op == ONVIF_OP_tds_GetSystemDateAndTime;
}

// A download from elsewhere answered the same request a hung one from the device's own
// address did not.
static int same_call(int op, int hung_op)
{
    return op == hung_op || (op == ONVIF_ANSWER_OP_DOWNLOAD_ELSEWHERE && hung_op == ONVIF_ANSWER_OP_DOWNLOAD);
}

void onvif_note_answer(ONVIF_DEVICE* dev, int op, uint64_t sent)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    const int answer = onvif_answer_of(dev->err.code, dev->err.non_onvif);
    if (answer == ONVIF_ANSWER_HEARD) {
        // Stamped with when it went out, not when it came: an answer on a connection the
        // camera took before a newer call found it silent does not outrank that silence.
        if (op != ONVIF_ANSWER_OP_DOWNLOAD_ELSEWHERE && sent > dev->answered_seq)
            dev->answered_seq = sent;
        if (dev->hung_seq && same_call(op, dev->hung_op) && sent > dev->hung_answered_seq)
            dev->hung_answered_seq = sent;
    } else if (answer == ONVIF_ANSWER_SILENT && asks_presence(op) && sent > dev->unanswered_seq) {
        dev->unanswered_seq = sent;
    }
    onvif_device_unlock(dev);
}

void onvif_note_leaving(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    dev->unanswered_seq = ++s_seq;
    onvif_device_unlock(dev);
}

int onvif_answering(const ONVIF_DEVICE* dev)
{
    if (!dev || (dev->answered_seq == 0 && dev->unanswered_seq == 0))
        return ONVIF_ANSWER_NONE;
    return dev->answered_seq > dev->unanswered_seq ? ONVIF_ANSWER_HEARD : ONVIF_ANSWER_SILENT;
}

void onvif_merge_answers(ONVIF_DEVICE* to, const ONVIF_DEVICE* from)
{
    if (!to || !from)
        return;
    onvif_device_lock(to);
    if (from->answered_seq > to->answered_seq)
        to->answered_seq = from->answered_seq;
    if (from->unanswered_seq > to->unanswered_seq)
        to->unanswered_seq = from->unanswered_seq;
    // Only for the note the copy was given: one noted on the record since is a newer hang.
    if (from->hung_seq && from->hung_seq == to->hung_seq && from->hung_answered_seq > to->hung_answered_seq)
        to->hung_answered_seq = from->hung_answered_seq;
    onvif_device_unlock(to);
}

void onvif_reset_answers(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    dev->answered_seq = 0;
    dev->unanswered_seq = 0;
    onvif_clear_hung(dev);
}

void onvif_note_hung(ONVIF_DEVICE* dev, int op)
{
    if (!dev)
        return;
    dev->hung_op = op;
    dev->hung_seq = ++s_seq;
    dev->hung_answered_seq = 0;
}

int onvif_hung(const ONVIF_DEVICE* dev)
{
    return dev && dev->hung_seq && dev->hung_answered_seq < dev->hung_seq;
}

void onvif_clear_hung(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    dev->hung_op = 0;
    dev->hung_seq = 0;
    dev->hung_answered_seq = 0;
}

void onvif_copy_hung(ONVIF_DEVICE* copy, const ONVIF_DEVICE* dev)
{
    if (!copy || !dev)
        return;
    copy->hung_op = dev->hung_op;
    copy->hung_seq = dev->hung_seq;
    copy->hung_answered_seq = dev->hung_answered_seq;
}
