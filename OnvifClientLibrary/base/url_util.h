#pragma once
// URLs as cameras and operators write them: split into parts, the default port of a scheme,
// the user information taken out or masked, and the P2P address forms. One rule for where the
// user information ends serves them all, so what is shown, logged and resolved always agrees.
#include <stddef.h>

#define URL_PORT_MAX 65535
#define URL_SCHEME_MAX 16                   // longest scheme we know, with room to spare
#define URL_REDACT_MASK "***"
#define URL_P2P_PREFIX "p2p://"             // a P2P device's service host
#define URL_P2P_STREAM_PREFIX "rtsp://p2p://" // a stream reached over P2P

// Offsets into a URL text. The authority is [auth, auth_end); the user information, when
// there is one, is [auth, at) and the host part [at + 1, auth_end).
typedef struct
{
    int scheme_end; // offset of the ':' that ends the scheme
    int auth;
    int at;         // the '@' that ends the user information; -1 without one
    int host;       // auth, or at + 1
    int auth_end;   // first byte of path, query or fragment; the text's length when none
} URL_SPAN;

// Finds the parts of url (NUL-terminated). 0 for NULL or a text without ':' (all path).
// The authority ends at the first '/', '?' or '#' (RFC 3986). Its user information ends at the
// LAST '@' inside it, so a raw '@' in a password stays in the password. Cameras also take raw
// '/', '?' and '#' in passwords: when the authority reads "user:" followed by something that is
// not a port number and an '@' follows later, the user information runs on to the last '@'
// before the next '/', '?' or '#'.
int url_span(const char* url, URL_SPAN* out);

// Splits scheme://user:pass@host:port/path?query. Outputs with a positive size are emptied
// first; port is -1 when the URL gives none or it is not a number up to URL_PORT_MAX. Texts are
// cut to their buffers. user and pass are the user information split at its first ':', with
// only %XX decoded ('+' stays '+'); a user part without ':' sets neither. path is everything
// from the end of the authority on (query included). Any output may be NULL with size 0.
void url_split(const char* url, char* proto, int proto_len, char* user, int user_len,
               char* pass, int pass_len, char* host, int host_len, int* port,
               char* path, int path_len);

// Length of the "scheme://" that text begins with (a nested address such as "rtsp://p2p://..."
// holds a second one after it); 0 when it begins with none.
int url_scheme_len(const char* text);
// The path, query and fragment of a "scheme://..." url: its text from the end of the authority
// on ("" when nothing follows it). NULL when url does not begin with "scheme://".
const char* url_path(const char* url);

// The path of an HTTP request target [target, end) that a listener was sent: the target itself
// in origin form ("/x"), from the end of the authority on in absolute form ("http://h:80/x").
const char* url_target_path(const char* target, const char* end);

// The port a scheme means without one (rtsp 554, rtsps 322, http and ws 80, https and wss 443;
// case ignored); -1 for any other scheme.
int url_default_port(const char* scheme);

// Copies url into out without the user information of any authority (also of a nested
// "rtsp://p2p://user:pass@..."). 1 when the result fit; 0 and out empty when it did not.
int url_strip_userinfo(const char* url, char* out, int size);
// The same, with the user information replaced by URL_REDACT_MASK: the text to log or show.
int url_redact(const char* url, char* out, int size);

// 1 when text begins with URL_P2P_PREFIX, case ignored.
int url_is_p2p(const char* text);
// 1 when text begins with URL_P2P_STREAM_PREFIX, case ignored.
int url_is_p2p_stream(const char* text);
// The device a P2P address names: "p2p://<id>[:port][/...]", also inside "rtsp://p2p://...".
// The authority is found as url_span finds it (user information dropped); a uuid may hold
// colons of its own ("urn:uuid:..."), so only a number up to URL_PORT_MAX after its last ':' is
// a port. id gets the rest (cut to id_len), *port the port or -1. 1 when text is such an
// address with a non-empty id; 0, with id empty and *port -1, otherwise. port may be NULL.
int url_p2p_device(const char* text, char* id, int id_len, int* port);
