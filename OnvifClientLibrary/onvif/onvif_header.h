#pragma once
// SOAP headers of the requests: the WS-Security UsernameToken (password digest) and the
// WS-Addressing header of the event-subscription operations.
#include "onvif_device.h"

#define ONVIF_NONCE_LEN 20              // nonce text with its NUL
#define ONVIF_CREATED_LEN 64
#define ONVIF_NONCE_B64_LEN 100
#define ONVIF_DIGEST_LEN 20             // SHA-1
#define ONVIF_DIGEST_B64_LEN 100
#define ONVIF_NONCE_COUNTER_START 51795u
#define ONVIF_MSGID_LEN 64

// Both header writers return the length written, 0 when the request needs no header, -1
// when the header does not fit len, or ONVIF_ERR_BAD_REQUEST for a value XML cannot carry
// (nothing usable is left in buf then).

// The header of ordinary operations: a UsernameToken when WS-Security is on and a user is
// set, and wsa:To when to is given. The first GetSystemDateAndTime of a device (no sync time
// yet) goes out bare and records the sync time.
int onvif_build_security_header(char* buf, int len, ONVIF_DEVICE* dev, const char* to, int op);
// Action, MessageID, ReplyTo, To, the reference parameters (XML text, re-written escaped)
// and the UsernameToken when it applies. Without a token and without to: no header.
int onvif_build_wsa_header(char* buf, int len, ONVIF_DEVICE* dev, const char* to,
                           const char* action, const char* ref_params);

// Nonce text "%06x%04x%06x" (clock, counter, random) into ONVIF_NONCE_LEN bytes.
void onvif_calc_nonce(char* out);
// SHA-1 over nonce, created and password, without terminators.
void onvif_calc_digest(const char* created, const char* nonce, int nonce_len,
                       const char* password, unsigned char digest[ONVIF_DIGEST_LEN]);
// The token's Created time: the device clock when it is known in UTC, else the client's.
// Past the device's midnight it gives the client clock: the date is never advanced by
// arithmetic, and the writers make no network call (onvif_header_resync does).
void onvif_get_created_time(ONVIF_DEVICE* dev, char* out, int len);

// 1 when the next token needs the device clock read again: a token is wanted and the
// device clock, known in UTC, has passed its midnight since the sync. Reads the clock
// fields: call it with the device lock held.
int onvif_header_resync_due(ONVIF_DEVICE* dev);
// When a re-sync is due: reads the device clock again with a request that carries no
// token; on failure later tokens use the client clock. It waits on the network, so the
// caller must not hold the device lock (other devices share its stripe). 1 when one ran.
int onvif_header_resync(ONVIF_DEVICE* dev);

// The device refresh functions supply it: reads the device clock into dev (time_sync,
// dev_time, sync_time); 1 on success.
int onvif_api_GetSystemDateAndTime(ONVIF_DEVICE* dev);

// ---- test seams ----
// Fixed nonce and Created texts for the next tokens (NULL: the normal ones again).
void onvif_header_fix_token(const char* nonce, const char* created);
// The re-synchronisation at a device day change (NULL: onvif_api_GetSystemDateAndTime).
typedef int (*ONVIF_RESYNC_FN)(ONVIF_DEVICE* dev);
void onvif_header_set_resync(ONVIF_RESYNC_FN fn);
