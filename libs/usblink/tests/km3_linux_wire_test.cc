// Km3IfLinux's one-exchange rows of data/km3_linux_wire.csv: the request the
// device decodes, the result, the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

#include "km3_linux_fixture.h"
#include "km3_wire_calls.h"
#include "beamora/testing/wait.h"
#include "trace_capture.h"

namespace {

using beamora::testing::devsim::Km3LinuxFault;
using beamora::testing::devsim::Km3Reply;
using beamora::testing::devsim::Km3Request;
using namespace usblink;

struct WireRow {
  int line = 0;
  std::string op, args, form, reply;
  int cls = 0;
  uint16_t id = 0;
  uint16_t p1 = 0;
  uint32_t p2 = 0, p3 = 0;
  size_t payloadLen = 0;
  bool result = false;
  int status = 0;
  std::optional<int> wait;  // the wait the channel is asked for, when the row names one
};

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  if (!text.empty() && text.back() == by) parts.emplace_back();
  return parts;
}

long Number(const std::string& text) { return std::stol(text, nullptr, 0); }

std::vector<WireRow> LoadRows() {
  std::vector<WireRow> rows;
  std::ifstream in(BEAMORA_KM3_WIRE);
  std::string line;
  std::getline(in, line);  // the column names
  for (int n = 2; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    const auto c = Split(line, ',');
    if (c.size() != 12 && c.size() != 13) {
      ADD_FAILURE() << "line " << n << " has " << c.size() << " columns";
      continue;
    }
    WireRow row;
    row.line = n;
    row.op = c[0];
    row.args = c[1];
    row.cls = static_cast<int>(Number(c[2]));
    row.id = static_cast<uint16_t>(Number(c[3]));
    row.form = c[4];
    row.p1 = static_cast<uint16_t>(Number(c[5]));
    row.p2 = static_cast<uint32_t>(std::stoul(c[6], nullptr, 0));
    row.p3 = static_cast<uint32_t>(std::stoul(c[7], nullptr, 0));
    row.payloadLen = static_cast<size_t>(Number(c[8]));
    row.reply = c[9];
    row.result = Number(c[10]) != 0;
    row.status = static_cast<int>(Number(c[11]));
    if (c.size() == 13 && !c[12].empty()) row.wait = static_cast<int>(Number(c[12]));
    rows.push_back(row);
  }
  return rows;
}

// "p2=N p3=N len=N echo": the reply the device sends; with "echo" its
// payload is the request's, cut or padded with zeros to len when given.
struct RowReply {
  Km3Reply reply;
  bool echo = false;
  long length = -1;
  Km3Reply To(const Km3Request& request) const {
    Km3Reply out = reply;
    if (!echo) return out;
    out.payload = request.payload;
    if (length >= 0) out.payload.resize(static_cast<size_t>(length), 0);
    return out;
  }
};

RowReply ReplyOf(const std::string& text) {
  RowReply row;
  Km3Reply& reply = row.reply;
  for (const auto& field : Split(text, ' ')) {
    if (field == "echo") row.echo = true;
    const auto eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq);
    const long value = Number(field.substr(eq + 1));
    if (key == "p2") reply.p2 = static_cast<int32_t>(value);
    if (key == "p3") reply.p3 = static_cast<uint32_t>(value);
    if (key == "len") {
      reply.payload.assign(static_cast<size_t>(value), 0x5A);
      row.length = value;
    }
  }
  return row;
}

using Args = usblink_test::WireArgs;
using Call = usblink_test::WireCall;

