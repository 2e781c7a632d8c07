#include "marl/cast/proxy/cast_proxy_impl.h"

#include "marl/base/log/log_manager.h"

namespace marl::cast_proxy {

class UcpProxy {};

CastProxyImpl::CastProxyImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast_proxy")) {}

CastProxyImpl::~CastProxyImpl() = default;

int CastProxyImpl::CreateProxy(int rx9ChannelId, int hostChannelId) {
  (void)rx9ChannelId;
  (void)hostChannelId;
  m_logger->Warn("CreateProxy relay not available");
  return 0;
}

bool CastProxyImpl::ReleaseProxy(int proxyId) { return m_mapProxy.erase(proxyId) > 0; }

}  // namespace marl::cast_proxy
