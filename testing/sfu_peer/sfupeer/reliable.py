"""A reliable-UDP endpoint as a room peer runs it.

Cumulative acknowledgements; a data datagram is acknowledged once 16 ms
have passed or with the third one, at once while units wait out of order
(with GAP); unacknowledged units are resent after 60 ms three times, then
every 800 ms; at most 7 units (or more up to 256 bytes) are in flight;
small units travel in aggregates of up to 32 units and 960 bytes; an ACK
header goes out when nothing was sent for 500 ms. Every datagram in and out
is recorded with its time. With `p2p` set ({"kind": K, "ssid": S}), every
datagram carries the P2P channel header (type 3, kind K, ssid S) in front,
and a received datagram without a data header is dropped. Send port 0: the
endpoint answers the source of the latest datagram. With `media` set
({"forward": [addr, port], "drop": p, "seed": n}), media transport PDUs go to
a room's media receiver (media.py), whose feedback goes back the same way.
"""

import array
import collections
import select
import socket
import struct
import sys
import threading
import time

from . import media as media_rx
from . import wire

MAX_UNIT = 1280


def now_ms():
    return time.monotonic() * 1000.0


def counter_message(length, first=0):
    """`length` bytes of consecutive big-endian 32-bit numbers from `first`:
    every 4-byte place of a long message differs, so a lost, doubled or
    misplaced fragment shows."""
    words = array.array("I", range(first, first + (length + 3) // 4))
    if sys.byteorder == "little":
        words.byteswap()
    return words.tobytes()[:length]


class Unit:
    def __init__(self, sequ, payload, utype, frag):
        self.sequ = sequ
        self.payload = payload
        self.utype = utype
        self.frag = frag
        self.sent = False
        self.last_send = 0.0
        self.resends = 0
        self.urgent = 0


class RelEndpoint:
    def __init__(self, listen_port, send_port, listen_addr="127.0.0.1", send_addr="127.0.0.1", p2p=None, media=None,
                 capture=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((listen_addr, listen_port))
        self.dest = (send_addr, send_port)
        # Without a send port the endpoint answers whoever sent last (a
        # channel whose port the test cannot know in advance).
        self.learn = send_port == 0
        self.p2p = None
        if p2p is not None:
            self.p2p = bytes([0x03 | ((p2p["kind"] & 0x0F) << 4)]) + struct.pack(">H", p2p["ssid"])
        self.lock = threading.Lock()
        self.next_sequ = 1
        # Acknowledged from the head: a deque, as a long message queues
        # tens of thousands of units.
        self.queue = collections.deque()
        self.recved_cont = 0
        self.ooo = {}
        self.frags = []
        self.ack_pending = False
        self.ack_start = 0.0
        self.ack_counter = 0
        self.last_send = now_ms()
        self.received = []
        self.capture = []
        # Without it no datagram is recorded (long messages would fill the
        # record with their fragments).
        self.capture_all = capture
        self.datagrams = 0
        self.t0 = now_ms()
        self.media = None
        if media is not None:
            fwd = media.get("forward")
            self.media = media_rx.MediaReceiver(tuple(fwd) if fwd else None, media.get("drop", 0.0),
                                                media.get("seed", 1))
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    # ---- sending ----

    def send(self, message):
        with self.lock:
            if len(message) <= MAX_UNIT:
                pieces = [(message, 0, 3)]
            else:
                n = (len(message) + MAX_UNIT - 1) // MAX_UNIT
                base, rem = divmod(len(message), n)
                pieces, pos = [], 0
                for i in range(n):
                    take = len(message) - pos if i == n - 1 else base + (1 if i < rem else 0)
                    flags = (1 if i == 0 else 0) | (2 if i == n - 1 else 0)
                    pieces.append((message[pos:pos + take], 1, flags))
                    pos += take
            for payload, utype, frag in pieces:
                self.queue.append(Unit(self.next_sequ, payload, utype, frag))
                self.next_sequ += 1
            self.pass_()

    def header(self, flags, sequ=0):
        return bytes([12, 0]) + bytes([flags]) + struct.pack(">II", self.recved_cont + 1, sequ)

    def ack_flags(self):
        return wire.ACK | (wire.GAP if self.ooo else 0)

    def out(self, datagram):
        if self.dest[1] == 0:
            return  # nobody heard yet
        if self.p2p is not None:
            datagram = self.p2p + datagram
        self.sock.sendto(datagram, self.dest)
        if self.capture_all:
            self.capture.append({"t": round(now_ms() - self.t0, 3), "dir": "out", "hex": datagram.hex()})
        self.last_send = now_ms()

    def send_ack(self):
        self.ack_pending = False
        self.ack_counter = 0
        self.out(self.header(self.ack_flags()))

    def due(self, u, t):
        if not u.sent:
            u.sent = True
            u.last_send = t
            return True
        if u.urgent >= 2:
            u.urgent = 0
            u.last_send = t
            return True
        limit = 800 if u.resends > 2 else 60
        if t - u.last_send > limit:
            u.resends += 1
            u.last_send = t
            return True
        return False

    def send_units(self, units):
        if len(units) == 1:
            u = units[0]
            d = self.header(wire.DATA | self.ack_flags(), u.sequ)
            d += bytes([(u.utype << 4) | u.frag]) + struct.pack(">H", wire.crc16_x25(u.payload)) + u.payload
        else:
            d = self.header(wire.AGGREGATE | self.ack_flags()) + bytes([len(units)])
            for u in units:
                d += struct.pack(">I", u.sequ) + bytes([(u.utype << 4) | u.frag])
                d += struct.pack(">HH", wire.crc16_x25(u.payload), len(u.payload)) + u.payload
        self.out(d)

    def pass_(self):
        t = now_ms()
        cands, total = [], 0
        for u in self.queue:
            if len(cands) >= 7 and total > 256:
                break
            cands.append(u)
            total += len(u.payload)
        sent = 0
        pending, pbytes = [], 0
        for u in cands:
            if not self.due(u, t):
                continue
            sent += 1
            if pbytes + len(u.payload) > 960 or len(pending) >= 32:
                if not pending:
                    self.send_units([u])
                    continue
                self.send_units(pending)
                pending, pbytes = [], 0
            pending.append(u)
            pbytes += len(u.payload)
        if pending:
            self.send_units(pending)
        return sent

    # ---- receiving ----

    def deliver(self, utype, frag, payload):
        if utype == 0:
            self.received.append(payload)
            return
        if frag & 1:
            self.frags = []
        self.frags.append(payload)
        if frag & 2:
            self.received.append(b"".join(self.frags))
            self.frags = []

    def on_unit(self, sequ, utype, frag, payload):
        if sequ == self.recved_cont + 1:
            self.recved_cont = sequ
            self.deliver(utype, frag, payload)
            while self.recved_cont + 1 in self.ooo:
                self.recved_cont += 1
                self.deliver(*self.ooo.pop(self.recved_cont))
        elif sequ > self.recved_cont:
            self.ooo.setdefault(sequ, (utype, frag, payload))

    def after_data(self, t):
        if self.ooo:
            self.send_ack()
            return
        c = self.ack_counter
        self.ack_counter += 1
        if not self.ack_pending:
            self.ack_pending = True
            self.ack_start = t
        elif c <= 1 and t - self.ack_start <= 16:
            pass
        else:
            self.send_ack()

    def on_datagram(self, d):
        t = now_ms()
        self.datagrams += 1
        body = d[3:] if self.p2p is not None else d
        if self.media is not None and body and 1 <= body[0] & 0x0F <= 4 and (self.p2p is None or d[0] & 0x0F == 3):
            # Media is counted by the receiver, not recorded datagram by datagram.
            for pdu in self.media.on_pdu(body, t):
                self.out(pdu)
            return
        if self.capture_all:
            self.capture.append({"t": round(t - self.t0, 3), "dir": "in", "hex": d.hex()})
        if self.p2p is not None:
            if len(d) < 3 or d[0] & 0x0F != 3:
                return
            d = d[3:]
        # Only reliable units (transport PDU type 12) reach the reliable
        # side; the channel's other PDUs (feedback, keep-alives) would read
        # as acknowledgements.
        if len(d) < 11 or d[0] & 0x0F != 12:
            return
        flags = d[2]
        acked = struct.unpack(">I", d[3:7])[0]
        if flags & wire.ACK:
            while self.queue and self.queue[0].sequ < acked:
                self.queue.popleft()
            if flags & wire.GAP and self.queue and self.queue[0].sequ == acked:
                self.queue[0].urgent += 1
        if flags & wire.DATA:
            rc, f = wire.relunit_decode(d)
            if rc == 0:
                self.on_unit(f["sequ"], f["utype"], f["frag"], bytes.fromhex(f["payload"]))
                self.after_data(t)
        elif flags & wire.AGGREGATE:
            rc, f = wire.relagg_decode(d)
            if rc == 0:
                for a in f["atoms"]:
                    self.on_unit(a["sequ"], a["utype"], a["frag"], bytes.fromhex(a["payload"]))
                self.after_data(t)
        if flags & wire.ACK:
            self.pass_()

    def tick(self):
        t = now_ms()
        if self.media is not None:
            for pdu in self.media.tick(t):
                self.out(pdu)
        self.pass_()
        if self.ooo or (self.ack_pending and (t - self.ack_start > 16 or self.ack_counter > 2)):
            self.send_ack()
        if t - self.last_send > 500:
            self.send_ack()

    def run(self):
        next_tick = now_ms() + 25
        while self.running:
            wait = max(0.0, (next_tick - now_ms()) / 1000.0)
            r, _, _ = select.select([self.sock], [], [], wait)
            with self.lock:
                if r:
                    try:
                        d, source = self.sock.recvfrom(65536)
                        if self.learn:
                            self.dest = source
                    except OSError:
                        d = None
                    if d:
                        self.on_datagram(d)
                if now_ms() >= next_tick:
                    next_tick += 25
                    self.tick()

    def stop(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