// One call per operation, with the row's arguments (index, value, …).
const std::map<std::string, Call>& Calls() {
  static WifiNwAuth auth{};
  static WifiApInfoList apList{};
  static WifiApInfo apInfo{};
  static WifiApUserInfo apUser{};
  static WifiIpInfo ip{};
  static WifiSavedInfoList saved{};
  static WifiSavedInfo savedOne{};
  static WifiSsidInfo ssid{};
  static WifiPwdInfo pwd{};
  static WifiChannelList channels{};
  static ApBandWidthList bandwidths{};
  static WifiAdapterMacInfo mac{};
  static DectDev dect{};
  static SlaveUpgradeList upgrade{};
  static SlaveRomInfo rom{};
  static BatteryInfo battery{};
  static BaseHeadsetState base{};
  static Version version{};
  static AudioGain gain{};
  static CameraOsd osd{};
  static SurfaceLayout layout{};
  static FollowingShotRoi roi{};
  static PIPDetailedParam pipDetailed{};
  static PIPRatableParam pipRatable{};
  static MultiMachMRDeploy deploy{};
  static PairTaskParams pairParams{};
  static PairTaskConfigData pairConfig{};
  static VisionParam vision{};
  static DevColortemp colortemp{};
  static ColorTemperature colorTemperature{};
  static VideoSN sn{};
  static RoiSegAllInfo roiSegments{};
  static RoiMptzPosInfo roiMptz{};
  static FpsMode fps{};
  static ExtendAudioInputType audioInput{};
  static DoubleCascadeMode cascade{};
  static Softphone softphone{};
  static CallIdSec callId{};
  static HidModeList hidModes{};
  static CallState callState{{0x01, 0x02, 0x03, 0x04}};
  static SpSettingParam spSetting{};
  static SpUpdateInfo spUpdate{{0, 0x11, 0x22}};  // the table's reply bytes are 0x5A
  static unsigned short cid = 0;
  static unsigned char block[65] = {};
  static char cameraParam[64] = {};
  static int value = 0;
  static bool flag = false;
  static char apId = 0;
  static char ssidText[] = "home";
  auto c = [](long v) { return static_cast<char>(v); };
  static const std::map<std::string, Call> calls = {
      {"WifiOn", [](Km3IfLinux& k, const Args&) { return k.WifiOn(); }},
      {"WifiOff", [](Km3IfLinux& k, const Args&) { return k.WifiOff(); }},
      {"WifiStartScan", [](Km3IfLinux& k, const Args&) { return k.WifiStartScan(); }},
      {"WifiStopScan", [](Km3IfLinux& k, const Args&) { return k.WifiStopScan(); }},
      {"WifiConnect", [c](Km3IfLinux& k, const Args& a) { return k.WifiConnect(c(a[0]), auth); }},
      {"WifiDisconnect", [c](Km3IfLinux& k, const Args& a) { return k.WifiDisconnect(c(a[0])); }},
      {"WifiIsOn", [](Km3IfLinux& k, const Args&) { return k.WifiIsOn(value); }},
      {"WifiGetApInfoList", [](Km3IfLinux& k, const Args& a) { return k.WifiGetApInfoList(apList, int(a[0])); }},
      {"WifiGetApInfo", [c](Km3IfLinux& k, const Args& a) { return k.WifiGetApInfo(c(a[0]), apInfo); }},
      {"WifiGetApUserInfo", [c](Km3IfLinux& k, const Args& a) { return k.WifiGetApUserInfo(c(a[0]), apUser); }},
      {"WifiForgetAp", [c](Km3IfLinux& k, const Args& a) { return k.WifiForgetAp(c(a[0])); }},
      {"WifiGetApID", [](Km3IfLinux& k, const Args& a) { return k.WifiGetApID(ssidText, int(a[0]), &apId); }},
      {"WifiGetIp", [](Km3IfLinux& k, const Args&) { return k.WifiGetIp(ip); }},
      {"WifiGetSavedInfo", [](Km3IfLinux& k, const Args&) { return k.WifiGetSavedInfo(saved); }},
      {"WifiDeleteCfg", [](Km3IfLinux& k, const Args&) { return k.WifiDeleteCfg(block); }},
      {"WifiNetStatus", [](Km3IfLinux& k, const Args&) { return k.WifiNetStatus(flag); }},
      {"WifiApConnect", [](Km3IfLinux& k, const Args&) { return k.WifiApConnect(savedOne); }},
      {"WifiApChanged", [](Km3IfLinux& k, const Args&) { return k.WifiApChanged(); }},
      {"WifiGetSsid", [](Km3IfLinux& k, const Args&) { return k.WifiGetSsid(ssid); }},
      {"WifiSetSsid", [](Km3IfLinux& k, const Args&) { return k.WifiSetSsid(block); }},
      {"WifiGetPwd", [](Km3IfLinux& k, const Args&) { return k.WifiGetPwd(pwd); }},
      {"WifiSetPwd", [](Km3IfLinux& k, const Args&) { return k.WifiSetPwd(block); }},
      {"WifiGetChannel", [](Km3IfLinux& k, const Args&) { return k.WifiGetChannel(value); }},
      {"WifiSetChannel",
       [](Km3IfLinux& k, const Args& a) { return k.WifiSetChannel(static_cast<unsigned char>(a[0])); }},
      {"WifiGetChannellist", [](Km3IfLinux& k, const Args&) { return k.WifiGetChannellist(channels); }},
      {"WifiAPOn", [](Km3IfLinux& k, const Args&) { return k.WifiAPOn(); }},
      {"WifiAPOff", [](Km3IfLinux& k, const Args&) { return k.WifiAPOff(); }},
      {"WifiAPIsOn", [](Km3IfLinux& k, const Args&) { return k.WifiAPIsOn(value); }},
      {"WifiIsSupportApBandWidth", [](Km3IfLinux& k, const Args&) { return k.WifiIsSupportApBandWidth(value); }},
      {"WifiGetApBandWidthList", [](Km3IfLinux& k, const Args&) { return k.WifiGetApBandWidthList(bandwidths); }},
      {"WifiSetCurrentApBandWidth",
       [](Km3IfLinux& k, const Args& a) { return k.WifiSetCurrentApBandWidth(int(a[0])); }},
      {"WifiGetCurrentApBandWidth", [](Km3IfLinux& k, const Args&) { return k.WifiGetCurrentApBandWidth(value); }},
      {"WifiGetAdapterMac", [](Km3IfLinux& k, const Args&) { return k.WifiGetAdapterMac(mac); }},
      {"GetDect", [](Km3IfLinux& k, const Args&) { return k.GetDect(dect); }},
      {"SlaveGetInfo", [](Km3IfLinux& k, const Args&) { return k.SlaveGetInfo(); }},
      {"SlaveGetBatery", [](Km3IfLinux& k, const Args&) { return k.SlaveGetBatery(); }},
      {"SlaveScan", [](Km3IfLinux& k, const Args& a) { return k.SlaveScan(int(a[0])); }},
      {"SlaveGetScanStatus", [](Km3IfLinux& k, const Args&) { return k.SlaveGetScanStatus(value); }},
      {"SlaveGetDectDongleStatus", [](Km3IfLinux& k, const Args&) { return k.SlaveGetDectDongleStatus(value); }},
      {"SlaveUnRegister", [](Km3IfLinux& k, const Args& a) { return k.SlaveUnRegister(unsigned(a[0])); }},
      {"SlaveSearch", [](Km3IfLinux& k, const Args& a) { return k.SlaveSearch(unsigned(a[0]), int(a[1])); }},
      {"SlaveUpgrade", [](Km3IfLinux& k, const Args&) { return k.SlaveUpgrade(upgrade); }},
      {"SlaveRequireUpgradeStatus",
       [](Km3IfLinux& k, const Args& a) {
         value = int(a[0]);
         return k.SlaveRequireUpgradeStatus(value);
       }},
      {"SlaveCameraSetParam",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetParam(int(a[0]), cameraParam, int(a[1]), int(a[2])); }},
      {"SlaveReset", [](Km3IfLinux& k, const Args& a) { return k.SlaveReset(int(a[0]), int(a[1])); }},
      {"SlaveGetRomCacheInfo", [](Km3IfLinux& k, const Args& a) { return k.SlaveGetRomCacheInfo(int(a[0]), rom); }},
      {"SlaveAudioDumpStart", [](Km3IfLinux& k, const Args&) { return k.SlaveAudioDumpStart(); }},
      {"SlaveAudioDumpStop", [](Km3IfLinux& k, const Args&) { return k.SlaveAudioDumpStop(); }},
      {"GetAudioDump", [](Km3IfLinux& k, const Args& a) { return k.GetAudioDump(int(a[0])); }},
      {"GetAudioDumpDone", [](Km3IfLinux& k, const Args& a) { return k.GetAudioDumpDone(int(a[0])); }},
      {"GetHeadSetBattery", [](Km3IfLinux& k, const Args&) { return k.GetHeadSetBattery(battery); }},
      {"GetBaseConnectState", [](Km3IfLinux& k, const Args&) { return k.GetBaseConnectState(base); }},
      {"GetAttachDevVersion", [](Km3IfLinux& k, const Args&) { return k.GetAttachDevVersion(version); }},
      {"SyncDevTime", [](Km3IfLinux& k, const Args&) { return k.SyncDevTime(); }},
      {"ResetEx",
       [](Km3IfLinux& k, const Args& a) {
         int result = 0;
         return k.ResetEx(usblink_test::As<BootMode>(a[0]), result, int(a[1])) && result == 5;
       }},
      {"SetDevTime",
       [](Km3IfLinux& k, const Args& a) {
         return k.SetDevTime(int(a[0]), int(a[1]), int(a[2]), int(a[3]), int(a[4]), int(a[5]));
       }},
      {"SoftphoneAddIn",
       [](Km3IfLinux& k, const Args& a) {
         cid = static_cast<unsigned short>(a[0]);
         return k.SoftphoneAddIn(cid, a[1] != 0, softphone);
       }},
      {"HeartBeat",
       [](Km3IfLinux& k, const Args& a) { return k.HeartBeat(static_cast<unsigned short>(a[0]), a[1] != 0); }},
      {"CallAllocCid",
       [](Km3IfLinux& k, const Args& a) {
         return k.CallAllocCid(static_cast<unsigned short>(a[0]), static_cast<unsigned short>(a[1]), callId);
       }},
      {"GetHidModeSupportList", [](Km3IfLinux& k, const Args&) { return k.GetHidModeSupportList(hidModes); }},
      {"CallSyncState", [](Km3IfLinux& k, const Args&) { return k.CallSyncState(callState); }},
      {"CallGetState",
       [](Km3IfLinux& k, const Args&) {
         CallState state = callState;
         return k.CallGetState(state);
       }},
      {"SetSoftphoneSetting", [](Km3IfLinux& k, const Args& a) { return k.SetSoftphoneSetting(int(a[0]), spSetting); }},
      {"RccSetEnable", [](Km3IfLinux& k, const Args& a) { return k.RccSetEnable(a[0] != 0, RccHidMode(a[1])); }},
      {"UpdateSophoneInfo", [](Km3IfLinux& k, const Args&) { return k.UpdateSophoneInfo(spUpdate); }},
      {"AudioSetNoiseShield", [](Km3IfLinux& k, const Args& a) { return k.AudioSetNoiseShield(int(a[0])); }},
      {"AudioGetNoiseShield", [](Km3IfLinux& k, const Args&) { return k.AudioGetNoiseShield(value); }},
      {"AudioSetMicGain", [](Km3IfLinux& k, const Args& a) { return k.AudioSetMicGain(int(a[0])); }},
      {"AudioGetMicGain", [](Km3IfLinux& k, const Args&) { return k.AudioGetMicGain(value); }},
      {"SetVoiceProcessState", [](Km3IfLinux& k, const Args& a) { return k.SetVoiceProcessState(a[0] != 0); }},
      {"GetVoiceProcessState", [](Km3IfLinux& k, const Args&) { return k.GetVoiceProcessState(flag); }},
      {"SetExtendAudioInput",
       [](Km3IfLinux& k, const Args& a) { return k.SetExtendAudioInput(ExtendAudioInputType(a[0])); }},
      {"GetExtendAudioInput", [](Km3IfLinux& k, const Args&) { return k.GetExtendAudioInput(audioInput); }},
      {"SetHDMIOutPut", [](Km3IfLinux& k, const Args& a) { return k.SetHDMIOutPut(int(a[0])); }},
      {"GetHDMIOutPut", [](Km3IfLinux& k, const Args&) { return k.GetHDMIOutPut(value); }},
      {"NotifyUVCFormat",
       [](Km3IfLinux& k, const Args& a) { return k.NotifyUVCFormat(unsigned(a[0]), UvcStreamFormat(a[1])); }},
      {"CheckTalkStatus", [](Km3IfLinux& k, const Args&) { return k.CheckTalkStatus(value); }},
      {"GetAudioGain", [](Km3IfLinux& k, const Args& a) { return k.GetAudioGain(gain, int(a[0])); }},
      {"SetAudioGain", [](Km3IfLinux& k, const Args& a) { return k.SetAudioGain(gain, int(a[0])); }},
      {"SetAudioInput", [](Km3IfLinux& k, const Args& a) { return k.SetAudioInput(AudioInput(a[0])); }},
      {"SetTouchControl", [](Km3IfLinux& k, const Args& a) { return k.SetTouchControl(TouchControlType(a[0])); }},
      {"SetCameraAndMicLinkage", [](Km3IfLinux& k, const Args& a) { return k.SetCameraAndMicLinkage(int(a[0])); }},
      {"GetCameraAndMicLinkage", [](Km3IfLinux& k, const Args&) { return k.GetCameraAndMicLinkage(value); }},
      {"SetDeviceSleepSwitch", [](Km3IfLinux& k, const Args& a) { return k.SetDeviceSleepSwitch(int(a[0])); }},
      {"GetDeviceSleepSwitch", [](Km3IfLinux& k, const Args&) { return k.GetDeviceSleepSwitch(value); }},
      {"CameraSetFps", [](Km3IfLinux& k, const Args& a) { return k.CameraSetFps(FpsMode(a[0])); }},
      {"CameraGetFps", [](Km3IfLinux& k, const Args&) { return k.CameraGetFps(fps); }},
      {"CameraSetPrivacyCoverStatus",
       [](Km3IfLinux& k, const Args& a) { return k.CameraSetPrivacyCoverStatus(int(a[0])); }},
      {"CameraGetPrivacyCoverStatus", [](Km3IfLinux& k, const Args&) { return k.CameraGetPrivacyCoverStatus(); }},
      {"CameraSetOff", [](Km3IfLinux& k, const Args& a) { return k.CameraSetOff(int(a[0]), int(a[1])); }},
      {"CameraSetupOsd", [](Km3IfLinux& k, const Args&) { return k.CameraSetupOsd(osd); }},
      {"CameraSetLayout", [](Km3IfLinux& k, const Args&) { return k.CameraSetLayout(&layout); }},
      {"CameraGetLayout", [](Km3IfLinux& k, const Args&) { return k.CameraGetLayout(layout); }},
      {"CameraFollowingShotSetVideoId",
       [](Km3IfLinux& k, const Args& a) { return k.CameraFollowingShotSetVideoId(unsigned(a[0])); }},
      {"CameraFollowingShotGetVideoId", [](Km3IfLinux& k, const Args&) { return k.CameraFollowingShotGetVideoId(value); }},
      {"CameraFollowingShotSetRoi", [](Km3IfLinux& k, const Args&) { return k.CameraFollowingShotSetRoi(roi); }},
      {"CameraFollowingShotGetRoi", [](Km3IfLinux& k, const Args&) { return k.CameraFollowingShotGetRoi(roi); }},
      {"CameraSetDetailedPIPParam", [](Km3IfLinux& k, const Args&) { return k.CameraSetDetailedPIPParam(pipDetailed); }},
      {"CameraGetDetailedPIPParam", [](Km3IfLinux& k, const Args&) { return k.CameraGetDetailedPIPParam(pipDetailed); }},
      {"CameraSetRatablePIPParam", [](Km3IfLinux& k, const Args&) { return k.CameraSetRatablePIPParam(pipRatable); }},
      {"CameraGetRatablePIPParam", [](Km3IfLinux& k, const Args&) { return k.CameraGetRatablePIPParam(pipRatable); }},
      {"GetPIPPanoramicParam", [](Km3IfLinux& k, const Args&) { return k.GetPIPPanoramicParam(value); }},
      {"SetPIPPanoramicParam", [](Km3IfLinux& k, const Args&) { return k.SetPIPPanoramicParam(value); }},
      {"GetFadingInOutParam", [](Km3IfLinux& k, const Args&) { return k.GetFadingInOutParam(value); }},
      {"SetFadingInOutParam", [](Km3IfLinux& k, const Args&) { return k.SetFadingInOutParam(value); }},
      {"GetDoubleCascadeMode", [](Km3IfLinux& k, const Args&) { return k.GetDoubleCascadeMode(cascade); }},
      {"SetDoubleCascadeMode",
       [](Km3IfLinux& k, const Args& a) { return k.SetDoubleCascadeMode(DoubleCascadeMode(a[0])); }},
      {"GetMultiMachMRDeploy", [](Km3IfLinux& k, const Args&) { return k.GetMultiMachMRDeploy(deploy); }},
      {"SetMultiMachMRDeploy", [](Km3IfLinux& k, const Args&) { return k.SetMultiMachMRDeploy(deploy); }},
      {"MicSetPairTaskParam", [](Km3IfLinux& k, const Args&) { return k.MicSetPairTaskParam(pairParams); }},
      {"MicSetPairTaskConfigData", [](Km3IfLinux& k, const Args&) { return k.MicSetPairTaskConfigData(pairConfig); }},
      {"GetVisionParam", [](Km3IfLinux& k, const Args&) { return k.GetVisionParam(vision); }},
      {"SetVisionParam", [](Km3IfLinux& k, const Args&) { return k.SetVisionParam(vision); }},
      {"GetCustomColortemp", [](Km3IfLinux& k, const Args&) { return k.GetCustomColortemp(colortemp); }},
      {"SetCustomColortemp", [](Km3IfLinux& k, const Args&) { return k.SetCustomColortemp(colortemp); }},
      {"SyncColorTemperature", [](Km3IfLinux& k, const Args&) { return k.SyncColorTemperature(); }},
      {"ReadColorTemperature", [](Km3IfLinux& k, const Args&) { return k.ReadColorTemperature(colorTemperature); }},
      {"SaveCameraPTZInfo",
       [](Km3IfLinux& k, const Args& a) {
         return k.SaveCameraPTZInfo(VideoPictureType(a[0]), VideoConfigMode(a[1]), sn);
       }},
      {"SetRoiSegmentInfos", [](Km3IfLinux& k, const Args&) { return k.SetRoiSegmentInfos(roiSegments); }},
      {"GetRoiSegmentInfos", [](Km3IfLinux& k, const Args&) { return k.GetRoiSegmentInfos(roiSegments); }},
      {"SetRoiMptzPosInfo", [](Km3IfLinux& k, const Args&) { return k.SetRoiMptzPosInfo(roiMptz); }},
      {"SlaveCameraSetFps",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetFps(int(a[0]), FpsMode(a[1])); }},
      {"SlaveCameraGetFps", [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraGetFps(int(a[0]), fps); }},
      {"SlaveCameraSetOff",
       [c](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetOff(int(a[0]), int(a[1]), c(a[2])); }},
      {"SlaveCameraSetupOsd", [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetupOsd(int(a[0]), osd); }},
      {"SlaveCameraSetPrivacyCoverStatus",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetPrivacyCoverStatus(int(a[0]), int(a[1])); }},
      {"SlaveCameraGetPrivacyCoverStatus",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraGetPrivacyCoverStatus(int(a[0])); }},
      {"SlaveCameraFollowingShotSetVideoID",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraFollowingShotSetVideoID(int(a[0]), unsigned(a[1])); }},
      {"SlaveCameraFollowingShotGetVideoID",
       [](Km3IfLinux& k, const Args& a) {
         value = int(a[1]);
         return k.SlaveCameraFollowingShotGetVideoID(int(a[0]), value);
       }},
      {"SlaveCameraFollowingShotSetRoi",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraFollowingShotSetRoi(int(a[0]), roi); }},
      {"SlaveCameraFollowingShotGetRoi",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraFollowingShotGetRoi(int(a[0]), roi); }},
      {"SlaveCameraSetDetailedPIPParam",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetDetailedPIPParam(int(a[0]), pipDetailed); }},
      {"SlaveCameraGetDetailedPIPParam",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraGetDetailedPIPParam(int(a[0]), pipDetailed); }},
      {"SlaveCameraSetRatablePIPParam",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraSetRatablePIPParam(int(a[0]), pipRatable); }},
      {"SlaveCameraGetRatablePIPParam",
       [](Km3IfLinux& k, const Args& a) { return k.SlaveCameraGetRatablePIPParam(int(a[0]), pipRatable); }},
      {"GetPIPPanoramicParamExt",
       [](Km3IfLinux& k, const Args& a) { return k.GetPIPPanoramicParamExt(int(a[0]), value); }},
      {"SetPIPPanoramicParamExt",
       [](Km3IfLinux& k, const Args& a) { return k.SetPIPPanoramicParamExt(int(a[0]), value); }},
      {"GetFadingInOutParamExt", [](Km3IfLinux& k, const Args& a) { return k.GetFadingInOutParamExt(int(a[0]), value); }},
      {"SetFadingInOutParamExt", [](Km3IfLinux& k, const Args& a) { return k.SetFadingInOutParamExt(int(a[0]), value); }},
      {"SetRoiSegmentInfosExt",
       [](Km3IfLinux& k, const Args& a) { return k.SetRoiSegmentInfosExt(int(a[0]), roiSegments); }},
      {"GetRoiSegmentInfosExt",
       [](Km3IfLinux& k, const Args& a) { return k.GetRoiSegmentInfosExt(int(a[0]), roiSegments); }},
      {"SetRoiMptzPosInfoExt", [](Km3IfLinux& k, const Args& a) { return k.SetRoiMptzPosInfoExt(int(a[0]), roiMptz); }},
      {"SetMicVideoBind",
       [](Km3IfLinux& k, const Args& a) { return k.SetMicVideoBind(int(a[0]), sn, a[1] != 0); }},
      {"GetMicVideoBind", [](Km3IfLinux& k, const Args& a) { return k.GetMicVideoBind(int(a[0]), sn, flag); }},
      {"SetVideoPresetByBindedMic", [](Km3IfLinux& k, const Args& a) { return k.SetVideoPresetByBindedMic(int(a[0])); }},
      {"SetVideoDefaultConfig",
       [](Km3IfLinux& k, const Args& a) {
         return k.SetVideoDefaultConfig(VideoConfigMode(a[0]), VideoDefaultConfig(a[1]));
       }},
  };
  return calls;
}

