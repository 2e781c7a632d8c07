#pragma once
// The video profile module of another process, reached through the
// framework's app-communication module: one synchronous request per
// operation to "/marl/video_profile/VideoProfile/<operation>" on the
// caller's thread (requests catch nothing; the client logs nothing), and a
// subscriber, subscribed at construction to
// "/marl/video_profile/VideoProfile/GetSignals", re-emitting the share-mode
// event on the set bound with SetSignals (notifications before that are
// dropped). Destroying the client ends the subscription. No module of the
// library holds one.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/video_profile/video_profile.h"

namespace marl::video_profile {

class __attribute__((visibility("default"))) VideoProfileSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<VideoProfileSignals_IpcClient, VideoProfileSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // "onShareModeConfigChanged" ("mode") onto the member of that name.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) VideoProfile_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit VideoProfile_IpcClient(const std::string& name);
  ~VideoProfile_IpcClient();
  VideoProfile_IpcClient(const VideoProfile_IpcClient&) = delete;
  VideoProfile_IpcClient& operator=(const VideoProfile_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<VideoProfileSignals>& signals);

  // Setters send their one argument under its name; getters answer the
  // value type's zero for a reply without a value of their type.
  DevicePerformanceLevel GetDevicePerformanceLevel();
  void SetHardwareEnable(bool enable);
  bool GetHardwareEnable();
  void SetYuv444Enable(bool enable);
  bool GetYuv444Enable();
  void SetYuv444StandardEnable(bool enable);
  bool GetYuv444StandardEnable();
  void SetShareModeConfig(ShareMode mode);
  ShareMode GetShareModeConfig();
  DumpConfig GetDumpConfig();
  void SetHardwareType(HardwareType type);
  HardwareType GetHardwareType();
  void SetH265EncodeEnable(bool enable);
  bool GetH265EncodeEnable();
  void SetUseHardwareCodec(bool enable);
  void Set4kShareEnable(bool enable);
  bool Get4kShareEnable();
  void Set4kMainStreamEnable(bool enable);
  bool Get4kMainStreamEnable();
  void SetFrameLevelRateCtrlEnable(bool enable);
  bool GetFrameLevelRateCtrlEnable();
  void SetHighPerformanceSubscribeMaxScore(int score);
  int GetHighPerformanceSubscribeMaxScore();
  void SetLowPerformanceSubscribeMaxScore(int score);
  int GetLowPerformanceSubscribeMaxScore();
  void SetSvcVisualControlEnable(bool enable);
  bool GetSvcVisualControlEnable();
  void Set1080P60FpsEnable(bool enable);
  bool Get1080P60FpsEnable();
  int GetVideoStreamFps();
  int GetShareStreamFps();
  void SetVideoStreamFps(int fps);
  void SetShareStreamFps(int fps);
  bool GetNamePlateEnable();
  void SetNamePlateEnable(bool enable);
  void SetFrameLogEnable(bool enable);
  bool GetFrameLogEnable();
  void SetMaxFps(int fps);
  int GetMaxFps();
  void SetSmoothDataEnc720p1080pCoexist(bool enable);
  bool GetSmoothDataEnc720p1080pCoexist();
  void SetDocumentSoftwareEncoder(bool enable);
  bool GetDocumentSoftwareEncoder();
  void SetMediaCodecEnable(bool enable);
  bool GetMediaCodecEnable();

 private:
  app_communication::ipc::RequestClient<VideoProfileSignals_IpcClient> m_client;
};

}  // namespace marl::video_profile
