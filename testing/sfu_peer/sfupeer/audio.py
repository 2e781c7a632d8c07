"""The receiving end of an audio channel, as a room peer runs it.

It reads every PDU of the audio sender (media, Reed-Solomon FEC, probes,
retransmissions, the audio-unique sub-types) behind the P2P channel header,
keeps the cached form of every unit (kind 1, sequence number, payload),
rebuilds lost media from Reed-Solomon groups (zfec) and from flexible-FEC
XOR sets, and answers with flow-control PDUs: an RTT echo with the network
ACK every 501 ms, a loss report with the seven audio QoS values once a
window of more than 1000 ms and 20 numbers has passed, and NACK lists for
what is still missing. Drop rules stand for the network: media numbers to
lose on their first arrival, Reed-Solomon PDUs (all, or those whose group
covers given numbers) and all retransmissions.
Every parity that arrives is checked against the parity of the units it
protects once all of them are known.
"""

import select
import socket
import struct
import threading
import time

from . import wire

NACK_WAIT_MS = 200      # leaves the FEC pass of the group time to arrive
NACK_REPEAT_MS = 100
NACK_TRIES = 3
RTT_ECHO_MS = 501
LOSS_WINDOW_MS = 1000
LOSS_WINDOW_NUMS = 20


def now_ms():
    return time.monotonic() * 1000.0


def newer(a, b):
    """a is after b in 16-bit serial order."""
    return a != b and ((a - b) & 0xFFFF) < 0x8000


def seq_range(first, count):
    return [(first + i) & 0xFFFF for i in range(count)]


def cached_form(sequ, payload):
    return bytes([1]) + struct.pack(">H", sequ) + payload


def mask_sequs(base, masks):
    out = []
    for i, word in enumerate(masks):
        for j in range(32):
            if word >> j & 1:
                out.append((base + 32 * i + j) & 0xFFFF)
    return out


def xor_into(buf, data):
    for i, b in enumerate(data):
        buf[i] ^= b


def rs_recover(group, units):
    """Missing media of a Reed-Solomon group from what arrived.

    group: {"beg", "raw", "fnum", "parity": {idx: (payload, lenp)}};
    units: sequence number -> cached copy. Answers {sequ: cached copy}."""
    import zfec
    k, m = group["raw"], group["raw"] + group["fnum"]
    sequs = seq_range(group["beg"], k)
    missing = [s for s in sequs if s not in units]
    if not missing or not group["parity"]:
        return {}
    longest = max(len(p) for p, _ in group["parity"].values())
    blocks, lblocks, nums = [], [], []
    for j, s in enumerate(sequs):
        if s in units:
            u = units[s]
            blocks.append(u + bytes(longest - len(u)))
            lblocks.append(struct.pack("<H", len(u)))
            nums.append(j)
    for idx in sorted(group["parity"]):
        if len(nums) >= k:
            break
        p, lenp = group["parity"][idx]
        blocks.append(p + bytes(longest - len(p)))
        lblocks.append(struct.pack("<H", lenp))
        nums.append(k + idx)
    if len(nums) < k:
        return {}
    data = zfec.Decoder(k, m).decode(blocks, nums)
    lens = zfec.Decoder(k, m).decode(lblocks, nums)
    out = {}
    for j, s in enumerate(sequs):
        if s in missing:
            n = struct.unpack("<H", bytes(lens[j]))[0]
            if 3 <= n <= longest:
                out[s] = bytes(data[j])[:n]
    return out


def flex_recover(fec, units):
    """The one missing unit of a flexible-FEC set: the XOR of the parity and
    every other unit, its length the XOR of the length-recovery value and the
    other units' lengths. None when not exactly one unit is missing."""
    protected = mask_sequs(fec["flex1"], fec["masks"])
    missing = [s for s in protected if s not in units]
    if len(missing) != 1:
        return None
    buf = bytearray(1500)
    xor_into(buf, fec["parity"])
    length = fec["flex2"]
    for s in protected:
        if s in units:
            xor_into(buf, units[s])
            length ^= len(units[s])
    if not 3 <= length <= 1500:
        return None
    return bytes(buf[:length])


