#pragma once

// The video setting module: the share settings of a process (share mode,
// portrait and share resolution, telepresence switch, video and share frame
// rates), kept in the profile store by the in-process module or forwarded to
// another process. Callers hold the interface and call by virtual slot, and
// the API connects to the signal members by their place: both orders are
// fixed. Operations may be called from any thread.

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/video/video_enums.h"

namespace marl::video_setting {

// Each member is emitted on the setter's thread (the forwarding module: the
// IPC layer's delivery thread) with the value as set.
struct __attribute__((visibility("default"))) VideoSettingSignals {
  marl::base::threading::AsyncSignal<bool> onShareSmoothConfigChanged;
  marl::base::threading::AsyncSignal<marl::video::ShareMode> onShareModeConfigChanged;
  marl::base::threading::AsyncSignal<marl::video::PortraitResolution> onPortraitResolutionChanged;
  marl::base::threading::AsyncSignal<marl::video::ShareResolution> onShareResolutionChanged;
  marl::base::threading::AsyncSignal<bool> onTelepresenceConfigChanged;
};

class __attribute__((visibility("default"))) VideoSetting : public marl::base::module::Module {
 public:
  virtual VideoSettingSignals* GetSignals() = 0;                                          // 6
  // Stores and signals the value unchanged; the getter answers 1 and 2 as
  // stored and 0 for every other value.
  virtual void SetShareModeConfig(marl::video::ShareMode mode) = 0;                        // 7
  virtual marl::video::ShareMode GetShareModeConfig() = 0;                                 // 8
  virtual void SetPortraitResolution(marl::video::PortraitResolution resolution) = 0;     // 9
  virtual marl::video::PortraitResolution GetPortraitResolution() = 0;                    // 10
  virtual void SetShareResolution(marl::video::ShareResolution resolution) = 0;           // 11
  virtual marl::video::ShareResolution GetShareResolution() = 0;                          // 12
  virtual void SetTelepresenceConfig(bool enable) = 0;                                     // 13
  virtual bool GetTelepresenceConfig() = 0;                                                // 14
  virtual int GetVideoStreamFps() = 0;                                                     // 15
  virtual int GetShareStreamFps() = 0;                                                     // 16
  // The frame-rate setters signal nothing.
  virtual void SetVideoStreamFps(int fps) = 0;                                             // 17
  virtual void SetShareStreamFps(int fps) = 0;                                             // 18
};

}  // namespace marl::video_setting
