/*
 * Provides test doubles that turn calls on video interfaces into calls of Handle. A method passes
 * its own name as a string and its arguments in the declared order, and the template argument
 * repeats its return type. The doubles store no settings themselves, so a value given to a setter
 * does not come back from the getter unless the test arranges it. Some names, such as
 * SetShareModeConfig and GetVideoStreamFps, occur in more than one double, so a name alone does
 * not tell which module was called.
 */
#pragma once

// Recording fakes of the capture, video profile, video setting, video AI
// and video tool modules: every operation records its name, its argument
// copies and its thread, then runs the script (see ScriptedModule). Signal
// blocks are the fakes' own.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/capture/capture.h"
#include "marl/video_ai/video_ai.h"
#include "marl/video_profile/video_profile.h"
#include "marl/video_setting/video_setting.h"
#include "marl/video_tool/video_tool.h"

namespace marl::video::test {

// The methods open no window and start no process themselves. Windows and processes are plain
// numbers that nothing here looks up, so a test may use made-up values.
class FakeCapture : public client_api::test::ScriptedModule<marl::capture::Capture> {
 public:
  // Does not go through Handle, so fetching the signals leaves no entry among the recorded
  // operations.
  marl::capture::CaptureSignals& GetSignals() override { return signals; }
  marl::capture::CaptureSignals signals;

  bool OpenWindows(const marl::video::ShareWindow& window) override { return Handle<bool>("OpenWindows", window); }
  void CloseWindows() override { Handle<void>("CloseWindows"); }
  void ConnectMainProcess(int processId) override { Handle<void>("ConnectMainProcess", processId); }
  void SetEnableCursorSplit(bool enable) override { Handle<void>("SetEnableCursorSplit", enable); }
  // This and the next three setters take the same list type, so only the name string tells their
  // records apart; a string copied from a neighbour would still compile.
  void SetIncludeWindows(const std::vector<long long>& windows) override { Handle<void>("SetIncludeWindows", windows); }
  void SetNotNecessaryWindows(const std::vector<long long>& windows) override { Handle<void>("SetNotNecessaryWindows", windows); }
  void SetNotFilterProcess(const std::vector<long long>& processes) override { Handle<void>("SetNotFilterProcess", processes); }
  void SetFilterProcess(const std::vector<long long>& processes) override { Handle<void>("SetFilterProcess", processes); }
  void StartAgentProcess() override { Handle<void>("StartAgentProcess"); }
  void ReleaseAgentProcess() override { Handle<void>("ReleaseAgentProcess"); }
  void SetYuv444Enable(bool enable) override { Handle<void>("SetYuv444Enable", enable); }
  void UpdateCaptureFrameRate(int frameRate) override { Handle<void>("UpdateCaptureFrameRate", frameRate); }
  // The id is only handed on. No frame is held here, so a test finds out from the record which
  // frames were given back.
  void ReleaseFrame(long long frameId) override { Handle<void>("ReleaseFrame", frameId); }
};

// A setter and its getter are separate operations here: after SetMaxFps(30), GetMaxFps returns
// what Handle yields for "GetMaxFps", not 30 of its own accord. Code that writes a setting and
// reads it back needs the getter scripted as well.
class FakeVideoProfile : public client_api::test::ScriptedModule<marl::video_profile::VideoProfile> {
 public:
  using ShareMode = marl::video_profile::ShareMode;
  using HardwareType = marl::video_profile::HardwareType;
  using DumpConfig = marl::video_profile::DumpConfig;
  using DevicePerformanceLevel = marl::video_profile::DevicePerformanceLevel;
  // Returns a pointer where FakeCapture returns a reference, since an override has to match its
  // interface. The pointer is never null and stays valid as long as the fake lives.
  marl::video_profile::VideoProfileSignals* GetSignals() override { return &signals; }
  marl::video_profile::VideoProfileSignals signals;

