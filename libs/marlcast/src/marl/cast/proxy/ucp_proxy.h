#pragma once

// One relay between a room adapter's (RX9) and a room host's UCP client
// connections of the cast-transfer module. Every "/share/v1" message with a
// body that arrives on one connection goes out on the other; the capability
// becomes a capability notice (touch and keyboard offered as "server"), a
// share-incoming waits for the first notice, share-incoming and update lose
// their audio address, and a host's share start opens a video channel pair
// (host side on the local network, RX9 side on the pod's virtual network)
// that the cast-transfer module forwards both ways. What is done depends on
// the path only, not on the side a message came from.
//
// Threads: Init, the UCP handlers and the channel changes run on the logic
// executor; OnRecvData runs on a channel's receive thread and reads the pairs
// from a snapshot published under m_pairsMutex. Cast-transfer calls are
// guarded: a failure is logged and never leaves a handler. The channel pairs
// are released when the proxy ends.

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/cast/proxy/share_proxy_bodies.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::cast_transfer {
class CastTransfer;
}

namespace marl::cast_proxy {

class UcpProxy : public std::enable_shared_from_this<UcpProxy> {
 public:
  using ChannelPairs = std::unordered_map<int, int>;  // RX9-side channel id to host-side channel id

  UcpProxy(int rx9ChannelId, int hostChannelId);
  ~UcpProxy();
  UcpProxy(const UcpProxy&) = delete;
  UcpProxy& operator=(const UcpProxy&) = delete;

  // Connects the handlers and asks the RX9 for its capability.
  void Init();

  void OnRecvDataFromServer(int clientId, const marl::cast_transfer::UcpMessageInfo& message);
  void OnRecvData(int channelId, const std::vector<int8_t>& data);
  void OnClientClose(int clientId);

  // "{}.{}.{}.{}" of four bytes; empty, with a warning, for any other length.
  std::string IpToString(const std::vector<uint8_t>& ip);

  int Rx9ChannelId() const { return m_iRx9ChannelId; }
  int HostChannelId() const { return m_iHostChannelId; }
  std::shared_ptr<const ChannelPairs> Pairs() const;

 private:
  void RequestCapability();
  std::string MakeCapabilityNotify();
  // The body to pass on; opens a channel pair for a start that is no acknowledgement.
  std::string HandleShareStart(const marl::cast_transfer::UcpMessageInfo& message);
  void ReleaseChannels();
  void ReleaseVideoChannels(int rx9Channel, int hostChannel);
  bool Send(int target, const std::string& url, const std::string& body);
  void Publish(ChannelPairs pairs);

  int m_iRx9ChannelId;
  int m_iHostChannelId;
  marl::cast::ShareCapability m_stCapability;
  ChannelPairs m_mapVideoChannel;  // logic executor's copy
  bool m_bRecvCapability = false;
  bool m_bHasStoredData = false;
  std::string m_storedData;
  std::atomic<uint64_t> m_iRecvCount{0};
  mutable std::mutex m_pairsMutex;
  std::shared_ptr<const ChannelPairs> m_pairs;  // what the receive threads read
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_proxy
