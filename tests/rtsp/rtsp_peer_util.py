"""Pieces the scripted peers under tests/rtsp/ share (imported from the script's own folder)."""
import ssl
import threading

_held_lock = threading.Lock()
_held = {"now": 0, "max": 0}


def held_change(args, d):
    """Connections held between their arrival and their first answer: d is +1 or -1. The most at
    once is written to args.held (when given) as "MAX <n>" whenever it grows."""
    with _held_lock:
        _held["now"] += d
        if _held["now"] > _held["max"]:
            _held["max"] = _held["now"]
            if args.held:
                with open(args.held, "w") as f:
                    f.write("MAX %d\n" % _held["max"])


def read_head(conn, data=b""):
    """Reads up to a head's empty line: (head text with its CRLFCRLF, bytes after it), or
    (None, b"") when the peer went first."""
    while b"\r\n\r\n" not in data:
        b = conn.recv(4096)
        if not b:
            return None, b""
        data += b
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1") + "\r\n\r\n", rest


def tls_server_wrap(conn, cert, key):
    """conn with TLS on the server side; None when the handshake failed."""
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    try:
        return tls.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return None
