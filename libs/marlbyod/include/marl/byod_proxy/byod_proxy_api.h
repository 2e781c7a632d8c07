#pragma once

// The asynchronous client of the BYOD proxy module
// (marl::byod_proxy::ByodProxy), and the two waiting functions over it.
//
// CreateProxy and ReleaseProxy copy their arguments into a task on the
// framework's logic executor, which looks the module up and calls the
// operation of the same name, and answer once on the logic executor:
// 900200 with the module's value, or the exception's code and text (902001
// "module not init" without the module) with 0. A failure of the method's
// own frame is answered at once on the calling thread (place
// "ByodProxyApi::<Method>", tag "marl.byod_proxy"). Method monitor and task
// name "byod_proxy<Method>" under "marl.byod_proxy", 10 ms.
//
// The functions wait at most 5 s for the method's answer, as the BYOD
// functions do (byod_sync_api.h); monitor "<Function>" under
// "marl.byod_proxy", 10 ms.

#include <functional>
#include <string>

#include "marl/byod/marlbyod_export.h"
#include "marl/response.h"

namespace marl::byod_proxy {

using ResultCallback = std::function<void(int code, const std::string& message)>;
using ProxyIdCallback = std::function<void(int code, const std::string& message, int proxyId)>;

class MARLBYOD_EXPORT ByodProxyApi {
 public:
  ByodProxyApi() = delete;

  // The module's channels in this order: the RX9 device's, then the host's;
  // answered with the new relay's id (201 to 301).
  static void CreateProxy(int rx9ChannelId, int hostChannelId, const ProxyIdCallback& callback) noexcept;
  // An id the module does not hold is answered as a success.
  static void ReleaseProxy(int proxyId, const ResultCallback& callback) noexcept;
};

MARLBYOD_EXPORT Response<int> CreateProxy(int rx9ChannelId, int hostChannelId) noexcept;
MARLBYOD_EXPORT Response<EmptyData> ReleaseProxy(int proxyId) noexcept;

}  // namespace marl::byod_proxy
