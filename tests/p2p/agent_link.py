"""camera_agent.py module: the link between the site and the client.

The namespace's veth pair answers in well under a millisecond, less than the client's round-trip
figure (whole milliseconds) can show. A site far away is one whose every datagram arrives late.

Options:
  --link-delay-ms N   every datagram of the DTLS/SCTP link leaves the site N ms late, in order
                      (0, the default: at once); ICE checks are not delayed
"""
import asyncio

import aioice


def add_options(parser):
    parser.add_argument("--link-delay-ms", type=int, default=0)


def register(agent, opts, handlers):
    if opts.link_delay_ms <= 0:
        return
    delay = opts.link_delay_ms / 1000.0
    send_now = aioice.Connection.send

    async def send(conn, data):
        try:
            await send_now(conn, data)
        except Exception:
            pass    # the connection ended meanwhile: the datagram is lost, as on a real link

    # Scheduled, not awaited: the sender goes on at once, so the delay adds to each datagram's
    # way and takes nothing from the rate; the later send is scheduled later, so order holds.
    async def send_later(conn, data):
        asyncio.get_running_loop().call_later(delay, lambda: asyncio.ensure_future(send(conn, data)))

    aioice.Connection.send = send_later
