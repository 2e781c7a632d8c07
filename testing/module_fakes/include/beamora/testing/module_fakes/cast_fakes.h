/*
 * Replaces the cast, cast-proxy, touch-control and virtual-display modules so that client code can
 * be run against chosen outcomes. An override hands its own name and all its arguments, in order,
 * to Handle and returns what comes back. GetSignals is the exception: it returns the member block
 * directly, so the test and the subscribers work on the same object. Nothing is remembered between
 * operations on the module's behalf, which leaves call order and consistent answers to the test.
 */
#pragma once

// Recording fakes of the cast library's four module interfaces for the
// client-API tests: every operation records its name, its argument copies and
// its thread, then runs the script (value, delay, throw, or hold). Each keeps
// its own signal block.

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/cast/cast.h"
#include "marl/cast_proxy/cast_proxy.h"
#include "marl/touch_control/touch_control.h"
#include "marl/virtual_display/virtual_display.h"

namespace marl::cast::test {

// Accepts calls in any order: StartCast before CreateConnection is not refused, so a test that
// cares about order has to check the recorded calls.
class FakeCast : public client_api::test::ScriptedModule<Cast> {
 public:
  CastSignals signals;

  CastSignals& GetSignals() override { return signals; }
  // Does not follow CreateConnection or DestroyConnection; a test that moves through connection
  // states rescripts this answer.
  ConnectionState GetConnectionState() override { return Handle<ConnectionState>("GetConnectionState"); }
  bool CreateConnection(const ConnectionParams& a0) override { return Handle<bool>("CreateConnection", a0); }
  bool DestroyConnection() override { return Handle<bool>("DestroyConnection"); }
  bool SetDpxDeviceComHandle(long long a0) override { return Handle<bool>("SetDpxDeviceComHandle", a0); }
  bool SetDpxDpSupportState(bool a0) override { return Handle<bool>("SetDpxDpSupportState", a0); }
  bool SetHostTlsSupportState(bool a0) override { return Handle<bool>("SetHostTlsSupportState", a0); }
  bool SetCastVideoInfo(const VideoCastInfo& a0) override { return Handle<bool>("SetCastVideoInfo", a0); }
  // The returned int is what callers hand back to StopCast and IsCastWorking. With a scripted 5,
  // the matching stop is recorded with 5.
  int StartCast() override { return Handle<int>("StartCast"); }
  bool StopCast(int a0) override { return Handle<bool>("StopCast", a0); }
  bool IsCastWorking(int a0) override { return Handle<bool>("IsCastWorking", a0); }
  bool SetEnableCastVoice(bool a0) override { return Handle<bool>("SetEnableCastVoice", a0); }
  bool GetEnableCastVoice() override { return Handle<bool>("GetEnableCastVoice"); }
  CastStateInfo GetCastStateInfo() override { return Handle<CastStateInfo>("GetCastStateInfo"); }
  bool SetDpxAudioDeviceInfo(const AudioInfo& a0) override { return Handle<bool>("SetDpxAudioDeviceInfo", a0); }
  HostDevBaseInfo GetHostBaseInfo() override { return Handle<HostDevBaseInfo>("GetHostBaseInfo"); }
  void SetAudioTalkId(int a0) override { Handle<void>("SetAudioTalkId", a0); }
  // A separate operation from StopCast, not an overload of it. StopCast2(5, true) is looked up as
  // "StopCast2", so an answer scripted for "StopCast" does not apply.
  bool StopCast2(int a0, bool a1) override { return Handle<bool>("StopCast2", a0, a1); }
  // The client arrives as a plain long long and is forwarded as a number, never dereferenced here,
  // so a test may pass an arbitrary value.
  void SetUcpClient(long long a0, NetType a1) override { Handle<void>("SetUcpClient", a0, a1); }
  bool SetHostConfigInfo(const HostDevConfigInfo& a0) override { return Handle<bool>("SetHostConfigInfo", a0); }
  void Start() override { Handle<void>("Start"); }
  void Stop() override { Handle<void>("Stop"); }
};

}  // namespace marl::cast::test

namespace marl::cast_proxy::test {

// ReleaseProxy returns bool here, while the BYOD and audio relay proxy fakes return void, so a
// failed release can be scripted through the return value.
class FakeCastProxy : public client_api::test::ScriptedModule<CastProxy> {
 public:
  int CreateProxy(int a0, int a1) override { return Handle<int>("CreateProxy", a0, a1); }
  bool ReleaseProxy(int a0) override { return Handle<bool>("ReleaseProxy", a0); }
};

}  // namespace marl::cast_proxy::test

