#!/usr/bin/env python3
"""A web server front that reads a request before it authenticates, as many device servers do:
a POST without a body is answered here, the way MODE says, and never reaches the server
behind; every other request is relayed to 127.0.0.1:TARGET and its answer back.

MODE: "400"    a SOAP fault with 400 Bad Request, as a server that parses first answers
      "silent" read, never answer; the connection stays open until the client closes it
      "close"  close the connection without a word

Usage: empty_post_front.py PORT TARGET MODE. Prints "listening" once it accepts connections
and serves until killed."""
import socket
import socketserver
import sys

FAULT = (b'<?xml version="1.0" encoding="UTF-8"?><s:Envelope '
         b'xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><s:Fault><s:Code>'
         b'<s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text xml:lang="en">'
         b'Empty request</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>')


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
            if head.startswith(b"POST ") and not body:
                if mode == "400":
                    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Type: application/soap+xml; "
                                 b"charset=utf-8\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                 % len(FAULT) + FAULT)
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
