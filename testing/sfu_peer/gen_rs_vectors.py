#!/usr/bin/python3
"""Reed-Solomon parity vectors from zfec, the reference erasure coder.

Data unit j of a case is (j * 31 + i * 7 + k * 3 + 1) & 0xFF for its bytes
i < sizes[j]; shorter units are padded with zero bytes to the longest. The
parity units are zfec's blocks k .. n - 1. Prints the JSON to stdout.
"""

import json
import sys

import zfec

CASES = [(1, 2), (3, 2), (10, 3), (16, 4), (48, 12), (95, 28), (255, 1)]


def data_unit(k, j, size, length):
    return bytes(((j * 31 + i * 7 + k * 3 + 1) & 0xFF) if i < size else 0 for i in range(length))


def case(k, f, sizes):
    length = max(sizes)
    blocks = tuple(data_unit(k, j, sizes[j], length) for j in range(k))
    out = zfec.Encoder(k, k + f).encode(blocks, tuple(range(k, k + f)))
    return {"k": k, "f": f, "sizes": sizes, "parity": [bytes(p).hex() for p in out]}


def main():
    cases = []
    for k, f in CASES:
        cases.append(case(k, f, [24] * k))
        cases.append(case(k, f, [1 + (j * 13 + 5) % 40 for j in range(k)]))
    cases.append(case(3, 2, [10, 30, 20]))
    cases.append(case(4, 2, [1600] * 4))
    json.dump({"cases": cases}, sys.stdout, indent=0)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
