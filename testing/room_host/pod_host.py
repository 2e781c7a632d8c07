#!/usr/bin/python3
"""Pod-side services for the RPC client's tunnel tests (Debian's python3-thrift).

  pod_host.py --gen-py DIR --cert C --key K [options]

Listens on 127.0.0.1, on ports the kernel chooses, printed as "PORT <name> <n>":
  ctrl      DPX::DPXController (plain)
  notify    the pod's side of the notify connection: sends DPX::DPXNotify calls
            (a ping first, then "notify ..." commands)
  hostinfo  HostInfoService over TLS 1.3
  login     LOGIN::Login over TLS 1.3 (getShareRoute)
  file      Download::FileServer (plain)
  stream    the raw file stream over TLS 1.3, reading the progress reports
Options:
  --file-size N         bytes of the served file (default 300000)
  --file PATH           serve the bytes of PATH instead
  --bad-crc             getfileinfo answers a wrong crc32
  --overlong-slices N   every getdata answer carries N zero bytes past the
                        asked range (a server that sends more than asked)
  --slow-ms N           delay of each getdata, hostinfo and share-route answer
  --upgrade-states L    comma list answered by GetUpgradeState in turn (last repeats)
  --no-display          IsSupportDisplay answers false
  --packages FILE       the pod controller's packages, a JSON object:
      "boot": {"<platform>": {ClientBootInfo fields}} answers getbootinfo by
          the request's platform ("describes": PATH fills archiveSize,
          archiveCRC32 and md5 from that file's bytes); other platforms get
          error 1;
      "upgradeId": {UpgradeIdInfo fields} answers getUpgradeId (else ret -1);
      "downloads": [{"name": N, "platform": P, "id": I, "version": V,
          "podPort": Q, "file": PATH, "stream": bool}] answers requesetDownload
          for (P, I, V) with port Q (other requests get error 1) and serves
          PATH on the listener "dl-N": the raw stream over TLS 1.3 with
          "stream", else Download::FileServer (plain).
Events on stdout: "READY", "CALL <name> <json>", "REPORT <status> <received> <crc>",
"CONN <name>", "CLOSED <name>", "DONE <command>" once a command has taken effect.
Commands on stdin: notify <method> <json>, drop, quit.
Ends itself after 60 s, or when stdin closes.
"""

import hashlib
import json
import signal
import socket
import struct
import sys
import threading
import time
import zlib

signal.alarm(60)

from host_common import SocketTransport, arg, emit, serve, shut_down_all, tls_server_context  # noqa: E402

sys.path.insert(0, arg("--gen-py"))

from thrift.Thrift import TType  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402

from dpx import DPXController, DPXNotify  # noqa: E402
import dpx.ttypes as dt  # noqa: E402
from fileserver import FileServer  # noqa: E402
import fileserver.ttypes as ft  # noqa: E402
from hostinfo import HostInfoService  # noqa: E402
from login import Login  # noqa: E402
import login.ttypes as lt  # noqa: E402

FILE_SIZE = int(arg("--file-size", "300000"))
BAD_CRC = "--bad-crc" in sys.argv
OVERLONG = int(arg("--overlong-slices", "0"))
SLOW = int(arg("--slow-ms", "0")) / 1000.0
UPGRADE_STATES = [int(s) for s in arg("--upgrade-states", "0").split(",")]
DISPLAY = "--no-display" not in sys.argv
SERVED_FILE = arg("--file", "")
if SERVED_FILE:
    with open(SERVED_FILE, "rb") as served:
        CONTENT = served.read()
else:
    CONTENT = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(FILE_SIZE))

PACKAGES = {}
if arg("--packages"):
    with open(arg("--packages")) as packages:
        PACKAGES = json.load(packages)

state_lock = threading.Lock()
connections = []
notifiers = []
upgrade_index = [0]


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


class Recorder:
    def __getattr__(self, name):
        def record(*args):
            emit("CALL %s %s" % (name, json.dumps([a for a in args if isinstance(a, (int, str, bool))])))
        return record


