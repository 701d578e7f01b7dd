#!/usr/bin/env python3
"""A web server front that reads a request before it authenticates, as many device servers do:
what MODE names is answered here and never reaches the server behind; every other request is
relayed to 127.0.0.1:TARGET and its answer back.

MODE, for a POST without a body:
      "400"    a SOAP fault with 400 Bad Request, as a server that parses first answers
      "silent" read, never answer; the connection stays open until the client closes it
      "close"  close the connection without a word
MODE, for a GetUsers request, whatever it carries:
      "getusers-fault"  a ter:ActionNotSupported fault with 500, as a device that does not
                        implement it says before it asks for a login
      "getusers-open"   an empty GetUsersResponse with 200, as a device whose GetUsers needs no
                        login

Usage: empty_post_front.py PORT TARGET MODE. Prints "listening" once it accepts connections
and serves until killed."""
import socket
import socketserver
import sys

FAULT = (b'<?xml version="1.0" encoding="UTF-8"?><s:Envelope '
         b'xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><s:Fault><s:Code>'
         b'<s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text xml:lang="en">'
         b'Empty request</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>')

NOT_SUPPORTED = (b'<?xml version="1.0" encoding="UTF-8"?><s:Envelope '
                 b'xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
                 b'xmlns:ter="http://www.onvif.org/ver10/error"><s:Body><s:Fault><s:Code>'
                 b'<s:Value>s:Receiver</s:Value><s:Subcode><s:Value>ter:ActionNotSupported</s:Value>'
                 b'</s:Subcode></s:Code><s:Reason><s:Text xml:lang="en">Optional Action Not '
                 b'Implemented</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>')

NO_USERS = (b'<?xml version="1.0" encoding="UTF-8"?><s:Envelope '
            b'xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            b'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Body><tds:GetUsersResponse/>'
            b'</s:Body></s:Envelope>')


def answer(conn, status, body):
    conn.sendall(b"HTTP/1.1 %s\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                 b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(body)) + body)


def read_request(conn):
    """The head and as much of the body as Content-Length says, or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


class Front(socketserver.BaseRequestHandler):
    def handle(self):
        conn, target, mode = self.request, self.server.target, self.server.mode
        try:
            head, body = read_request(conn)
            if head is None:
                return
            if mode.startswith("getusers-") and b"/GetUsers\"" in head:
                if mode == "getusers-fault":
                    answer(conn, b"500 Internal Server Error", NOT_SUPPORTED)
                else:
                    answer(conn, b"200 OK", NO_USERS)
                return
            if head.startswith(b"POST ") and not body:
                if mode == "400":
                    answer(conn, b"400 Bad Request", FAULT)
                elif mode == "silent":
                    while conn.recv(65536):
                        pass
                return
            with socket.create_connection(("127.0.0.1", target)) as up:
                up.sendall(head + b"\r\n\r\n" + body)
                while True:
                    chunk = up.recv(65536)
                    if not chunk:
                        break
                    conn.sendall(chunk)
        except OSError:
            pass


def main():
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    socketserver.ThreadingTCPServer.daemon_threads = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Front) as srv:
        srv.target, srv.mode = int(sys.argv[2]), sys.argv[3]
        print("listening", flush=True)
        srv.serve_forever()


main()
