/*
 * Passes touch-control operations to the base's Handle under their method names, while the signal
 * block is handed out directly and left for the test to raise. No table of tasks is kept, so
 * create, update, query and destroy are independent calls and no order among them is enforced.
 */
#pragma once

// A touch-control module for the cast library's tests: records its calls
// (ScriptedModule); CreateTouchControlTask answers true unless scripted.

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/touch_control/touch_control.h"

namespace beamora::testing {

class FakeTouchControl : public marl::client_api::test::ScriptedModule<marl::touch_control::TouchControl> {
 public:
  using RemoteInputInfo = marl::touch_control::RemoteInputInfo;

  marl::touch_control::TouchControlSignals& GetSignals() override { return signals; }
  marl::touch_control::TouchControlSignals signals;

  bool CreateTouchControlTask(int a0, const RemoteInputInfo& a1) override {
    return Handle<bool>("CreateTouchControlTask", a0, a1);
  }
  // An id that was never created is forwarded like any other; rejecting it is up to the script.
  bool DestroyTouchControlTask(int a0) override { return Handle<bool>("DestroyTouchControlTask", a0); }
  bool UpdateTouchControlCodecInfo(int a0, const marl::touch_control::RemoteInputCodecInfo& a1) override {
    return Handle<bool>("UpdateTouchControlCodecInfo", a0, a1);
  }
  // The result comes from Handle, not from the RemoteInputInfo given to CreateTouchControlTask.
  marl::touch_control::RemoteInputInfoResult GetTouchControlTaskInfo(int a0) override {
    return Handle<marl::touch_control::RemoteInputInfoResult>("GetTouchControlTaskInfo", a0);
  }
  bool SetDpxMonitorInfo(long long a0, const marl::touch_control::ScreenRect& a1) override {
    return Handle<bool>("SetDpxMonitorInfo", a0, a1);
  }
  void UpdateTouchControlTalkId(int a0, int a1) override { Handle<void>("UpdateTouchControlTalkId", a0, a1); }
  void SetCaptureTargetInfo(int a0, long long a1, bool a2) override {
    Handle<void>("SetCaptureTargetInfo", a0, a1, a2);
  }
};

}  // namespace beamora::testing
