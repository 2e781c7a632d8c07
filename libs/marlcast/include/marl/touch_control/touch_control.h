#pragma once

// The touch-control module's interface. Callers reach the operations by their
// virtual slot: the module base (0-5), then GetSignals (6) to
// SetCaptureTargetInfo (13) in declaration order. Tasks are keyed by the cast
// id their creator chose.

#include "marl/base/module/module.h"
#include "marl/touch_control/touch_control_types.h"

namespace marl::touch_control {

// The module's signal block has no members.
struct __attribute__((visibility("default"))) TouchControlSignals {};

class __attribute__((visibility("default"))) TouchControl : public marl::base::module::Module {
 public:
  virtual TouchControlSignals& GetSignals() = 0;
  // A task kept for the cast id is stopped and replaced; true when the new one started.
  virtual bool CreateTouchControlTask(int castId, const RemoteInputInfo& info) = 0;
  virtual bool DestroyTouchControlTask(int castId) = 0;
  virtual bool UpdateTouchControlCodecInfo(int castId, const RemoteInputCodecInfo& info) = 0;
  virtual RemoteInputInfoResult GetTouchControlTaskInfo(int castId) = 0;
  virtual bool SetDpxMonitorInfo(long long monitorHandle, const ScreenRect& rect) = 0;
  virtual void UpdateTouchControlTalkId(int castId, int talkId) = 0;
  virtual void SetCaptureTargetInfo(int talkId, long long captureHandle, bool wholeDisplay) = 0;
};

}  // namespace marl::touch_control