const bool kCallsAdded = usblink_test::AddWireCalls(Calls());

class Km3Wire : public usblink_test::Km3Linux, public ::testing::WithParamInterface<WireRow> {};

TEST_P(Km3Wire, RowOnTheWire) {
  const WireRow& row = GetParam();
  SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.op + " " + row.form + " reply " + row.reply);
  ASSERT_TRUE(kCallsAdded);
  const auto& calls = usblink_test::WireCalls();
  const auto call = calls.find(row.op);
  ASSERT_NE(call, calls.end()) << "no call for " << row.op;
  const RowReply reply = ReplyOf(row.reply);
  device.On(row.id, [reply](const Km3Request& r) { return std::optional<Km3Reply>(reply.To(r)); });
  Args args;
  for (const auto& a : Split(row.args, ' ')) {
    if (!a.empty()) args.push_back(Number(a));
  }
  // A row naming a wait runs on a channel that notes it.
  std::shared_ptr<usblink_test::WaitRecording> channel;
  std::shared_ptr<Km3IfLinux> linked = k3;
  if (row.wait) {
    k3->Close();
    channel = std::make_shared<usblink_test::WaitRecording>(1);
    linked = std::make_shared<Km3IfLinux>(nullptr, 0xC8, 1, channel, 0);
    ASSERT_TRUE(linked->Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  }
  EXPECT_EQ(call->second(*linked, args), row.result);
  EXPECT_EQ(linked->GetLastError(), row.status);
  if (row.wait) {
    EXPECT_EQ(channel->waits, std::vector<int>{*row.wait});
    linked->Close();
  }
  // A row that awaits no reply returns before the device has read it.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return !device.Requests().empty(); }, std::chrono::seconds(10)));
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Km3Request& r = requests[0];
  EXPECT_EQ(r.cls, row.cls);
  EXPECT_EQ(r.id, row.id);
  EXPECT_EQ(r.p1, row.p1);
  EXPECT_EQ(r.p2, row.p2);
  EXPECT_EQ(r.p3, row.p3);
  EXPECT_EQ(r.payload.size(), row.payloadLen);
  EXPECT_EQ(r.length, row.payloadLen);
}

