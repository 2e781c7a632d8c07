"""A room's media receiver behind the P2P channel.

Each media unit (media PDUs, and the cached copy inside a retransmission)
is delivered once, as one UDP datagram to the forward address when one is
set. Gaps among the sequence numbers seen, counted from 0 where the sender
begins, are asked for with NACK lists (section 0x10) every 20 ms, each
number at most once per 150 ms (beyond a round trip) and for at most 1 s; a
network acknowledgement with the echo of the newest send time (sections
0x01 and 0x04: jitter 0, the received rate, status 0) goes out
when a window of at least 17 units and 300 ms closes (5 units and 180 ms
while the sender says Startup). FEC and probe PDUs count as received.
`drop` (0..1, seeded) discards incoming transport PDUs before they are read,
so a test on loopback sees repairs.
"""

import random
import socket
import struct

from . import wire

NACK_EVERY = 20
NACK_AGAIN = 150
NACK_GIVE_UP = 1000


def sequ_after(a, b):
    return 0 < ((a - b) & 0xFFFF) < 0x8000


class MediaReceiver:
    def __init__(self, forward=None, drop=0.0, seed=1):
        self.forward = forward
        self.fwd_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM) if forward else None
        self.drop = drop
        self.rng = random.Random(seed)
        self.delivered = set()
        self.units = 0
        self.dropped = 0
        self.retransmissions = 0
        self.highest = 0xFFFF  # the sender numbers from 0: what precedes the first arrival is missing
        self.missing = {}  # sequ -> [first seen missing, last asked]
        self.last_nack = 0.0
        self.win_start = None
        self.win_units = 0
        self.win_bits = 0
        self.last_send_ts = 0
        self.startup = True
        self.acks = 0
        self.nacks = 0
        self.given_up = 0

    def stats(self):
        return {"units": self.units, "dropped": self.dropped, "retransmissions": self.retransmissions,
                "acks": self.acks, "nacks": self.nacks, "missing": len(self.missing), "given_up": self.given_up}

    def _deliver(self, sequ, payload):
        if sequ in self.delivered:
            return
        self.delivered.add(sequ)
        if len(self.delivered) > 8192:
            self.delivered = {s for s in self.delivered if ((sequ - s) & 0xFFFF) < 4096}
        self.units += 1
        if self.fwd_sock is not None:
            self.fwd_sock.sendto(payload, self.forward)

    def _seen(self, sequ, t):
        self.missing.pop(sequ, None)
        if sequ_after(sequ, self.highest):
            s = (self.highest + 1) & 0xFFFF
            while s != sequ:
                self.missing.setdefault(s, [t, 0.0])
                s = (s + 1) & 0xFFFF
            self.highest = sequ

    def on_pdu(self, d, t):
        """A transport PDU (type 1..4); answers the feedback PDUs to send."""
        if self.drop and self.rng.random() < self.drop:
            self.dropped += 1
            return []
        ptype = d[0] & 0x0F
        rc, f = wire.media_decode(d) if ptype != 2 else wire.fec_decode(d)
        if rc != 0:
            return []
        self.startup = f["cc"] == 1
        self.last_send_ts = f["ts"]
        if ptype in (1, 2):
            self._seen(f["sequ"], t)
        if ptype == 1:
            self._deliver(f["sequ"], bytes.fromhex(f["payload"]))
        elif ptype == 4:
            self.retransmissions += 1
            rc, c = wire.cached_decode(bytes.fromhex(f["payload"]))
            if rc == 0:
                self._seen(c["csequ"], t)
                if c["dtype"] == 1:
                    self._deliver(c["csequ"], bytes.fromhex(c["payload"]))
        self.win_units += 1
        self.win_bits += 8 * len(d)
        if self.win_start is None:
            self.win_start = t
        units, span = (5, 180) if self.startup else (17, 300)
        if self.win_units >= units and t - self.win_start >= span:
            rate = int(self.win_bits * 1000 / max(1.0, t - self.win_start))
            self.win_start, self.win_units, self.win_bits = t, 0, 0
            self.acks += 1
            rc, ack = wire.feedback_encode({"flags": 0x05, "echo_sequ": 0xFFFF, "hold": 0,
                                            "echo_ts": self.last_send_ts, "jitt": 0, "prate": rate, "retf": 0})
            return [ack] if rc == 0 else []
        return []

    def tick(self, t):
        """Feedback due at `t`: a NACK list every 20 ms while gaps remain."""
        if t - self.last_nack < NACK_EVERY:
            return []
        self.last_nack = t
        ask = []
        for s, rec in list(self.missing.items()):
            if t - rec[0] > NACK_GIVE_UP:
                del self.missing[s]
                self.given_up += 1
            elif t - rec[1] >= NACK_AGAIN and len(ask) < wire.LOSS_ARRLEN:
                rec[1] = t
                ask.append(s)
        if not ask:
            return []
        self.nacks += 1
        rc, pdu = wire.feedback_encode({"flags": 0x10, "nack": ask})
        return [pdu] if rc == 0 else []
