#pragma once

// Records of the touch-control module's interface: plain values with
// member-wise copy.

#include <string>

namespace marl::touch_control {

enum ProtocolVersion : int {
  PcClientV1 = 0,  // connects to the room's input port
  PcClientV2 = 1,  // listens for the room on a local TCP server
  PcClientV3 = 2,  // connects to the input port of the room's share start
};

// Every value but StretchFull is treated as FillBlackEdge.
enum TransformMode : int {
  FillBlackEdge = 0,
  StretchFull = 1,
};

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// One touch-control task. `key` is the input channel's key text: never logged.
struct RemoteInputInfo {
  int socketType = 0;  // socket type: 0 own sockets, 1 pod virtual network, 2 USB gadget link
  ProtocolVersion eProtocolVer = PcClientV1;
  std::string remoteIp;
  int port = 0;
  int codeWidth = 0;
  int codeHeight = 0;
  std::string localIp;
  std::string localPort;
  bool enableTls = false;
  bool bHardcodedCastType = false;
  std::string key;
  TransformMode eTransformMode = FillBlackEdge;
};

struct RemoteInputCodecInfo {
  int codeWidth = 0;
  int codeHeight = 0;
};

struct RemoteInputInfoResult {
  bool result = false;  // a task exists for the cast id
  RemoteInputInfo info;  // all empty or zero without a task
};

}  // namespace marl::touch_control
