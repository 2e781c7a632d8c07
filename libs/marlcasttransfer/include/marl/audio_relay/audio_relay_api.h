#pragma once

// The asynchronous client API of the audio relay module (tag
// "marl.audio_relay"): each method runs the module's operation as a task on
// the logic executor and answers there, 900200 with the value or the
// failure's code and text with the default value. Never throws.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio_relay/audio_relay.h"
#include "marl/audio_relay/audio_relay_observer.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::audio_relay {

class MARLCASTTRANSFER_EXPORT AudioRelayApi {
 public:
  AudioRelayApi() = delete;

  using BoolCallback = std::function<void(int code, const std::string& message, bool value)>;
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  using ServiceInfoCallback =
      std::function<void(int code, const std::string& message, std::vector<ServiceInfo> services)>;

  static void CreateUcpServer(const marl::cast_transfer::NetInfo& netInfo, const BoolCallback& callback);
  static void ReleaseUcpServer(const ResultCallback& callback);
  static void Start(const AudioRelayInfo& info, const BoolCallback& callback);
  static void Stop(const std::string& uuid, const BoolCallback& callback);
  static void GetServiceInfo(const ServiceInfoCallback& callback);
  static void SetUcpClientHandle(long long clientHandle, const ResultCallback& callback);
  static void AddAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer);
  static void RemoveAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer);
};

}  // namespace marl::audio_relay
