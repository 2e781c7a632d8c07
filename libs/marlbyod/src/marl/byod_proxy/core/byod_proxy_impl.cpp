#include "marl/byod_proxy/core/byod_proxy_impl.h"

#include "marl/base/module/component_module.h"
#include "marl/byod_proxy/core/proxy.h"

namespace marl::byod_proxy {

namespace {
constexpr int kFirstProxyId = 201;
constexpr int kLastProxyId = 301;
}  // namespace

ByodProxyImpl::ByodProxyImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.byod_proxy")) {}

ByodProxyImpl::~ByodProxyImpl() {
  m_logger->Info("~ByodProxyImpl");
  for (auto& [id, proxy] : m_proxies) {
    if (proxy) proxy->UnInit();
  }
}

// Ids still held are skipped, so a new relay never replaces a live one.
int ByodProxyImpl::GenerateProxyId() {
  for (int tries = kFirstProxyId; tries <= kLastProxyId; ++tries) {
    m_proxyIdCounter = m_proxyIdCounter < kLastProxyId ? m_proxyIdCounter + 1 : kFirstProxyId;
    if (!m_proxies.contains(m_proxyIdCounter)) return m_proxyIdCounter;
  }
  return 0;
}

int ByodProxyImpl::CreateProxy(int rx9ChannelId, int hostChannelId) {
  m_logger->Info("CreateProxy rx9ChannelId {} hostChannelId {}", rx9ChannelId, hostChannelId);
  const int id = GenerateProxyId();
  if (id == 0) {
    m_logger->Warn("CreateProxy no free proxy id");
    return 0;
  }
  auto proxy = std::make_shared<Proxy>(rx9ChannelId, hostChannelId, id);
  m_proxies[id] = proxy;
  proxy->Init();
  return id;
}

void ByodProxyImpl::ReleaseProxy(int proxyId) {
  m_logger->Info("ReleaseProxy proxyId {}", proxyId);
  auto it = m_proxies.find(proxyId);
  if (it == m_proxies.end()) return;
  auto proxy = std::move(it->second);
  m_proxies.erase(it);
  if (proxy) proxy->UnInit();
}

std::shared_ptr<Proxy> ByodProxyImpl::GetProxy(int proxyId) const {
  auto it = m_proxies.find(proxyId);
  return it == m_proxies.end() ? nullptr : it->second;
}

MARL_REGISTER_COMPONENT_MODULE(ByodProxy, ByodProxyImpl, "");

}  // namespace marl::byod_proxy
