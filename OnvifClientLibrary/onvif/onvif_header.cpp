/*
 * Writes the SOAP header text of a request into the caller's buffer. token_wanted decides whether
 * a UsernameToken goes in, and write_token then builds it from the Created time, a fresh nonce and
 * the digest over both and the password. Created follows the device clock, extrapolated from its
 * last reading, and falls back to the client clock once the device has passed midnight. Reading
 * that clock again is a separate step, onvif_header_resync, to be run before the header is built.
 * The nonce counter and the fixed texts are shared by all threads, while the re-sync mark belongs
 * to one thread.
 */
#include "onvif_header.h"

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "base64.h"
#include "onvif_pkt.h"
#include "onvif_trans.h"
#include "onvif_util.h"
#include "sha1.h"
#include "sys_os.h"
#include "text_buf.h"

#define OP_GET_SYSTEM_DATE_AND_TIME 35

// The start value is ca53 in hex, so the first nonce carries those four digits in its middle.
// After 13741 tokens the counter needs five digits and the nonce grows from 16 to 17 characters,
// so take its length with strlen.
static std::atomic<uint32_t> s_nonce_counter{ONVIF_NONCE_COUNTER_START};
static char s_fixed_nonce[ONVIF_NONCE_LEN];
static char s_fixed_created[ONVIF_CREATED_LEN];
static std::atomic<int> s_fixed{0};
static std::atomic<ONVIF_RESYNC_FN> s_resync{NULL};
// Set while this thread re-reads a device clock: that request goes out without a token.
static thread_local int t_resyncing;

void onvif_header_fix_token(const char* nonce, const char* created)
{
    if (!nonce || !created) {
        s_fixed = 0;
        return;
    }
    text_copy(s_fixed_nonce, sizeof(s_fixed_nonce), nonce);
    text_copy(s_fixed_created, sizeof(s_fixed_created), created);
    // Set after both copies, so a thread that sees the switch from 0 to 1 finds complete texts.
    s_fixed = 1;
}

void onvif_header_set_resync(ONVIF_RESYNC_FN fn)
{
    s_resync = fn;
}

void onvif_calc_nonce(char* out)
{
    uint32_t n = s_nonce_counter.fetch_add(1);
    if (s_fixed) {
        text_copy(out, ONVIF_NONCE_LEN, s_fixed_nonce);
        return;
    }
    // A counter past 28 bits would make 20 characters; the text is cut then, still unique
    // enough with the clock and 24 random bits.
    snprintf(out, ONVIF_NONCE_LEN, "%06x%04x%06x", (unsigned)(time(NULL) & 0xFFFFFF), n,
             (unsigned)(sys_os_random_u32() & 0xFFFFFF));
}

// The hash takes the nonce as it was before Base64, because the receiver decodes the nonce it gets
// and hashes the result. created must be the very text sent in the token, or the digests differ.
void onvif_calc_digest(const char* created, const char* nonce, int nonce_len,
                       const char* password, unsigned char digest[ONVIF_DIGEST_LEN])
{
    sha1_context ctx;
    sha1_starts(&ctx);
    sha1_update(&ctx, (const uint8_t*)nonce, (uint32_t)nonce_len);
    sha1_update(&ctx, (const uint8_t*)created, (uint32_t)strlen(created));
    sha1_update(&ctx, (const uint8_t*)password, (uint32_t)strlen(password));
    sha1_finish(&ctx, digest);
}

// The device clock now as h:m:s, h past 23 once the device's day has changed.
static void device_clock_now(const ONVIF_DEVICE* dev, int64_t* h, int64_t* m, int64_t* s)
{
    // A client clock stepped back must not make negative seconds.
    int64_t elapsed = (int64_t)time(NULL) - dev->sync_time;
    // Worked example: a clock read as 23:59:50, 15 seconds ago, gives s = 65, then m = 60 and s =
    // 5, then h = 24 and m = 0. The hour is left at 24 for the callers to detect.
    if (elapsed < 0)
        elapsed = 0;
    *s = dev->dev_time.Second + elapsed;
    *m = dev->dev_time.Minute + *s / 60;
    *s %= 60;
    *h = dev->dev_time.Hour + *m / 60;
    *m %= 60;
}

void onvif_get_created_time(ONVIF_DEVICE* dev, char* out, int len)
{
    if (!out || len <= 0)
        return;
    if (s_fixed) {
        text_copy(out, len, s_fixed_created);
        return;
    }
    int64_t h = 0, m = 0, s = 0;
    if (dev && dev->time_sync == ONVIF_TIME_SYNC_UTC)
        device_clock_now(dev, &h, &m, &s);
    // h stays 0 unless the device clock was used. An hour of 24 or more cannot be printed with the
    // date of the sync, which is already a day old by then.
    if (!dev || dev->time_sync != ONVIF_TIME_SYNC_UTC || h > 23) {
        onvif_format_time(time(NULL), 1, "%Y-%m-%dT%H:%M:%SZ", out, len);
        return;
    }
    snprintf(out, (size_t)len, "%04d-%02d-%02dT%02d:%02d:%02dZ", dev->dev_time.Year,
             dev->dev_time.Month, dev->dev_time.Day, (int)h, (int)m, (int)s);
}

// Besides the two settings, the thread must not be re-reading a clock: a token on that request
// would depend on the very time being fetched.
static int token_wanted(const ONVIF_DEVICE* dev)
{
    return dev->ws_security && dev->username[0] && !t_resyncing;
}

