#pragma once

// Records and enumerations of the BYOD module's interface (marl::byod), as
// far as its neighbours pass them. Plain values, copied whole.

#include <cstdint>
#include <string>
#include <vector>

namespace marl::byod {

// 1 a room on this computer's BYOD UCP server, 2 through the RPC client,
// 3 hard BYOD through the pod, 4 this computer's UCP client channel.
enum ByodChannelType : int {};

// 1 running, 2 stopped, 5 the room or pod is busy.
enum ByodState : int {};
enum ByodErrorState : int {};
// 0 unknown, 1 usable, 2 this computer cannot, 3 the room does not offer it,
// 4 start-up failed, 5 no capability in time, 6 offered later.
enum ByodAvailableState : int {};
// 1 not connected, 3 connected.
enum ConnectServerState : int {};
enum DriverInstallState : int {};
enum InstallExtensionError : int {};

struct ByodParam {
  int32_t enableSsl = 0;
  int32_t port = 0;
  int32_t port2 = 0;
  int32_t port3 = 0;
  int64_t reserved = 0;
};

// The host of a BYOD link.
struct HostInfo {
  std::string ip;
  int port = 0;
};

struct ByodStatusInfo {
  bool cameraMute = false;
  bool micMute = false;
  bool spkMute = false;
  bool spkAlt = false;
  bool micAlt = false;
  int spkVol = 0;
  int micVol = 0;
};

struct ByodCapabilityStatus {
  bool cameraMute = false;
  bool micMute = false;
  bool spkMute = false;
  int spkVol = 0;
};

struct ByodCapability {
  std::string hostIp;
  bool enable = false;
  bool cameraAvailable = false;
  bool micAvailable = false;
  bool spkAvailable = false;
  std::string cameraName;
  std::string micName;
  std::string spkName;
  ByodCapabilityStatus status;
};

struct ByodVideoCapability {
  std::vector<std::string> sizes;
  std::vector<std::string> codecs;
  std::vector<std::string> transports;
};

struct ByodAudioCapability {
  int port = 0;
  std::vector<std::string> codecs;
};

struct ByodHostCapability {
  std::string ip;
  bool enable = false;
  ByodVideoCapability video;
  ByodAudioCapability audio;
};

// The BYOD server channel to open.
struct ChannelInfo {
  std::string ip;
  int port = 0;
  bool tcp = false;  // set: socket protocol type 0, clear: 1
  int linkKind = 0;  // 1 or 2 passed on as the socket type, others as 0
};

// A BYOD UCP server to start; only kind 1 starts one.
struct NetInfo {
  bool enableSsl = false;
  int port = 0;
  std::string ip;
  int socketType = 0;
  bool enableUsbKeyAuth = false;
  int32_t kind = 0;
};

}  // namespace marl::byod
