#pragma once

// The capture module's interface (the capture agent of another process).
// Other libraries call its operations by their virtual slot and connect to
// its signal members by their place: the order is fixed. Operations may be
// called from any thread.

#include <vector>

#include "marl/base/module/module.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_signals.h"
#include "marl/video/video_stats_types.h"

namespace marl::capture {

struct __attribute__((visibility("default"))) CaptureSignals {
  marl::video::AsyncSignal<> onKeepAliveTimeOut;
  marl::video::SyncSignal<void(int, marl::video::VideoType, const marl::video::VideoFrame&)> onCaptureFrame;
  marl::video::SyncSignal<void(int, marl::video::VideoType, const marl::video::CursorFrame&)> onCaptureCursorFrame;
  marl::video::SyncSignal<void(int, marl::video::VideoType, const marl::video::VideoScreenInfo&)> onCaptureScreenInfo;
  marl::video::SyncSignal<void(int, int, long long, bool)> onCaptureWindowInfo;
  marl::video::SyncSignal<void(int, int, const marl::video::ScreenRect&)> onCaptureShareRect;
  marl::video::SyncSignal<bool()> onCaptureAlive;
  marl::video::SyncSignal<void(bool)> onCaptureCursorSplit;
  marl::video::SyncSignal<void(int)> onCaptureFrameRate;
  marl::video::SyncSignal<void(int, marl::video::VideoType)> onCaptureStopped;
  marl::video::SyncSignal<void(int, marl::video::VideoType)> onCapturePause;
  marl::video::SyncSignal<void(int, marl::video::VideoType)> onCaptureResume;
  marl::video::SyncSignal<void(int, marl::video::VideoType)> onCaptureFailed;
  marl::video::SyncSignal<void(int, marl::video::VideoType)> onCaptureMagFailed;
};

class __attribute__((visibility("default"))) Capture : public marl::base::module::Module {
 public:
  virtual CaptureSignals& GetSignals() = 0;
  virtual bool OpenWindows(const marl::video::ShareWindow& window) = 0;
  virtual void CloseWindows() = 0;
  virtual void ConnectMainProcess(int processId) = 0;
  virtual void SetEnableCursorSplit(bool enable) = 0;
  virtual void SetIncludeWindows(const std::vector<long long>& windows) = 0;
  virtual void SetNotNecessaryWindows(const std::vector<long long>& windows) = 0;
  virtual void SetNotFilterProcess(const std::vector<long long>& processes) = 0;
  virtual void SetFilterProcess(const std::vector<long long>& processes) = 0;
  virtual void StartAgentProcess() = 0;
  virtual void ReleaseAgentProcess() = 0;
  virtual void SetYuv444Enable(bool enable) = 0;
  virtual void UpdateCaptureFrameRate(int frameRate) = 0;
  virtual void ReleaseFrame(long long frameId) = 0;
};

}  // namespace marl::capture