// Since token_wanted is false during a re-sync, a check made by the same thread inside the clock
// request gives 0 and cannot start a second one.
int onvif_header_resync_due(ONVIF_DEVICE* dev)
{
    if (!dev || !token_wanted(dev) || dev->time_sync != ONVIF_TIME_SYNC_UTC)
        return 0;
    int64_t h, m, s;
    device_clock_now(dev, &h, &m, &s);
    return h > 23;
}

int onvif_header_resync(ONVIF_DEVICE* dev)
{
    if (!dev)
        return 0;
    // Claimed under the lock: a second caller finds no UTC clock and uses the client's
    // until the answer is stored.
    onvif_device_lock(dev);
    int due = onvif_header_resync_due(dev);
    if (due)
        dev->time_sync = ONVIF_TIME_SYNC_NONE;
    onvif_device_unlock(dev);
    if (!due)
        return 0;
    // Loaded once, so the NULL test and the call see the same function even if another thread
    // replaces it in between.
    ONVIF_RESYNC_FN fn = s_resync.load();
    t_resyncing = 1;
    (fn ? fn : onvif_api_GetSystemDateAndTime)(dev);
    t_resyncing = 0;
    return 1;
}

// The same created and nonce texts go into the digest and into the elements, and the password
// leaves only as part of the digest. A 16-character nonce becomes 24 Base64 characters and the
// 20-byte digest 28, well inside the 100-byte buffers.
static int write_token(ONVIF_PKT_BUF* b, ONVIF_DEVICE* dev)
{
    char created[ONVIF_CREATED_LEN] = "";
    char nonce[ONVIF_NONCE_LEN];
    char nonce_b64[ONVIF_NONCE_B64_LEN];
    unsigned char digest[ONVIF_DIGEST_LEN];
    char digest_b64[ONVIF_DIGEST_B64_LEN];

    onvif_get_created_time(dev, created, sizeof(created));
    onvif_calc_nonce(nonce);
    int nonce_len = (int)strlen(nonce);
    if (!base64_encode((const uint8_t*)nonce, nonce_len, nonce_b64, sizeof(nonce_b64)))
        return 0;
    onvif_calc_digest(created, nonce, nonce_len, dev->password, digest);
    if (!base64_encode(digest, sizeof(digest), digest_b64, sizeof(digest_b64)))
        return 0;

    onvif_pkt_raw(b, "<wsse:Security><wsse:UsernameToken>");
    onvif_pkt_elem(b, "wsse", "Username", dev->username);
    onvif_pkt_raw(b, "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
                     "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">");
    onvif_pkt_text(b, digest_b64);
    onvif_pkt_raw(b, "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/"
                     "wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">");
    onvif_pkt_text(b, nonce_b64);
    onvif_pkt_raw(b, "</wsse:Nonce>");
    onvif_pkt_elem(b, "wsu", "Created", created);
    return onvif_pkt_raw(b, "</wsse:UsernameToken></wsse:Security>");
}

int onvif_build_security_header(char* buf, int len, ONVIF_DEVICE* dev, const char* to, int op)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!dev)
        return 0;
    // Tested before the token, so the first clock request is bare even with a user set. Recording
    // sync_time makes this a one-time case: later clock requests take the ordinary path below and
    // may carry a token or wsa:To.
    if (op == OP_GET_SYSTEM_DATE_AND_TIME && dev->sync_time == 0) {
        dev->sync_time = (int64_t)time(NULL);
        return 0;
    }
    if (token_wanted(dev)) {
        onvif_pkt_raw(&b, "<s:Header>");
        if (to)
            onvif_pkt_elem(&b, "wsa", "To", to);
        write_token(&b, dev);
        onvif_pkt_raw(&b, "</s:Header>");
    } else if (to) {
        onvif_pkt_raw(&b, "<s:Header>");
        onvif_pkt_elem(&b, "wsa", "To", to);
        onvif_pkt_raw(&b, "</s:Header>");
    } else {
        return 0;
    }
    // The appends above are not checked one by one; a text that did not fit or could not be
    // written shows up in this result.
    return onvif_pkt_result(&b);
}

int onvif_build_wsa_header(char* buf, int len, ONVIF_DEVICE* dev, const char* to,
                           const char* action, const char* ref_params)
{
    ONVIF_PKT_BUF b;
    char msgid[ONVIF_MSGID_LEN] = "";

    onvif_pkt_init(&b, buf, len);
    if (!dev)
        return 0;
    // Decided once, so the choice to write a header and the choice to put a token in it cannot
    // disagree.
    int token = token_wanted(dev);
    if (!token && !to)
        return 0;
    onvif_uuid_create(msgid, sizeof(msgid));
    if (!msgid[0])
        return -1;      // no random bytes: a message id we cannot make unique

    onvif_pkt_raw(&b, "<s:Header>");
    onvif_pkt_elem(&b, "wsa", "Action", action);
    onvif_pkt_raw(&b, "<wsa:MessageID>urn:uuid:");
    onvif_pkt_text(&b, msgid);
    onvif_pkt_raw(&b, "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
                      "http://www.w3.org/2005/08/addressing/anonymous"
                      "</wsa:Address></wsa:ReplyTo>");
    if (to)
        onvif_pkt_elem(&b, "wsa", "To", to);
    if (ref_params && ref_params[0])
        onvif_pkt_xml(&b, ref_params);
    if (token)
        write_token(&b, dev);
    onvif_pkt_raw(&b, "</s:Header>");
    return onvif_pkt_result(&b);
}
