#pragma once

// Records and enumerations of the cast module's interface and its events.
// Plain values, copied whole; none has a JSON form. Enumerations pass through
// signals and callbacks as their int value.

#include <string>
#include <vector>

namespace marl::cast {

enum CastState : int {
  CastStateIdle = 0,
  CastStateWaitResInit = 1,
  CastStateWaitResStart = 2,
  CastStateStart = 3,
  CastStateWaitResStart2 = 4,
};

enum ConnectionState : int {
  ConStateNotConnected = 0,
  ConStateConnecting = 1,
  ConStateConnected = 2,
  ConStateReconnecting = 3,
  ConStateNotConnected2 = 4,
};

// The kind of a cast session.
enum ProtocolType : int {
  ProtocolTypeRpc = 0,
  ProtocolTypeUcp = 1,     // the room connected to this computer's UCP server
  ProtocolTypePodUcp = 2,
  ProtocolTypePodRpc = 3,
  ProtocolTypeUcp2 = 4,    // this computer is the room's UCP client
};

enum CastType : int {
  SOFTWARE_CODED = 0,
  HARDWARE_CODED = 1,
};

// 0 the computer's own network; every other value the pod's virtual network.
enum NetType : int {
  NetTypeNormal = 0,
  NetTypeVnet = 1,
};

struct ConnectionParams {
  NetType eNetType = NetTypeNormal;
  int iPort = 0;
  std::string strIp;  // empty: all local addresses
  bool bUsbKeyAuth = false;
};

struct VideoCastInfo {
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  std::string colorSpace;
};

struct AudioCapability {
  int ar = 0;
  int ac = 0;
  int ab = 0;
};

struct AudioInfo {
  bool support = false;
  int netFieldType = 0;
  std::string ip;
  int port = 0;
  std::string mac;
  int id = 0;
  std::string name;
  std::string reserved;
  std::vector<std::string> codecs;
  std::vector<AudioCapability> caps;
};

struct CastStateInfo {
  bool valid = false;
  CastState state = CastStateIdle;
  int castId = 0;
};

struct HostDevBaseInfo {
  std::string strName;
};

struct HostDevConfigInfo {
  std::string strDevName;
  std::string strWanIp;
  std::string strQdsIp;
  std::string strApSsid;
  std::string strReserved;
  bool bApHiddenState = false;
  bool bSupportPCUCP = false;
  bool bSupportTls = true;
  bool bPcRouteType = false;
  bool bSimplifiedChinese = false;
  bool bReserved = false;
};

}  // namespace marl::cast
