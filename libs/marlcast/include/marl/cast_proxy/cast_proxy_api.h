#pragma once

// The client facade of the cast-proxy module, on the frame of CastApi (see
// marl/cast/cast_api.h): monitor and job names "cast_proxy<Method>" under
// "marl.cast_proxy". The synchronous functions wait without limit (monitor
// 50 ms); a task or answer the executor drops ends the wait with 900599.

#include "marl/cast/cast_api.h"
#include "marl/cast/marlcast_export.h"
#include "marl/response.h"

namespace marl::cast_proxy {

class MARLCAST_EXPORT CastProxyApi {
 public:
  CastProxyApi() = delete;

  // The new proxy's id between the two UCP client channels.
  static void CreateProxy(int rx9ChannelId, int hostChannelId,
                          const marl::cast::ValueCallback<int>& callback) noexcept;
  // Answered without the module's value: releasing an unknown id succeeds.
  static void ReleaseProxy(int proxyId, const marl::cast::ResultCallback& callback) noexcept;
};

MARLCAST_EXPORT Response<int> CreateProxy(int rx9ChannelId, int hostChannelId) noexcept;
MARLCAST_EXPORT Response<EmptyData> ReleaseProxy(int proxyId) noexcept;

}  // namespace marl::cast_proxy
