#pragma once

#include <map>
#include <memory>

#include "marl/audio_relay_proxy/audio_relay_proxy.h"

namespace marl::base::log {
class Logger;
}

namespace marl::audio_relay_proxy {

class UcpProxy;

// Owns the relay objects by proxy id (from 1, never reused in a run). A relay
// object is released here, on the logic executor, before it is let go.
class AudioRelayProxyImpl : public AudioRelayProxy, public std::enable_shared_from_this<AudioRelayProxyImpl> {
 public:
  AudioRelayProxyImpl();
  ~AudioRelayProxyImpl() override;

  void OnStart() override {}
  void OnStop() override {}

  int CreateProxy(int rx9ChannelId, int hostChannelId) override;
  void ReleaseProxy(int proxyId) override;

 private:
  std::map<int, std::shared_ptr<UcpProxy>> m_proxies;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::audio_relay_proxy
