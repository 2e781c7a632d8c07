#pragma once

// The exported synchronous functions of the audio relay proxy module, waiting
// without limit as those of audio_relay_sync_api.h (tag
// "marl.audio_relay_proxy"). Never throw.

#include "marl/audio_relay_proxy/audio_relay_proxy_api.h"
#include "marl/response.h"

namespace marl::audio_relay_proxy {

MARLCASTTRANSFER_EXPORT Response<int> CreateProxy(int rx9ChannelId, int hostChannelId) noexcept;
MARLCASTTRANSFER_EXPORT Response<EmptyData> ReleaseProxy(int proxyId) noexcept;

}  // namespace marl::audio_relay_proxy
