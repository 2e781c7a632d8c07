#!/usr/bin/python3
"""Room-host simulator for the RPC client tests (Debian's python3-thrift).

  room_host.py --gen-py DIR --address A --cert C --key K [options]

Serves on A (TLS 1.3 with certificate C and key K):
  64305 and 64301  LOGIN::Login (clientInfo exchange, ping, queries)
  64302            PJ::ProjectionService; notifications go back on the same
                   connection (commands "notify ...")
Options:
  --protocol-version V   the host's protocolVersion (default 1.0.0.2)
  --no-support           answer support=false
  --silent               mark supportSilent set and true
  --empty-token          answer an empty token
  --hang-handshake       accept TCP and never start TLS
  --tls12-only           speak TLS 1.2 and nothing newer
  --srtp128              the login's HostInfo asks for the 128-bit SRTP suite
  --device-name N        the login's HostInfo platinfo.deviceName

Prints one event a line on stdout ("READY", "CLIENTINFO <token> <version>",
"NOTIFYCONNECTED", "PING", "VERIFY <token> ok|bad", "CALL <method> <json>",
"KEEPALIVE", "CONN <service> <port>", "CLOSED <service>", "UNANSWERED <method>",
"DONE <command>" once a command has taken effect) and reads commands on stdin:
  notify <method> <json list of arguments>   to every projection connection
  silence / resume                            stop / resume answering login calls:
                                              each call is read, reported as
                                              UNANSWERED and never answered
  silence-queries                             the same for every login call but ping
  drop                                        close every connection
  dropcast                                    close the projection connections only
  quit
Ends itself after 60 s, or when stdin closes.
"""

import json
import select
import signal
import socket
import ssl
import sys
import threading

signal.alarm(60)

from host_common import SocketTransport, arg, emit, shut_down_all, tls_server_context  # noqa: E402

sys.path.insert(0, arg("--gen-py"))

from thrift.Thrift import TType  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402

from login import Login  # noqa: E402
import login.ttypes as lt  # noqa: E402
from projection import ProjectionNotifyService, ProjectionService  # noqa: E402

ADDRESS = arg("--address", "127.0.0.1")
PROTOCOL_VERSION = arg("--protocol-version", "1.0.0.2")
SUPPORT = "--no-support" not in sys.argv
SILENT = "--silent" in sys.argv
EMPTY_TOKEN = "--empty-token" in sys.argv
HANG = "--hang-handshake" in sys.argv
TLS12_ONLY = "--tls12-only" in sys.argv
SRTP128 = "--srtp128" in sys.argv
DEVICE_NAME = arg("--device-name", "")

state_lock = threading.Lock()
connections = []          # every accepted socket
projection_queues = []    # one outgoing list per projection connection
# Which login calls go unanswered: "none", "queries" (all but ping) or "all".
silence = ["none"]
issued_tokens = set()
token_counter = [0]


def to_plain(value):
    if hasattr(value, "thrift_spec"):
        return {k: to_plain(v) for k, v in value.__dict__.items() if v is not None}
    if isinstance(value, list):
        return [to_plain(v) for v in value]
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def from_plain(value, spec_entry):
    if value is None or spec_entry is None:
        return value
    ttype, type_args = spec_entry[1], spec_entry[3]
    if ttype == TType.STRUCT:
        cls = type_args[0]
        obj = cls()
        for field in cls.thrift_spec:
            if field is not None and field[2] in value:
                setattr(obj, field[2], from_plain(value[field[2]], field))
        return obj
    if ttype == TType.LIST:
        elem = (None, type_args[0], None, type_args[1])
        return [from_plain(v, elem) for v in value]
    return value


class LoginHandler:
    def clientInfo(self, token, info):
        emit("CLIENTINFO %s %s" % (token, info.protocolVersion))
        if EMPTY_TOKEN:
            new_token = ""
        elif token in issued_tokens:
            new_token = token
        else:
            token_counter[0] += 1
            new_token = "tok-%d" % token_counter[0]
            issued_tokens.add(new_token)
        answer = lt.HostInfo(
            version="2.0", token=new_token, systemName="room", ssid="room-ap", wifiPassword="secret-pass",
            protocolVersion=PROTOCOL_VERSION, capability="cap",
            conn=lt.ConnectionInfo(keepinterval=5, keepcount=3, reconnect_timeout=30, ping_port=64305),
            services=[lt.ServiceInfo(port=64302), lt.ServiceInfo(port=64304), lt.ServiceInfo(port=64305)],
            host_version=lt.software_version(major_version=3, minor_version=1, build_number=7, sn="SN1",
                                             auth_version=9),
            support=SUPPORT, stCapability=lt.Capability(coopshare=True, style="s1"), dpxnetstate=-7,
            usesrtp128=SRTP128, platinfo=lt.PlatformInfo(deviceName=DEVICE_NAME))
        if SILENT:
            answer.supportSilent = True
        return answer

    def NotifyConnected(self):
        emit("NOTIFYCONNECTED")

    def ping(self, id):
        emit("PING")
        return 0

    def isDisableProjection(self):
        return False

    def isSupportPositionerVersion(self):
        return True

    def requesetDownload(self, info):
        return lt.DownloadServiceInfo(error=0, port=7000 + info.id)

    def getbootinfo(self, info):
        return lt.ClientBootInfo(id=5, source=0, archiveSize=1024, archiveCRC32=77, md5="m", versionFile="v",
                                 romVersion="r", error=0, hardwareVersion=info.deviceInfo.hardwareVersion)

    def getUpgradeId(self, hwVersion):
        return lt.UpgradeIdInfo(hwUpgradeId=11, swUpgradeId=22, ret=0)

    def getShareRoute(self, hwVersion):
        return lt.ShareRouteInfo(shareRoute="route-" + hwVersion, lang="en")


