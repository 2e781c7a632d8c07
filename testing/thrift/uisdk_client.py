#!/usr/bin/python3
"""Client of the application's UI-SDK service, built on Debian's python3-thrift.

  uisdk_client.py --gen-py DIR --socket PATH CALL...

Each CALL runs in turn on one connection and prints one JSON line:
  Method[:ARG]                 a call, e.g. IsInCast, PairByCode:AB12, StartCast:123
                               {"call": C, "result": R} or {"call": C, "exception": {"type": K, "message": M}}
  seq:N:Method:PREFIX          N calls of Method with PREFIX0 .. PREFIX<N-1>; {"call": C, "results": [...]}
  time:N:Method                N calls of Method, each one's round trip; {"call": C, "us": [...]}
  raw:HEX                      the bytes on a connection of their own, as they stand;
                               {"call": "raw", "reply": HEX, "closed": bool}
  reconnect                    closes the connection and opens a new one
Results of structures are objects of their fields. The process ends itself
after 60 seconds in any case.
"""

import json
import signal
import socket
import sys
import time

signal.alarm(60)

if len(sys.argv) < 6 or sys.argv[1] != "--gen-py" or sys.argv[3] != "--socket":
    sys.stderr.write(__doc__)
    sys.exit(2)
sys.path.insert(0, sys.argv[2])
SOCKET, CALLS = sys.argv[4], sys.argv[5:]

from thrift.Thrift import TApplicationException  # noqa: E402
from thrift.protocol import TBinaryProtocol, TMultiplexedProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

from beamora_thrift import Beamora  # noqa: E402

INT_ARGS = {"PairByDiscoverResult", "StartCast", "SwitchCast"}


def connect():
    transport = TTransport.TBufferedTransport(TSocket.TSocket(unix_socket=SOCKET))
    transport.open()
    protocol = TMultiplexedProtocol.TMultiplexedProtocol(TBinaryProtocol.TBinaryProtocol(transport), "beamora")
    return transport, Beamora.Client(protocol)


def plain(value):
    if isinstance(value, list):
        return [plain(v) for v in value]
    if hasattr(value, "thrift_spec"):
        return {k: plain(v) for k, v in vars(value).items()}
    return value


def call(client, method, arg):
    args = []
    if arg is not None:
        args = [int(arg) if method in INT_ARGS else arg]
    return plain(getattr(client, method)(*args))


def raw(hex_text):
    data = bytes.fromhex(hex_text)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(SOCKET)
    sock.sendall(data)
    sock.settimeout(2.0)
    reply, closed = b"", False
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                closed = True
                break
            reply += chunk
    except socket.timeout:
        pass
    except ConnectionResetError:
        closed = True
    sock.close()
    return {"call": "raw", "reply": reply.hex(), "closed": closed}


def main():
    transport, client = None, None
    for text in CALLS:
        if text.startswith("raw:"):
            print(json.dumps(raw(text[4:])), flush=True)
            continue
        if text == "reconnect":
            if transport:
                transport.close()
            transport, client = None, None
            continue
        if client is None:
            transport, client = connect()
        out = {"call": text}
        try:
            if text.startswith("time:"):
                _, count, method = text.split(":", 2)
                rounds = []
                for _ in range(int(count)):
                    start = time.perf_counter()
                    call(client, method, None)
                    rounds.append((time.perf_counter() - start) * 1e6)
                out["us"] = rounds
            elif text.startswith("seq:"):
                _, count, method, prefix = text.split(":", 3)
                out["results"] = [call(client, method, prefix + str(i)) for i in range(int(count))]
            else:
                method, _, arg = text.partition(":")
                out["result"] = call(client, method, arg if _ else None)
        except TApplicationException as e:
            out["exception"] = {"type": e.type, "message": e.message}
            transport.close()
            transport, client = None, None
        except (TTransport.TTransportException, EOFError, OSError) as e:
            out["transport_error"] = str(e)
            transport, client = None, None
        print(json.dumps(out), flush=True)
    if transport:
        transport.close()


main()
