#pragma once
// RTSP authentication: credentials go out only after a 401, as Digest (MD5 or SHA-256) or,
// when the server offers nothing but Basic, as Basic; the refused request is sent again.
#include "http_auth.h"
#include "rtsp_ctx.h"
#include "rtsp_msg.h"

// Resends after 401 answers in a row before the session gives up: a refused password is tried
// once per play, so a camera that locks accounts after a few failures is not provoked.
#define RTSP_AUTH_MAX_RESEND 1

// 1 when a WWW-Authenticate line holds a usable Digest challenge (read into auth).
int rtsp_get_digest_challenge(rtsp_msg_buf* rx, HTTP_AUTH_INFO* auth);
// 1 when a WWW-Authenticate line offers the scheme (first word, no case).
int rtsp_www_auth_offers(rtsp_msg_buf* rx, const char* scheme);
// A 401 answer: 1 when the request was sent again, 0 when the session must fail (after
// notifying RTSP_EVE_AUTHFAILED when the credentials or the challenge are the cause).
int rtsp_unauth_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx);
// Basic over a connection without TLS only when on (set before rtsp_start). A server that
// offers nothing else is refused: RTSP_EVE_STATUSERR with 401 and RTSP_BASIC_PLAIN_TEXT.
void rtsp_set_plain_basic(rtsp_client_ctx* ctx, int on);
#define RTSP_BASIC_PLAIN_TEXT "asks for Basic authentication over an unencrypted connection"
// A server asked for a login and no user name is configured: nothing is answered, the session
// ends with RTSP_EVE_AUTHFAILED, status 401 and RTSP_AUTH_REQUIRED_TEXT. Returns 0.
int rtsp_auth_required(rtsp_client_ctx* ctx);
#define RTSP_AUTH_REQUIRED_TEXT "Authentication required"
// The Authorization line of every request once a 401 came; 1 also when none is due.
int rcua_add_auth_header(rtsp_client_ctx* ctx, rtsp_msg_buf* msg, const char* method);
