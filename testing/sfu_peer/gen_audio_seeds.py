#!/usr/bin/python3
"""Seeds of fuzz/sfu_audio from the peer's own encoders: each file is a run of
datagrams, each a big-endian 16-bit length and that many bytes.

    gen_audio_seeds.py OUTDIR
"""

import os
import struct
import sys

from sfupeer import audio, wire


def pdu(kind, f):
    rc, b = wire.encode(kind, f)
    assert rc == 0, (kind, f)
    return b


def pack(ds):
    return b"".join(struct.pack(">H", len(d)) + d for d in ds)


def payload(s, n=40):
    return bytes((s * 7 + i) & 0xFF for i in range(n))


def red(entries, primary):
    body = b"".join(struct.pack(">I", n) + e for n, e in entries) + primary
    return pdu("aud", {"sequ": 7, "ts": 9, "aud": 1, "red1": len(entries), "red2": 0, "payload": body.hex()})


def seeds():
    out = {}
    # media across the wrap with a gap, its Reed-Solomon group, a retransmission
    sequs = [65533, 65534, 65535, 0, 1]
    lens = {s: 30 + s % 7 for s in sequs}
    ms = {s: pdu("media", {"type": 1, "sequ": s, "ts": 20 * s, "payload": payload(s, lens[s]).hex()}) for s in sequs}
    cached = [audio.cached_form(s, payload(s, lens[s])) for s in sequs]
    par, lenp = wire.fec_parity(cached, 2)
    fec = [pdu("fec", {"sequ": 2 + i, "ts": 100, "beg": 65533, "raw": 5, "idx": i, "fnum": 2, "lenp": lenp[i],
                       "payload": par[i]}) for i in range(2)]
    nack = pdu("media", {"type": 4, "sequ": 0, "ts": 120, "payload": cached[1].hex()})
    out["rs_group"] = pack([ms[65533], ms[65535], ms[0], fec[0], ms[1], fec[1], nack])
    # a flexible-FEC set of three with one lost, and a set of 200 mask words
    units = {10: audio.cached_form(10, payload(10, 20)), 11: audio.cached_form(11, payload(11, 50)),
             12: audio.cached_form(12, payload(12, 35))}
    p, n = audio.flex_parity({"flex1": 10, "masks": [7], "flex2": 0, "parity": b""}, units)
    flex = pdu("aud", {"sequ": 1, "ts": 5, "aud": 3, "flex1": 10, "flex2": n, "masks": [7], "payload": p.hex()})
    m10 = pdu("media", {"type": 1, "sequ": 10, "ts": 1, "payload": payload(10, 20).hex()})
    m12 = pdu("media", {"type": 1, "sequ": 12, "ts": 3, "payload": payload(12, 35).hex()})
    out["flex_set"] = pack([m10, flex, m12])
    out["flex_wide"] = pack([pdu("aud", {"sequ": 2, "aud": 3, "flex1": 0, "flex2": 9, "masks": [0xFFFFFFFF] * 200,
                                         "payload": "00" * 64})])
    # RED entries: whole, L = 2, L = 3 and past the block
    e = audio.cached_form(20, payload(20, 12))
    out["red"] = pack([red([(len(e), e)], payload(21, 10)), red([(2, e)], b""), red([(3, e[:3])], b"x"),
                       red([(500, e)], b"")])
    # flow-control PDUs of every section, and a NACK count of 193
    out["feedback"] = pack([
        pdu("feedback", {"flags": 0x01, "echo_sequ": 0xFFFF, "echo_ts": 1000}),
        pdu("feedback", {"flags": 0x02, "loss_rate": 255, "loss_total": 7}),
        pdu("feedback", {"flags": 0x04, "jitt": -32768, "prate": 64000, "retf": 2}),
        pdu("feedback", {"flags": 0x10, "nack": list(range(97))}),
        pdu("feedback", {"flags": 0x20, "expect": 65535}),
        pdu("feedback", {"flags": 0x40, "aud_stat": [100, 100, 50, 1, 2, 3, 400], "has_recv": 0}),
        pdu("feedback", {"flags": 0x40, "aud_stat": [0] * 7, "has_recv": 1, "recv": list(range(80))}),
        pdu("feedback", {"flags": 0x08}),
        bytes([0x07, 0x10, 193]) + bytes(20)])
    # probes of kinds 5 and 2, application probes with and without identifiers
    out["probes"] = pack([pdu("media", {"type": 3, "cc": 5, "sequ": 1, "ts": 1, "payload": "01" * 32}),
                          pdu("media", {"type": 3, "cc": 2, "sequ": 0, "ts": 2, "payload": "01" * 32}),
                          pdu("aud", {"sequ": 0, "ts": 3, "aud": 4, "resp": 0, "id": 0x1122334455667788}),
                          bytes([0x16, 0, 0, 0, 0, 0, 0, 0, 4, 1, 9])])
    # extension elements: 0x11 with 0x12 0x01, 0x21 with two, an unknown one,
    # byte 1 in 1..15, a type of 9
    out["extensions"] = pack([bytes([0x01, 0x11, 0, 5, 0, 0, 0, 1, 0x12, 0x01]) + b"abc",
                              bytes([0x01, 0x21, 0, 6, 0, 0, 0, 1, 0x41, 0, 1, 0, 2, 0x12, 0x01]) + b"abc",
                              bytes([0x01, 0x11, 0, 7, 0, 0, 0, 1, 0x23, 9, 9, 9]) + b"abc",
                              bytes([0x01, 0x05, 0, 8, 0, 0, 0, 1]) + b"abc",
                              bytes([0x09, 0x00, 0, 9, 0, 0, 0, 1]) + b"abc"])
    # Reed-Solomon headers with zero and oversized counts
    out["rs_counts"] = pack([
        pdu("fec", {"sequ": 3, "beg": 0, "raw": 0, "idx": 0, "fnum": 1, "payload": "00" * 8}),
        pdu("fec", {"sequ": 4, "beg": 0, "raw": 255, "idx": 0, "fnum": 255, "payload": "00" * 8}),
        pdu("fec", {"sequ": 5, "beg": 0, "raw": 3, "idx": 9, "fnum": 0, "payload": "00" * 8})])
    return out


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
