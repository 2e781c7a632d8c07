#pragma once

// The cast proxy module: a table of relays (UcpProxy) between a room adapter's
// and a room host's UCP client connections, by proxy id. Runs on the
// framework's logic executor. Ids are distinct for the process: a counter from
// 1, never reused. Every CreateProxy makes a relay of its own, also for a
// pair already relayed (each relay then passes every message on).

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

  std::shared_ptr<UcpProxy> FindProxy(int proxyId) const;

 private:
  std::map<int, std::shared_ptr<UcpProxy>> m_mapProxy;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_proxy
