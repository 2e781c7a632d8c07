#pragma once
// The video setting module of another process, reached through the
// framework's app-communication module: one synchronous request per
// operation to "/marl/video_setting/VideoSetting/<operation>" on the
// caller's thread (requests catch nothing; the client logs nothing), and a
// subscriber, subscribed at construction, re-emitting the five setting
// events on the set bound with SetSignals (notifications before that are
// dropped). Destroying the client ends the subscription.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/video_setting/video_setting.h"

namespace marl::video_setting {

class __attribute__((visibility("default"))) VideoSettingSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<VideoSettingSignals_IpcClient, VideoSettingSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // The five handled names, onto the members of VideoSettingSignals.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) VideoSetting_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit VideoSetting_IpcClient(const std::string& name);
  ~VideoSetting_IpcClient();
  VideoSetting_IpcClient(const VideoSetting_IpcClient&) = delete;
  VideoSetting_IpcClient& operator=(const VideoSetting_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<VideoSettingSignals>& signals);

  // Getters answer 0 (false) for a reply without a value of their type.
  void SetShareModeConfig(marl::video::ShareMode mode);
  marl::video::ShareMode GetShareModeConfig();
  void SetPortraitResolution(marl::video::PortraitResolution resolution);
  marl::video::PortraitResolution GetPortraitResolution();
  void SetShareResolution(marl::video::ShareResolution resolution);
  marl::video::ShareResolution GetShareResolution();
  void SetTelepresenceConfig(bool enable);
  bool GetTelepresenceConfig();
  int GetVideoStreamFps();
  int GetShareStreamFps();
  void SetVideoStreamFps(int fps);
  void SetShareStreamFps(int fps);

 private:
  app_communication::ipc::RequestClient<VideoSettingSignals_IpcClient> m_client;
};

}  // namespace marl::video_setting
