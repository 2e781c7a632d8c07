#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kcp/kcp_session.h"
#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"

namespace marl::cast_transfer::channel {

// Reliable, ordered messages over a UDP socket: one KCP conversation
// (kcpConv) with the peer (the configured remote, else the first source,
// as for a plain UDP channel). One thread receives and drives the session's
// timers; each complete message raises the data signal on it.
class KcpChannel final : public Channel {
 public:
  KcpChannel(ChannelContext context, const ChannelInfo& info);
  ~KcpChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  // Queues one message and flushes it; false when it is too large for the
  // session's windows or the link is dead.
  bool SendData(const std::vector<int8_t>& data) override;
  void SetRemoteAddr(const std::string& ip, int port) override;
  NetworkInfo GetLocalNetworkInfo() override;

 private:
  void Run();
  void Output(const uint8_t* data, size_t size);
  static uint32_t NowMs();

  const ChannelInfo m_info;
  std::unique_ptr<ChannelSocket> m_socket;
  UdpPeer m_peer;
  std::mutex m_sessionMutex;
  std::unique_ptr<kcp::KcpSession> m_session;
  std::atomic<bool> m_stop{false};
  std::thread m_worker;
};

}  // namespace marl::cast_transfer::channel