  DevicePerformanceLevel GetDevicePerformanceLevel() override { return Handle<DevicePerformanceLevel>("GetDevicePerformanceLevel"); }
  void SetHardwareEnable(bool enable) override { Handle<void>("SetHardwareEnable", enable); }
  bool GetHardwareEnable() override { return Handle<bool>("GetHardwareEnable"); }
  void SetYuv444Enable(bool enable) override { Handle<void>("SetYuv444Enable", enable); }
  bool GetYuv444Enable() override { return Handle<bool>("GetYuv444Enable"); }
  void SetYuv444StandardEnable(bool enable) override { Handle<void>("SetYuv444StandardEnable", enable); }
  bool GetYuv444StandardEnable() override { return Handle<bool>("GetYuv444StandardEnable"); }
  // ShareMode means marl::video_profile's type here because of the alias above. Without the alias,
  // the bare name would resolve to the one in the enclosing marl::video namespace.
  void SetShareModeConfig(ShareMode mode) override { Handle<void>("SetShareModeConfig", mode); }
  ShareMode GetShareModeConfig() override { return Handle<ShareMode>("GetShareModeConfig"); }
  DumpConfig GetDumpConfig() override { return Handle<DumpConfig>("GetDumpConfig"); }
  void SetHardwareType(HardwareType type) override { Handle<void>("SetHardwareType", type); }
  HardwareType GetHardwareType() override { return Handle<HardwareType>("GetHardwareType"); }
  void SetH265EncodeEnable(bool enable) override { Handle<void>("SetH265EncodeEnable", enable); }
  bool GetH265EncodeEnable() override { return Handle<bool>("GetH265EncodeEnable"); }
  // The one setter in this class without a matching getter, so a test can observe it only through
  // the recorded call.
  void SetUseHardwareCodec(bool enable) override { Handle<void>("SetUseHardwareCodec", enable); }
  void Set4kShareEnable(bool enable) override { Handle<void>("Set4kShareEnable", enable); }
  bool Get4kShareEnable() override { return Handle<bool>("Get4kShareEnable"); }
  void Set4kMainStreamEnable(bool enable) override { Handle<void>("Set4kMainStreamEnable", enable); }
  bool Get4kMainStreamEnable() override { return Handle<bool>("Get4kMainStreamEnable"); }
  void SetFrameLevelRateCtrlEnable(bool enable) override { Handle<void>("SetFrameLevelRateCtrlEnable", enable); }
  bool GetFrameLevelRateCtrlEnable() override { return Handle<bool>("GetFrameLevelRateCtrlEnable"); }
  // The high and low scores go out under separate names and are not compared, so the fake itself
  // does not object to a low score above the high one.
  void SetHighPerformanceSubscribeMaxScore(int score) override { Handle<void>("SetHighPerformanceSubscribeMaxScore", score); }
  int GetHighPerformanceSubscribeMaxScore() override { return Handle<int>("GetHighPerformanceSubscribeMaxScore"); }
  void SetLowPerformanceSubscribeMaxScore(int score) override { Handle<void>("SetLowPerformanceSubscribeMaxScore", score); }
  int GetLowPerformanceSubscribeMaxScore() override { return Handle<int>("GetLowPerformanceSubscribeMaxScore"); }
  void SetSvcVisualControlEnable(bool enable) override { Handle<void>("SetSvcVisualControlEnable", enable); }
  bool GetSvcVisualControlEnable() override { return Handle<bool>("GetSvcVisualControlEnable"); }
  void Set1080P60FpsEnable(bool enable) override { Handle<void>("Set1080P60FpsEnable", enable); }
  bool Get1080P60FpsEnable() override { return Handle<bool>("Get1080P60FpsEnable"); }
  int GetVideoStreamFps() override { return Handle<int>("GetVideoStreamFps"); }
  int GetShareStreamFps() override { return Handle<int>("GetShareStreamFps"); }
  void SetVideoStreamFps(int fps) override { Handle<void>("SetVideoStreamFps", fps); }
  void SetShareStreamFps(int fps) override { Handle<void>("SetShareStreamFps", fps); }
  bool GetNamePlateEnable() override { return Handle<bool>("GetNamePlateEnable"); }
  void SetNamePlateEnable(bool enable) override { Handle<void>("SetNamePlateEnable", enable); }
  void SetFrameLogEnable(bool enable) override { Handle<void>("SetFrameLogEnable", enable); }
  bool GetFrameLogEnable() override { return Handle<bool>("GetFrameLogEnable"); }
  void SetMaxFps(int fps) override { Handle<void>("SetMaxFps", fps); }
  int GetMaxFps() override { return Handle<int>("GetMaxFps"); }
  void SetSmoothDataEnc720p1080pCoexist(bool enable) override { Handle<void>("SetSmoothDataEnc720p1080pCoexist", enable); }
  bool GetSmoothDataEnc720p1080pCoexist() override { return Handle<bool>("GetSmoothDataEnc720p1080pCoexist"); }
  void SetDocumentSoftwareEncoder(bool enable) override { Handle<void>("SetDocumentSoftwareEncoder", enable); }
  bool GetDocumentSoftwareEncoder() override { return Handle<bool>("GetDocumentSoftwareEncoder"); }
  void SetMediaCodecEnable(bool enable) override { Handle<void>("SetMediaCodecEnable", enable); }
  bool GetMediaCodecEnable() override { return Handle<bool>("GetMediaCodecEnable"); }
};

// Overlaps with FakeVideoProfile in the share mode and frame rate methods, but the two are not
// connected: a frame rate set on one is not passed to the other, and each has its own signal
// block.
class FakeVideoSetting : public client_api::test::ScriptedModule<marl::video_setting::VideoSetting> {
 public:
  marl::video_setting::VideoSettingSignals* GetSignals() override { return &signals; }
  marl::video_setting::VideoSettingSignals signals;