class ControllerHandler(Recorder):
    def ping(self):
        pass

    def StartShare(self):
        emit("CALL StartShare []")
        return 1

    def StopShare(self, iSessionId):
        emit("CALL StopShare [%d]" % iSessionId)
        return True

    def IsSupportDisplay(self):
        return DISPLAY

    def IsSharingNow(self):
        return True

    def IsSharing(self):
        return False

    def GetConnectID(self):
        return "pod-1"

    def GetUpgradeState(self):
        with state_lock:
            i = min(upgrade_index[0], len(UPGRADE_STATES) - 1)
            upgrade_index[0] += 1
        return UPGRADE_STATES[i]

    def AsyncGetStatus(self):
        emit("CALL AsyncGetStatus []")
        status = dt.DeviceStatus(SharingId=7, stShareInfo=dt.ShareInfo(codec="h264", width=1920, height=1080,
                                                                        touchport=9))
        # A request that comes before the computer's notice link is up has
        # nobody to answer: each answer sent is in the transcript.
        with state_lock:
            for send in list(notifiers):
                send("UpdateStatus", [status])
                emit("SENT UpdateStatus")
        emit("ANSWERED AsyncGetStatus")


class HostInfoHandler:
    def getWANIp(self):
        time.sleep(SLOW)
        return "203.0.113.7"


class LoginHandler:
    """The room's login as the pod's tunnel reaches it: one fixed token."""

    def clientInfo(self, token, info):
        emit("CALL clientInfo [%s]" % json.dumps(info.protocolVersion))
        return lt.HostInfo(
            version="2.0", token="pod-token", systemName="room", protocolVersion="1.0.0.2", capability="cap",
            conn=lt.ConnectionInfo(keepinterval=5, keepcount=3, reconnect_timeout=30, ping_port=64305),
            services=[lt.ServiceInfo(port=64304), lt.ServiceInfo(port=64305)],
            host_version=lt.software_version(major_version=3, minor_version=1, build_number=7, sn="SN1",
                                             auth_version=9),
            support=True, platinfo=lt.PlatformInfo(deviceName="room"))

    def NotifyConnected(self):
        emit("CALL NotifyConnected []")

    def ping(self, id):
        return 0

    def isDisableProjection(self):
        return False

    def isSupportPositionerVersion(self):
        return True

    def getShareRoute(self, hwVersion):
        time.sleep(SLOW)
        return lt.ShareRouteInfo(shareRoute="route-" + hwVersion, lang="en")

    def getbootinfo(self, info):
        emit("CALL getbootinfo %s" % json.dumps([info.platform]))
        answer = dict(PACKAGES.get("boot", {}).get(str(info.platform), {"error": 1}))
        described = answer.pop("describes", None)
        if described:
            with open(described, "rb") as f:
                data = f.read()
            answer.update(archiveSize=len(data), archiveCRC32=signed32(zlib.crc32(data)),
                          md5=hashlib.md5(data).hexdigest())
        return lt.ClientBootInfo(**answer)

    def requesetDownload(self, info):
        emit("CALL requesetDownload %s" % json.dumps([info.platform, info.type, info.id, info.version]))
        for d in PACKAGES.get("downloads", []):
            if (d["platform"], d["id"], d["version"]) == (info.platform, info.id, info.version):
                return lt.DownloadServiceInfo(error=0, port=d["podPort"])
        return lt.DownloadServiceInfo(error=1, port=-1)

    def getUpgradeId(self, hwVersion):
        emit("CALL getUpgradeId %s" % json.dumps([hwVersion]))
        return lt.UpgradeIdInfo(**PACKAGES.get("upgradeId", {"hwUpgradeId": -1, "swUpgradeId": -1, "ret": -1}))


crcs = {}  # (id of a served content, start, end) -> CRC-32 of those bytes; contents live as long as the process


def cached_crc(content, start, end):
    """CRC-32 of content[start:end], computed once per content and range."""
    key = (id(content), start, end)
    crc = crcs.get(key)
    if crc is None:
        crc = zlib.crc32(memoryview(content)[start:end])
        crcs[key] = crc
    return crc


