#pragma once

// The asynchronous client API of the audio relay proxy module (tag
// "marl.audio_relay_proxy"), in the form of AudioRelayApi.

#include <functional>
#include <string>

#include "marl/audio_relay_proxy/audio_relay_proxy.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::audio_relay_proxy {

class MARLCASTTRANSFER_EXPORT AudioRelayProxyApi {
 public:
  AudioRelayProxyApi() = delete;

  using ProxyCallback = std::function<void(int code, const std::string& message, int proxyId)>;
  using ResultCallback = std::function<void(int code, const std::string& message)>;

  static void CreateProxy(int rx9ChannelId, int hostChannelId, const ProxyCallback& callback);
  static void ReleaseProxy(int proxyId, const ResultCallback& callback);
};

}  // namespace marl::audio_relay_proxy
