#include "onvif_answers.h"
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
        return ONVIF_ANSWER_HEARD;
    default:
        // Called off, skipped, never built or sent: says nothing of the device.
        return ONVIF_ANSWER_NONE;
    }
}

static void stamp(ONVIF_DEVICE* dev, int answer)
{
    if (answer == ONVIF_ANSWER_NONE)
        return;
    // Taken under the lock, so of two calls noted on one record the later note has the
    // larger number.
    const uint64_t seq = ++s_seq;
    if (answer == ONVIF_ANSWER_HEARD)
        dev->answered_seq = seq;
    else
        dev->unanswered_seq = seq;
}

void onvif_note_answer(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    stamp(dev, onvif_answer_of(dev->err.code, dev->err.non_onvif));
    onvif_device_unlock(dev);
}

void onvif_note_leaving(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    onvif_device_lock(dev);
    stamp(dev, ONVIF_ANSWER_SILENT);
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
    onvif_device_unlock(to);
}

void onvif_reset_answers(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    dev->answered_seq = 0;
    dev->unanswered_seq = 0;
}
