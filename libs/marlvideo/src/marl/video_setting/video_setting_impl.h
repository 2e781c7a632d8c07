#pragma once

#include <memory>

#include "marl/video_setting/video_setting.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video_setting {

// The in-process video setting module over the framework's profile store:
// every operation reads or writes its key (see video_setting_impl.cpp) on the
// caller's thread, and every setter but the two frame-rate ones signals the
// value it wrote, also when unchanged. Holds no state besides its signals.
class VideoSettingImpl final : public marl::video_setting::VideoSetting,
                               public std::enable_shared_from_this<VideoSettingImpl> {
 public:
  VideoSettingImpl();
  ~VideoSettingImpl() override;

  marl::video_setting::VideoSettingSignals* GetSignals() override { return &m_signals; }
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
  std::shared_ptr<marl::base::log::Logger> m_logger;
  marl::video_setting::VideoSettingSignals m_signals;
};

}  // namespace marl::business::talk::media::video_setting