INSTANTIATE_TEST_SUITE_P(Table, Km3Wire, ::testing::ValuesIn(LoadRows()),
                         [](const ::testing::TestParamInfo<WireRow>& info) {
                           return "line" + std::to_string(info.param.line) + "_" + info.param.op;
                         });

using usblink_test::Km3Linux;

TEST_F(Km3Linux, WifiOutputsComeFromTheReplyHead) {
  device.On(0x0230, [](const Km3Request& r) {
    if (r.p2 == 7) return std::optional<Km3Reply>(Km3Reply{0, 0, 1});
    if (r.p2 == 12) return std::optional<Km3Reply>(Km3Reply{0, 0, 0x1234});
    if (r.p2 == 16) return std::optional<Km3Reply>(Km3Reply{0, 0, 0});
    if (r.p2 == 14) return std::optional<Km3Reply>(Km3Reply{0, 0, 0, std::vector<uint8_t>(3384, 0x11)});
    return std::optional<Km3Reply>(Km3Reply{0, -1});
  });
  int on = 0;
  EXPECT_TRUE(k3->WifiIsOn(on));
  EXPECT_EQ(on, 1);

  char ssid[] = "home";
  char id = 0;
  EXPECT_TRUE(k3->WifiGetApID(ssid, 4, &id));
  EXPECT_EQ(id, 0x34) << "the low byte of reply p3";
  ASSERT_FALSE(device.Requests().empty());
  const auto sent = device.Requests().back().payload;
  EXPECT_EQ(std::string(sent.begin(), sent.end()), std::string("home", 5)) << "the text with its NUL";

  bool connected = true;
  EXPECT_TRUE(k3->WifiNetStatus(connected));
  EXPECT_FALSE(connected);

  WifiSavedInfoList saved;
  std::memset(&saved, 0x77, sizeof(saved));
  EXPECT_FALSE(k3->WifiGetSavedInfo(saved)) << "a reply one byte short";
  EXPECT_TRUE(std::all_of(saved.raw, saved.raw + sizeof(saved.raw), [](uint8_t b) { return b == 0x77; }));

  EXPECT_FALSE(k3->WifiSetSsid(nullptr));
  EXPECT_FALSE(k3->WifiGetApID(nullptr, 0, &id));
}

