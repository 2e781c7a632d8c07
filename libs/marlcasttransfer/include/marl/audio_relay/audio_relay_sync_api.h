#pragma once

// The exported synchronous functions of the audio relay module: each runs the
// AudioRelayApi method of the same name and waits for its answer without a
// limit (ApiMonitor "marl.audio_relay", the function name, 50 ms). 900200
// with the value and an empty message, or the failure's code and message with
// the default value. On a framework executor thread they answer at once with
// the code of a call that cannot wait there; an answer the framework drops
// ends the wait with 900599. Never throw.

#include <memory>
#include <string>
#include <vector>

#include "marl/audio_relay/audio_relay_api.h"
#include "marl/response.h"

namespace marl::audio_relay {

MARLCASTTRANSFER_EXPORT Response<bool> CreateUcpServer(const marl::cast_transfer::NetInfo& netInfo) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ReleaseUcpServer() noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> Start(const AudioRelayInfo& info) noexcept;
MARLCASTTRANSFER_EXPORT Response<bool> Stop(const std::string& uuid) noexcept;
MARLCASTTRANSFER_EXPORT Response<std::vector<ServiceInfo>> GetServiceInfo() noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> SetUcpClientHandle(long long clientHandle) noexcept;
MARLCASTTRANSFER_EXPORT void AddAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer);
MARLCASTTRANSFER_EXPORT void RemoveAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer);

}  // namespace marl::audio_relay
