// Wi-Fi, DECT, slave-device, headset-base and attached-device commands: one
// line each over Run, in the shapes below. The records' inner layouts follow
// the text; not checked against a device.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire kWifi{2, 0x0230};
constexpr Km3Wire kSlave{2, 0x0231};
constexpr int kSsidBytes = 33;
constexpr int kPwdBytes = 65;
constexpr int kAttachVersionMs = 5000;

// A caller's fixed-size block; null is refused before any exchange.
bool SetBlock(Km3IfLinux& k3, const char* op, uint32_t selector, const unsigned char* block, int length) {
  if (!block) return false;
  return Set(k3, op, kWifi, {.p2 = selector, .payload = block, .length = length});
}

}  // namespace

bool Km3IfLinux::WifiOn() { return Set(*this, "WifiOn", kWifi, {.p2 = 1}); }
bool Km3IfLinux::WifiOff() { return Set(*this, "WifiOff", kWifi, {.p2 = 2}); }
bool Km3IfLinux::WifiStartScan() { return Set(*this, "WifiStartScan", kWifi, {.p2 = 3}); }
bool Km3IfLinux::WifiStopScan() { return Set(*this, "WifiStopScan", kWifi, {.p2 = 4}); }
bool Km3IfLinux::WifiConnect(char index, WifiNwAuth& auth) {
  return Set(*this, "WifiConnect", kWifi, {.p2 = 5, .p3 = W(index), .payload = &auth, .length = sizeof(auth)});
}
bool Km3IfLinux::WifiDisconnect(char index) { return Set(*this, "WifiDisconnect", kWifi, {.p2 = 6, .p3 = W(index)}); }
bool Km3IfLinux::WifiIsOn(int& on) { return Value(*this, "WifiIsOn", kWifi, {.p2 = 7}, on); }

bool Km3IfLinux::WifiGetApInfoList(WifiApInfoList& list, int timeoutMs) {
  WifiApInfoList reply;
  int32_t p2 = 0;
  // The line shows the exchange (a reply of the list's size) apart from the device's answer in p2.
  const bool exchanged = Run("WifiGetApInfoList", Km3Form::kGetSized, kWifi, {.p2 = 8},
                             {.into = &reply, .size = sizeof(reply), .sizeRule = Km3Size::kExact,
                              .accept = Km3Accept::kAnyReply, .p2Out = &p2},
                             {.timeoutMs = timeoutMs});
  Tracer::Instance().Print(LOG_INFO, "[%s()]:Get AP Info List retval[%d], wparam[%d]", "WifiGetApInfoList",
                           exchanged ? 1 : 0, p2);
  if (!exchanged || p2 != 0) return false;
  list = reply;
  return true;
}

bool Km3IfLinux::WifiGetApInfo(char index, WifiApInfo& info) {
  return GetRecord(*this, "WifiGetApInfo", kWifi, {.p2 = 9, .p3 = W(index)}, info);
}
bool Km3IfLinux::WifiGetApUserInfo(char index, WifiApUserInfo& info) {
  return GetRecord(*this, "WifiGetApUserInfo", kWifi, {.p2 = 10, .p3 = W(index)}, info);
}
bool Km3IfLinux::WifiForgetAp(char index) { return Set(*this, "WifiForgetAp", kWifi, {.p2 = 11, .p3 = W(index)}); }

bool Km3IfLinux::WifiGetApID(char* ssid, int value, char* id) {
  if (!ssid || !id) return false;
  const size_t length = strnlen(ssid, kKm3MaxPayload);
  if (length >= static_cast<size_t>(kKm3MaxPayload)) return false;
  uint32_t p3 = 0;
  if (!Run("WifiGetApID", Km3Form::kSet, kWifi,
           {.p2 = 12, .p3 = W(value), .payload = ssid, .length = static_cast<int>(length + 1)},
           {.accept = Km3Accept::kP2Zero, .p3Out = &p3})) {
    return false;
  }
  *id = static_cast<char>(p3 & 0xFF);
  return true;
}

