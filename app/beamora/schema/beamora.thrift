// The UI-SDK service: another program on this computer drives the
// application's windows through it. Served over a Unix-domain socket in the
// binary protocol, multiplexed under the service name "beamora".
namespace cpp beamora_thrift
namespace py beamora_thrift

enum CaptureSourceType {
  Screen = 0,
  Window = 1
}

struct DeviceDiscoverInfo {
  1: string displayName,
  2: i32 index
}

struct DiscoverResponse {
  1: i32 errorCode,
  2: list<DeviceDiscoverInfo> data
}

struct CaptureSource {
  1: i64 handle,
  2: CaptureSourceType type,
  3: string displayName
}

struct CaptureSourceResponse {
  1: i32 errorCode,
  2: list<CaptureSource> data
}

struct BoolResponse {
  1: i32 errorCode,
  2: bool data
}

service Beamora {
  void Exit(),
  string GetNotify(),
  i32 ShowPairingWindow(),
  i32 ShowMainWindow(),
  i32 PairByCode(1: string pairCode),
  i32 PairByDiscoverResult(1: i32 index),
  i32 UnPair(),
  i32 StartDeviceDiscover(),
  i32 StopDeviceDiscover(),
  DiscoverResponse GetDeviceDiscoverResult(),
  i32 StartByod(),
  i32 StopByod(),
  BoolResponse IsInByod(),
  CaptureSourceResponse GetCaptureSource(),
  i32 StartCast(1: i64 handle),
  i32 StartVirtualDisplayCast(),
  i32 SwitchCast(1: i64 handle),
  i32 SwitchVirtualDisplayCast(),
  i32 StopCast(),
  BoolResponse IsInCast()
}
