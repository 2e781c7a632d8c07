#pragma once
// The records and enumerations the pod device module hands out. Free of the
// framework's signal types, so that Qt code may include it anywhere.

#include <cstdint>
#include <string>
#include <vector>

namespace marl::dpx_device {

enum DetectWorkMode : std::int32_t {
  DetectModeNormal = 0,
  DetectModeDaemon = 1,
  DetectModeNeedQuitApp = 2,
  // A daemon-mode pod at work over the virtual network, its DP state on (the
  // module sets this mode).
  DetectModeNormalDp = 3,
};

enum LedWorkMode : std::int32_t {
  LedModeNormal = 0,
  LedModeScreenIdle = 1,
  LedModeScreenStart = 2,
  LedModePairSuccess = 3,
  LedModeTrouble = 4,
};

enum ConnectionState : std::int32_t {
  ConStateNotConnected = 0,
  ConStateConnecting = 1,
  ConStateConnected = 2,
};

struct DpxAudioCap {
  std::int32_t iAr = 0;
  std::int32_t iAc = 0;
  std::int32_t iAb = 0;
};

struct DpxAudioDevice {
  std::int32_t iId = 0;
  std::int32_t iPort = 0;
  std::string strName;
  std::string strType;
  std::vector<std::string> vecCodecs;
  std::vector<DpxAudioCap> vecCaps;
};

struct DpxDeviceInfo {
  std::string strDevName;
  std::string strDevIp;
  std::string strMac;
  std::string strSn;
  std::string strHwver;
  std::string strSwver;
  std::string strHostSiteName;
  std::string strHostIp;
  std::string strWanIp;
  std::string strPcIp;
  bool bByodSupport = false;
  bool bSupportDp = false;
  bool bSupportRx9Codec = false;
  std::vector<DpxAudioDevice> vecAudioDevices;
  bool bSupportHardAudio = false;
};

struct DpxDeviceHidInfo {
  std::int32_t iVid = 0;
  std::int32_t iPid = 0;
  std::string strSn;
  std::string strReserved;
  std::int32_t iReserved = 0;
  std::string strDevKey;  // the module's own record of its pod only
};

struct DpxWifiInfo {
  std::int32_t iFreq = 0;
  std::int32_t iSignal = 0;
  std::int32_t iChannel = 0;
  std::int32_t iTxnum = 0;
  std::string strSsid;
  std::string strPassword;
};

}  // namespace marl::dpx_device
