// Login service of a room host. No field has a default; enumerations print
// as numbers (cpp.customostream). Token and Wi-Fi password fields are
// redacted in the printed form after generation.

namespace cpp LOGIN

enum ClientPlatform {
  windows = 0,
  dpx5 = 1,
  macos = 2,
  zpwindows = 3,
  zpmac = 4,
  zplinux_x64 = 5,
  zplinux_armv8 = 6
} (cpp.customostream)

enum ClientBootingSource {
  qds = 0,
  dpx5 = 1
} (cpp.customostream)

enum DownloadMethod {
  thrift = 0
} (cpp.customostream)

enum DownloadError {
  noterror = 0,
  method_not_support = 1,
  platform_not_support = 2,
  temporarily_unavailable = 3,
  software_not_found = 4,
  cache_invalidation = 5,
  unknown = 6
} (cpp.customostream)

enum VersionKind {
  oldversion = 0,
  rebuidversion = 1
} (cpp.customostream)

struct profile {
  1: bool video_codec_profile,
  2: bool audio_codec_profile
}

struct software_version {
  1: i32 major_version,
  2: i32 minor_version,
  3: i32 build_number,
  4: string mac,
  5: string hwVersion,
  6: string swVersion,
  7: string sn,
  8: i32 auth_version
}

// coopshare_token: a credential, never printed.
struct LoginInfo {
  1: string version,
  2: string username,
  3: string systemName,
  4: string protocolVersion,
  5: string capability,
  6: string coopshare_token,
  7: software_version client_version,
  8: string OSVersion,
  9: bool silent
}

struct ConnectionInfo {
  1: i32 keepinterval,
  2: i32 keepcount,
  3: i32 reconnect_timeout,
  4: i32 ping_port
}

struct ServiceInfo {
  1: i32 port
}

struct PlatformInfo {
  1: string platformName,
  2: string deviceName,
  3: string phoneName
}

struct Capability {
  1: bool content_sharing,
  2: bool record,
  3: bool centrol,
  4: bool coopshare,
  5: bool set_sharing_resolution,
  6: bool share_audio,
  7: bool airplay,
  8: bool miracast,
  9: string style,
  10: bool record_continueable,
  11: bool share_audio_hardware
}

// token, wifiPassword: credentials, never printed.
struct HostInfo {
  1: string version,
  2: string token,
  3: string systemName,
  4: string ssid,
  5: string wifiPassword,
  6: string protocolVersion,
  7: string capability,
  8: ConnectionInfo conn,
  9: profile hostProfile,
  10: PlatformInfo platinfo,
  11: list<ServiceInfo> services,
  12: bool coopshare_token_valid,
  13: i32 coopshare_auth_level,
  14: software_version host_version,
  15: bool support,
  16: bool diagnoseEnable,
  17: Capability stCapability,
  18: bool autoshare,
  19: bool supportSilent,
  20: bool usesrtp128,
  21: bool dpxbyod,
  22: i32 dpxnetstate
}

struct ClientNetState {
  1: i32 sendLossRate,
  2: i32 recvLossRate,
  3: i32 maxDelay,
  4: i32 avgDelay,
  5: i32 minDelay,
  6: i32 pingCount
}

struct ClientBootInfo {
  1: i32 id,
  2: ClientBootingSource source,
  3: i32 archiveSize,
  4: i32 archiveCRC32,
  5: string md5,
  6: string versionFile,
  7: string romVersion,
  8: DownloadError error,
  9: string hardwareVersion
}

struct DeviceInfo {
  1: string mac,
  2: string hardwareVersion,
  3: string softVersion,
  4: string loaderVersion
}

struct ClientLoadingInfo {
  1: LoginInfo clientInfo,
  2: ClientPlatform platform,
  3: DeviceInfo deviceInfo
}

struct DownloadRequestInfo {
  1: ClientPlatform platform,
  2: DownloadMethod type,
  3: i32 id,
  4: string version
}

struct DownloadServiceInfo {
  1: DownloadError error,
  2: i32 port
}

struct ShareRouteInfo {
  1: string shareRoute,
  2: string lang
}

struct UpgradeIdInfo {
  1: i32 hwUpgradeId,
  2: i32 swUpgradeId,
  3: i32 ret
}

service Login {
  HostInfo clientInfo(1: string token, 2: LoginInfo info),
  ShareRouteInfo getShareRoute(1: string hwVersion),
  string checkversion(1: LoginInfo info, 2: bool silent),
  HostInfo login(1: string token, 2: LoginInfo info),
  void NotifyConnected(),
  ClientBootInfo getbootinfo(1: ClientLoadingInfo info),
  DownloadServiceInfo requesetDownload(1: DownloadRequestInfo info),
  oneway void reportNetState(1: ClientNetState state),
  oneway void close(),
  i32 ping(1: string id),
  UpgradeIdInfo getUpgradeId(1: string hwVersion),
  i32 isUcpVersion(),
  bool isHiddenWifi(),
  bool isSupportPositionerVersion(),
  bool isDisableProjection()
}
