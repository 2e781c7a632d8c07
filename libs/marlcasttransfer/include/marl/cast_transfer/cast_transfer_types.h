#pragma once

// Records and enumerations of the cast-transfer operations. Plain value types:
// their field order, widths and defaults are shared with the casting,
// cast-connect, BYOD and pod-device libraries, so they must not change.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace marl::cast_transfer {

// Which network stack carries a socket, a channel or a multicast-DNS
// announcement.
enum class SocketType : int32_t {
  Bsd = 0,     // the computer's own sockets
  Vnet = 1,    // the user-space stack over the pod's USB link
  Gadget = 2,  // a socket tunnel through the pod's USB gadget link
};

// Endpoint and authentication settings of a UCP server or client.
struct NetInfo {
  bool enableSsl = true;
  int32_t port = 0;
  std::string ip;
  SocketType socketType = SocketType::Bsd;
  bool enableUsbKeyAuth = false;
  int32_t authType = 1;          // 0 none, 1 "pcclient", 2 "device"
  int32_t pcClientAuthType = 1;  // 1 "discovery", 2 "sharekey", 3 "ultrasound", 4 "bluetooth"
  std::string pinCode;
  std::string shareKey;
  std::string sn;
  std::string devMac;
  std::string ultrasoundKey;
  std::string localMac;
  bool connectInCurrentExecutor = false;
};

// Settings of one media or data channel. The class is picked by the first
// match: transport 4 -> P2P; enableStp -> stream transport; enableKcp -> KCP;
// enableTls -> TLS; otherwise plain.
struct ChannelInfo {
  std::string localIp;
  int32_t localPort = 0;
  std::string remoteIp;
  int32_t remotePort = 0;
  SocketType socketType = SocketType::Bsd;
  int32_t socketProtocolType = 0;  // 1 TCP, anything else UDP
  bool enableTls = false;
  bool enableKcp = false;
  int32_t kcpConv = 0;
  bool enableStp = false;
  std::string key;  // "<suite> inline:<base64>"; empty: no SRTP
  int32_t width = 0;
  int32_t height = 0;
  int32_t bps = 0;
  int32_t codecType = 0;  // 1 H.264, 2 H.265, 3 MJPEG, 4 raw YUV
  int32_t transport = 0;  // 4 selects the P2P media transport
};

struct VnetDevice {
  std::string name;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t usagePage = 0;
};

struct VnetConfig {
  std::string cfgFile;
  std::vector<VnetDevice> vnetDevice;
};

// State of the virtual network to the pod; addresses are 4 bytes in network
// order, the MAC 6 bytes.
struct DpxVnetInfo {
  int32_t connectState = 0;
  int32_t devId = 0;
  std::string devName;
  std::vector<uint8_t> localIp;
  std::vector<uint8_t> serverIp;
  std::vector<uint8_t> gatewayIp;
  std::vector<uint8_t> mac;
};

// Static addresses of the virtual network; DHCP stays in use unless localIp,
// routerIp and maskIp are all set.
struct DpxVnetStaticInfo {
  std::string localIp;
  std::string routerIp;
  std::string maskIp;
  std::string dpxIp;
};

struct MDNSServiceInfo {
  std::string serviceName;
  int32_t servicePort = 0;
};

struct MDNSInfo {
  std::string localIp;
  std::vector<int8_t> localMacAddr;
  std::vector<MDNSServiceInfo> services;
  std::string podSn;
};

// One room device found by discovery.
struct CastDeviceInfo {
  std::string name;
  std::string ipAddr;
  std::string mac;
};

// Discovery record of the second generation; nothing fills or reads it.
struct DeviceDiscoveryInfo {
  std::string name;
  std::string ipAddr;
  std::string mac;
  int64_t port = 0;
  int64_t flags = 0;
  int64_t reserved = 0;
};

enum class GadgetLedType : int32_t { Green = 0, Red = 1, Light4k = 2, Trouble = 3, Orange = 4 };
enum class GadgetLedMode : int32_t { Normal = 0, Flicker = 1, Breath = 2 };

struct GadgetLedParams {
  int32_t devid = 0;
  GadgetLedType eType = GadgetLedType::Green;
  GadgetLedMode eMode = GadgetLedMode::Normal;
  int32_t iVal1 = 0;
  int32_t iVal2 = 0;
};

// Local end of a channel's socket: port in host order, dotted address.
struct NetworkInfo {
  int32_t port = 0;
  std::string ip;
};

enum class UcpConnectStatus : int32_t {
  Idle = 0,
  AuthConnecting = 1,
  AuthConnected = 2,
  Authing = 3,
  Authed = 4,
  Connecting = 5,
  Connected = 6,
  Reconnecting = 7,
};

// Why the latest first connection of a UCP client to its room failed.
enum class UcpConnectFailure : int32_t {
  None = 0,         // it succeeded, or none was made
  Unreachable = 1,  // no TCP connection: refused, no route, ...
  Timeout = 2,      // no TCP connection within the connect time-out
  Certificate = 3,  // the room's certificate did not verify against the trust anchors
  Other = 4,        // any other failure (TLS or the link's hello)
};

struct UcpRequestResponse {
  bool result = false;  // true only for an answer with status 200
  std::string data;
};

// Text forms for logs: "GadgetLedType::Green", "GadgetLedType::7" ...
inline std::string ToString(GadgetLedType type) {
  switch (type) {
    case GadgetLedType::Green: return "GadgetLedType::Green";
    case GadgetLedType::Red: return "GadgetLedType::Red";
    case GadgetLedType::Light4k: return "GadgetLedType::Light4k";
    case GadgetLedType::Trouble: return "GadgetLedType::Trouble";
    case GadgetLedType::Orange: return "GadgetLedType::Orange";
  }
  return fmt::format("GadgetLedType::{}", static_cast<int32_t>(type));
}

inline std::string ToString(GadgetLedMode mode) {
  switch (mode) {
    case GadgetLedMode::Normal: return "GadgetLedMode::Normal";
    case GadgetLedMode::Flicker: return "GadgetLedMode::Flicker";
    case GadgetLedMode::Breath: return "GadgetLedMode::Breath";
  }
  return fmt::format("GadgetLedMode::{}", static_cast<int32_t>(mode));
}

inline std::string ToString(UcpConnectStatus status) {
  switch (status) {
    case UcpConnectStatus::Idle: return "Idle";
    case UcpConnectStatus::AuthConnecting: return "AuthConnecting";
    case UcpConnectStatus::AuthConnected: return "AuthConnected";
    case UcpConnectStatus::Authing: return "Authing";
    case UcpConnectStatus::Authed: return "Authed";
    case UcpConnectStatus::Connecting: return "Connecting";
    case UcpConnectStatus::Connected: return "Connected";
    case UcpConnectStatus::Reconnecting: return "Reconnecting";
  }
  return "UnknownStatus";
}

}  // namespace marl::cast_transfer
