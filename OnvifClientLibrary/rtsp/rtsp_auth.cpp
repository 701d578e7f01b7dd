/*
 * Answers a 401 by choosing a login scheme and sending the refused request again. rtsp_unauth_res
 * reads the WWW-Authenticate lines, keeps the challenge in ctx->auth_info and the chosen kind and
 * resend count in the session flags, then rebuilds the request from the session state.
 * rcua_add_auth_header reads the same flags and auth_info to write the Authorization line, so both
 * must be set before a request is built. A return of 0 from rtsp_unauth_res means that the session
 * cannot go on.
 */
#include "rtsp_auth.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "sys_log.h"
#include "word_analyse.h"
#include "text_buf.h"

#define AUTH_WORD_LEN 64

static int first_word_is(const char* v, const char* word, int* after)
{
    char w[AUTH_WORD_LEN];
    int next = -1;
    GetLineWord(v, 0, (int)strlen(v), w, sizeof(w), &next, WORD_TYPE_STRING);
    // next is tested before w because w has no initial value: next still at -1 means no word end
    // was reported.
    if (next <= 0 || strcasecmp(w, word) != 0)
        return 0;
    if (after)
        *after = next;
    return 1;
}

// An absent algorithm passes, as Digest then defaults to MD5. Only the prefix is compared, so
// "MD5-sess" and "SHA-256-sess" pass too, while "SHA-512-256" differs at the fifth character and
// is refused.
static int alg_usable(const char* alg)
{
    return alg[0] == '\0' || strncasecmp(alg, "MD5", 3) == 0 || strncasecmp(alg, "SHA-256", 7) == 0;
}

int rtsp_get_digest_challenge(rtsp_msg_buf* rx, HTTP_AUTH_INFO* auth)
{
    if (rx == NULL || auth == NULL)
        return 0;
    auth->auth_response[0] = '\0';
    for (HDRV* h = rtsp_find_headline(rx, "WWW-Authenticate"); h;
         h = rtsp_find_next_headline(rx, "WWW-Authenticate", h)) {
        const char* v = h->value_string;
        int next = 0;
        if (v == NULL || !first_word_is(v, "digest", &next))
            continue;
        int vl = (int)strlen(v);
        // Parsing starts behind the scheme word. A challenge with an unusable algorithm does not
        // end the search: if SHA-512-256 comes first and MD5 second, the MD5 line is taken.
        if (http_get_digest_params(v + next, vl - next, auth) && alg_usable(auth->auth_algorithm))
            return 1;
    }
    return 0;
}

int rtsp_www_auth_offers(rtsp_msg_buf* rx, const char* scheme)
{
    for (HDRV* h = rtsp_find_headline(rx, "WWW-Authenticate"); h;
         h = rtsp_find_next_headline(rx, "WWW-Authenticate", h))
        if (h->value_string && first_word_is(h->value_string, scheme, NULL))
            return 1;
    return 0;
}

static uint32_t resend_count(rtsp_client_ctx* ctx)
{
    return (rtsp_flags(ctx) & RTSP_FLAG_RESEND_MASK) >> RTSP_FLAG_RESEND_SHIFT;
}

static void set_resend_count(rtsp_client_ctx* ctx, uint32_t n)
{
    if (n > 7)
        n = 7;
    rtsp_flags_change(ctx, RTSP_FLAG_RESEND_MASK, n << RTSP_FLAG_RESEND_SHIFT);
}

static void set_kind(rtsp_client_ctx* ctx, uint32_t kind)
{
    rtsp_flags_change(ctx, RTSP_FLAG_AUTH_KIND_MASK, kind << RTSP_FLAG_AUTH_KIND_SHIFT);
}

// The refused request is not kept, so the state tells which one to build anew. NULL for a state
// without a request makes rtsp_unauth_res return 0.
static rtsp_msg_buf* build_for_state(rtsp_client_ctx* ctx)
{
    switch (ctx->state) {
    case RTSP_STATE_OPTIONS:
        return rcua_build_options(ctx);
    case RTSP_STATE_DESCRIBE:
        return rcua_build_describe(ctx);
    case RTSP_STATE_SETUP:
    // The offset from RTSP_STATE_SETUP is the index handed to the builder: RTSP_STATE_SETUP + 2
    // builds the SETUP for index 2.
    case RTSP_STATE_SETUP + 1:
    case RTSP_STATE_SETUP + 2:
    case RTSP_STATE_SETUP + 3:
        return rcua_build_setup(ctx, (int)(ctx->state - RTSP_STATE_SETUP));
    case RTSP_STATE_PLAY:
        return rcua_build_play(ctx);
    case RTSP_STATE_PLAYING:
        if (rtsp_flags(ctx) & RTSP_FLAG_GET_PARAMETER)
            return rcua_build_get_parameter(ctx);
        return rcua_build_options(ctx);
    default:
        return NULL;
    }
}

// An https tunnel or wss carries the requests inside TLS as rtsps does.
static int tunnel_over_tls(rtsp_client_ctx* ctx)
{
    // The HTTP tunnel is looked at before the WebSocket one, and a missing request object counts
    // as no TLS, which keeps Basic from being sent.
    const HTTPREQ* req = (ctx->flags & RTSP_FLAG_OVER_HTTP) ? ctx->rtsp_send
                         : ((ctx->flags & RTSP_FLAG_OVER_WS) ? ctx->ws_http : NULL);
    return req && (req->flags & HTTP_REQ_FLAG_TLS);
}