  // Takes marl::video's ShareMode, while the method of the same name in FakeVideoProfile is
  // declared with marl::video_profile's, so a scripted mode has to be written with the type of the
  // fake it is meant for.
  void SetShareModeConfig(marl::video::ShareMode mode) override { Handle<void>("SetShareModeConfig", mode); }
  marl::video::ShareMode GetShareModeConfig() override { return Handle<marl::video::ShareMode>("GetShareModeConfig"); }
  void SetPortraitResolution(marl::video::PortraitResolution resolution) override { Handle<void>("SetPortraitResolution", resolution); }
  marl::video::PortraitResolution GetPortraitResolution() override { return Handle<marl::video::PortraitResolution>("GetPortraitResolution"); }
  void SetShareResolution(marl::video::ShareResolution resolution) override { Handle<void>("SetShareResolution", resolution); }
  marl::video::ShareResolution GetShareResolution() override { return Handle<marl::video::ShareResolution>("GetShareResolution"); }
  void SetTelepresenceConfig(bool enable) override { Handle<void>("SetTelepresenceConfig", enable); }
  bool GetTelepresenceConfig() override { return Handle<bool>("GetTelepresenceConfig"); }
  int GetVideoStreamFps() override { return Handle<int>("GetVideoStreamFps"); }
  int GetShareStreamFps() override { return Handle<int>("GetShareStreamFps"); }
  void SetVideoStreamFps(int fps) override { Handle<void>("SetVideoStreamFps", fps); }
  void SetShareStreamFps(int fps) override { Handle<void>("SetShareStreamFps", fps); }
};

// Declares no signal block. Sessions are not tracked here, so DestroySession is forwarded even for
// a talkId that was not passed to CreateSession; a test that cares about the pairing has to check
// the record.
class FakeVideoAi : public client_api::test::ScriptedModule<marl::video_ai::VideoAi> {
 public:
  // The last two arguments are both bool, so swapping them would compile and only show up as a
  // wrong record.
  void FaceDetect(int talkId, const marl::video::VideoFrame& frame, bool useFrameFaces, bool detect) override { Handle<void>("FaceDetect", talkId, frame, useFrameFaces, detect); }
  // This method does not fill `gray` itself; the int it returns comes from Handle.
  int MaskToGray(const marl::video::MaskInfo& mask, const marl::video::MaskInfo& gray) override { return Handle<int>("MaskToGray", mask, gray); }
  void SetUserDataFrame(const marl::video::VideoFrame& frame) override { Handle<void>("SetUserDataFrame", frame); }
  void ReleaseMaskToGray() override { Handle<void>("ReleaseMaskToGray"); }
  int GetEfxUserDataSize() override { return Handle<int>("GetEfxUserDataSize"); }
  // The address is passed on as a number and not dereferenced here, so it need not point to real
  // memory.
  void ReAllocUserData(long long address) override { Handle<void>("ReAllocUserData", address); }
  void InitEfxPublic() override { Handle<void>("InitEfxPublic"); }
  // The frame returned is the one Handle yields, not `frame` with faces added; a caller that goes
  // on to use the result needs a scripted one.
  marl::video::VideoFrame SetFaceInfo(int talkId, const marl::video::VideoFrame& frame, bool keepFaces) override { return Handle<marl::video::VideoFrame>("SetFaceInfo", talkId, frame, keepFaces); }
  void CreateSession(int talkId) override { Handle<void>("CreateSession", talkId); }
  void DestroySession(int talkId) override { Handle<void>("DestroySession", talkId); }
};

// These methods decode and write no file themselves, so a test checks the recorded parameters
// instead of an output on disk. DecodeVideoFormat is the only one that returns a value.
class FakeVideoTool : public client_api::test::ScriptedModule<marl::video_tool::VideoTool> {
 public:
  using VideoFormat = marl::video_tool::VideoFormat;
  VideoFormat DecodeVideoFormat(const std::string& source) override {
    return Handle<VideoFormat>("DecodeVideoFormat", source);
  }
  void DecodeVideoFirstFrame(const marl::video_tool::DecFrameParams& params) override {
    Handle<void>("DecodeVideoFirstFrame", params);
  }
  void VideoTranscode(const marl::video_tool::TranscodeParams& params) override {
    Handle<void>("VideoTranscode", params);
  }
  // Source and target are both strings, so their order in the record is what tells them apart.
  void VideoHorizontalFlip(const std::string& source, const std::string& target) override {
    Handle<void>("VideoHorizontalFlip", source, target);
  }
};

}  // namespace marl::video::test
