#pragma once

#include <memory>

#include "marl/video_setting/video_setting.h"

namespace marl::video_setting {
class VideoSetting_IpcClient;
}

namespace media::video_setting {

// The video setting module of a process whose share settings live in another
// process: every operation is the IPC client's request of the same name, its
// result and exceptions passed on unchanged; it logs nothing and touches no
// profile key. Its signals fire when the other process announces a change.
class VideoSettingRpc final : public marl::video_setting::VideoSetting,
                              public std::enable_shared_from_this<VideoSettingRpc> {
 public:
  VideoSettingRpc();
  ~VideoSettingRpc() override;

  marl::video_setting::VideoSettingSignals* GetSignals() override { return m_signals.get(); }
  void SetShareModeConfig(marl::video::ShareMode mode) override;
  marl::video::ShareMode GetShareModeConfig() override;
  void SetPortraitResolution(marl::video::PortraitResolution resolution) override;
  marl::video::PortraitResolution GetPortraitResolution() override;
  void SetShareResolution(marl::video::ShareResolution resolution) override;
  marl::video::ShareResolution GetShareResolution() override;
  void SetTelepresenceConfig(bool enable) override;
  bool GetTelepresenceConfig() override;
  int GetVideoStreamFps() override;
  int GetShareStreamFps() override;
  void SetVideoStreamFps(int fps) override;
  void SetShareStreamFps(int fps) override;

 private:
  // Declared first, released last: the client's subscriber emits on it.
  std::shared_ptr<marl::video_setting::VideoSettingSignals> m_signals;
  std::shared_ptr<marl::video_setting::VideoSetting_IpcClient> m_client;
};

}  // namespace media::video_setting