// The line tells the exchange (a reply of the list's size) apart from the
// device's answer in p2.
TEST_F(Km3Linux, WifiApListLogsItsOutcome) {
  const struct {
    size_t length;
    int32_t p2;
    bool ok;
    const char* line;
  } cases[] = {
      {1983, 0, false, "[WifiGetApInfoList()]:Get AP Info List retval[0], wparam[0]"},
      {1984, -1, false, "[WifiGetApInfoList()]:Get AP Info List retval[1], wparam[-1]"},
      {1984, 0, true, "[WifiGetApInfoList()]:Get AP Info List retval[1], wparam[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    usblink_test::TraceCapture trace;
    device.On(0x0230, [c](const Km3Request&) {
      return std::optional<Km3Reply>(Km3Reply{0, c.p2, 0, std::vector<uint8_t>(c.length, 0x5A)});
    });
    WifiApInfoList list;
    std::memset(&list, 0, sizeof(list));
    EXPECT_EQ(k3->WifiGetApInfoList(list, 0), c.ok);
    EXPECT_EQ(trace.Count(c.line, LOG_INFO), 1);
    EXPECT_EQ(list.raw[0], c.ok ? 0x5A : 0);
  }
}

TEST_F(Km3Linux, AudioItemsHdmiAndFrameRateFromTheirReplies) {
  device.On(0x0259, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  EXPECT_TRUE(k3->AudioSetNoiseShield(7));
  ASSERT_FALSE(device.Requests().empty());
  std::vector<uint8_t> expected(513, 0);
  expected[0] = 2;
  expected[1] = 7;
  EXPECT_EQ(device.Requests().back().payload, expected);

  device.On(0x025A, [](const Km3Request& r) {
    std::vector<uint8_t> payload(513, 0);
    payload[0] = static_cast<uint8_t>(r.p2);
    payload[1] = 0x34;
    payload[2] = 0x12;
    return std::optional<Km3Reply>(Km3Reply{0, -1, 0, payload});
  });
  int gain = 0;
  EXPECT_TRUE(k3->AudioGetMicGain(gain)) << "any reply";
  EXPECT_EQ(gain, 0x1234);

  uint32_t hdmi = 1;
  device.On(0x0298, [&hdmi](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, hdmi}); });
  int on = 7;
  EXPECT_TRUE(k3->GetHDMIOutPut(on));
  EXPECT_EQ(on, 1);
  hdmi = 2;
  EXPECT_TRUE(k3->GetHDMIOutPut(on));
  EXPECT_EQ(on, 0);

  device.On(0x025E, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 30}); });
  FpsMode fps{};
  EXPECT_TRUE(k3->CameraGetFps(fps));
  EXPECT_EQ(static_cast<int32_t>(fps), 30);

  // The getters of a record send the caller's record and answer into it.
  device.On(0x027A, [](const Km3Request& r) {
    std::vector<uint8_t> answer = r.payload;
    for (auto& b : answer) b = static_cast<uint8_t>(b + 1);
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, answer});
  });
  PIPDetailedParam pip;
  std::memset(&pip, 0x10, sizeof(pip));
  EXPECT_TRUE(k3->CameraGetDetailedPIPParam(pip));
  EXPECT_TRUE(std::all_of(pip.raw, pip.raw + sizeof(pip.raw), [](uint8_t b) { return b == 0x11; }));
}