class ProjectionHandler:
    def __init__(self, conn_state):
        self.conn_state = conn_state

    def verify(self, token):
        ok = token in issued_tokens
        emit("VERIFY %s %s" % (token, "ok" if ok else "bad"))
        self.conn_state["verified"] = ok
        self.conn_state["refused"] = not ok

    def checkAlive(self):
        emit("KEEPALIVE")

    def __getattr__(self, name):
        def record(*args):
            emit("CALL %s %s" % (name, json.dumps([to_plain(a) for a in args])))
        return record


def serve_login(sock):
    """Answers login calls until the peer closes; silenced calls are read and dropped."""
    protocol = TBinaryProtocol.TBinaryProtocol(SocketTransport(sock))
    processor = Login.Processor(LoginHandler())
    while True:
        name, _, seqid = protocol.readMessageBegin()
        mode = silence[0]
        if mode == "all" or (mode == "queries" and name != "ping"):
            protocol.skip(TType.STRUCT)
            protocol.readMessageEnd()
            emit("UNANSWERED %s" % name)
            continue
        processor._processMap[name](processor, seqid, protocol, protocol)


def serve_projection(sock):
    transport = SocketTransport(sock)
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    conn_state = {"verified": False, "refused": False}
    processor = ProjectionService.Processor(ProjectionHandler(conn_state))
    notifier = ProjectionNotifyService.Client(protocol)
    queue = []
    with state_lock:
        projection_queues.append(queue)
    try:
        while True:
            readable = sock.pending() > 0 or select.select([sock], [], [], 0.02)[0]
            if readable:
                processor.process(protocol, protocol)
                if conn_state["refused"]:
                    return
            with state_lock:
                pending, queue[:] = list(queue), []
            for method, args in pending:
                if conn_state["verified"]:
                    getattr(notifier, method)(*args)
    finally:
        with state_lock:
            # By identity: empty queues compare equal.
            projection_queues[:] = [q for q in projection_queues if q is not queue]


projection_sockets = []


def handle(raw, service, context):
    with state_lock:
        connections.append(raw)
    emit("CONN %s %d" % (service, raw.getsockname()[1]))
    try:
        if HANG:
            raw.recv(1)
            return
        # Wrapping detaches `raw`: shutdowns must go to the TLS socket.
        sock = context.wrap_socket(raw, server_side=True)
        with state_lock:
            connections.append(sock)
            if service == "projection":
                projection_sockets.append(sock)
        if service == "login":
            serve_login(sock)
        else:
            serve_projection(sock)
    except Exception:
        pass
    finally:
        emit("CLOSED %s" % service)
        try:
            raw.close()
        except OSError:
            pass


def listen(port, service, context):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((ADDRESS, port))
    server.listen(8)

    def loop():
        while True:
            raw, _ = server.accept()
            threading.Thread(target=handle, args=(raw, service, context), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def notify(method, args_json):
    spec = getattr(ProjectionNotifyService, method + "_args").thrift_spec
    values = json.loads(args_json)
    args = [from_plain(v, spec[i + 1]) for i, v in enumerate(values)]
    with state_lock:
        for queue in projection_queues:
            queue.append((method, args))


def main():
    context = tls_server_context()
    if TLS12_ONLY:
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    listen(64305, "login", context)
    listen(64301, "login", context)
    listen(64302, "projection", context)
    emit("READY")
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if not words or not words[0]:
            continue
        command = words[0]
        if command == "notify":
            notify(words[1], words[2] if len(words) > 2 else "[]")
        elif command == "silence":
            silence[0] = "all"
        elif command == "silence-queries":
            silence[0] = "queries"
        elif command == "resume":
            silence[0] = "none"
        elif command == "drop":
            with state_lock:
                shut_down_all(connections)
        elif command == "dropcast":
            with state_lock:
                shut_down_all(projection_sockets)
        elif command == "quit":
            break
        emit("DONE " + command)


if __name__ == "__main__":
    main()