int rtsp_auth_required(rtsp_client_ctx* ctx)
{
    log_print_lv(LOG_LV_WARN, "%s, %s asks for a login and none is configured; not answered\r\n",
                 "rtsp_auth_required", ctx->shown_url);
    // The status is filled in before the notification, so a handler that reads it finds the
    // reason.
    ctx->status_code = 401;
    snprintf(ctx->status_text, sizeof(ctx->status_text), "%s", RTSP_AUTH_REQUIRED_TEXT);
    rtsp_notify(ctx, RTSP_EVE_AUTHFAILED);
    return 0;
}

int rtsp_unauth_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    if (ctx == NULL || rx == NULL)
        return 0;
    // An answer without a user name cannot succeed: it would only be one more refused login
    // counted against the camera's lockout.
    if (ctx->auth_info.auth_name[0] == '\0')
        return rtsp_auth_required(ctx);
    // With a limit of 1, the first 401 finds a count of 0 and is answered, which raises the count
    // to 1; a second one then ends here.
    if ((rtsp_flags(ctx) & RTSP_FLAG_AUTH) && resend_count(ctx) >= RTSP_AUTH_MAX_RESEND) {
        rtsp_notify(ctx, RTSP_EVE_AUTHFAILED);
        return 0;
    }
    rtsp_flags_change(ctx, 0, RTSP_FLAG_AUTH);

    if (rtsp_get_digest_challenge(rx, &ctx->auth_info)) {
        set_kind(ctx, RTSP_AUTH_KIND_DIGEST);
        text_copy(ctx->auth_info.auth_uri, sizeof(ctx->auth_info.auth_uri), ctx->url);
    } else if (!rtsp_www_auth_offers(rx, "digest") && rtsp_www_auth_offers(rx, "basic")) {
        // Basic is the password in base64: readable by anyone on the path unless TLS hides it.
        if (!(ctx->flags & (RTSP_FLAG_TLS | RTSP_FLAG_PLAIN_BASIC)) && !tunnel_over_tls(ctx)) {
            log_print_lv(LOG_LV_WARN, "%s, %s %s; not sent\r\n", "rtsp_unauth_res", ctx->shown_url,
                         RTSP_BASIC_PLAIN_TEXT);
            ctx->status_code = 401;
            snprintf(ctx->status_text, sizeof(ctx->status_text), "%s", RTSP_BASIC_PLAIN_TEXT);
            rtsp_notify(ctx, RTSP_EVE_STATUSERR);
            return 0;
        }
        set_kind(ctx, RTSP_AUTH_KIND_BASIC);
    } else {
        // A Digest challenge we cannot answer must not get the password in the clear.
        log_print_lv(LOG_LV_ERROR, "%s, no usable challenge in 401\r\n", "rtsp_unauth_res");
        rtsp_notify(ctx, RTSP_EVE_AUTHFAILED);
        return 0;
    }

    // The resend is a new request with its own CSeq. The number must change before
    // build_for_state, which builds the message from ctx.
    ctx->cseq++;
    set_resend_count(ctx, resend_count(ctx) + 1);

    // A request that cannot be built or sent would leave the session waiting for an answer
    // that never comes: end it, and the player reconnects.
    rtsp_msg_buf* msg = build_for_state(ctx);
    if (msg == NULL)
        return 0;
    int ok = rcua_send_rtsp_msg(ctx, msg);
    rtsp_free_msg(msg);
    return ok;
}

// This is a plain read-modify-write of ctx->flags, unlike the login bits that go through
// rtsp_flags_change, so it must not run alongside other changes to the flags.
void rtsp_set_plain_basic(rtsp_client_ctx* ctx, int on)
{
    if (!ctx)
        return;
    if (on)
        ctx->flags |= RTSP_FLAG_PLAIN_BASIC;
    else
        ctx->flags &= ~RTSP_FLAG_PLAIN_BASIC;
}

// method must be that of the message being built, since a Digest response is computed over it.
int rcua_add_auth_header(rtsp_client_ctx* ctx, rtsp_msg_buf* msg, const char* method)
{
    char line[RTSP_AUTH_LINE_LEN];
    if (ctx == NULL || msg == NULL)
        return 0;
    if (!(rtsp_flags(ctx) & RTSP_FLAG_AUTH))
        return 1;

    uint32_t kind = (rtsp_flags(ctx) & RTSP_FLAG_AUTH_KIND_MASK) >> RTSP_FLAG_AUTH_KIND_SHIFT;
    uint32_t mode;
    if (kind == RTSP_AUTH_KIND_DIGEST)
        mode = HTTP_AUTH_DIGEST;
    else if (kind == RTSP_AUTH_KIND_BASIC)
        mode = HTTP_AUTH_BASIC;
    else
        return 1;   // kinds 2 and 3 write no header

    int n = http_auth_build_header(&ctx->auth_info, mode, method, line, sizeof(line));
    static const char prefix[] = "Authorization: ";
    const int pl = (int)sizeof(prefix) - 1;
    int ok = 0;
    // The 15-character prefix, CR LF and at least one character of value are required. The
    // shortest accepted line has n = 18: the terminator goes to index 16 and leaves one character
    // at index 15.
    if (n > pl + 2 && strncmp(line, prefix, (size_t)pl) == 0) {
        line[n - 2] = '\0';     // the CR LF; the builder adds its own
        ok = rtsp_add_tx_msg_line(msg, "Authorization", "%s", line + pl);
    }
    memset(line, 0, sizeof(line));
    if (!ok)
        log_print_lv(LOG_LV_ERROR, "%s, no Authorization for %s\r\n", "rcua_add_auth_header",
                     method ? method : "");
    return ok;
}
