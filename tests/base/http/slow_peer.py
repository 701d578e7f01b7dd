#!/usr/bin/env python3
"""A peer that answers slowly: "silent" reads the request and never answers; "trickle"
sends a head and then one body byte every 0.2 s; "pauses" sends a head and a body of three
parts, pausing 1.2 s before each; "half-record", over TLS, sends the first bytes of a record
and nothing more. Serves connections until killed. Usage: port mode [cert key] (TLS)."""
import os
import socket
import ssl
import sys
import threading
import time

def serve(conn, mode, tls):
    try:
        if tls:
            conn = tls.wrap_socket(conn, server_side=True)
        conn.recv(4096)
        if mode == "half-record":
            # The head of an application data record of 64 bytes, past the TLS layer.
            os.write(conn.fileno(), b"\x17\x03\x03\x00\x40")
            time.sleep(3600)
        elif mode == "pauses":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n")
            for part in (b"one", b"two", b"end"):
                time.sleep(1.2)
                conn.sendall(part)
            time.sleep(3600)
        elif mode == "trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n")
            while True:
                time.sleep(0.2)
                conn.sendall(b"x")
        else:
            time.sleep(3600)
    except OSError:
        pass
    finally:
        conn.close()

def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    tls = None
    if len(sys.argv) > 4:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3], sys.argv[4])
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    print("listening", flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c, mode, tls), daemon=True).start()

main()
