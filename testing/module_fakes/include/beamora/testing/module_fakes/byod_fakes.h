/*
 * Lets tests stand in for four client modules without running any of them. A call made through a
 * module interface lands in an override here, which passes its own name as a string, plus its
 * arguments, to Handle; that call logs it and produces whatever the test scripted. Events travel
 * the other way: the code under test subscribes through GetSignals and the test emits on the
 * public signals member. The overrides hold no module state, so a setter never changes what a
 * getter answers. The operation strings are not checked by the compiler, so they must be kept
 * equal to the names tests script.
 */
#pragma once

// Neighbours of the cast-connect module for its tests: the BYOD, BYOD-proxy,
// audio-relay-proxy and upgrade modules. Each records its calls
// (ScriptedModule); a test scripts answers by operation name and emits on
// the signal blocks.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/audio_relay_proxy/audio_relay_proxy.h"
#include "marl/byod/byod.h"
#include "marl/byod_proxy/byod_proxy.h"
#include "marl/upgrade/upgrade.h"

namespace beamora::testing {

// A change to an overridden signature in the interface breaks the build here through override, but
// a changed operation string does not; it would just stop matching the tests' scripts.
class FakeByod : public marl::client_api::test::ScriptedModule<marl::byod::Byod> {
 public:
  using ChannelType = marl::byod::ByodChannelType;

  // Bypasses Handle, so subscribing leaves no entry in the call log and cannot be scripted to fail
  // or block.
  marl::byod::ByodSignals& GetSignals() override { return signals; }
  // Returned by reference from GetSignals, so subscribers and the test share this one block; the
  // fake has to outlive any use of that reference.
  marl::byod::ByodSignals signals;

