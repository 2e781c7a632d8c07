#include "marl/cast_proxy/cast_proxy_api.h"

#include "api_frame.h"
#include "marl/cast_proxy/cast_proxy.h"

namespace marl::cast_proxy {

MARL_CAST_METHOD(CastProxyApi, cast_proxy, cast::detail::kCastProxyTag, CastProxy, CreateProxy,
                 (int rx9ChannelId, int hostChannelId), rx9ChannelId, hostChannelId)
// The module's bool is not passed on.
MARL_CAST_METHOD_AS(CastProxyApi, cast_proxy, cast::detail::kCastProxyTag, CastProxy, void, ReleaseProxy,
                    (int proxyId), proxyId)

}  // namespace marl::cast_proxy

MARL_CAST_SYNC(marl::cast_proxy, marl::cast::detail::kCastProxyTag, marl::cast_proxy::CastProxyApi,
               marl::cast_proxy::CastProxy, kUnlimited, CreateProxy, (int rx9ChannelId, int hostChannelId),
               rx9ChannelId, hostChannelId)
MARL_CAST_SYNC_AS(marl::cast_proxy, marl::cast::detail::kCastProxyTag, marl::cast_proxy::CastProxyApi,
                  marl::cast_proxy::CastProxy, void, kUnlimited, ReleaseProxy, (int proxyId), proxyId)
