#pragma once

// Records and enumerations of the RPC client. They cross into other
// libraries: member order, widths and nesting must not change. Plain
// structures; every member not initialised here starts empty, zero or false.

#include <string>
#include <vector>

namespace marl::rpc_client {

// The state of one connection (login session, projection connection, pod
// connection). 0 means Connected, so a state taken from a failed answer must
// not be read.
enum class ConnectState : int {
  Connected = 0,
  Connecting = 1,
  Disconnected = 2,
  ConnectFailed = 3,
  Reconnecting = 4,
};

// "ConnectState::Connected" ...; empty for a number outside 0..4.
inline const char* ConnectStateText(ConnectState state) {
  switch (state) {
    case ConnectState::Connected: return "ConnectState::Connected";
    case ConnectState::Connecting: return "ConnectState::Connecting";
    case ConnectState::Disconnected: return "ConnectState::Disconnected";
    case ConnectState::ConnectFailed: return "ConnectState::ConnectFailed";
    case ConnectState::Reconnecting: return "ConnectState::Reconnecting";
  }
  return "";
}

struct VideoCodec {
  std::string name;
  int profileIDC = 100;
  int bitrate = 512000;
  int payload = 102;
  int framerate = 15;
  int width = 1920;
  int height = 1080;
  int imagequality = 90;
  int roundFrame = 0;
  std::string key;
  std::string rtcpkey;
  bool keyPresent = false;      // the host's message carried `key`
  bool rtcpkeyPresent = false;  // the host's message carried `rtcpkey`
};

struct VideoInfo {
  std::string ip;
  int rtpPort = 0;
  int rtcpPort = 0;
  int dataFlow = 1;  // 1 sendonly, 2 sendrecv, 3 recvonly, 4 inactive
  VideoCodec codes;
  int cursorRtpPort = 0;
  int cursorRtcpPort = 0;
};

struct AudioInfo {
  std::string ip;
  int rtpPort = 0;
  int rtcpPort = 0;
  int samplesPerSec = 16000;
  int bitsPerSample = 16;
  int channels = 2;
  int ptime = 10;  // packet time, ms
  std::string key;
  bool forceWlan = false;
  bool keyPresent = false;  // the host's message carried `key`
};

struct RDPInfo {
  int port = 0;
  int touchPiont = 1;
};

// The present flags are filled only from host messages and ignored when a
// record is sent: requests always carry every field.
struct MediaInfo {
  std::string ip;
  VideoInfo video;
  AudioInfo audio;
  RDPInfo rdp;
  bool supportChangeVideoPort = false;
  bool SpecifyResolution = false;
  bool supportChangeAudioPort = false;
  bool supportChangeAudioPortPresent = false;
};

struct ConnectionInfo {
  int keepinterval = 0;
  int keepcount = 0;
  int reconnect_timeout = 0;
  int ping_port = 0;
};

struct HostProfile {
  bool video_codec_profile = false;
  bool audio_codec_profile = false;
};

struct PlatformInfo {
  std::string platformName;
  std::string deviceName;
  std::string phoneName;
};

// The schema's software version without its auth_version.
struct SoftwareVersion {
  int major_version = 0;
  int minor_version = 0;
  int build_number = 0;
  std::string mac;
  std::string hwVersion;
  std::string swVersion;
  std::string sn;
};

struct Capability {
  bool content_sharing = false;
  bool record = false;
  bool centrol = false;
  bool coopshare = false;
  bool set_sharing_resolution = false;
  bool share_audio = false;
  bool airplay = false;
  bool miracast = false;
  std::string style;
  bool record_continueable = false;
  bool share_audio_hardware = false;
};

// What the room host tells the login session about itself. `services` holds
// the port of each service the host listed, in its order; `ip` is the address
// the session connected to. `token` and `wifiPassword` are secrets: never log.
struct HostInfo {
  std::string version;
  std::string token;
  std::string systemName;
  std::string ssid;
  std::string wifiPassword;
  std::string protocolVersion;
  std::string capability;
  ConnectionInfo conn;
  HostProfile hostProfile;
  PlatformInfo platinfo;
  std::vector<int> services;
  bool coopshare_token_valid = false;
  int coopshare_auth_level = 0;
  SoftwareVersion host_version;
  bool support = false;
  bool diagnoseEnable = false;
  Capability stCapability;
  bool autoshare = false;
  bool supportSilent = false;
  bool usesrtp128 = false;
  bool dpxbyod = false;
  int dpxnetstate = 0;
  std::string ip;
};

struct LoginInfo {
  std::string version;
  std::string username;
  std::string systemName;
  std::string protocolVersion;
  std::string capability;
  std::string coopshare_token;
  SoftwareVersion client_version;
  std::string OSVersion;
  bool silent = false;
};

struct DeviceInfo {
  std::string mac;
  std::string hardwareVersion;
  std::string softVersion;
  std::string loaderVersion;
};

// Request of GetBootInfo; only `platform` and `deviceInfo` are sent.
struct ClientLoadingInfo {
  LoginInfo clientInfo;
  int platform = 0;  // ClientPlatform number
  DeviceInfo deviceInfo;
};

struct ClientBootInfo {
  int id = -1;
  int source = 1;  // ClientBootingSource number
  int archiveSize = -1;
  int archiveCRC32 = -1;
  std::string md5;
  std::string versionFile;
  std::string romVersion;
  int error = 6;  // DownloadError number, 6 unknown
  std::string hardwareVersion;
  bool hardwareVersionPresent = false;  // the host's answer carried hardwareVersion
};

struct DownloadRequestInfo {
  int platform = 0;  // ClientPlatform number
  int type = 0;      // DownloadMethod number
  int id = 0;
  std::string version;
};

struct DownloadServiceInfo {
  int error = 6;  // DownloadError number, 6 unknown
  int port = -1;
};

// ret: the host's result, or 1 when read from a file; all -1 when nothing
// could be obtained.
struct UpgradeIdInfo {
  int hwUpgradeId = -1;
  int swUpgradeId = -1;
  int ret = -1;
};

struct ShareRouteInfo {
  bool success = false;  // the host answered
  std::string shareRoute;
  std::string lang;
};

// Both -1 by default; both 0 when no download client exists.
struct TransferProgress {
  long long transferredSize = -1;
  long long totalSize = -1;
};

struct PodShareInfo {
  std::string codec;
  int width = 0;
  int height = 0;
  int touchport = 0;
};

struct ShareInfo {
  std::string senderName;
};

struct DeviceResolution {
  int width = 0;
  int height = 0;
  int fps = 0;
};

struct CastStatus {
  bool sharing = false;
  bool recording = false;
  bool hasShare = false;
  bool recvShare = false;
  bool active = false;
  DeviceResolution resolution;
};

struct CoopshareStatus {
  std::string ip;
  int port = 0;
  int type = 0;  // CoopshareType number
};

// `password` is the access code of the link: never log.
struct CoopshareUploadResultInfo {
  int type = 0;  // CoopshareUploadType number
  int code = 0;  // 0 none, 1 sucess, 2 network_error, 3 space_full, 4 server_error
  int errorcode = 0;
  std::string url;
  std::string password;
  int shareValidTime = 0;
  std::string ownerName;
  std::string ownerNum;
};

struct ByodInfo {
  bool enable = false;
  bool support = false;
  bool dpx8enable = false;
};

enum class RecvError : int { busy = 0, userReject = 1, unknown = 2 };

// Numbers differ from the schema's (RT_1080P 1, RT_720P 2).
enum class ResolutionType : int { RT_1080P = 0, RT_720P = 1 };

enum class CoopshareType : int { NONE = 0, WHITEBOARD = 1, COMMITSHARE = 2 };

enum class CoopshareUploadType : int { none = 0, whiteboard = 1, qrcode_share = 2, email_share = 3 };

enum class ByodStatus : int { none = 0, support = 1, ready = 2, pending = 3, on = 4, interrupt = 5 };

}  // namespace marl::rpc_client