  void InitByod(const marl::byod::ByodParam& a0) override { Handle<void>("InitByod", a0); }
  void UnInitByod() override { Handle<void>("UnInitByod"); }
  std::vector<marl::byod::ByodHostCapability> GetByodHostCapability() override {
    // The template argument names the type the script must yield. It has to agree with the
    // method's return type, here a whole vector rather than one capability.
    return Handle<std::vector<marl::byod::ByodHostCapability>>("GetByodHostCapability");
  }
  // Independent of GetByodAvailableState: the two answers are scripted under different names, so a
  // test must keep them consistent itself.
  bool GetByodAvailable() override { return Handle<bool>("GetByodAvailable"); }
  void StartByod(const std::string& a0) override { Handle<void>("StartByod", a0); }
  void StopByod() override { Handle<void>("StopByod"); }
  ChannelType GetByodType() override { return Handle<ChannelType>("GetByodType"); }
  // Forwards just the ip of a2, not the whole HostInfo. A test therefore sees a handle, a channel
  // type and an ip in the log, and cannot check the other host fields; widening this changes what
  // existing expectations compare against.
  void SetByodHandle(long long a0, ChannelType a1, const marl::byod::HostInfo& a2) override {
    Handle<void>("SetByodHandle", a0, a1, a2.ip);
  }
  marl::byod::ByodCapability GetByodCapability() override {
    return Handle<marl::byod::ByodCapability>("GetByodCapability");
  }
  void ControlByod(const std::string& a0, const marl::byod::ByodStatusInfo& a1) override {
    Handle<void>("ControlByod", a0, a1);
  }
  marl::byod::ByodState GetByodState() override { return Handle<marl::byod::ByodState>("GetByodState"); }
  // The bool is the scripted answer and no server is opened, so the failure path is tested by
  // scripting false.
  bool CreateServer(const marl::byod::NetInfo& a0) override { return Handle<bool>("CreateServer", a0); }
  void ReleaseServer() override { Handle<void>("ReleaseServer"); }
  bool GetDriverInstalled() override { return Handle<bool>("GetDriverInstalled"); }
  // Starts no installation and leaves GetDriverInstalled and GetInstallState as scripted. A test
  // that walks through an install has to change those answers between steps.
  void StartInstallDriver() override { Handle<void>("StartInstallDriver"); }
  marl::byod::DriverInstallState GetInstallState() override {
    return Handle<marl::byod::DriverInstallState>("GetInstallState");
  }
  void SetShareAudioEnable(bool a0) override { Handle<void>("SetShareAudioEnable", a0); }
  int GetAudioTalkId() override { return Handle<int>("GetAudioTalkId"); }
  void InitDriver() override { Handle<void>("InitDriver"); }
  void UnInitDriver() override { Handle<void>("UnInitDriver"); }
  bool IsSupportByod() override { return Handle<bool>("IsSupportByod"); }
  bool SetDebugPlaybackData(bool a0) override { return Handle<bool>("SetDebugPlaybackData", a0); }
  bool SetDebugCapData(bool a0) override { return Handle<bool>("SetDebugCapData", a0); }
  bool GetAudioDriverInstalled() override { return Handle<bool>("GetAudioDriverInstalled"); }
  void StartInstallAudioDriver() override { Handle<void>("StartInstallAudioDriver"); }
  bool SetAudioDevice(const std::string& a0) override { return Handle<bool>("SetAudioDevice", a0); }
  bool ConnectByodServer(const marl::byod::ChannelInfo& a0) override { return Handle<bool>("ConnectByodServer", a0); }
  bool DisconnectByodServer() override { return Handle<bool>("DisconnectByodServer"); }
  // Not linked to GetHardAudioEnable: after SetHardAudioEnable(true) the getter still returns its
  // own scripted value.
  void SetHardAudioEnable(bool a0) override { Handle<void>("SetHardAudioEnable", a0); }
  bool GetHardAudioEnable() override { return Handle<bool>("GetHardAudioEnable"); }
  bool HasCameraPermissions() override { return Handle<bool>("HasCameraPermissions"); }
  marl::byod::InstallExtensionError GetCameraInstallResult() override {
    return Handle<marl::byod::InstallExtensionError>("GetCameraInstallResult");
  }
  marl::byod::ByodAvailableState GetByodAvailableState() override {
    return Handle<marl::byod::ByodAvailableState>("GetByodAvailableState");
  }
  void SetHostByodMode(bool a0) override { Handle<void>("SetHostByodMode", a0); }
  // Has its own operation name, so it is told apart from SetByodHandle in the log even when the
  // handle and channel type are the same.
  void SetByodConnectingHandle(long long a0, ChannelType a1) override {
    Handle<void>("SetByodConnectingHandle", a0, a1);
  }
  void StartDriver() override { Handle<void>("StartDriver"); }
  void StopDriver() override { Handle<void>("StopDriver"); }
  void Start() override { Handle<void>("Start"); }
  void Stop() override { Handle<void>("Stop"); }
  bool IsSupportDriver() override { return Handle<bool>("IsSupportDriver"); }
};

// Has no signal block, unlike FakeByod: the proxy is driven by calls alone. No table of proxies is
// kept, so releasing an id that was never created is simply recorded.
class FakeByodProxy : public marl::client_api::test::ScriptedModule<marl::byod_proxy::ByodProxy> {
 public:
  // The id comes from the script. If it is scripted as 7, a correct caller later shows up as
  // ReleaseProxy with 7.
  int CreateProxy(int a0, int a1) override { return Handle<int>("CreateProxy", a0, a1); }
  void ReleaseProxy(int a0) override { Handle<void>("ReleaseProxy", a0); }
};

// Uses the same operation names as FakeByodProxy, so a test that holds both must look at the right
// object to know which proxy was created.
class FakeAudioRelayProxy : public marl::client_api::test::ScriptedModule<marl::audio_relay_proxy::AudioRelayProxy> {
 public:
  int CreateProxy(int a0, int a1) override { return Handle<int>("CreateProxy", a0, a1); }
  void ReleaseProxy(int a0) override { Handle<void>("ReleaseProxy", a0); }
};

// Mixes commands, queries and a pairing notification. The fake links none of them, so a test sets
// up each answer that its upgrade scenario reads.
class FakeUpgrade : public marl::client_api::test::ScriptedModule<marl::upgrade::Upgrade> {
 public:
  marl::upgrade::UpgradeSignals& GetSignals() override { return signals; }
  void SetMode(marl::upgrade::UpgradeMode a0) override { Handle<void>("SetMode", a0); }
  marl::upgrade::PackageInfo GetCurrentLatestVersion() override {
    return Handle<marl::upgrade::PackageInfo>("GetCurrentLatestVersion");
  }
  void EnableUpgrade(bool a0) override { Handle<void>("EnableUpgrade", a0); }
  std::string GetMobileDownloadUrl() override { return Handle<std::string>("GetMobileDownloadUrl"); }
  bool GetBusyStatus() override { return Handle<bool>("GetBusyStatus"); }
  // The text and the reason are both forwarded, so a test can check which failure was reported and
  // not just that one was.
  void ReportUpgradeFailure(const std::string& a0, marl::upgrade::FailureReason a1) override {
    Handle<void>("ReportUpgradeFailure", a0, a1);
  }
  void SetPairMode(marl::upgrade::PairMode a0) override { Handle<void>("SetPairMode", a0); }
  void ReadyToUpgrade(bool a0, const std::string& a1) override { Handle<void>("ReadyToUpgrade", a0, a1); }
  // Returns the scripted bool without comparing a0 with anything passed earlier to PrepareUpgrade
  // or ReadyToUpgrade.
  bool ConfirmUpgrade(const std::string& a0) override { return Handle<bool>("ConfirmUpgrade", a0); }
  void ReportSlaveVersion(const std::string& a0) override { Handle<void>("ReportSlaveVersion", a0); }
  void PrepareUpgrade(const marl::upgrade::PackageInfo& a0) override { Handle<void>("PrepareUpgrade", a0); }
  void ConfirmReceived(const std::string& a0) override { Handle<void>("ConfirmReceived", a0); }
  marl::upgrade::VersionUpdateInfo GetLastVersionUpdateInfo() override {
    return Handle<marl::upgrade::VersionUpdateInfo>("GetLastVersionUpdateInfo");
  }
  void Init() override { Handle<void>("Init"); }
  bool CanCheckUpdate(int a0) override { return Handle<bool>("CanCheckUpdate", a0); }
  // An inbound notification, not a query: the code under test pushes pairing changes into the
  // module, and the log shows the status, number and text it passed.
  void OnPairingStatusChanged(marl::pairing_guest::PairingStatusType a0, int a1, const std::string& a2) override {
    Handle<void>("OnPairingStatusChanged", a0, a1, a2);
  }
  void Reserved() override { Handle<void>("Reserved"); }

  marl::upgrade::UpgradeSignals signals;
};

}  // namespace beamora::testing
