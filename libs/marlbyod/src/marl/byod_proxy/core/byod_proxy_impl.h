#pragma once

// The BYOD proxy module: one Proxy per relay, by proxy id (201 to 301, then
// 201 again, skipping ids still in use). Called by cast connect's proxy
// session, which does not overlap its calls; the table takes no lock.

#include <memory>
#include <unordered_map>

#include "marl/base/log/log_manager.h"
#include "marl/byod_proxy/byod_proxy.h"

namespace marl::byod_proxy {

class Proxy;

class ByodProxyImpl : public ByodProxy, public std::enable_shared_from_this<ByodProxyImpl> {
 public:
  ByodProxyImpl();
  ~ByodProxyImpl() override;

  // The new relay's id; 0 when every id is in use.
  int CreateProxy(int rx9ChannelId, int hostChannelId) override;
  // An unknown id changes nothing.
  void ReleaseProxy(int proxyId) override;

  std::shared_ptr<Proxy> GetProxy(int proxyId) const;

 private:
  int GenerateProxyId();

  std::shared_ptr<base::log::Logger> m_logger;
  std::unordered_map<int, std::shared_ptr<Proxy>> m_proxies;
  int m_proxyIdCounter = 200;
};

}  // namespace marl::byod_proxy
