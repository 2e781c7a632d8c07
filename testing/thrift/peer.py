#!/usr/bin/python3
"""Thrift peer for the schema tests, built on Debian's python3-thrift.

  peer.py --gen-py DIR serve SERVICE     listen on 127.0.0.1 (free port, printed
                                         as "PORT <n>"), serve one connection
                                         until it closes, then exit 0
  peer.py --gen-py DIR call SERVICE PORT call the C++ processor on PORT; exit 0
                                         when every answer was as expected

SERVICE: serve: login, dpxcontroller, hostinfo, fileserver, projection;
         call: dpxnotify, login.
The process ends itself after 30 seconds in any case.
"""

import logging
import signal
import socket
import sys
import zlib

signal.alarm(30)
# Handler failures are part of the tests; the generated processors log them.
logging.disable(logging.CRITICAL)

if len(sys.argv) < 5 or sys.argv[1] != "--gen-py":
    sys.stderr.write(__doc__)
    sys.exit(2)
sys.path.insert(0, sys.argv[2])
MODE, SERVICE, REST = sys.argv[3], sys.argv[4], sys.argv[5:]

from thrift.Thrift import TApplicationException, TMessageType  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

from dpx import DPXController, DPXNotify  # noqa: E402
import dpx.ttypes as dpxt  # noqa: E402
from fileserver import FileServer  # noqa: E402
import fileserver.ttypes as fst  # noqa: E402
from hostinfo import HostInfoService  # noqa: E402
from login import Login  # noqa: E402
import login.ttypes as lt  # noqa: E402
from projection import ProjectionNotifyService, ProjectionService  # noqa: E402
import projection.ttypes as pt  # noqa: E402


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def host_info(token, version):
    return lt.HostInfo(
        version=version,
        token=token,
        systemName="room",
        wifiPassword="secret",
        conn=lt.ConnectionInfo(keepinterval=5, keepcount=3, reconnect_timeout=30, ping_port=64305),
        services=[lt.ServiceInfo(port=64302), lt.ServiceInfo(port=64304)],
        stCapability=lt.Capability(coopshare=True, style="s1"),
        dpxnetstate=-7,
    )


class LoginHandler:
    def __init__(self):
        self.net_states = []

    def clientInfo(self, token, info):
        return host_info(token, info.version)

    def getShareRoute(self, hwVersion):
        return lt.ShareRouteInfo(shareRoute="route-" + hwVersion, lang="en")

    def checkversion(self, info, silent):
        raise ValueError("no version check here")

    def login(self, token, info):
        return host_info(token, info.version)

    def NotifyConnected(self):
        pass

    def getbootinfo(self, info):
        # source 7 names no member of ClientBootingSource.
        return lt.ClientBootInfo(id=info.platform, source=7, archiveCRC32=-2, hardwareVersion="")

    def requesetDownload(self, info):
        return lt.DownloadServiceInfo(error=lt.DownloadError.noterror, port=info.id)

    def reportNetState(self, state):
        self.net_states.append(state)

    def close(self):
        pass

    def ping(self, id):
        return len(id)

    def getUpgradeId(self, hwVersion):
        return lt.UpgradeIdInfo(hwUpgradeId=1, swUpgradeId=2, ret=0)

    def isUcpVersion(self):
        return 3

    def isHiddenWifi(self):
        # True once a oneway reportNetState with pingCount 3 has arrived.
        return any(s.pingCount == 3 for s in self.net_states)

    def isSupportPositionerVersion(self):
        return False

    def isDisableProjection(self):
        return False