bool Km3IfLinux::WifiGetIp(WifiIpInfo& info) { return GetRecord(*this, "WifiGetIp", kWifi, {.p2 = 13}, info); }
bool Km3IfLinux::WifiGetSavedInfo(WifiSavedInfoList& list) {
  return GetRecord(*this, "WifiGetSavedInfo", kWifi, {.p2 = 14}, list);
}
bool Km3IfLinux::WifiDeleteCfg(unsigned char* ssid) { return SetBlock(*this, "WifiDeleteCfg", 15, ssid, kSsidBytes); }

bool Km3IfLinux::WifiNetStatus(bool& connected) { return Value(*this, "WifiNetStatus", kWifi, {.p2 = 16}, connected); }

bool Km3IfLinux::WifiApConnect(WifiSavedInfo& info) {
  return Set(*this, "WifiApConnect", kWifi, {.p2 = 17, .payload = &info, .length = sizeof(info)});
}
bool Km3IfLinux::WifiApChanged() { return Set(*this, "WifiApChanged", kWifi, {.p2 = 18}); }
bool Km3IfLinux::WifiGetSsid(WifiSsidInfo& ssid) { return GetRecord(*this, "WifiGetSsid", kWifi, {.p2 = 19}, ssid); }
bool Km3IfLinux::WifiSetSsid(unsigned char* ssid) { return SetBlock(*this, "WifiSetSsid", 20, ssid, kSsidBytes); }
bool Km3IfLinux::WifiGetPwd(WifiPwdInfo& pwd) { return GetRecord(*this, "WifiGetPwd", kWifi, {.p2 = 21}, pwd); }
bool Km3IfLinux::WifiSetPwd(unsigned char* pwd) { return SetBlock(*this, "WifiSetPwd", 22, pwd, kPwdBytes); }
bool Km3IfLinux::WifiGetChannel(int& channel) { return Value(*this, "WifiGetChannel", kWifi, {.p2 = 23}, channel); }
bool Km3IfLinux::WifiSetChannel(unsigned char channel) {
  return Set(*this, "WifiSetChannel", kWifi, {.p2 = 24, .p3 = channel});
}
bool Km3IfLinux::WifiGetChannellist(WifiChannelList& list) {
  return GetRecord(*this, "WifiGetChannellist", kWifi, {.p2 = 25}, list);
}
bool Km3IfLinux::WifiAPOn() { return Set(*this, "WifiAPOn", kWifi, {.p2 = 26}); }
bool Km3IfLinux::WifiAPOff() { return Set(*this, "WifiAPOff", kWifi, {.p2 = 27}); }
bool Km3IfLinux::WifiAPIsOn(int& on) { return Value(*this, "WifiAPIsOn", kWifi, {.p2 = 28}, on); }
bool Km3IfLinux::WifiIsSupportApBandWidth(int& supported) {
  return Value(*this, "WifiIsSupportApBandWidth", kWifi, {.p2 = 29}, supported);
}
bool Km3IfLinux::WifiGetApBandWidthList(ApBandWidthList& list) {
  return GetRecord(*this, "WifiGetApBandWidthList", kWifi, {.p2 = 30}, list);
}
bool Km3IfLinux::WifiSetCurrentApBandWidth(int bandwidth) {
  return Set(*this, "WifiSetCurrentApBandWidth", kWifi, {.p2 = 31, .p3 = W(bandwidth)});
}
bool Km3IfLinux::WifiGetCurrentApBandWidth(int& bandwidth) {
  return Value(*this, "WifiGetCurrentApBandWidth", kWifi, {.p2 = 32}, bandwidth);
}
bool Km3IfLinux::WifiGetAdapterMac(WifiAdapterMacInfo& mac) {
  return GetRecord(*this, "WifiGetAdapterMac", kWifi, {.p2 = 33}, mac);
}

