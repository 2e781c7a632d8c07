#pragma once

// The four signal groups of the cast-transfer module. The member order and
// signatures are shared with the libraries that connect to single members, so
// they must not change. Members marked sync run their connections on the
// raising thread; all others post one job per connection to that
// connection's executor and return at once.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::cast_transfer {

struct __attribute__((visibility("default"))) UcpEventSignals {
  // sync: a UCP peer asks for USB-key authentication; the result of the
  // earliest connection goes back to the peer.
  marl::base::threading::Signal<std::string(const UcpMessageInfo&)> onUsbKeyAuth;
  // A client connected to one of the module's servers (server id, client
  // handle), or one of the module's clients is authenticated and open
  // (client id, its library handle).
  marl::base::threading::AsyncSignal<int, long long> onOpen;
  marl::base::threading::AsyncSignal<long long> onReconnect;  // server client re-established
  marl::base::threading::AsyncSignal<long long> onClose;      // server client closed
  marl::base::threading::AsyncSignal<long long, UcpMessageInfo> onRecvData;
  marl::base::threading::AsyncSignal<int, UcpMessageInfo> onRecvDataFromServer;
  marl::base::threading::AsyncSignal<VnetEvent, DpxVnetInfo> onVnetEvent;
  marl::base::threading::AsyncSignal<int> onWaitingHostCheck;
  marl::base::threading::AsyncSignal<int, ErrorType> onAuthError;
  marl::base::threading::AsyncSignal<int> onClientClose;      // will not reconnect
  marl::base::threading::AsyncSignal<int> onClientReconnect;  // automatic reconnection started
};

struct __attribute__((visibility("default"))) TransportSignals {
  // sync: bytes of a plain, TLS, KCP or P2P channel, on the receiving thread.
  marl::base::threading::Signal<void(int, const std::vector<int8_t>&)> onRecvData;
  marl::base::threading::AsyncSignal<int, StpEvent, StpEventInfo> onVideoStpEvent;
  marl::base::threading::AsyncSignal<int, StpFrame> onVideoStpFrame;
  marl::base::threading::AsyncSignal<int, ConnectStatus> onConnectStatusChanged;
};

struct __attribute__((visibility("default"))) DiscoverySignals {
  marl::base::threading::AsyncSignal<int, std::string> onDeviceDiscoveryFinish;
  marl::base::threading::AsyncSignal<> onDeviceInfoUpdate;
  marl::base::threading::AsyncSignal<std::vector<DeviceDiscoveryInfo>> onDeviceDiscoveryInfoUpdate;
};

struct __attribute__((visibility("default"))) GadgetSignals {
  marl::base::threading::AsyncSignal<GadgetEventSysData> onSystemEvent;
  marl::base::threading::AsyncSignal<GadgetEventNetData> onNetworkEvent;
  marl::base::threading::AsyncSignal<GadgetEventKeypadData> onKeypadEvent;
};

}  // namespace marl::cast_transfer