class DpxControllerHandler:
    def __init__(self):
        self.muted = False

    def ping(self):
        pass

    def Close(self):
        pass

    def GetConnectID(self):
        return "pod-1"

    def StartShare(self):
        return 11

    def StopShare(self, iSessionId):
        return iSessionId == 11

    def StartAudio(self, strIP, iRtpPort, iRtpcPort, strKey):
        if (strIP, iRtpPort, iRtpcPort, strKey) != ("10.0.0.2", 5004, 5005, "k"):
            raise ValueError("unexpected audio arguments")

    def StopAudio(self):
        pass

    def IsSharing(self):
        return False

    def IsSupportDisplay(self):
        return True

    def GetHostInfo(self):
        return host_info("pod-token", "2.0")

    def AsyncGetStatus(self):
        pass

    def GetUpgradeState(self):
        raise RuntimeError("upgrade state unknown")

    def IsSharingNow(self):
        return self.muted

    def MuteAudio(self, bMute):
        self.muted = bMute


class HostInfoHandler:
    def getWANIp(self):
        return "203.0.113.7"

    def getPinCode(self):
        return "4711"

    def getP2PSSID(self):
        return ""


FILE = bytes(range(256)) * 3 + b"\x00tail"


class FileServerHandler:
    def __init__(self):
        self.uploaded = b""

    def fileverify(self, info):
        return info.crc32 == signed32(zlib.crc32(FILE))

    def getfileinfo(self):
        return fst.fileinfo(size=len(FILE), crc32=signed32(zlib.crc32(FILE)))

    def getdata(self, offset, size):
        data = FILE[offset:offset + size]
        return fst.dataslice(offset=offset, size=len(data), crc32=signed32(zlib.crc32(data)), data=data)

    def upload(self, data):
        self.uploaded += data

    def verify_upload(self, crc32):
        return crc32 == signed32(zlib.crc32(self.uploaded))

    def finish(self):
        pass


class ProjectionHostHandler:
    """Answers the computer's requests with notifications on the same connection."""

    def __init__(self, oprot):
        self.oprot = oprot
        self.notify = ProjectionNotifyService.Client(None, oprot)

    def send_exception_message(self, name):
        # A message of type EXCEPTION that the computer's processor must drop.
        self.oprot.writeMessageBegin(name, TMessageType.EXCEPTION, 0)
        TApplicationException(TApplicationException.UNKNOWN, "dropped").write(self.oprot)
        self.oprot.writeMessageEnd()
        self.oprot.trans.flush()

    def verify(self, token):
        self.send_exception_message("verify")
        self.notify.updataVideoCapability("verified:" + token)

    def projectionRequest(self, reqId, info):
        self.notify.projectionSessionInit(reqId, 42, info)

    def setResolution(self, type, fps):
        self.notify.setResolution(type, fps)

    def coopshareShareFile(self, fileid, type, maillist):
        self.notify.updateCoopshareUploadResult(
            pt.CoopshareUploadResultInfo(type=type, code=pt.UploadResultCode.sucess, url=fileid, password="pw"))

    def getRecordData(self, startIndex, packageCount):
        self.notify.sendRecordData(startIndex, ["r%d" % i for i in range(packageCount)])

    def setBYOD(self, enable):
        self.notify.updateHostBYODStatus(7)
        self.notify.updateBYOD(pt.BYODInfo(enable=enable, support=True))

    def syncAPInfo(self, jsonVal):
        self.notify.updateAPInfo(jsonVal)

    def __getattr__(self, name):
        # Requests the tests do not answer.
        return lambda *args: None


def serve(service):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    listener.close()
    transport = TSocket.TSocket()
    transport.setHandle(conn)
    buffered = TTransport.TBufferedTransport(transport)
    protocol = TBinaryProtocol.TBinaryProtocol(buffered)
    processors = {
        "login": lambda: Login.Processor(LoginHandler()),
        "dpxcontroller": lambda: DPXController.Processor(DpxControllerHandler()),
        "hostinfo": lambda: HostInfoService.Processor(HostInfoHandler()),
        "fileserver": lambda: FileServer.Processor(FileServerHandler()),
        "projection": lambda: ProjectionService.Processor(ProjectionHostHandler(protocol)),
    }
    processor = processors[service]()
    try:
        while True:
            processor.process(protocol, protocol)
    except TTransport.TTransportException:
        pass
    conn.close()
    return 0