bool Km3IfLinux::GetDect(DectDev& dect) { return Direct(*this, "GetDect", {2, 0x0234}, {}, dect); }
bool Km3IfLinux::SlaveGetInfo() { return Set(*this, "SlaveGetInfo", kSlave, {.p2 = 1}); }
bool Km3IfLinux::SlaveGetBatery() { return Set(*this, "SlaveGetBatery", kSlave, {.p2 = 2}); }
bool Km3IfLinux::SlaveScan(int value) {
  return Set(*this, "SlaveScan", kSlave, {.p1 = static_cast<uint16_t>(value), .p2 = 3});
}
bool Km3IfLinux::SlaveGetScanStatus(int& status) { return Value(*this, "SlaveGetScanStatus", kSlave, {.p2 = 4}, status); }
bool Km3IfLinux::SlaveGetDectDongleStatus(int& status) {
  return Value(*this, "SlaveGetDectDongleStatus", kSlave, {.p2 = 5}, status);
}
bool Km3IfLinux::SlaveUnRegister(unsigned int id) { return Set(*this, "SlaveUnRegister", kSlave, {.p2 = 6, .p3 = id}); }
bool Km3IfLinux::SlaveSearch(unsigned int id, int value) {
  return Set(*this, "SlaveSearch", kSlave, {.p1 = static_cast<uint16_t>(value), .p2 = 7, .p3 = id});
}
bool Km3IfLinux::SlaveUpgrade(const SlaveUpgradeList& list) {
  return Set(*this, "SlaveUpgrade", {2, 0x0257}, {.payload = &list, .length = sizeof(list)});
}

bool Km3IfLinux::SlaveRequireUpgradeStatus(int& status) {
  return Value(*this, "SlaveRequireUpgradeStatus", {2, 0x0258}, {.p2 = W(status)}, status,
               {.fromP2 = true, .accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::SlaveCameraSetParam(int slave, char* data, int length, int timeoutMs) {
  if (!data || length < 0) return false;
  return Set(*this, "SlaveCameraSetParam", {8, 0x0211}, {.p3 = W(slave), .payload = data, .length = length}, timeoutMs);
}

bool Km3IfLinux::SlaveCameraGetParam(int slave, char* data, int length, int timeoutMs) {
  if (!data || length < 1) return false;
  const char id = data[0];  // the parameter asked for must come back in the first byte
  if (!Run("SlaveCameraGetParam", Km3Form::kSet, {8, 0x0212}, {.p3 = W(slave), .payload = data, .length = length},
           {.into = data, .size = length, .sizeRule = Km3Size::kExact, .accept = Km3Accept::kAnyReply, .session = true},
           {.timeoutMs = timeoutMs, .exact = true})) {
    return false;
  }
  if (data[0] == id) return true;
  m_Channel->SetLastError(2);
  return false;
}
bool Km3IfLinux::SlaveReset(int slave, int mode) {
  return Set(*this, "SlaveReset", {8, 0x020B}, {.p2 = W(slave), .p3 = W(mode)});
}
bool Km3IfLinux::SlaveGetRomCacheInfo(int slave, SlaveRomInfo& info) {
  return Direct(*this, "SlaveGetRomCacheInfo", {2, 0x0261}, {.p2 = W(slave), .payload = &info, .length = sizeof(info)},
                info, Km3Size::kExact, Km3Accept::kAnyReply);
}
bool Km3IfLinux::SlaveAudioDumpStart() { return Set(*this, "SlaveAudioDumpStart", {2, 0x0263}, {}); }
bool Km3IfLinux::SlaveAudioDumpStop() { return Set(*this, "SlaveAudioDumpStop", {2, 0x0264}, {}); }
bool Km3IfLinux::GetAudioDump(int timeoutMs) { return Set(*this, "GetAudioDump", {2, 0x0265}, {}, timeoutMs); }
bool Km3IfLinux::GetAudioDumpDone(int timeoutMs) {
  return Set(*this, "GetAudioDumpDone", {2, 0x0266}, {}, timeoutMs);
}
bool Km3IfLinux::GetHeadSetBattery(BatteryInfo& battery) {
  return GetRecord(*this, "GetHeadSetBattery", {2, 0x020C}, {.p1 = 1}, battery, Km3Accept::kAnyReply);
}
bool Km3IfLinux::GetBaseConnectState(BaseHeadsetState& state) {
  return Direct(*this, "GetBaseConnectState", {2, 0x0299}, {}, state);
}
bool Km3IfLinux::GetAttachDevVersion(Version& version) {
  return GetRecord(*this, "GetAttachDevVersion", {2, 0x029D}, {.p2 = W(-1)}, version, Km3Accept::kP2NonNegative,
                   kAttachVersionMs);
}

}  // namespace NS_USBLINK