def flex_parity(fec, units):
    """The expected parity and length value of a set whose units are all known."""
    protected = mask_sequs(fec["flex1"], fec["masks"])
    if any(s not in units for s in protected):
        return None
    longest = max(len(units[s]) for s in protected)
    buf = bytearray(longest)
    length = 0
    for s in protected:
        xor_into(buf, units[s])
        length ^= len(units[s])
    return bytes(buf), length


class AudioReceiver:
    def __init__(self, listen_port, send_port, p2p, listen_addr="127.0.0.1", send_addr="127.0.0.1",
                 drop=(), drop_mod=None, drop_fec_for=(), feedback=True, drop_fec=False,
                 drop_retx=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((listen_addr, listen_port))
        self.dest = (send_addr, send_port)
        self.kind = p2p["kind"]
        self.head = bytes([0x03 | ((p2p["kind"] & 0x0F) << 4)]) + struct.pack(">H", p2p["ssid"])
        self.drop = set(drop)
        self.drop_mod = drop_mod
        self.drop_fec_for = set(drop_fec_for)
        self.drop_fec = drop_fec
        self.drop_retx = drop_retx
        self.feedback = feedback
        self.report_loss = None
        self.lock = threading.Lock()
        self.units = {}        # sequence number -> cached copy of delivered media
        self.how = {}          # sequence number -> "media", "fec", "nack", "flex"
        self.groups = {}       # (beg, raw, fnum) -> group
        self.flex = []         # flexible-FEC PDUs
        self.missing = {}      # sequence number -> [first seen missing, tries, last NACK]
        self.fec_nums = set()  # numbers a FEC PDU announced
        self.highest = None
        self.dropped = []
        self.counts = {"media": 0, "dup_media": 0, "fec": 0, "fec_dropped": 0, "nack_pdus": 0, "flex": 0,
                       "probe5": 0, "probe2": 0, "probe_other": 0, "unique": 0, "app_probe": 0,
                       "feedback_in": 0, "undecodable": 0, "other": 0}
        self.retx = []
        self.nacked = []
        self.sent = []         # flow-control PDUs we sent, as fields
        self.last_ts = None
        self.last_echo = None
        self.rate_bytes = 0
        self.rate_start = now_ms()
        self.rate = 0
        self.win_start = None
        self.win_first = None
        self.win_recv = 0
        self.win_lost_total = 0
        self.t0 = now_ms()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    # ---- sending ----

    def send_feedback(self, fields):
        rc, pdu = wire.feedback_encode(fields)
        if rc != 0:
            return rc
        self.sock.sendto(self.head + pdu, self.dest)
        entry = dict(fields)
        entry["t"] = round(now_ms() - self.t0, 1)
        self.sent.append(entry)
        return 0

    # ---- receiving ----

    def dropping(self, sequ):
        if sequ in self.drop:
            self.drop.discard(sequ)
            return True
        d = self.drop_mod
        if d and sequ >= d.get("from", 0) and sequ < d.get("until", 65536) and sequ % d["mod"] == d["rem"]:
            if sequ not in self.dropped:
                return True
        return False

    def deliver(self, sequ, cached, how):
        if sequ in self.units:
            return False
        self.units[sequ] = cached
        self.how[sequ] = how
        self.missing.pop(sequ, None)
        return True

    def saw_number(self, sequ, t):
        """Gap detection over the numbers shared by media and FEC PDUs."""
        if self.highest is None:
            self.highest = sequ
            return
        if newer(sequ, self.highest):
            s = (self.highest + 1) & 0xFFFF
            while s != sequ:
                if s not in self.units and s not in self.fec_nums:
                    self.missing.setdefault(s, [t, 0, 0.0])
                s = (s + 1) & 0xFFFF
            self.highest = sequ

    def window_count(self, sequ, t):
        if self.win_start is None:
            self.win_start, self.win_first, self.win_recv = t, sequ, 0
        self.win_recv += 1

    def on_media(self, f, t):
        sequ = f["sequ"]
        self.saw_number(sequ, t)
        if self.dropping(sequ):
            self.dropped.append(sequ)
            self.missing.setdefault(sequ, [t, 0, 0.0])
            return
        self.window_count(sequ, t)
        self.counts["media"] += 1
        if not self.deliver(sequ, cached_form(sequ, bytes.fromhex(f["payload"])), "media"):
            self.counts["dup_media"] += 1
        self.after_unit()

    def on_fec(self, f, t):
        sequ = f["sequ"]
        self.saw_number(sequ, t)
        covered = seq_range(f["beg"], f["raw"])
        if self.drop_fec or self.drop_fec_for & set(covered):
            self.counts["fec_dropped"] += 1
            return
        self.window_count(sequ, t)
        self.counts["fec"] += 1
        if f["raw"] == 0 or f["fnum"] == 0 or f["idx"] >= f["fnum"]:
            self.counts["undecodable"] += 1
            return
        key = (f["beg"], f["raw"], f["fnum"])
        g = self.groups.setdefault(key, {"beg": f["beg"], "raw": f["raw"], "fnum": f["fnum"], "parity": {}})
        g["parity"][f["idx"]] = (bytes.fromhex(f["payload"]), f["lenp"])
        first_fec = (f["beg"] + f["raw"]) & 0xFFFF
        for s in seq_range(first_fec, f["fnum"]):
            self.fec_nums.add(s)
            self.missing.pop(s, None)
        self.after_unit()

    def on_nack_pdu(self, f):
        self.counts["nack_pdus"] += 1
        if self.drop_retx:
            return
        rc, c = wire.cached_decode(bytes.fromhex(f["payload"]))
        if rc != 0 or c["dtype"] != 1:
            self.counts["undecodable"] += 1
            return
        self.retx.append(c["csequ"])
        self.deliver(c["csequ"], cached_form(c["csequ"], bytes.fromhex(c["payload"])), "nack")
        self.after_unit()

    def on_unique(self, f):
        a = f["aud"]
        if a == 2:
            self.counts["unique"] += 1
        elif a == 3:
            self.counts["flex"] += 1
            self.flex.append({"flex1": f["flex1"], "flex2": f["flex2"], "masks": f["masks"],
                              "parity": bytes.fromhex(f["payload"])})
            self.after_unit()
        elif a == 4:
            self.counts["app_probe"] += 1

    def after_unit(self):
        """Rebuild what the parity at hand allows, until nothing changes."""
        changed = True
        while changed:
            changed = False
            for g in self.groups.values():
                for s, u in rs_recover(g, self.units).items():
                    if u[0] == 1 and struct.unpack(">H", u[1:3])[0] == s and self.deliver(s, u, "fec"):
                        changed = True
            for fec in self.flex:
                u = flex_recover(fec, self.units)
                if u is not None and u[0] == 1:
                    s = struct.unpack(">H", u[1:3])[0]
                    if self.deliver(s, u, "flex"):
                        changed = True

    def on_datagram(self, d, t):
        if len(d) < 4 or d[0] & 0x0F != 3 or d[0] >> 4 != self.kind:
            self.counts["other"] += 1
            return
        pdu = d[3:]
        ptype = pdu[0] & 0x0F
        if pdu[0] == 0x0C:  # the reliable signal channel: not ours
            self.counts["other"] += 1
            return
        self.rate_bytes += len(pdu)
        if ptype in (1, 2, 3, 4, 6):
            kind = {1: "media", 2: "fec", 3: "media", 4: "media", 6: "aud"}[ptype]
            rc, f = wire.decode(kind, pdu)
            if rc != 0:
                self.counts["undecodable"] += 1
                return
            self.last_ts = f["ts"]
            if ptype == 1:
                self.on_media(f, t)
            elif ptype == 2:
                self.on_fec(f, t)
            elif ptype == 3:
                c = f["cc"]
                key = "probe5" if c == 5 else "probe2" if c == 2 else "probe_other"
                if bytes.fromhex(f["payload"]) != b"\x01" * 32:
                    self.counts["undecodable"] += 1
                self.counts[key] += 1
            elif ptype == 4:
                self.on_nack_pdu(f)
            else:
                self.on_unique(f)
        elif ptype == 7:
            self.counts["feedback_in"] += 1
        else:
            self.counts["other"] += 1

    # ---- feedback ----

    def tick(self, t):
        if not self.feedback or self.last_ts is None:
            return
        if self.last_echo is None or t - self.last_echo >= RTT_ECHO_MS:
            self.last_echo = t
            elapsed = t - self.rate_start
            if elapsed > 0:
                self.rate = int(self.rate_bytes * 8 * 1000 / elapsed)
            self.rate_bytes, self.rate_start = 0, t
            self.send_feedback({"flags": 0x05, "echo_sequ": 0xFFFF, "hold": 0, "echo_ts": self.last_ts,
                                "jitt": 0, "prate": self.rate, "retf": 0})
        if self.win_start is not None and t - self.win_start > LOSS_WINDOW_MS and self.highest is not None:
            span = ((self.highest - self.win_first) & 0xFFFF) + 1
            if span > LOSS_WINDOW_NUMS:
                lost = max(span - self.win_recv, 0)
                rate = lost * 100 // span if self.report_loss is None else self.report_loss
                self.win_lost_total += lost
                recovered = sum(1 for h in self.how.values() if h != "media")
                fec = sum(1 for h in self.how.values() if h in ("fec", "flex"))
                total = max(len(self.dropped), 1)
                qos = [min(fec * 100 // total, 100), min(recovered * 100 // total, 100), 0, 0, 0, 0, 0]
                self.send_feedback({"flags": 0x42, "loss_rate": rate, "loss_total": self.win_lost_total,
                                    "aud_stat": qos, "has_recv": 0})
                self.win_start = None
        due = []
        for s, m in sorted(self.missing.items()):
            first, tries, last = m
            if t - first >= NACK_WAIT_MS and tries < NACK_TRIES and t - last >= NACK_REPEAT_MS:
                due.append(s)
                m[1] += 1
                m[2] = t
            elif tries >= NACK_TRIES and t - last >= NACK_REPEAT_MS:
                self.missing.pop(s, None)
        if due:
            due = due[:wire.LOSS_ARRLEN]
            self.nacked.extend(due)
            self.send_feedback({"flags": 0x10, "nack": due})

    def state(self):
        checked = bad = 0
        for g in self.groups.values():
            sequs = seq_range(g["beg"], g["raw"])
            if all(s in self.units for s in sequs):
                parity, lenp = wire.fec_parity([self.units[s] for s in sequs], g["fnum"])
                for idx, (p, lp) in g["parity"].items():
                    checked += 1
                    if bytes.fromhex(parity[idx]) != p or lenp[idx] != lp:
                        bad += 1
        fchecked = fbad = 0
        for fec in self.flex:
            want = flex_parity(fec, self.units)
            if want is not None:
                fchecked += 1
                if want[0] != fec["parity"] or want[1] != fec["flex2"]:
                    fbad += 1
        return {"rc": 0, "counts": self.counts, "units": {str(s): u[3:].hex() for s, u in self.units.items()},
                "how": {str(s): h for s, h in self.how.items()}, "dropped": self.dropped, "retx": self.retx,
                "nacked": self.nacked, "sent": self.sent, "fec_checked": checked, "fec_bad": bad,
                "flex_checked": fchecked, "flex_bad": fbad, "groups": len(self.groups)}

    def run(self):
        next_tick = now_ms() + 20
        while self.running:
            wait = max(0.0, (next_tick - now_ms()) / 1000.0)
            r, _, _ = select.select([self.sock], [], [], wait)
            with self.lock:
                if r:
                    try:
                        d = self.sock.recv(65536)
                    except OSError:
                        d = None
                    if d:
                        self.on_datagram(d, now_ms())
                if now_ms() >= next_tick:
                    next_tick += 20
                    self.tick(now_ms())

    def stop(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()
