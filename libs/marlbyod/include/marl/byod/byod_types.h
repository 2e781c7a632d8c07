#pragma once

// Records and enumerations of the BYOD client API and of the BYOD module's
// interface (marl::byod). Plain values, copied whole; a default record has
// every text and list empty, every flag false and every number 0. Every
// enumeration is a 32-bit signed integer; only the listed values are made.

#include <cstdint>
#include <string>
#include <vector>

namespace marl::byod {

// The kind of link a BYOD session runs over; it chooses the session kind.
enum ByodChannelType : int32_t {
  ChannelNone = 0,
  ChannelUcpServer = 1,  // the room connected to this computer's BYOD UCP server
  ChannelRpc = 2,        // through the RPC client's login to the room host
  ChannelHard = 3,       // hardware BYOD through the pod
  ChannelUcpClient = 4,  // a UCP client channel to the room opened by cast connect
};

enum ByodState : int32_t {
  ByodStateNone = 0,
  ByodStateOn = 1,
  ByodStateOff = 2,   // also the state of a new session
  ByodStateBusy = 5,  // the reason comes as a ByodErrorState
};

// Why BYOD is not running, from the room's busy status.
enum ByodErrorState : int32_t {
  ByodErrorNone = 0,
  ByodErrorIdle = 1,
  ByodErrorCalling = 2,
  ByodErrorWinopsCalling = 3,
  ByodErrorBooting = 4,
  ByodErrorZoomUnlogin = 5,
  ByodErrorHdmiIn = 6,
  ByodErrorWindows = 7,
};

enum ByodAvailableState : int32_t {
  AvailableUnknown = 0,  // also after the session is released
  Available = 1,
  AvailableDriverUnsupport = 2,
  AvailableHostUnsupport = 3,  // or the host's BYOD mode switched off
  AvailableDisconnect = 4,
  AvailableCapabilityTimeout = 5,
  AvailableHostUnable = 6,
};

// Progress of a camera or audio driver installation (delivered with a
// success flag).
enum DriverInstallState : int32_t {
  InstallNone = 0,
  Installing = 1,
  InstallFinished = 2,
};

enum InstallExtensionError : int32_t {
  ExtensionNone = 0,
  ExtensionInstalled = 1,
  ExtensionFailed = 2,
  ExtensionNoResult = 3,  // no answer within ten seconds and no camera up
  ExtensionNeedReboot = 4,
  ExtensionNeedUpgrade = 5,
};

// The connection ConnectByodServer opened (delivered with the channel id).
enum ConnectServerState : int32_t {
  ConnectServerDisconnected = 1,
  ConnectServerConnected = 3,
};

// Which stream of the virtual audio driver a report is about
// (AudioDriverTypeFromStream).
enum AudioDriverType : int32_t {
  AudioStreamFirst = 1,
  AudioStreamSecond = 2,
};

// A telephone-style event of the virtual audio driver (TelStateFromEvent);
// 2 to 4 stand for driver events 4 to 6 and have no enumerator.
enum TelState : int32_t {
  TelNone = 0,
  TelMicMute = 1,  // the value is above 0 when muted
};

// The media controls of one session.
struct ByodStatusInfo {
  bool cameraMute = false;
  bool micMute = false;
  bool spkMute = false;
  bool audioStream1Open = false;
  bool audioStream2Open = false;
  int spkVol = 0;  // 0 to 100
  int micVol = 0;  // 0 to 100
};

// What the current session offers; the last one filled when none exists.
struct ByodCapability {
  std::string hostIp;
  bool enable = false;
  bool cameraAvailable = false;
  bool micAvailable = false;
  bool spkAvailable = false;
  std::string cameraName;
  std::string micName;
  std::string spkName;
  ByodStatusInfo status;
};

struct VideoResolution {
  int width = 0;
  int height = 0;
  int fps = 0;
};

struct VideoCapability {
  std::vector<VideoResolution> resolution;
  std::vector<std::string> codec;
  std::vector<std::string> transports;
};

struct HostAudioCapability {
  int port = 0;
  std::vector<std::string> codec;
};

// The BYOD capability of one room host; its JSON keys are the field names
// (ReadByodHostCapability).
struct ByodHostCapability {
  std::string ip;
  bool enable = false;
  VideoCapability video;
  HostAudioCapability audio;
};

// The room host of a BYOD link.
struct HostInfo {
  std::string ip;
  int port = 0;  // 0 where the caller does not know it
};

// Where ConnectByodServer connects to.
struct ChannelInfo {
  std::string remoteIp;
  int remotePort = 0;
  bool protocolFlag = false;  // set: socket protocol type 0, clear: 1
  int socketType = 0;         // 1 and 2 passed on, any other value as 0
};

// The BYOD UCP server CreateServer makes; the first five fields are those of
// the cast-transfer endpoint.
struct NetInfo {
  bool enableSsl = false;
  int port = 0;
  std::string ip;
  int socketType = 0;
  bool enableUsbKeyAuth = false;
  int serverKind = 0;  // 1 starts a UCP server; others only release the current one
};

// InitByod's setting: the BYOD UCP server on "0.0.0.0". With 0 as the range's
// first port, 65320 to 65340 is stored.
struct ByodParam {
  bool enableSsl = false;
  int port = 0;
  int mediaPortMin = 0;
  int mediaPortMax = 0;
  int64_t reserved = 0;
};

// The virtual camera's state as the driver module reports it.
struct CameraInfo {
  int width = 0;
  int height = 0;
  int state = 0;   // 1 an application uses the camera, 2 none does
  int format = 0;  // picture format code
};

// A control message a session wants sent to the room.
struct RequestData {
  std::string url;
  std::string data;  // the JSON body as text
};

// What a session answers to a room's or a pod's request.
struct ReplyData {
  std::string url;
  std::string data;
  std::string reqId;
  int code = 0;
};

// The driver numbers its streams from 0: 0 or less is the first stream, any
// greater number the second.
constexpr AudioDriverType AudioDriverTypeFromStream(int stream) {
  return stream <= 0 ? AudioStreamFirst : AudioStreamSecond;
}

// A stream is open when the driver's value is 1 or more.
constexpr bool AudioStreamOpenFromValue(int value) { return value >= 1; }

// Driver events 3 to 6 become 1 to 4; any other event 0.
constexpr TelState TelStateFromEvent(int event) {
  return event >= 3 && event <= 6 ? static_cast<TelState>(event - 2) : TelNone;
}

}  // namespace marl::byod
