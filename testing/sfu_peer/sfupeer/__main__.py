"""JSON lines on stdin, one answer line each on stdout.

{"op": "encode", "kind": K, "fields": {...}}  -> {"rc": 0, "hex": "..."}
{"op": "decode", "kind": K, "hex": "..."}     -> {"rc": 0, "fields": {...}}
{"op": "encode_many", "items": [{"kind": K, "fields": {...}}, ...]}
                                              -> {"rc": 0, "hex": ["...", ...]}
{"op": "decode_many", "kind": K, "hex": ["...", ...]}
                                              -> {"rc": 0, "items": [{"rc": .., "fields": {...}}, ...]}
{"op": "rel_start", "listen_port": P, "send_port": Q, "p2p": {...}, "media": {...}, "capture": bool}
{"op": "rel_send", "hex": "..."}              -> one message on the reliable flow
{"op": "rel_send", "counter": {"len": N, "first": F}}
                                              -> a message of N bytes of consecutive big-endian
                                                 32-bit numbers from F
{"op": "raw_send", "hex": ["...", ...]}       -> sends each, behind the channel header
{"op": "media_stats"}                         -> {"rc": 0, "stats": {...}}: the media receiver's
                                                 counts and every datagram received
{"op": "aud_start", "listen_port": P, "send_port": Q, "p2p": {...}, "drop": [...],
 "drop_mod": {"mod": M, "rem": R, "from": F}, "drop_fec_for": [...], "drop_fec": bool,
 "drop_retx": bool, "feedback": bool}
                                              -> the receiving end of an audio channel
{"op": "aud_state"}                           -> what it received, rebuilt, asked for and sent
{"op": "aud_count"}                           -> {"units": media units held}
{"op": "aud_feedback", "fields": {...}}       -> one flow-control PDU to the sender now
{"op": "aud_config", "report_loss": N|null, "feedback": bool}
{"op": "quit"}                                -> ends
"""

import json
import sys

from . import audio, reliable, wire

_endpoint = None
_audio = None


def handle_audio(req):
    global _audio
    op = req["op"]
    if op == "aud_start":
        _audio = audio.AudioReceiver(req["listen_port"], req["send_port"], req["p2p"],
                                     req.get("listen_addr", "127.0.0.1"), req.get("send_addr", "127.0.0.1"),
                                     req.get("drop", []), req.get("drop_mod"), req.get("drop_fec_for", []),
                                     req.get("feedback", True), req.get("drop_fec", False),
                                     req.get("drop_retx", False))
        return {"rc": 0}
    with _audio.lock:
        if op == "aud_state":
            return _audio.state()
        if op == "aud_count":
            return {"rc": 0, "units": len(_audio.units)}
        if op == "aud_feedback":
            return {"rc": _audio.send_feedback(req["fields"])}
        if op == "aud_config":
            if "report_loss" in req:
                _audio.report_loss = req["report_loss"]
            if "feedback" in req:
                _audio.feedback = req["feedback"]
            return {"rc": 0}
    return {"rc": 10008, "error": "unknown op %r" % op}


def handle(req):
    global _endpoint
    op = req.get("op")
    if op.startswith("aud_"):
        return handle_audio(req)
    if op == "rel_start":
        _endpoint = reliable.RelEndpoint(req["listen_port"], req["send_port"],
                                         req.get("listen_addr", "127.0.0.1"),
                                         req.get("send_addr", "127.0.0.1"), req.get("p2p"), req.get("media"),
                                         req.get("capture", True))
        return {"rc": 0}
    if op == "rel_send":
        if "counter" in req:
            c = req["counter"]
            _endpoint.send(reliable.counter_message(c["len"], c.get("first", 0)))
        else:
            _endpoint.send(bytes.fromhex(req["hex"]))
        return {"rc": 0}
    if op == "raw_send":
        # Transport PDUs as they are, behind the endpoint's channel header.
        with _endpoint.lock:
            for h in req["hex"]:
                _endpoint.out(bytes.fromhex(h))
        return {"rc": 0}
    if op == "media_stats":
        with _endpoint.lock:
            stats = _endpoint.media.stats() if _endpoint.media else {}
            stats["datagrams"] = _endpoint.datagrams
            return {"rc": 0, "stats": stats}
    if op == "rel_received":
        with _endpoint.lock:
            return {"rc": 0, "messages": [m.hex() for m in _endpoint.received]}
    if op == "rel_capture":
        with _endpoint.lock:
            return {"rc": 0, "datagrams": list(_endpoint.capture)}
    if op == "encode":
        rc, data = wire.encode(req["kind"], req.get("fields", {}))
        return {"rc": rc, "hex": data.hex()}
    if op == "decode":
        rc, fields = wire.decode(req["kind"], bytes.fromhex(req.get("hex", "")))
        return {"rc": rc, "fields": fields}
    if op == "encode_many":
        out = []
        for item in req["items"]:
            rc, data = wire.encode(item["kind"], item.get("fields", {}))
            if rc != 0:
                return {"rc": rc, "error": "item %d" % len(out)}
            out.append(data.hex())
        return {"rc": 0, "hex": out}
    if op == "decode_many":
        items = []
        for h in req["hex"]:
            rc, fields = wire.decode(req["kind"], bytes.fromhex(h))
            items.append({"rc": rc, "fields": fields})
        return {"rc": 0, "items": items}
    if op == "flex_parity":
        fec = {"flex1": req["base"], "masks": req["masks"], "flex2": 0, "parity": b""}
        units = {int(k): bytes.fromhex(v) for k, v in req["units"].items()}
        got = audio.flex_parity(fec, units)
        if got is None:
            return {"rc": 10001}
        return {"rc": 0, "parity": got[0].hex(), "lenrec": got[1]}
    if op == "flex_recover":
        fec = {"flex1": req["base"], "masks": req["masks"], "flex2": req["lenrec"],
               "parity": bytes.fromhex(req["parity"])}
        units = {int(k): bytes.fromhex(v) for k, v in req["units"].items()}
        got = audio.flex_recover(fec, units)
        return {"rc": 10001} if got is None else {"rc": 0, "unit": got.hex()}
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
    if _endpoint is not None:
        _endpoint.stop()
    if _audio is not None:
        _audio.stop()
