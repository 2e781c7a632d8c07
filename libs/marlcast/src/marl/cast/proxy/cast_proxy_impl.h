#pragma once

// The cast proxy module: a table of proxies between a room adapter's and a
// room host's UCP client connections, by proxy id. Runs on the framework's
// logic executor. The relay itself is not available yet: CreateProxy answers 0
// and files nothing.

#include <map>
#include <memory>

#include "marl/cast_proxy/cast_proxy.h"

namespace marl::base::log {
class Logger;
}

namespace marl::cast_proxy {

class UcpProxy;

class CastProxyImpl : public CastProxy, public std::enable_shared_from_this<CastProxyImpl> {
 public:
  CastProxyImpl();
  ~CastProxyImpl() override;

  int CreateProxy(int rx9ChannelId, int hostChannelId) override;
  bool ReleaseProxy(int proxyId) override;

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::map<int, std::shared_ptr<UcpProxy>> m_mapProxy;
};

}  // namespace marl::cast_proxy