TEST_F(Km3Linux, CallControlSessionsHeartbeatAndUpdateIds) {
  device.On(0x0276, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 0x10009}); });
  Softphone softphone{};
  unsigned short cid = 5;
  EXPECT_TRUE(k3->SoftphoneAddIn(cid, true, softphone));
  EXPECT_EQ(cid, 9) << "the low 16 bits of reply p3";
  device.ScriptFault(0x0276, Km3LinuxFault::kWrongSession);
  EXPECT_FALSE(k3->SoftphoneAddIn(cid, true, softphone)) << "a reply of another session never answers";
  EXPECT_EQ(k3->GetLastError(), 2);

  device.On(0x0277, [](const Km3Request&) { return std::nullopt; });
  EXPECT_TRUE(k3->HeartBeat(1, true)) << "no answer is not an error";
  EXPECT_EQ(k3->GetLastError(), 0);

  device.On(0x028F, [](const Km3Request& r) { return std::optional<Km3Reply>(Km3Reply{0, 0, 0, r.payload}); });
  SpUpdateInfo info{};
  info.raw[1] = 0x22;
  info.raw[2] = 0x11;
  EXPECT_TRUE(k3->UpdateSophoneInfo(info)) << "the same id back";
  device.On(0x028F, [](const Km3Request& r) {
    auto answer = r.payload;
    answer[1] ^= 1;
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, answer});
  });
  EXPECT_FALSE(k3->UpdateSophoneInfo(info));
  EXPECT_EQ(k3->GetLastError(), 2);
}