class FileHandler:
    def __init__(self, content=None):
        self.content = CONTENT if content is None else content

    def fileverify(self, info):
        return True

    def getfileinfo(self):
        crc = cached_crc(self.content, 0, len(self.content)) ^ (1 if BAD_CRC else 0)
        return ft.fileinfo(size=len(self.content), crc32=signed32(crc))

    def getdata(self, offset, size):
        emit("CALL getdata [%d, %d]" % (offset, size))
        time.sleep(SLOW)
        # A view, not a copy: the transport sends it from the content itself.
        data = memoryview(self.content)[offset:offset + max(size, 0)]
        crc = cached_crc(self.content, offset, offset + len(data))
        if OVERLONG:
            data = bytes(data) + bytes(OVERLONG)
        return ft.dataslice(offset=offset, size=len(data), crc32=signed32(crc), data=data)

    def finish(self):
        return True


def serve_notify(sock):
    transport = SocketTransport(sock)
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    client = DPXNotify.Client(protocol)
    lock = threading.Lock()

    def send(method, args):
        with lock:
            getattr(client, "send_" + method)(*args)

    # Registered before the ping: the computer answers a ping with a status
    # request, whose answer must reach this link.
    with state_lock:
        notifiers.append(send)
    send("ping", [])
    try:
        while sock.recv(1):
            pass
    finally:
        with state_lock:
            notifiers[:] = [s for s in notifiers if s is not send]


def serve_stream(sock, content=None):
    content = CONTENT if content is None else content
    sent = 0
    while sent < len(content):
        block = content[sent:sent + 3000]
        sock.sendall(block)
        sent += len(block)
        time.sleep(SLOW)
    received = 0
    while True:
        report = b""
        while len(report) < 20:
            chunk = sock.recv(20 - len(report))
            if not chunk:
                return
            report += chunk
        kind, length, status, received, crc = struct.unpack("<5I", report)
        emit("REPORT %d %d %d" % (status, received, crc))
        if status == 4:
            return


def handle(raw, name, context, target):
    with state_lock:
        connections.append(raw)
    emit("CONN %s" % name)
    try:
        sock = context.wrap_socket(raw, server_side=True) if context else raw
        target(sock)
    except Exception:
        pass
    finally:
        emit("CLOSED %s" % name)
        try:
            raw.close()
        except OSError:
            pass


def listen(name, context, target):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)

    def loop():
        while True:
            raw, _ = server.accept()
            threading.Thread(target=handle, args=(raw, name, context, target), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    emit("PORT %s %d" % (name, server.getsockname()[1]))


def notify(method, args_json):
    spec = getattr(DPXNotify, method + "_args").thrift_spec
    values = json.loads(args_json)
    args = []
    for i, v in enumerate(values):
        entry = spec[i + 1]
        if entry[1] == TType.STRUCT:
            cls = entry[3][0]
            obj = cls()
            for key, val in v.items():
                if key == "stShareInfo":
                    val = dt.ShareInfo(**val)
                setattr(obj, key, val)
            v = obj
        args.append(v)
    with state_lock:
        for send in list(notifiers):
            send(method, args)


def main():
    context = tls_server_context()
    listen("ctrl", None, lambda s: serve(s, DPXController.Processor(ControllerHandler())))
    listen("notify", None, serve_notify)
    listen("hostinfo", context, lambda s: serve(s, HostInfoService.Processor(HostInfoHandler())))
    listen("login", context, lambda s: serve(s, Login.Processor(LoginHandler())))
    listen("file", None, lambda s: serve(s, FileServer.Processor(FileHandler())))
    listen("stream", context, serve_stream)
    for d in PACKAGES.get("downloads", []):
        with open(d["file"], "rb") as f:
            data = f.read()
        if d.get("stream"):
            listen("dl-" + d["name"], context, lambda s, data=data: serve_stream(s, data))
        else:
            listen("dl-" + d["name"], None,
                   lambda s, data=data: serve(s, FileServer.Processor(FileHandler(data))))
    emit("READY")
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if not words or not words[0]:
            continue
        if words[0] == "notify":
            notify(words[1], words[2] if len(words) > 2 else "[]")
        elif words[0] == "drop":
            with state_lock:
                shut_down_all(connections)
        elif words[0] == "quit":
            break
        emit("DONE " + words[0])


if __name__ == "__main__":
    main()
