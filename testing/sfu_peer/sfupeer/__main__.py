"""JSON lines on stdin, one answer line each on stdout.

{"op": "encode", "kind": K, "fields": {...}}  -> {"rc": 0, "hex": "..."}
{"op": "decode", "kind": K, "hex": "..."}     -> {"rc": 0, "fields": {...}}
{"op": "quit"}                                -> ends
"""

import json
import sys

from . import wire


def handle(req):
    op = req.get("op")
    if op == "encode":
        rc, data = wire.encode(req["kind"], req.get("fields", {}))
        return {"rc": rc, "hex": data.hex()}
    if op == "decode":
        rc, fields = wire.decode(req["kind"], bytes.fromhex(req.get("hex", "")))
        return {"rc": rc, "fields": fields}
    if op == "fec_parity":
        parity, lenp = wire.fec_parity([bytes.fromhex(r) for r in req["raws"]], req["f"])
        return {"rc": 0, "parity": parity, "lenp": lenp}
    if op == "hello":
        return {"rc": 0}
    return {"rc": 10008, "error": "unknown op %r" % op}


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        req = json.loads(line)
        if req.get("op") == "quit":
            break
        try:
            answer = handle(req)
        except Exception as e:  # a bad request is answered, never fatal
            answer = {"rc": 10008, "error": repr(e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
