#!/usr/bin/env python3
"""Golden KM3 packets from an encoder of its own (standard library only).

km3_vectors.py L UID SIZE PREFIX [COUNT]
prints the first COUNT (default 2) packets of a message of PREFIX prefix
bytes ((0xA0 + i) & 0xFF) followed by SIZE data bytes ((i * 7 + 3) & 0xFF),
sent unscrambled to UID over reports of L bytes with report id 0xC8: one
line of hex per packet, the 4-byte header and the payload only (the rest of
a report is not part of the message).
"""
import sys


def packets(report_len, uid, size, prefix, count):
    message = bytes((0xA0 + i) & 0xFF for i in range(prefix)) + bytes((i * 7 + 3) & 0xFF for i in range(size))
    capacity = report_len - 4
    out = []
    index = 0
    sent = 0
    while True:
        n = min(len(message) - sent, capacity)
        flags = (1 if index == 0 else 0) | (2 if len(message) - sent <= capacity else 0) | (uid << 3)
        field = ((index & 63) << 10) | n
        out.append(bytes([0xC8, flags, field & 0xFF, field >> 8]) + message[sent:sent + n])
        sent += n
        index += 1
        if sent >= len(message) or len(out) >= count:
            return out


def main():
    report_len, uid, size, prefix = (int(a) for a in sys.argv[1:5])
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    for packet in packets(report_len, uid, size, prefix, count):
        print(packet.hex())


if __name__ == "__main__":
    main()
