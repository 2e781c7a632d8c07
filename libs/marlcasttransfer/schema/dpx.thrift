// Controller and notify services of the USB casting pod.

include "login.thrift"

namespace cpp DPX

enum ServiceType {
  Login = 0,
  Projection = 1
} (cpp.customostream)

struct ShareInfo {
  1: string codec,
  2: i32 width,
  3: i32 height,
  4: i32 touchport
}

struct DeviceStatus {
  1: i32 SharingId,
  2: ShareInfo stShareInfo
}

// Served by the pod.
service DPXController {
  void ping(),
  oneway void Close(),
  string GetConnectID(),
  i32 StartShare(),
  bool StopShare(1: i32 iSessionId),
  void StartAudio(1: string strIP, 2: i32 iRtpPort, 3: i32 iRtpcPort, 4: string strKey),
  void StopAudio(),
  bool IsSharing(),
  bool IsSupportDisplay(),
  login.HostInfo GetHostInfo(),
  oneway void AsyncGetStatus(),
  i32 GetUpgradeState(),
  bool IsSharingNow(),
  void MuteAudio(1: bool bMute)
}

// Served by this computer; the pod calls it.
service DPXNotify {
  oneway void ping(),
  oneway void KeypadClick(1: bool bDown),
  oneway void ServiceChanged(1: ServiceType eServiceType, 2: bool bConnected),
  oneway void ShareStart(1: i32 iSessionId, 2: ShareInfo stInfo),
  oneway void ShareRestart(1: i32 iSessionId, 2: ShareInfo stInfo),
  oneway void ShareStop(1: i32 iSessionId),
  oneway void UpdateStatus(1: DeviceStatus stStatus),
  void checkAlive()
}