// Counts what reaches it; runs on the channel's receive thread.
class CountingSink : public HidRawTransIf {
 public:
  int OnRawData(unsigned char* data, int length, int timeoutMs) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++messages;
    bytes += length;
    firstByte = data[0];
    lastTimeout = timeoutMs;
    return length;
  }
  int Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return messages;
  }
  std::mutex m_mutex;
  int messages = 0;
  long bytes = 0;
  int firstByte = -1;
  int lastTimeout = 0;
};

TEST_F(Km3Linux, AudioDumpReachesTheSinkUntilStopped) {
  constexpr int kFlood = 200;
  device.On(0x0227, [](const Km3Request& r) {
    Km3Reply::Messages raw;
    if (r.p2 == 1) {
      for (int i = 0; i < kFlood; ++i) raw.push_back({28, std::vector<uint8_t>(300, static_cast<uint8_t>(i))});
    }
    return std::optional<Km3Reply>(Km3Reply{0, -1, 0, {}, raw});
  });
  auto sink = std::make_unique<CountingSink>();
  ASSERT_TRUE(k3->AudioDumpStart(sink.get())) << "any reply";
  EXPECT_EQ(device.Requests().back().p2, 1u);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return sink->Messages() == kFlood; }, std::chrono::seconds(10)));
  EXPECT_EQ(sink->bytes, 300L * kFlood);
  EXPECT_EQ(sink->lastTimeout, -1);

  usblink_test::TraceCapture trace;
  CountingSink second;
  EXPECT_FALSE(k3->AudioDumpStart(&second)) << "the first adapter is still filed";
  EXPECT_EQ(trace.Count("[AddHidRawTrasn()]:last handle not remove before", LOG_WARNING), 1);
  EXPECT_EQ(device.Requests().size(), 1u) << "nothing sent";

  EXPECT_TRUE(k3->AudioDumpStop(nullptr));
  EXPECT_EQ(device.Requests().back().p2, 0u);
  sink.reset();  // the adapter no longer calls it
  // Data after the stop is queued again, not handed to a freed sink.
  device.On(0x0227, [](const Km3Request&) {
    return std::optional<Km3Reply>(Km3Reply{0, 0, 0, {}, {{28, std::vector<uint8_t>(64, 1)}}});
  });
  EXPECT_TRUE(k3->AudioDumpStop(nullptr));
  EXPECT_EQ(trace.Count("[RemoveHidRawTrasn()]:not found hid raw handle", LOG_WARNING), 1)
      << "a stop without a start still sends and answers";

  CountingSink third;
  EXPECT_TRUE(k3->AudioDumpStart(&third)) << "filed again after the stop";
  EXPECT_TRUE(k3->AudioDumpStop(&third));
}

