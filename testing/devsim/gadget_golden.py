#!/usr/bin/env python3
"""Recomputes the pod frame vectors the gadget tests hold with an encoder of
its own (little-endian; long header: crc32 of the data at 16, sequence at
20, sum of bytes 0-21 taken as signed bytes at 22). Prints one vector a line:
<name> <hex>."""
import struct
import sys
import zlib


def long_frame(ftype, sid, total, data, flags, handle, seq):
    head = struct.pack("<BBHIHHI", 1, ftype, sid, total, len(data), flags, handle)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    head += struct.pack("<IH", crc, seq)
    total_sum = sum(b - 256 if b > 127 else b for b in head[:22]) & 0xFFFF
    return head + struct.pack("<H", total_sum) + data


def main():
    vectors = {
        "sockdata_hello_header": long_frame(4, 7, 5, b"hello", 0x08, 0x11223344, 1)[:24],
        "crc32_123456789": struct.pack("<I", zlib.crc32(b"123456789") & 0xFFFFFFFF),
        "rawdata_loop_header": long_frame(0, 0x1234, 3, b"\xff\x80\x7f", 0x09, 7, 0xFFFF)[:24],
    }
    for name, value in vectors.items():
        sys.stdout.write("%s %s\n" % (name, value.hex()))


if __name__ == "__main__":
    main()
