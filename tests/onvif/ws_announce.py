#!/usr/bin/python3
"""A scripted WS-Discovery device for the probe tests.

Listens on 239.255.255.250:3702 through the loopback interface, answers every Probe with the
--match files (unicast, to the Probe's sender; with --spread MS each file as a device of its own,
after a random delay of up to MS ms, as devices wait before answering a multicast Probe) and
multicasts what it is told to on stdin:
    send FILE      the file's bytes
    hex HEX        raw bytes, for broken datagrams
    quit
Writes "ready" once it listens, then "probe <hex>" for each Probe it received and "sent" after
each stdin command. Only run it inside a network namespace (scripts/netns.sh).
"""
import argparse
import heapq
import random
import select
import socket
import struct
import sys
import time

GROUP = "239.255.255.250"
PORT = 3702
IFACE = "127.0.0.1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--match", action="append", default=[], help="ProbeMatches reply file")
    ap.add_argument("--spread", type=int, default=0, help="answer within this many ms, each file at random")
    args = ap.parse_args()
    rnd = random.Random(3702)
    due = []  # (when, sequence, reply, peer): answers waiting for their delay
    replies = []
    for name in args.match:
        with open(name, "rb") as f:
            replies.append(f.read())

    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    rx.bind(("0.0.0.0", PORT))
    mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(IFACE))
    rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)

    # Announcements leave from a port of their own, as a device's often do.
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(IFACE))
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    tx.bind((IFACE, 0))

    print("ready", flush=True)
    seq = 0
    while True:
        while due and due[0][0] <= time.monotonic():
            _, _, r, peer = heapq.heappop(due)
            tx.sendto(r, peer)
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        ready, _, _ = select.select([rx, sys.stdin], [], [], wait)
        if rx in ready:
            data, peer = rx.recvfrom(65536)
            if b"discovery/Probe<" in data:
                print("probe " + data.hex(), flush=True)
                for r in replies:
                    if args.spread:
                        seq += 1
                        heapq.heappush(due, (time.monotonic() + rnd.uniform(0, args.spread / 1000), seq, r, peer))
                    else:
                        tx.sendto(r, peer)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            cmd, _, arg = line.strip().partition(" ")
            if cmd == "quit":
                return
            if cmd == "send":
                with open(arg, "rb") as f:
                    tx.sendto(f.read(), (GROUP, PORT))
            elif cmd == "hex":
                tx.sendto(bytes.fromhex(arg), (GROUP, PORT))
            print("sent", flush=True)


if __name__ == "__main__":
    main()
