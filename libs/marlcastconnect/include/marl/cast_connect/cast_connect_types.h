#pragma once

// Records and enumerations of the cast-connect module's interface and its
// events. Plain values, copied whole; none has a JSON form. Secrets
// (`shareCode`, `ultrasoundKey`, `strApPassword`, `WifiInfo::password`) are
// never written to a log.

#include <string>
#include <vector>

namespace marl::cast_connect {

// The request to reach a room. authType is the connect mode, pcClientAuthType
// the pair kind.
struct ConnectInfo {
  std::string remoteIp;
  int authType = 0;          // 1 PC client (method in pcClientAuthType), 2 device (USB key)
  int pcClientAuthType = 0;  // 1 discovery, 2 share code, 3 ultrasound, 4 Bluetooth
  std::string shareCode;
  std::string deviceMac;      // methods 1 and 4
  std::string ultrasoundKey;  // method 3
  int remotePort = 0;         // 0: profile "ucp.server.port" (64302)
};

// The room host's settings as the pod reports them.
struct HostDevConfigInfo {
  std::string strDevName;
  std::string strWanIp;
  std::string strQdsIp;
  std::string strApSsid;
  std::string strApPassword;
  bool bApHiddenState = false;
  bool bSupportPCUCP = false;
  bool bSupportTls = true;
  bool bPcRouteType = false;
  bool bSimplifiedChinese = false;
  bool bSupportPodPCBYOD = false;
  bool supportRx9Codec = false;
  // The pod's BYOD type: 0, 1 hard BYOD; 2, -1 (not reported) hard BYOD when
  // the pod supports it; other values none. Copied from the pod record's
  // iByodType.
  int bHardByod = -1;
};

// The plugged-in pod's base information.
struct DpxDevBaseInfo {
  std::string strDevName;
  std::string strMac;
  std::string strHwVer;
  std::string strFwVer;
  bool bSupportVnet = false;
  bool bSupportHardAudio = false;
  bool bSupportHardByod = false;
  bool bPositionedType = false;
  std::string strSn;
};

// One UCP service of the pod.
struct ServiceInfo {
  std::string serviceName;
  int port = 0;
};

struct AudioCap {
  int ar = 0;
  int ac = 0;
  int ab = 0;
};

// The pod's shared-speaker audio device.
struct AudioInfo {
  bool support = false;
  int netfieldType = 0;
  std::string ip;
  int port = 0;
  std::string mac;
  int id = 0;
  std::string name;
  std::string extraInfo;
  std::vector<std::string> codecs;
  std::vector<AudioCap> caps;
};

struct HostDevBaseInfo {
  std::string strDevName;
};

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WifiInfo {
  std::string ssid;
  std::string password;
  bool flag = false;
};

enum LedWorkMode : int {
  Normal = 0,
  ScreenIdle = 1,
  ScreenStart = 2,
  PairSuccess = 3,
  Trouble = 4,
};

// Progress of a connection; other values pass through unchanged.
enum ConnectingState : int {
  WaitingHostCheck = 0,
};

// The kind of a connect session.
enum ProtocolType : int {
  ProtocolRpc = 0,
  ProtocolUcpServer = 1,
  ProtocolUcpClient = 2,
};

}  // namespace marl::cast_connect
