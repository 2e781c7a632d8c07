#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::base::log {
class Logger;
}

namespace marl::audio_relay_proxy {

// Relays the host's "/audiorelay/v1" requests to the RX9 adapter over two UCP
// client channels of the cast-transfer module, and joins the media of each
// started relay by a pair of channels (host side, virtual-network side).
// Everything but OnRecvData runs on the logic executor; OnRecvData runs on
// the media channels' receiving threads.
class UcpProxy : public std::enable_shared_from_this<UcpProxy> {
 public:
  // Throws 902001 "m_castTransfer is null" without the cast-transfer module.
  UcpProxy(int rx9ChannelId, int hostChannelId);
  ~UcpProxy();
  UcpProxy(const UcpProxy&) = delete;
  UcpProxy& operator=(const UcpProxy&) = delete;

  void Init();
  // Releases every pair and drops the connections: what the owner does on
  // the logic executor before letting go, so that a last reference held by
  // a media thread finds nothing to release.
  void Release();

  void DealUcpOnRecvData(int channelId, const marl::cast_transfer::UcpMessageInfo& message);
  void OnRecvData(int channelId, const std::vector<int8_t>& data);
  void OnClientClose(int channelId);
  void ReleaseChannels(int first, int second);
  void ReleaseRelayType(int type);

  // 3 for a uuid with "MIC" and "BYOD", 2 with "SPK" and "BYOD", else 1.
  static int ParseRelayType(const std::string& text);
  // Dotted text of four bytes; empty (with a warning) for any other length.
  static std::string IpToString(const std::vector<uint8_t>& address);

 private:
  void OnAudioRelayStart(const marl::cast_transfer::UcpMessageInfo& message);
  // Takes every pair out of the tables (under the lock) and releases them
  // after it.
  void ReleaseAll();

  const int m_rx9ChannelId;
  const int m_hostChannelId;
  std::unordered_map<int, int> m_channelPairs;
  std::unordered_map<int, int> m_typeChannels;
  int m_recvCount = 0;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  mutable std::mutex m_mutex;
};

}  // namespace marl::audio_relay_proxy
