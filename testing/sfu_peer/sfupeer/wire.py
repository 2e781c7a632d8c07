"""Datagram formats of the P2P channel, coded here apart from the client's own codecs.

Every codec works on bytes. Decoders answer (rc, fields) with rc 0 on
success, 10001 for a short or invalid datagram and -1 for a list longer than
its array; encoders answer (rc, bytes).
"""

import binascii
import struct

FAIL = 10001
LOSS_ARRLEN = 192
RECV_ARRLEN = 80
FEEDBACK_BLOCK = 198
RELUDP_MAX_PKTLEN = 1280
MAX_AGGREG_NUM = 32
MAX_AGGREG_GLEN = 960


class Short(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            self.pos = len(self.data)
            raise Short()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def i16(self):
        return struct.unpack(">h", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def peek(self):
        if self.pos >= len(self.data):
            raise Short()
        return self.data[self.pos]

    def rest(self):
        out = self.data[self.pos:]
        self.pos = len(self.data)
        return out


def crc16_x25_bitwise(data):
    """CRC-16/X-25 as defined: 0x1021 reflected, init 0xFFFF, xorout 0xFFFF."""
    if not data:
        return 0
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def _reflect(value, bits):
    out = 0
    for _ in range(bits):
        out = (out << 1) | (value & 1)
        value >>= 1
    return out


_REFLECT8 = bytes(_reflect(b, 8) for b in range(256))


def crc16_x25(data):
    """The same value at C speed: a reflected CRC is the mirrored plain CRC
    (binascii's 0x1021 form) of the mirrored bytes; the initial value 0xFFFF
    is its own mirror. Long signal messages need tens of thousands a second."""
    if not data:
        return 0
    return _reflect(binascii.crc_hqx(bytes(data).translate(_REFLECT8), 0xFFFF), 16) ^ 0xFFFF


assert crc16_x25(b"123456789") == 0x906E == crc16_x25_bitwise(b"123456789")


# ---- P2P channel header ----

def p2p_encode(f):
    first = (f.get("type", 3) & 0x0F) | ((f.get("kind", 0) & 0x0F) << 4)
    return 0, bytes([first]) + struct.pack(">H", f.get("ssid", 0)) + bytes.fromhex(f.get("payload", ""))


def p2p_decode(data):
    if len(data) < 3:
        return FAIL, {}
    return 0, {"type": data[0] & 0x0F, "kind": data[0] >> 4,
               "ssid": struct.unpack(">H", data[1:3])[0], "payload": data[3:].hex()}


# ---- transport PDUs ----

def media_header_encode(f, pdu_type=None):
    t = f.get("type", 1) if pdu_type is None else pdu_type
    segs = b""
    n = 0
    if "rate" in f:
        segs += bytes([0x41]) + struct.pack(">HH", f["rate"], f.get("srtt", 0))
        n += 1
    if "notice" in f:
        segs += bytes([0x12, f["notice"]])
        n += 1
    ext = (n << 4) | 1 if n else 0
    return bytes([(f.get("cc", 0) << 4) | (t & 0x0F), ext]) + struct.pack(">HI", f.get("sequ", 0), f.get("ts", 0)) + segs


def media_header_decode(r):
    b0 = r.u8()
    ext = r.u8()
    f = {"type": b0 & 0x0F, "cc": b0 >> 4}
    if f["type"] > 6:
        raise Short()
    f["sequ"] = r.u16()
    f["ts"] = r.u32()
    for _ in range(ext >> 4):
        h = r.peek()
        if h & 0x0F == 1:
            r.u8()
            f["rate"] = r.u16()
            f["srtt"] = r.u16()
        elif h & 0x0F == 2:
            r.u8()
            f["notice"] = r.u8()
        else:
            r.take((h >> 4) + 1)
    return f


def media_encode(f):
    return 0, media_header_encode(f) + bytes.fromhex(f.get("payload", ""))


def media_decode(data):
    r = Reader(data)
    try:
        f = media_header_decode(r)
    except Short:
        return FAIL, {}
    f["payload"] = r.rest().hex()
    return 0, f


FEC_KEYS = ("beg", "raw", "idx", "fnum", "lenp")


def fec_seg_encode(f):
    return struct.pack(">HBBBH", *(f.get(k, 0) for k in FEC_KEYS))


def fec_seg_decode(r):
    return dict(zip(FEC_KEYS, struct.unpack(">HBBBH", r.take(7))))


def fec_encode(f):
    return 0, media_header_encode(f, 2) + fec_seg_encode(f) + bytes.fromhex(f.get("payload", ""))


def fec_decode(data):
    r = Reader(data)
    try:
        f = media_header_decode(r)
        f.update(fec_seg_decode(r))
    except Short:
        return FAIL, {}
    f["payload"] = r.rest().hex()
    return 0, f


def aud_encode(f):
    out = media_header_encode(f, 6) + bytes([f.get("aud", 2)])
    a = f.get("aud", 2)
    if a == 1:
        out += bytes([f.get("red1", 0), f.get("red2", 0)])
    elif a == 3:
        masks = f.get("masks", [])
        out += struct.pack(">HHH", f.get("flex1", 0), f.get("flex2", 0), len(masks))
        out += b"".join(struct.pack(">I", m) for m in masks)
    elif a == 4:
        rid = f.get("id", 0)
        out += bytes([f.get("resp", 0), 0]) + struct.pack(">II", rid & 0xFFFFFFFF, rid >> 32)
    return 0, out + bytes.fromhex(f.get("payload", ""))


def aud_decode(data):
    r = Reader(data)
    try:
        f = media_header_decode(r)
        a = f["aud"] = r.u8()
        if a == 1:
            f["red1"] = r.u8()
            f["red2"] = r.u8()
        elif a == 3:
            f["flex1"] = r.u16()
            f["flex2"] = r.u16()
            n = r.u16()
            if n > 200:  # a flexible-FEC set protects at most 200 mask words
                raise Short()
            f["masks"] = [r.u32() for _ in range(n)]
        elif a == 4:
            f["resp"] = r.u8()
            reserved = r.u8()
            f["id"] = 0
            if reserved == 0:
                lo = r.u32()
                hi = r.u32()
                f["id"] = (hi << 32) | lo
    except Short:
        return FAIL, {}
    f["payload"] = r.rest().hex()
    return 0, f


def feedback_encode(f):
    flags = f.get("flags", 0)
    out = bytes([0x07, flags])
    if flags & 0x01:
        out += struct.pack(">HHI", f.get("echo_sequ", 0), f.get("hold", 0), f.get("echo_ts", 0))
    if flags & 0x02:
        out += struct.pack(">BI", f.get("loss_rate", 0), f.get("loss_total", 0))
    if flags & 0x04:
        out += struct.pack(">hIB", f.get("jitt", 0), f.get("prate", 0), f.get("retf", 0))
    if flags & 0x10:
        nack = f.get("nack", [])
        if len(nack) > LOSS_ARRLEN:
            return FAIL, b""
        out += bytes([len(nack)]) + b"".join(struct.pack(">H", s) for s in nack)
    if flags & 0x20:
        out += struct.pack(">H", f.get("expect", 0))
    if flags & 0x40:
        stat = list(f.get("aud_stat", [])) + [0] * 7
        out += b"".join(struct.pack(">H", v) for v in stat[:7])
        has = f.get("has_recv", 0)
        out += bytes([has])
        if has == 1:
            recv = f.get("recv", [])
            if len(recv) > RECV_ARRLEN:
                return FAIL, b""
            out += bytes([len(recv)]) + b"".join(struct.pack(">H", s) for s in recv)
    if len(out) > FEEDBACK_BLOCK:
        return FAIL, b""
    return 0, out


def feedback_decode(data):
    r = Reader(data)
    try:
        if r.u8() & 0x0F != 7:
            r.u8()
            return FAIL, {}
        flags = r.u8()
        f = {"flags": flags}
        if flags & 0x01:
            f["echo_sequ"] = r.u16()
            f["hold"] = r.u16()
            f["echo_ts"] = r.u32()
        if flags & 0x02:
            f["loss_rate"] = r.u8()
            f["loss_total"] = r.u32()
        if flags & 0x04:
            f["jitt"] = r.i16()
            f["prate"] = r.u32()
            f["retf"] = r.u8()
        if flags & 0x10:
            n = r.u8()
            if n > LOSS_ARRLEN:
                return -1, {}
            f["nack"] = [r.u16() for _ in range(n)]
        if flags & 0x20:
            f["expect"] = r.u16()
        if flags & 0x40:
            f["aud_stat"] = [r.u16() for _ in range(7)]
            f["has_recv"] = r.u8()
            if f["has_recv"] == 1:
                m = r.u8()
                if m > RECV_ARRLEN:
                    return -1, {}
                f["recv"] = [r.u16() for _ in range(m)]
    except Short:
        return FAIL, {}
    return 0, f


def cached_encode(f):
    t = f.get("dtype", 1)
    if t not in (1, 2):
        return FAIL, b""
    out = bytes([t]) + struct.pack(">H", f.get("csequ", 0))
    if t == 2:
        out += fec_seg_encode(f)
    return 0, out + bytes.fromhex(f.get("payload", ""))


def cached_decode(data):
    r = Reader(data)
    try:
        t = r.u8()
        if t not in (1, 2):
            return FAIL, {}
        f = {"dtype": t, "csequ": r.u16()}
        if t == 2:
            f.update(fec_seg_decode(r))
    except Short:
        return FAIL, {}
    f["payload"] = r.rest().hex()
    return 0, f


def signal_encode(f):
    return 0, bytes([0x0C, 0, 0, 0]) + bytes.fromhex(f.get("payload", ""))


def signal_decode(data):
    if len(data) < 4 or data[0] != 0x0C:
        return FAIL, {}
    return 0, {"payload": data[4:].hex()}


# ---- reliable UDP ----

SYNC, ACK, DATA, RESERVED, AGGREGATE, GAP = 0x01, 0x02, 0x04, 0x08, 0x20, 0x40


def relhdr_encode(f):
    out = bytes([12, f.get("ext", 0), f.get("flags", 0)]) + struct.pack(">II", f.get("acked", 0), f.get("sequ", 0))
    if f.get("ext", 0) == 1:
        out += bytes([f.get("fb", 0), f.get("hf", 0), 0, 0])
    return out


def relhdr_read(r):
    r.u8()
    ext = r.u8()
    flags = r.u8()
    acked = r.u32()
    sequ = r.u32()
    f = {"ext": ext, "flags": flags, "acked": acked if flags & ACK else 0,
         "sequ": sequ if flags & (SYNC | DATA | RESERVED) else 0}
    if ext == 1:
        f["fb"] = r.u8()
        f["hf"] = r.u8()
        r.u16()
    return f


def app_byte(f):
    return ((f.get("utype", 0) & 0x0F) << 4) | (f.get("frag", 3) & 0x0F)


def relhdr_decode(data):
    r = Reader(data)
    try:
        f = relhdr_read(r)
    except Short:
        return FAIL, {}
    f["rest"] = r.rest().hex()
    return 0, f


def relunit_encode(f):
    payload = bytes.fromhex(f.get("payload", ""))
    if not f.get("flags", 0) & DATA or not payload:
        return FAIL, b""
    return 0, relhdr_encode(f) + bytes([app_byte(f)]) + struct.pack(">H", crc16_x25(payload)) + payload


def relunit_decode(data):
    r = Reader(data)
    try:
        f = relhdr_read(r)
        b = r.u8()
        crc = r.u16()
    except Short:
        return FAIL, {}
    f.update({"utype": b >> 4, "frag": b & 0x0F, "crc": crc})
    payload = r.rest()
    f["payload"] = payload.hex()
    if f["utype"] > 1 or not payload or len(payload) > RELUDP_MAX_PKTLEN or crc16_x25(payload) != crc:
        return FAIL, {}
    return 0, f


def relagg_encode(f):
    atoms = f.get("atoms", [])
    if len(atoms) > MAX_AGGREG_NUM:
        return FAIL, b""
    body = bytes([len(atoms)])
    for a in atoms:
        p = bytes.fromhex(a["payload"])
        body += struct.pack(">I", a["sequ"]) + bytes([app_byte(a)]) + struct.pack(">HH", crc16_x25(p), len(p)) + p
    return 0, relhdr_encode(f) + body


def relagg_decode(data):
    r = Reader(data)
    try:
        f = relhdr_read(r)
        n = r.u8()
        if n > MAX_AGGREG_NUM:
            return FAIL, {}
        atoms = []
        for _ in range(n):
            sequ = r.u32()
            b = r.u8()
            crc = r.u16()
            length = r.u16()
            if length == 0 or length >= MAX_AGGREG_GLEN:
                return FAIL, {}
            p = r.take(length)
            if crc16_x25(p) != crc:
                return FAIL, {}
            atoms.append({"sequ": sequ, "utype": b >> 4, "frag": b & 0x0F, "crc": crc, "payload": p.hex()})
    except Short:
        return FAIL, {}
    f["atoms"] = atoms
    return 0, f


CODECS = {
    "p2p": (p2p_encode, p2p_decode),
    "media": (media_encode, media_decode),
    "fec": (fec_encode, fec_decode),
    "aud": (aud_encode, aud_decode),
    "feedback": (feedback_encode, feedback_decode),
    "cached": (cached_encode, cached_decode),
    "signal": (signal_encode, signal_decode),
    "relhdr": (lambda f: (0, relhdr_encode(f)), relhdr_decode),
    "relunit": (relunit_encode, relunit_decode),
    "relagg": (relagg_encode, relagg_decode),
}


def encode(kind, fields):
    return CODECS[kind][0](fields)


def decode(kind, data):
    return CODECS[kind][1](bytes(data))


# ---- FEC groups ----

def fec_parity(raws, f):
    """Parity of one FEC group over the raw units' cached copies (padded with
    zeros to the longest) and each FEC unit's length-protection word: bytes
    0 and 1 of the same code over the lengths as 4-byte little-endian units."""
    import zfec
    k = len(raws)
    longest = max(len(r) for r in raws)
    blocks = tuple(bytes(r) + bytes(longest - len(r)) for r in raws)
    wanted = tuple(range(k, k + f))
    parity = zfec.Encoder(k, k + f).encode(blocks, wanted)
    lens = tuple(struct.pack("<I", len(r)) for r in raws)
    lparity = zfec.Encoder(k, k + f).encode(lens, wanted)
    return [bytes(p).hex() for p in parity], [bytes(p)[0] | (bytes(p)[1] << 8) for p in lparity]