TEST_F(Km3Linux, AudioDumpRefusedWhileAnotherHandlerHoldsTheClass) {
  OSMessageH other;
  ASSERT_TRUE(k3->Channel()->MSG_Hook(28, &other, true));
  usblink_test::TraceCapture trace;
  CountingSink sink;
  EXPECT_FALSE(k3->AudioDumpStart(&sink));
  EXPECT_EQ(trace.Count("[AudioDumpStart()]:Hook audio data failed!", LOG_ERROR), 1);
  EXPECT_TRUE(device.Requests().empty());
  EXPECT_TRUE(k3->Channel()->MSG_Hook(28, &other, false));
  device.On(0x0227, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{}); });
  EXPECT_TRUE(k3->AudioDumpStart(&sink)) << "the refused adapter was not left filed";
  EXPECT_TRUE(k3->AudioDumpStop(&sink));
}

TEST_F(Km3Linux, DeviceTimeAndLogLevel) {
  std::vector<uint8_t> record;
  device.On(0x02A3, [&record](const Km3Request& r) {
    record = r.payload;
    return std::optional<Km3Reply>(Km3Reply{});
  });
  ASSERT_TRUE(k3->SetDevTime(125, 0, 2, 3, 4, 5));
  ASSERT_EQ(record.size(), 36u);
  int32_t fields[9];
  std::memcpy(fields, record.data(), sizeof(fields));
  const int32_t expected[9] = {5, 4, 3, 2, 0, 125, 0, 0, 0};  // second first, as the C calendar time
  EXPECT_TRUE(std::equal(fields, fields + 9, expected));

  ASSERT_TRUE(k3->SyncTime());
  const auto shell = device.ShellCommands();
  ASSERT_FALSE(shell.empty());
  ASSERT_EQ(shell.back().size(), 3u);
  EXPECT_EQ(shell.back()[0], "date");
  EXPECT_EQ(shell.back()[1], "-s");
  EXPECT_TRUE(std::regex_match(shell.back()[2], std::regex("[0-9]{12}\\.[0-9]{2}"))) << shell.back()[2];

  ASSERT_TRUE(k3->LogSetLevel(6));
  EXPECT_EQ(device.Env("syslog.log_level"), "6");
  device.SetEnv("syslog.log_level", "7 verbose");
  int level = 0;
  ASSERT_TRUE(k3->LogGetLevel(level));
  EXPECT_EQ(level, 7);
  EXPECT_EQ(k3->GetLastError(), 0);
  device.ScriptFault(0x0206, Km3LinuxFault::kDrop);
  EXPECT_FALSE(k3->LogGetLevel(level));
  EXPECT_EQ(level, 7);
  EXPECT_EQ(k3->GetLastError(), 2);
}

TEST_F(Km3Linux, SlaveUpgradeStatusComesBackWhateverItIs) {
  device.On(0x0258, [](const Km3Request& r) {
    return std::optional<Km3Reply>(Km3Reply{0, -static_cast<int32_t>(r.p2), 0});
  });
  int status = 9;
  EXPECT_TRUE(k3->SlaveRequireUpgradeStatus(status));
  EXPECT_EQ(status, -9);
}

}  // namespace
