#!/usr/bin/python3
"""Servers a camera fleet really has, on 127.0.0.1, for the session's opening paths.

  rtsp_odd_server.py MODE [--tls-cert PEM --tls-key KEY] [--log FILE]

MODE:
  silent        accepts every connection, reads what comes and never sends a byte
  unaccepted    listens with the shortest queue and never accepts: once the queue is full the
                kernel drops further connects, as a server whose loop hangs
  close         accepts and closes at once
  garbage       answers the first bytes of each connection with bytes of no protocol, then
                stays open without another word
  options       speaks RTSP (over TLS with --tls-cert): answers OPTIONS with 200 and nothing
                after it, the connection left open
  post-refused  an HTTP tunnel whose GET is answered (200, application/x-rtsp-tunnelled) and
                whose POST is refused: the listening socket is closed while a GET connection
                is open and opened again on the same port once it is gone. One session at a time.

With --log each event goes to FILE as a line ("GET", "POST-REFUSED", "OPTIONS", ...). The bound
port is printed as "PORT <n>".
"""
import argparse
import socket
import sys
import threading

sys.dont_write_bytecode = True     # the shared module leaves no cache in the source tree
from rtsp_peer_util import read_head, tls_server_wrap  # noqa: E402

GARBAGE = b"\x00\x17\xfe\xffGARBAGE \x01\x02 not a protocol\r\n\r\n"
log_lock = threading.Lock()


def log(args, text):
    if args.log:
        with log_lock, open(args.log, "a") as f:
            f.write(text + "\n")


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    conn.close()


def cseq(head):
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        if k.strip().lower() == "cseq":
            return v.strip()
    return "0"


def options_conn(conn, args):
    if args.tls_cert:
        conn = tls_server_wrap(conn, args.tls_cert, args.tls_key)
        if conn is None:
            return
    try:
        head, _ = read_head(conn)
        if head is None:
            return
        log(args, head.split(" ", 1)[0])
        if head.startswith("OPTIONS "):
            conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: %s\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n"
                          % cseq(head)).encode())
    except OSError:
        pass
    drain(conn)


def serve(conn, args):
    if args.mode == "silent":
        drain(conn)
    elif args.mode == "close":
        conn.close()
    elif args.mode == "garbage":
        try:
            if conn.recv(65536):
                conn.sendall(GARBAGE)
        except OSError:
            pass
        drain(conn)
    elif args.mode == "options":
        options_conn(conn, args)


def listener(port):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(64)
    return ls


def run_post_refused(args, ls):
    port = ls.getsockname()[1]
    while True:
        conn, _ = ls.accept()
        head, _ = read_head(conn)
        if head is None or not head.startswith("GET "):
            log(args, "POST-ACCEPTED" if head and head.startswith("POST ") else "OTHER")
            conn.close()
            continue
        log(args, "GET")
        # Nobody can connect while the GET is open: its POST is refused.
        ls.close()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                     b"Cache-Control: no-cache\r\n\r\n")
        drain(conn)
        # Logged once it listens again: the next session may come the moment it is read.
        ls = listener(port)
        log(args, "GET-CLOSED")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["silent", "unaccepted", "close", "garbage", "options", "post-refused"])
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--log")
    args = ap.parse_args()
    if args.log:
        open(args.log, "w").close()
    ls = listener(0)
    if args.mode == "unaccepted":
        ls.listen(0)
    print("PORT %d" % ls.getsockname()[1], flush=True)
    if args.mode == "unaccepted":
        threading.Event().wait()
    if args.mode == "post-refused":
        run_post_refused(args, ls)
        return 0
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
