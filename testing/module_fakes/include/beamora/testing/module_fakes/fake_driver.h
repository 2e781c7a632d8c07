/*
 * Replaces the driver with one whose behaviour comes from the script. Each override forwards its
 * name, its arguments and its return type to Handle, so a test decides per name what the code
 * under test gets back and later checks which calls were made. The fake keeps no driver state and
 * enforces no order, so volumes, mute flags and start or stop results agree with each other only
 * as far as the script makes them.
 */
#pragma once

// A driver module for the BYOD library's tests: every operation recorded
// (ScriptedModule) and answered by the script, on the caller's thread; the
// eleven signals are the interface's own members, raisable from any thread.
// The program links the library part that holds the video frame record's
// include path (marlbyod_core).

#include <string>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/byod/driver.h"

namespace beamora::testing {

class FakeDriver : public marl::client_api::test::ScriptedModule<marl::byod::Driver> {
 public:
  marl::byod::CameraInfo GetCameraInfo() override { return Handle<marl::byod::CameraInfo>("GetCameraInfo"); }
  marl::byod::AudioDriverInfo GetAudioDriverInfo() override {
    return Handle<marl::byod::AudioDriverInfo>("GetAudioDriverInfo");
  }
  void PutVideoFrame(const marl::video::VideoFrame& a0) override { Handle<void>("PutVideoFrame", a0); }
  bool GetMute(int a0) override { return Handle<bool>("GetMute", a0); }
  // The int comes first and the flag second, so a script reading the arguments of SetMute(1, true)
  // has to unpack them as an int followed by a bool.
  void SetMute(int a0, bool a1) override { Handle<void>("SetMute", a0, a1); }
  bool IsAudioActive(int a0) override { return Handle<bool>("IsAudioActive", a0); }
  void Reserved() override { Handle<void>("Reserved"); }
  int GetMicVol() override { return Handle<int>("GetMicVol"); }
  // Leaves GetMicVol unchanged: after SetMicVol(40) the getter returns whatever the script gives,
  // so a test that needs the value back must store 40 in its script.
  void SetMicVol(int a0) override { Handle<void>("SetMicVol", a0); }
  int GetSpkVol() override { return Handle<int>("GetSpkVol"); }
  void SetSpkVol(int a0) override { Handle<void>("SetSpkVol", a0); }
  bool GetSpkMute() override { return Handle<bool>("GetSpkMute"); }
  bool GetDriverInstalled() override { return Handle<bool>("GetDriverInstalled"); }
  void StartInstallDriver() override { Handle<void>("StartInstallDriver"); }
  void UnInitDriver() override { Handle<void>("UnInitDriver"); }
  void InitDriver() override { Handle<void>("InitDriver"); }
  // Flips nothing by itself. The returned bool is the script's, and a later GetSpkMute agrees with
  // it only if the script tracks the toggle.
  bool SwitchSpkMute() override { return Handle<bool>("SwitchSpkMute"); }
  void SetShareAudio(bool a0) override { Handle<void>("SetShareAudio", a0); }
  void SetByodState(bool a0) override { Handle<void>("SetByodState", a0); }
  bool StartAudio() override { return Handle<bool>("StartAudio"); }
  bool StopAudio() override { return Handle<bool>("StopAudio"); }
  bool IsByodForbidden() override { return Handle<bool>("IsByodForbidden"); }
  bool SetDebugPlaybackData(bool a0) override { return Handle<bool>("SetDebugPlaybackData", a0); }
  bool SetDebugCapData(bool a0) override { return Handle<bool>("SetDebugCapData", a0); }
  bool IsSupportByod() override { return Handle<bool>("IsSupportByod"); }
  bool IsSupportDriver() override { return Handle<bool>("IsSupportDriver"); }
  bool StartShareAudio() override { return Handle<bool>("StartShareAudio"); }
  bool StopShareAudio() override { return Handle<bool>("StopShareAudio"); }
  bool HasCameraPermissions() override { return Handle<bool>("HasCameraPermissions"); }
  // Separate from GetDriverInstalled, so a script that reports the driver as installed has to
  // answer both names.
  bool GetAudioDriverInstalled() override { return Handle<bool>("GetAudioDriverInstalled"); }
  void StartInstallAudioDriver() override { Handle<void>("StartInstallAudioDriver"); }
  bool SetAudioDevice(const std::string& a0) override { return Handle<bool>("SetAudioDevice", a0); }
  marl::byod::InstallExtensionError GetCameraInstallResult() override {
    return Handle<marl::byod::InstallExtensionError>("GetCameraInstallResult");
  }
  void SetCurrentAudioTalkId(int a0) override { Handle<void>("SetCurrentAudioTalkId", a0); }
  void Start() override { Handle<void>("Start"); }
  void Stop() override { Handle<void>("Stop"); }
};

}  // namespace beamora::testing
