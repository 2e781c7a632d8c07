/*
 * Stands in for the cast-connect module in client-API tests. Each operation hands its name and
 * arguments to the inherited Handle and returns that answer, while GetSignals exposes the member
 * the test emits on. Nothing is connected, and no method here raises a signal or stores a value.
 */
#pragma once

// A cast-connect module for client-API tests: records its calls
// (ScriptedModule) and owns a signal block a test emits on.

#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/cast_connect/cast_connect.h"

namespace beamora::testing {

class FakeCastConnect : public marl::client_api::test::ScriptedModule<marl::cast_connect::CastConnect> {
 public:
  using ConnectInfo = marl::cast_connect::ConnectInfo;

  // Bypasses Handle and returns the public member itself, so what the test emits there reaches
  // whoever subscribed through this reference.
  marl::cast_connect::CastConnectSignals& GetSignals() override { return signals; }
  marl::cast_connect::CastConnectSignals signals;

  bool InitModule() override { return Handle<bool>("InitModule"); }
  bool UnInitModule() override { return Handle<bool>("UnInitModule"); }
  // Returns no outcome and emits none. A test that needs the connection to succeed or fail emits
  // the matching signal itself.
  void ConnectTarget(const ConnectInfo& a0) override { Handle<void>("ConnectTarget", a0); }
  bool DisconnectTarget() override { return Handle<bool>("DisconnectTarget"); }
  void SetWifiConnectResult(bool a0) override { Handle<void>("SetWifiConnectResult", a0); }
  bool SetHostConfigInfo(const marl::cast_connect::HostDevConfigInfo& a0) override {
    return Handle<bool>("SetHostConfigInfo", a0);
  }
  bool SetDpxBaseInfo(const marl::cast_connect::DpxDevBaseInfo& a0) override {
    return Handle<bool>("SetDpxBaseInfo", a0);
  }
  bool SetDpxHidConnectState(bool a0) override { return Handle<bool>("SetDpxHidConnectState", a0); }
  bool SetDpxUcpServerPortInfo(const std::vector<marl::cast_connect::ServiceInfo>& a0) override {
    return Handle<bool>("SetDpxUcpServerPortInfo", a0);
  }
  bool SetDpxUcpHandle(long long a0) override { return Handle<bool>("SetDpxUcpHandle", a0); }
  bool SetDpxDpSupportState(bool a0) override { return Handle<bool>("SetDpxDpSupportState", a0); }
  bool SetHostTlsSupportState(bool a0) override { return Handle<bool>("SetHostTlsSupportState", a0); }
  bool SetDpxAudioDeviceInfo(const marl::cast_connect::AudioInfo& a0) override {
    return Handle<bool>("SetDpxAudioDeviceInfo", a0);
  }
  bool SetDpxByodSupportState(bool a0) override { return Handle<bool>("SetDpxByodSupportState", a0); }
  // Not built from anything passed to the setters above; the answer comes from Handle alone.
  marl::cast_connect::HostDevBaseInfo GetHostBaseInfo() override {
    return Handle<marl::cast_connect::HostDevBaseInfo>("GetHostBaseInfo");
  }
  bool SetDpxMonitorInfo(long long a0, const marl::cast_connect::ScreenRect& a1) override {
    return Handle<bool>("SetDpxMonitorInfo", a0, a1);
  }
  void StartProxyConnect() override { Handle<void>("StartProxyConnect"); }
  void StopProxyConnect() override { Handle<void>("StopProxyConnect"); }
  bool GetNeedPatentByPass() override { return Handle<bool>("GetNeedPatentByPass"); }
  // Start and Stop use names of their own, separate from StartProxyConnect and StopProxyConnect,
  // so the two pairs can be told apart.
  void Start() override { Handle<void>("Start"); }
  void Stop() override { Handle<void>("Stop"); }
};

}  // namespace beamora::testing
