# The canned ONVIF test device: a CGI that answers each SOAP request with a real device's
# recorded answer, for tests that need a real HTTP server (lighttpd, with mod_auth Digest)
# in front of the device.
#
# How it is run: canned_device.cpp (LighttpdDevice) fills lighttpd.conf.in next to this file
# into a temporary directory and starts lighttpd on 127.0.0.1; every URL is rewritten to this
# script. The environment set by that configuration:
#   DEVICE_DIR        folder of answers named "<service>.<Operation>.xml", e.g. a device
#                     folder of the shared ONVIF fixtures ("device.GetCapabilities.xml",
#                     "media.GetProfiles.xml", "media2.GetStreamUri.xml")
#   DEVICE_LOG        every request is appended here as one JSON line
#                     {method, uri, action, authorization, body}
#   DEVICE_WSSE_USER  when set, every operation but GetSystemDateAndTime needs a valid
#   DEVICE_WSSE_PASS  WS-Security UsernameToken (password digest) with these credentials;
#                     otherwise the answer is a ter:NotAuthorized fault (HTTP 400)
#
# Answers: the operation is taken from the action parameter of Content-Type (or the
# SOAPAction header); service "device", "media", "media2", "ptz", "events", "imaging", ...
# comes from the action's namespace. Every http(s) URL whose host is an IP address is
# rewritten to the address the client called, so capability, snapshot and upload addresses
# point back at this device. An operation without an answer file gets an
# ter:ActionNotSupported fault (HTTP 500). A GET (snapshot, backup) of any path answers the
# bytes of DEVICE_DIR/files/<last path segment>, else 404; any other POST answers 200 with
# no body (firmware and restore uploads), and its body is kept as the next numbered file of
# DEVICE_UPLOADS when that is set, its SHA-256 (lower-case hex) beside it. URLs on 127.x hosts are left alone: a test points them at
# another device on purpose.
import base64
import hashlib
import json
import os
import re
import sys

FAULT = """<?xml version="1.0" encoding="UTF-8"?>
<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:ter="http://www.onvif.org/ver10/error"><env:Body><env:Fault><env:Code><env:Value>env:{code}</env:Value><env:Subcode><env:Value>{subcode}</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang="en">{reason}</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>
"""

IP_URL = re.compile(r"https?://(\[[0-9A-Fa-f:.]+\]|(?!127\.)[0-9]{1,3}(?:\.[0-9]{1,3}){3})(:[0-9]+)?")


def reply(status, ctype, body):
    if isinstance(body, str):
        body = body.encode("utf-8")
    out = sys.stdout.buffer
    out.write(("Status: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
               % (status, ctype, len(body))).encode("ascii"))
    out.write(body)
    out.flush()


def soap(status, body):
    reply(status, "application/soap+xml; charset=utf-8", body)


def fault(status, code, subcode, reason):
    soap(status, FAULT.format(code=code, subcode=subcode, reason=reason))


def action_of(env, body):
    m = re.search(r'action="([^"]*)"', env.get("CONTENT_TYPE", ""))
    if m:
        return m.group(1)
    return env.get("HTTP_SOAPACTION", "").strip('"')


def service_and_op(action):
    op = action.rstrip("/").rsplit("/", 1)[-1]
    if op.endswith("Request"):
        op = op[: -len("Request")]
    m = re.search(r"/(ver[0-9]+)/([A-Za-z0-9]+)/wsdl", action)
    if not m:
        return "events", op         # WS-BaseNotification actions
    service = m.group(2)
    if service == "media" and m.group(1) == "ver20":
        service = "media2"
    return service, op


def token_ok(body, user, password):
    def field(name):
        m = re.search(r"<(?:\w+:)?%s\b[^>]*>([^<]*)</" % name, body)
        return m.group(1).strip() if m else None
    name, digest, nonce, created = field("Username"), field("Password"), field("Nonce"), field("Created")
    if name != user or not digest or not nonce or not created:
        return False
    try:
        raw = base64.b64decode(nonce, validate=True)
    except ValueError:
        return False
    want = base64.b64encode(hashlib.sha1(raw + created.encode() + password.encode()).digest())
    return want.decode() == digest


def main():
    env = os.environ
    method = env.get("REQUEST_METHOD", "GET")
    uri = env.get("REQUEST_URI", "/")
    length = int(env.get("CONTENT_LENGTH") or 0)
    raw = sys.stdin.buffer.read(length) if length > 0 else b""
    is_soap = method == "POST" and "soap" in env.get("CONTENT_TYPE", "")
    body = raw.decode("utf-8", "replace") if is_soap else ""
    action = action_of(env, body) if is_soap else ""

    log = env.get("DEVICE_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "uri": uri, "action": action,
                                "authorization": env.get("HTTP_AUTHORIZATION", ""),
                                "body": body if is_soap else "<%d bytes>" % len(raw)}) + "\n")

    folder = env.get("DEVICE_DIR", ".")
    if method == "GET":
        path = os.path.join(folder, "files", os.path.basename(uri.split("?", 1)[0]))
        if os.path.isfile(path):
            with open(path, "rb") as f:
                reply("200 OK", "image/jpeg", f.read())
        else:
            reply("404 Not Found", "text/plain", "no such file\n")
        return
    if not is_soap:
        uploads = env.get("DEVICE_UPLOADS")
        if uploads and method == "POST":
            n = len([name for name in os.listdir(uploads) if name.endswith(".bin")])
            with open(os.path.join(uploads, "%06d.bin" % n), "wb") as f:
                f.write(raw)
            with open(os.path.join(uploads, "%06d.sha256" % n), "w") as f:
                f.write(hashlib.sha256(raw).hexdigest())
        reply("200 OK", "text/plain", "")
        return

    service, op = service_and_op(action)
    user = env.get("DEVICE_WSSE_USER")
    if user and op != "GetSystemDateAndTime" and not token_ok(body, user, env.get("DEVICE_WSSE_PASS", "")):
        fault("400 Bad Request", "Sender", "ter:NotAuthorized", "Sender not Authorized")
        return
    path = os.path.join(folder, "%s.%s.xml" % (service, op))
    if not os.path.isfile(path):
        fault("500 Internal Server Error", "Receiver", "ter:ActionNotSupported",
              "Optional Action Not Implemented")
        return
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    host = env.get("HTTP_HOST") or "%s:%s" % (env.get("SERVER_ADDR", "127.0.0.1"), env.get("SERVER_PORT", "80"))
    scheme = "https" if env.get("HTTPS", "").lower() == "on" else "http"
    soap("200 OK", IP_URL.sub(scheme + "://" + host, text))


main()
