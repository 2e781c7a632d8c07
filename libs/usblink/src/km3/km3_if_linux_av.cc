// Camera, video, audio-setting and video-binding commands: one line each
// over the row shapes. The records' inner layouts follow the text; not
// checked against a device.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "km3/km3_rows.h"

namespace NS_USBLINK {

namespace {

using namespace km3rows;

constexpr Km3Wire Dev(uint16_t id) { return {2, id}; }
constexpr Km3Wire Unit(uint16_t id) { return {8, id}; }
constexpr uint32_t kAll = 0xFFFFFFFF;  // -1 in a head word
constexpr int kParamSetMs = 2000;
constexpr int kAudioItemBlock = 513;
constexpr uint8_t kEchoOrEq = 1;
constexpr uint8_t kNoiseShield = 2;
constexpr uint8_t kMicGain = 3;
// The items of 0x0259/0x025A (echo cancelling, noise shield, microphone
// gain); the equaliser has its own pair with item 1.
constexpr uint16_t kItemSet = 0x0259, kItemGet = 0x025A;
constexpr uint16_t kEqSet = 0x025B, kEqGet = 0x025C;

// Byte 0 the item, bytes 1-4 the value (little-endian, unaligned), the rest 0.
bool AudioItemSet(Km3IfLinux& k3, const char* op, uint8_t item, int value, uint16_t id = kItemSet) {
  uint8_t block[kAudioItemBlock] = {item};
  for (int i = 0; i < 4; ++i) block[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return Set(k3, op, Dev(id), {.payload = block, .length = kAudioItemBlock});
}

bool AudioItemGet(Km3IfLinux& k3, const char* op, uint8_t item, int& value, uint16_t id = kItemGet) {
  uint8_t block[kAudioItemBlock] = {};
  if (!Direct(k3, op, Dev(id), {.p2 = item}, block, Km3Size::kUpTo, Km3Accept::kAnyReply)) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(block[1 + i]) << (8 * i);
  value = static_cast<int>(v);
  return true;
}

// The frame rate in reply p2 of a reply without payload; -1 means none. The
// device answers it late: the wait has no limit.
bool GetFps(Km3IfLinux& k3, const char* op, Km3Wire wire, uint32_t p2, FpsMode& mode) {
  return Value(k3, op, wire, {.p2 = p2}, mode,
               {.form = Km3Form::kSet, .fromP2 = true, .accept = Km3Accept::kP2NotEquals, .expectP2 = -1,
                .exact = true});
}

constexpr CheckRow kBareGet{.form = Km3Form::kGetSized, .accept = Km3Accept::kAnyReply, .noPayload = true};
constexpr CheckRow kCoverGet{.form = Km3Form::kGetSized, .accept = Km3Accept::kP2NonZero, .noPayload = true};
constexpr ValueRow kGetNonNegative{.accept = Km3Accept::kP2NonNegative};

}  // namespace

bool Km3IfLinux::AudioSetNoiseShield(int level) { return AudioItemSet(*this, "AudioSetNoiseShield", kNoiseShield, level); }
bool Km3IfLinux::AudioGetNoiseShield(int& level) { return AudioItemGet(*this, "AudioGetNoiseShield", kNoiseShield, level); }
bool Km3IfLinux::AudioSetMicGain(int gain) { return AudioItemSet(*this, "AudioSetMicGain", kMicGain, gain); }
bool Km3IfLinux::AudioGetMicGain(int& gain) { return AudioItemGet(*this, "AudioGetMicGain", kMicGain, gain); }
bool Km3IfLinux::AudioSetAEC(int value) { return AudioItemSet(*this, "AudioSetAEC", kEchoOrEq, value); }
bool Km3IfLinux::AudioGetAEC(int& value) { return AudioItemGet(*this, "AudioGetAEC", kEchoOrEq, value); }
bool Km3IfLinux::AudioSetEQ(int value) { return AudioItemSet(*this, "AudioSetEQ", kEchoOrEq, value, kEqSet); }
bool Km3IfLinux::AudioGetEQ(int& value) { return AudioItemGet(*this, "AudioGetEQ", kEchoOrEq, value, kEqGet); }
bool Km3IfLinux::SetVoiceProcessState(bool on) { return Set(*this, "SetVoiceProcessState", Dev(0x0290), {.p2 = on}); }
bool Km3IfLinux::GetVoiceProcessState(bool& on) {
  return Value(*this, "GetVoiceProcessState", Dev(0x0291), {.p2 = kAll, .p3 = kAll}, on, kGetNonNegative);
}
bool Km3IfLinux::SetExtendAudioInput(ExtendAudioInputType type) {
  return Check(*this, "SetExtendAudioInput", Dev(0x0295), {.p2 = E32(type)});
}
bool Km3IfLinux::GetExtendAudioInput(ExtendAudioInputType& type) {
  return Value(*this, "GetExtendAudioInput", Dev(0x0294), {}, type, {.form = Km3Form::kSet, .noPayload = false});
}
bool Km3IfLinux::SetHDMIOutPut(int on) { return Set(*this, "SetHDMIOutPut", Dev(0x0297), {.p2 = on != 0 ? 1u : 0u}); }
bool Km3IfLinux::GetHDMIOutPut(int& on) {
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = Run("GetHDMIOutPut", Km3Form::kGetSized, Dev(0x0298), {.p2 = kAll, .p3 = kAll},
                      {.sizeRule = Km3Size::kExact, .accept = Km3Accept::kP2NonNegative, .p3Out = &p3,
                       .received = &received});
  if (received >= 0) on = p3 == 1 ? 1 : 0;
  return ok;
}
bool Km3IfLinux::NotifyUVCFormat(unsigned int value, UvcStreamFormat format) {
  return Set(*this, "NotifyUVCFormat", Dev(0x02A6), {.p2 = value, .p3 = E32(format)});
}
bool Km3IfLinux::CheckTalkStatus(int& status) {
  return Value(*this, "CheckTalkStatus", Dev(0x02A7), {.p2 = kAll}, status, kGetNonNegative);
}
bool Km3IfLinux::GetAudioGain(AudioGain& gain, int timeoutMs) {
  return Direct(*this, "GetAudioGain", Dev(0x02AB), With(gain, 0), gain, Km3Size::kExact, Km3Accept::kP2NonNegative,
                timeoutMs);
}
bool Km3IfLinux::SetAudioGain(AudioGain gain, int timeoutMs) {
  return Set(*this, "SetAudioGain", Dev(0x02AB), With(gain, 1), timeoutMs);
}
bool Km3IfLinux::SetAudioInput(AudioInput input) {
  return Check(*this, "SetAudioInput", Dev(0x02BA), {.p2 = E32(input)}, {.noPayload = true});
}
bool Km3IfLinux::SetTouchControl(TouchControlType type) {
  return Set(*this, "SetTouchControl", Dev(0x02BC), {.p2 = E32(type)});
}
bool Km3IfLinux::SetCameraAndMicLinkage(int value) {
  return Set(*this, "SetCameraAndMicLinkage", Dev(0x0287), {.p2 = 1, .p3 = W(value)});
}
bool Km3IfLinux::GetCameraAndMicLinkage(int& value) {
  return Value(*this, "GetCameraAndMicLinkage", Dev(0x0287), {.p2 = 0}, value, kGetNonNegative);
}
bool Km3IfLinux::SetDeviceSleepSwitch(int value) {
  return Set(*this, "SetDeviceSleepSwitch", Dev(0x0288), {.p2 = 1, .p3 = W(value)});
}
bool Km3IfLinux::GetDeviceSleepSwitch(int& value) {
  return Value(*this, "GetDeviceSleepSwitch", Dev(0x0288), {.p2 = 0}, value, kGetNonNegative);
}

bool Km3IfLinux::CameraSetFps(FpsMode mode) { return Set(*this, "CameraSetFps", Dev(0x025D), {.p2 = E32(mode)}); }
bool Km3IfLinux::CameraGetFps(FpsMode& mode) { return GetFps(*this, "CameraGetFps", Dev(0x025E), 0, mode); }
bool Km3IfLinux::CameraSetPrivacyCoverStatus(int status) {
  return Check(*this, "CameraSetPrivacyCoverStatus", Dev(0x025F), {.p2 = W(status)}, kBareGet);
}
bool Km3IfLinux::CameraGetPrivacyCoverStatus() {
  return Check(*this, "CameraGetPrivacyCoverStatus", Dev(0x0260), {.p2 = 0}, kCoverGet);
}
bool Km3IfLinux::CameraSetOff(int a, int b) { return Set(*this, "CameraSetOff", Dev(0x0267), {.p2 = W(a), .p3 = W(b)}); }
bool Km3IfLinux::CameraSetupOsd(const CameraOsd& osd) { return Set(*this, "CameraSetupOsd", Dev(0x0268), With(osd)); }
bool Km3IfLinux::CameraSetLayout(const SurfaceLayout* layout) {
  return layout && Set(*this, "CameraSetLayout", Dev(0x0250), With(*layout));
}
bool Km3IfLinux::CameraGetLayout(SurfaceLayout& layout) {
  return GetRecord(*this, "CameraGetLayout", Dev(0x0251), {}, layout, Km3Accept::kAnyReply);
}
bool Km3IfLinux::CameraFollowingShotSetVideoId(unsigned int id) {
  return Set(*this, "CameraFollowingShotSetVideoId", Dev(0x0248), {.p2 = 1, .p3 = id});
}
bool Km3IfLinux::CameraFollowingShotGetVideoId(int& id) {
  return Value(*this, "CameraFollowingShotGetVideoId", Dev(0x0247), {.p2 = 2}, id);
}
bool Km3IfLinux::CameraFollowingShotSetRoi(const FollowingShotRoi& roi) {
  return Set(*this, "CameraFollowingShotSetRoi", Dev(0x0248), With(roi, 3));
}
bool Km3IfLinux::CameraFollowingShotGetRoi(FollowingShotRoi& roi) {
  return GetRecord(*this, "CameraFollowingShotGetRoi", Dev(0x0247), {.p2 = 4}, roi, Km3Accept::kAnyReply);
}
bool Km3IfLinux::CameraSetDetailedPIPParam(const PIPDetailedParam& param) {
  return Check(*this, "CameraSetDetailedPIPParam", Dev(0x027B), With(param));
}
bool Km3IfLinux::CameraGetDetailedPIPParam(PIPDetailedParam& param) {
  return Direct(*this, "CameraGetDetailedPIPParam", Dev(0x027A), With(param), param);
}
bool Km3IfLinux::CameraSetRatablePIPParam(const PIPRatableParam& param) {
  return Check(*this, "CameraSetRatablePIPParam", Dev(0x027D), With(param));
}
bool Km3IfLinux::CameraGetRatablePIPParam(PIPRatableParam& param) {
  return Direct(*this, "CameraGetRatablePIPParam", Dev(0x027C), With(param), param);
}
bool Km3IfLinux::GetPIPPanoramicParam(int& value) {
  return Direct(*this, "GetPIPPanoramicParam", Dev(0x029B), With(value), value);
}
bool Km3IfLinux::SetPIPPanoramicParam(const int& value) {
  return Check(*this, "SetPIPPanoramicParam", Dev(0x029C), With(value));
}
bool Km3IfLinux::GetFadingInOutParam(int& value) {
  return Direct(*this, "GetFadingInOutParam", Dev(0x029E), With(value), value);
}
bool Km3IfLinux::SetFadingInOutParam(const int& value) {
  return Check(*this, "SetFadingInOutParam", Dev(0x029F), With(value));
}
bool Km3IfLinux::GetDoubleCascadeMode(DoubleCascadeMode& mode) {
  return Value(*this, "GetDoubleCascadeMode", Dev(0x02B1), {}, mode,
               {.form = Km3Form::kSet, .fromP2 = true, .accept = Km3Accept::kAnyReply, .noPayload = false});
}
bool Km3IfLinux::SetDoubleCascadeMode(DoubleCascadeMode mode) {
  return Set(*this, "SetDoubleCascadeMode", Dev(0x02B2), {.p2 = E32(mode)});
}
bool Km3IfLinux::GetMultiMachMRDeploy(MultiMachMRDeploy& deploy) {
  return GetRecord(*this, "GetMultiMachMRDeploy", Dev(0x02C0), {.p2 = kAll}, deploy);
}
bool Km3IfLinux::SetMultiMachMRDeploy(MultiMachMRDeploy deploy) {
  return Set(*this, "SetMultiMachMRDeploy", Dev(0x02C1), With(deploy));
}
bool Km3IfLinux::MicSetPairTaskParam(const PairTaskParams& params) {
  return Set(*this, "MicSetPairTaskParam", Dev(0x0246), With(params, 1));
}
bool Km3IfLinux::MicSetPairTaskConfigData(const PairTaskConfigData& data) {
  return Set(*this, "MicSetPairTaskConfigData", Dev(0x0246), With(data, 2));
}
bool Km3IfLinux::GetVisionParam(VisionParam& param) {
  return Direct(*this, "GetVisionParam", Dev(0x02A8), With(param, 0), param, Km3Size::kExact,
                Km3Accept::kP2NonNegative);
}
bool Km3IfLinux::SetVisionParam(VisionParam param) {
  return Check(*this, "SetVisionParam", Dev(0x02A8), With(param, 1),
               {.accept = Km3Accept::kP2NonNegative, .timeoutMs = kParamSetMs});
}
bool Km3IfLinux::GetCustomColortemp(DevColortemp& temp) {
  return Direct(*this, "GetCustomColortemp", Dev(0x02A8), {.p2 = 2}, temp, Km3Size::kExact, Km3Accept::kP2NonNegative);
}
bool Km3IfLinux::SetCustomColortemp(const DevColortemp& temp) {
  return Check(*this, "SetCustomColortemp", Dev(0x02A8), With(temp, 3),
               {.accept = Km3Accept::kP2NonNegative, .timeoutMs = kParamSetMs});
}
bool Km3IfLinux::SyncColorTemperature() {
  return Check(*this, "SyncColorTemperature", Dev(0x02AC), {}, {.noPayload = true});
}
bool Km3IfLinux::ReadColorTemperature(ColorTemperature& temp) {
  return Direct(*this, "ReadColorTemperature", Dev(0x02AD), {}, temp, Km3Size::kExact);
}
bool Km3IfLinux::SaveCameraPTZInfo(VideoPictureType picture, VideoConfigMode mode, VideoSN sn) {
  return Check(*this, "SaveCameraPTZInfo", Dev(0x029A), With(sn, E32(picture), E32(mode)));
}
bool Km3IfLinux::SetRoiSegmentInfos(RoiSegAllInfo info) {
  return Check(*this, "SetRoiSegmentInfos", Dev(0x0292), With(info, kAll));
}
bool Km3IfLinux::GetRoiSegmentInfos(RoiSegAllInfo& info) {
  return Direct(*this, "GetRoiSegmentInfos", Dev(0x0293), {.p2 = kAll}, info);
}
bool Km3IfLinux::SetRoiMptzPosInfo(RoiMptzPosInfo info) {
  return Check(*this, "SetRoiMptzPosInfo", Dev(0x02A2), With(info, 1, kAll));
}

bool Km3IfLinux::SlaveCameraSetFps(int slave, FpsMode mode) {
  return Set(*this, "SlaveCameraSetFps", Unit(0x0802), {.p2 = W(slave), .p3 = E32(mode)});
}
bool Km3IfLinux::SlaveCameraGetFps(int slave, FpsMode& mode) {
  return GetFps(*this, "SlaveCameraGetFps", Unit(0x0803), W(slave), mode);
}
bool Km3IfLinux::SlaveCameraSetOff(int slave, int a, char b) {
  return Set(*this, "SlaveCameraSetOff", Unit(0x0805), {.p2 = W(slave), .p3 = W(a), .payload = &b, .length = 1});
}
bool Km3IfLinux::SlaveCameraSetupOsd(int slave, const CameraOsd& osd) {
  return Set(*this, "SlaveCameraSetupOsd", Unit(0x0806), With(osd, W(slave)));
}
bool Km3IfLinux::SlaveCameraSetPrivacyCoverStatus(int slave, int status) {
  return Check(*this, "SlaveCameraSetPrivacyCoverStatus", Unit(0x025F), {.p2 = W(status), .p3 = W(slave)}, kBareGet);
}
bool Km3IfLinux::SlaveCameraGetPrivacyCoverStatus(int slave) {
  return Check(*this, "SlaveCameraGetPrivacyCoverStatus", Unit(0x0260), {.p2 = 0, .p3 = W(slave)}, kCoverGet);
}
bool Km3IfLinux::SlaveCameraFollowingShotSetVideoID(int slave, unsigned int id) {
  return Set(*this, "SlaveCameraFollowingShotSetVideoID", Unit(0x0248), With(slave, 1, id));
}
bool Km3IfLinux::SlaveCameraFollowingShotGetVideoID(int slave, int& id) {
  return Value(*this, "SlaveCameraFollowingShotGetVideoID", Unit(0x0247), With(slave, 2, W(id)), id,
               {.form = Km3Form::kSet});
}
bool Km3IfLinux::SlaveCameraFollowingShotSetRoi(int slave, const FollowingShotRoi& roi) {
  return Set(*this, "SlaveCameraFollowingShotSetRoi", Unit(0x0248), With(roi, 3, W(slave)));
}
bool Km3IfLinux::SlaveCameraFollowingShotGetRoi(int slave, FollowingShotRoi& roi) {
  return Direct(*this, "SlaveCameraFollowingShotGetRoi", Unit(0x0247), With(roi, 4, W(slave)), roi, Km3Size::kExact);
}
bool Km3IfLinux::SlaveCameraSetDetailedPIPParam(int slave, const PIPDetailedParam& param) {
  return Check(*this, "SlaveCameraSetDetailedPIPParam", Unit(0x027B), With(param, W(slave)));
}
bool Km3IfLinux::SlaveCameraGetDetailedPIPParam(int slave, PIPDetailedParam& param) {
  return Direct(*this, "SlaveCameraGetDetailedPIPParam", Unit(0x027A), With(param, W(slave)), param);
}
bool Km3IfLinux::SlaveCameraSetRatablePIPParam(int slave, const PIPRatableParam& param) {
  return Check(*this, "SlaveCameraSetRatablePIPParam", Unit(0x027D), With(param, W(slave)));
}
bool Km3IfLinux::SlaveCameraGetRatablePIPParam(int slave, PIPRatableParam& param) {
  return Direct(*this, "SlaveCameraGetRatablePIPParam", Unit(0x027C), With(param, W(slave)), param);
}
bool Km3IfLinux::GetPIPPanoramicParamExt(int index, int& value) {
  return Direct(*this, "GetPIPPanoramicParamExt", Unit(0x029B), With(value, W(index)), value);
}
bool Km3IfLinux::SetPIPPanoramicParamExt(int index, const int& value) {
  return Check(*this, "SetPIPPanoramicParamExt", Unit(0x029C), With(value, W(index)));
}
bool Km3IfLinux::GetFadingInOutParamExt(int index, int& value) {
  return Direct(*this, "GetFadingInOutParamExt", Unit(0x029E), With(value, W(index)), value);
}
bool Km3IfLinux::SetFadingInOutParamExt(int index, const int& value) {
  return Check(*this, "SetFadingInOutParamExt", Unit(0x029F), With(value, W(index)));
}
bool Km3IfLinux::SetRoiSegmentInfosExt(int index, RoiSegAllInfo info) {
  return Check(*this, "SetRoiSegmentInfosExt", Unit(0x0292), With(info, W(index)));
}
bool Km3IfLinux::GetRoiSegmentInfosExt(int index, RoiSegAllInfo& info) {
  return Direct(*this, "GetRoiSegmentInfosExt", Unit(0x0293), {.p2 = W(index)}, info);
}
bool Km3IfLinux::SetRoiMptzPosInfoExt(int index, RoiMptzPosInfo info) {
  return Check(*this, "SetRoiMptzPosInfoExt", Unit(0x02A2), With(info, 1, W(index)));
}

bool Km3IfLinux::SetMicVideoBind(int index, const VideoSN& sn, bool flag) {
  return Check(*this, "SetMicVideoBind", Dev(0x028B), With(sn, flag, W(index)));
}
bool Km3IfLinux::GetMicVideoBind(int index, VideoSN& sn, bool& flag) {
  uint32_t p3 = 0;
  int received = -1;
  const bool ok = Run("GetMicVideoBind", Km3Form::kSet, Dev(0x028C), {.p2 = W(index)},
                      {.into = &sn, .size = sizeof(sn), .sizeRule = Km3Size::kUpTo, .accept = Km3Accept::kP2Zero,
                       .p3Out = &p3, .received = &received});
  if (received >= 0) flag = p3 != 0;
  return ok;
}
bool Km3IfLinux::SetVideoPresetByBindedMic(int index) {
  return Check(*this, "SetVideoPresetByBindedMic", Dev(0x028D), {.p2 = W(index)});
}
bool Km3IfLinux::SetVideoDefaultConfig(VideoConfigMode mode, VideoDefaultConfig config) {
  return Check(*this, "SetVideoDefaultConfig", Dev(0x028E), {.p2 = E32(mode), .p3 = E32(config)});
}

}  // namespace NS_USBLINK
