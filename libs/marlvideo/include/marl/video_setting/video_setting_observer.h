#pragma once
// The observer of the video setting module's five signals, one event per
// member in the block's order, each delivered on the framework's callback
// executor under "VideoSettingObserver.<event>" with the value as set.
// onShareSmoothConfigChanged comes only from another process (the forwarding
// module). Held weakly; remove it while still owning it.

#include <memory>

#include "marl/video_setting/video_setting.h"

namespace marl::video_setting {

class VideoSettingObserver {
 public:
  virtual void onShareSmoothConfigChanged(bool /*enable*/) {}
  virtual void onShareModeConfigChanged(marl::video::ShareMode /*mode*/) {}
  virtual void onPortraitResolutionChanged(marl::video::PortraitResolution /*resolution*/) {}
  virtual void onShareResolutionChanged(marl::video::ShareResolution /*resolution*/) {}
  virtual void onTelepresenceConfigChanged(bool /*enable*/) {}

 protected:
  ~VideoSettingObserver() = default;
};

}  // namespace marl::video_setting
