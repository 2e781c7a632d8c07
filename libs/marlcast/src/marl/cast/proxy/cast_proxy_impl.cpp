#include "marl/cast/proxy/cast_proxy_impl.h"

#include <atomic>

#include "marl/base/log/log_manager.h"
#include "marl/cast/proxy/ucp_proxy.h"

namespace marl::cast_proxy {

namespace {

std::atomic<int>& ProxyIdCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

}  // namespace

CastProxyImpl::CastProxyImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast_proxy")) {}

CastProxyImpl::~CastProxyImpl() = default;

int CastProxyImpl::CreateProxy(int rx9ChannelId, int hostChannelId) {
  auto proxy = std::make_shared<UcpProxy>(rx9ChannelId, hostChannelId);
  proxy->Init();
  const int id = ++ProxyIdCounter();
  m_mapProxy[id] = proxy;
  m_logger->Info("CreateProxy rx9:{} host:{} proxyId:{}", rx9ChannelId, hostChannelId, id);
  return id;
}

bool CastProxyImpl::ReleaseProxy(int proxyId) { return m_mapProxy.erase(proxyId) > 0; }

std::shared_ptr<UcpProxy> CastProxyImpl::FindProxy(int proxyId) const {
  auto it = m_mapProxy.find(proxyId);
  return it == m_mapProxy.end() ? nullptr : it->second;
}

}  // namespace marl::cast_proxy