namespace marl::touch_control::test {

// Keeps no task list. CreateTouchControlTask reporting true does not make GetTouchControlTaskInfo
// return the same RemoteInputInfo; that result is scripted separately.
class FakeTouchControl : public client_api::test::ScriptedModule<TouchControl> {
 public:
  TouchControlSignals signals;

  TouchControlSignals& GetSignals() override { return signals; }
  bool CreateTouchControlTask(int a0, const RemoteInputInfo& a1) override {
    return Handle<bool>("CreateTouchControlTask", a0, a1);
  }
  bool DestroyTouchControlTask(int a0) override { return Handle<bool>("DestroyTouchControlTask", a0); }
  bool UpdateTouchControlCodecInfo(int a0, const RemoteInputCodecInfo& a1) override {
    return Handle<bool>("UpdateTouchControlCodecInfo", a0, a1);
  }
  // Returns its own result type, not the RemoteInputInfo given at creation, so a script must
  // supply a RemoteInputInfoResult.
  RemoteInputInfoResult GetTouchControlTaskInfo(int a0) override {
    return Handle<RemoteInputInfoResult>("GetTouchControlTaskInfo", a0);
  }
  bool SetDpxMonitorInfo(long long a0, const ScreenRect& a1) override {
    return Handle<bool>("SetDpxMonitorInfo", a0, a1);
  }
  // Two ints of the same type are forwarded in call order, which lets a test catch swapped
  // arguments if it uses different values for them.
  void UpdateTouchControlTalkId(int a0, int a1) override { Handle<void>("UpdateTouchControlTalkId", a0, a1); }
  void SetCaptureTargetInfo(int a0, long long a1, bool a2) override {
    Handle<void>("SetCaptureTargetInfo", a0, a1, a2);
  }
};

}  // namespace marl::touch_control::test

namespace marl::virtual_display::test {

// Touches no driver or monitor, so display paths can be tested on a machine that has neither.
class FakeVirtualDisplay : public client_api::test::ScriptedModule<VirtualDisplay> {
 public:
  VirtualDisplaySignals signals;

  VirtualDisplaySignals& GetSignals() override { return signals; }
  bool StartTask() override { return Handle<bool>("StartTask"); }
  bool StopTask() override { return Handle<bool>("StopTask"); }
  bool GetVirtualDisplayEnable() override { return Handle<bool>("GetVirtualDisplayEnable"); }
  // The bool is the scripted outcome of the call, not the new state; GetVirtualDisplayEnable keeps
  // its own answer.
  bool SetVirtualDisplayEnable(bool a0) override { return Handle<bool>("SetVirtualDisplayEnable", a0); }
  bool GetVirtualDisplayDriverInstalled() override { return Handle<bool>("GetVirtualDisplayDriverInstalled"); }
  bool SetVirtualDisplayDriverInstall() override { return Handle<bool>("SetVirtualDisplayDriverInstall"); }
  // Must be scripted as long long: Handle is instantiated with that type, and the handle is just
  // passed back as a number.
  long long GetVirtualDisplayMonitorHandle() override { return Handle<long long>("GetVirtualDisplayMonitorHandle"); }
  bool GetVirtualDisplayHardwareCursorSupport() override {
    return Handle<bool>("GetVirtualDisplayHardwareCursorSupport");
  }
  bool GetVirtualDisplayDriverNeedUpdate() override { return Handle<bool>("GetVirtualDisplayDriverNeedUpdate"); }
  bool VirtualDisplayPlugOut() override { return Handle<bool>("VirtualDisplayPlugOut"); }
  bool IsSupportVirtualDisplay() override { return Handle<bool>("IsSupportVirtualDisplay"); }
  DisplayLayoutMode GetDisplayLayoutMode() override { return Handle<DisplayLayoutMode>("GetDisplayLayoutMode"); }
  // Returning true does not alter what GetDisplayLayoutMode reports, so a test of a mode switch
  // sets both answers.
  bool SetDisplayLayoutMode(DisplayLayoutMode a0) override { return Handle<bool>("SetDisplayLayoutMode", a0); }
};

}  // namespace marl::virtual_display::test
