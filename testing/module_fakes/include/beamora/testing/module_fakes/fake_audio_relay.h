#pragma once

// An audio relay module for the cast library's tests: records its calls
// (ScriptedModule); relay requests are injected by raising its signal group.

#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/audio_relay/audio_relay.h"

namespace beamora::testing {

class FakeAudioRelay : public marl::client_api::test::ScriptedModule<marl::audio_relay::AudioRelay> {
 public:
  marl::audio_relay::AudioRelaySignals& GetAudioRelaySignals() override { return signals; }
  marl::audio_relay::AudioRelaySignals signals;

  bool CreateUcpServer(const marl::cast_transfer::NetInfo& a0) override { return Handle<bool>("CreateUcpServer", a0); }
  void ReleaseUcpServer() override { Handle<void>("ReleaseUcpServer"); }
  bool Start(const marl::audio_relay::AudioRelayInfo& a0) override { return Handle<bool>("Start", a0); }
  bool Stop(const std::string& a0) override { return Handle<bool>("Stop", a0); }
  std::vector<marl::audio_relay::ServiceInfo> GetServiceInfo() override {
    return Handle<std::vector<marl::audio_relay::ServiceInfo>>("GetServiceInfo");
  }
  void SetUcpClientHandle(long long a0) override { Handle<void>("SetUcpClientHandle", a0); }
};

}  // namespace beamora::testing
