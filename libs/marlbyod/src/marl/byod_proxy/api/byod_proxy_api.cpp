#include "marl/byod_proxy/byod_proxy_api.h"

#include "../../byod/api/api_frame.h"
#include "marl/byod_proxy/byod_proxy.h"

using marl::byod::detail::Hooks;
using marl::byod::detail::kByodProxyTag;

namespace marl::byod_proxy {

MARL_API_METHOD(Hooks(), ByodProxyApi, byod_proxy, kByodProxyTag, ByodProxy, kLogicExecutor, CreateProxy,
                (int rx9ChannelId, int hostChannelId), rx9ChannelId, hostChannelId)
MARL_API_METHOD(Hooks(), ByodProxyApi, byod_proxy, kByodProxyTag, ByodProxy, kLogicExecutor, ReleaseProxy,
                (int proxyId), proxyId)

}  // namespace marl::byod_proxy

MARL_API_SYNC(Hooks(), marl::byod_proxy, kByodProxyTag, marl::byod_proxy::ByodProxyApi, marl::byod_proxy::ByodProxy,
              kLimited, CreateProxy, (int rx9ChannelId, int hostChannelId), rx9ChannelId, hostChannelId)
MARL_API_SYNC(Hooks(), marl::byod_proxy, kByodProxyTag, marl::byod_proxy::ByodProxyApi, marl::byod_proxy::ByodProxy,
              kLimited, ReleaseProxy, (int proxyId), proxyId)