def expect(what, actual, wanted):
    if actual != wanted:
        raise AssertionError("%s: got %r, expected %r" % (what, actual, wanted))


def expect_application_exception(what, call, kind, message):
    try:
        call()
    except TApplicationException as x:
        expect(what + " kind", x.type, kind)
        expect(what + " message", x.message, message)
        return
    raise AssertionError("%s: no TApplicationException" % what)


def raw_call(protocol, name, mtype, seqid):
    """Sends a message with an empty argument struct."""
    protocol.writeMessageBegin(name, mtype, seqid)
    protocol.writeStructBegin("args")
    protocol.writeFieldStop()
    protocol.writeStructEnd()
    protocol.writeMessageEnd()
    protocol.trans.flush()


def call_dpxnotify(protocol):
    client = DPXNotify.Client(protocol)
    client.ping()
    client.KeypadClick(True)
    client.ServiceChanged(7, True)
    client.ShareStart(5, dpxt.ShareInfo(codec="h264", width=1920, height=1080, touchport=6000))
    client.UpdateStatus(dpxt.DeviceStatus(SharingId=5, stShareInfo=dpxt.ShareInfo(codec="c")))
    # An EXCEPTION message is dropped by the processor; the connection goes on.
    protocol.writeMessageBegin("checkAlive", TMessageType.EXCEPTION, 77)
    TApplicationException(TApplicationException.UNKNOWN, "ignored").write(protocol)
    protocol.writeMessageEnd()
    protocol.trans.flush()
    client.checkAlive()
    # The processor's answer to an unknown name, also when sent as ONEWAY.
    raw_call(protocol, "KeypadClicks", TMessageType.ONEWAY, 9)
    name, mtype, seqid = protocol.readMessageBegin()
    x = TApplicationException()
    x.read(protocol)
    protocol.readMessageEnd()
    expect("unknown method reply", (name, mtype, seqid), ("KeypadClicks", TMessageType.EXCEPTION, 9))
    expect("unknown method kind", x.type, TApplicationException.UNKNOWN_METHOD)
    expect("unknown method text", x.message, "Invalid method name: 'KeypadClicks'")
    client.ShareStop(5)
    client.checkAlive()


def call_login(protocol):
    client = Login.Client(protocol)
    info = lt.LoginInfo(version="1.2", username="ann", coopshare_token="ct",
                        client_version=lt.software_version(major_version=1, sn="SN1"), silent=True)
    host = client.clientInfo("tok", info)
    expect("clientInfo", (host.version, host.token, host.wifiPassword, host.ssid, host.dpxnetstate),
           ("1.2|ann|SN1|1", "tok", "secret", "", -7))
    expect("clientInfo services", [s.port for s in host.services], [64302, 64304])
    expect("clientInfo capability", (host.stCapability.coopshare, host.stCapability.style), (True, "s1"))
    expect("ping", client.ping("abcd"), 4)
    client.NotifyConnected()
    expect_application_exception("checkversion", lambda: client.checkversion(info, True),
                                 TApplicationException.UNKNOWN, "no version check here")
    client.reportNetState(lt.ClientNetState(pingCount=3, avgDelay=-1))
    expect("isHiddenWifi", client.isHiddenWifi(), True)
    boot = client.getbootinfo(lt.ClientLoadingInfo(clientInfo=info, platform=9))
    expect("getbootinfo", (boot.id, boot.source), (9, 9))
    client.close()


def call(service, port):
    transport = TTransport.TBufferedTransport(TSocket.TSocket("127.0.0.1", port))
    transport.open()
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    {"dpxnotify": call_dpxnotify, "login": call_login}[service](protocol)
    transport.close()
    return 0


if MODE == "serve":
    sys.exit(serve(SERVICE))
if MODE == "call":
    sys.exit(call(SERVICE, int(REST[0])))
sys.stderr.write(__doc__)
sys.exit(2)
