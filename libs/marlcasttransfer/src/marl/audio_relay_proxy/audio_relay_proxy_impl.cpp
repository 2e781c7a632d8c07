#include "audio_relay_proxy_impl.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "ucp_proxy.h"

namespace marl::audio_relay_proxy {

namespace {

// Process-wide: ids name relay objects across module instances too.
int g_lastProxyId = 0;

}  // namespace

AudioRelayProxyImpl::AudioRelayProxyImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio_relay_proxy")) {}

AudioRelayProxyImpl::~AudioRelayProxyImpl() {
  for (auto& [id, proxy] : m_proxies) proxy->Release();
}

int AudioRelayProxyImpl::CreateProxy(int rx9ChannelId, int hostChannelId) {
  m_logger->Info("CreateProxy rx9ChannelId:{},hostChannelId:{}", rx9ChannelId, hostChannelId);
  auto proxy = std::make_shared<UcpProxy>(rx9ChannelId, hostChannelId);
  proxy->Init();
  const int id = ++g_lastProxyId;
  auto& slot = m_proxies[id];
  if (slot) slot->Release();
  slot = std::move(proxy);
  return id;
}

void AudioRelayProxyImpl::ReleaseProxy(int proxyId) {
  m_logger->Info("ReleaseProxy proxyId:{}", proxyId);
  auto it = m_proxies.find(proxyId);
  if (it == m_proxies.end()) return;
  it->second->Release();
  m_proxies.erase(it);
}

MARL_REGISTER_COMPONENT_MODULE(AudioRelayProxy, AudioRelayProxyImpl, "");

}  // namespace marl::audio_relay_proxy
