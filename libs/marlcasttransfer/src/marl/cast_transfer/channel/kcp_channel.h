#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marl/cast_transfer/kcp/kcp_session.h"
#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"

namespace marl::cast_transfer::channel {

// Reliable, ordered messages over a UDP socket: one KCP conversation
// (kcpConv) with the peer (the configured remote, else the first source,
// as for a plain UDP channel). One thread receives and drives the session's
// timers on the framework's clock; each complete message raises the data
// signal on it. The channel raises no status: when the session finds the
// link dead it logs so, and again when acknowledgements flow.
class KcpChannel final : public Channel {
 public:
  KcpChannel(ChannelContext context, const ChannelInfo& info, const kcp::KcpOptions& options = {});
  ~KcpChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  // Queues one message and flushes it; false (logged) when it is too large
  // for the session's windows or the send queue is full, so that the caller
  // slows down. A dead link takes messages until the queue is full.
  bool SendData(const std::vector<int8_t>& data) override;
  void SetRemoteAddr(const std::string& ip, int port) override;
  NetworkInfo GetLocalNetworkInfo() override;

 private:
  void Run();
  void Output(const uint8_t* data, size_t size);
  void ReportLink(bool dead);
  static uint32_t NowMs();

  const ChannelInfo m_info;
  const kcp::KcpOptions m_options;
  std::unique_ptr<ChannelSocket> m_socket;
  UdpPeer m_peer;
  std::mutex m_sessionMutex;
  std::unique_ptr<kcp::KcpSession> m_session;
  uint64_t m_refused = 0;        // guarded by m_sessionMutex, as is the next
  uint32_t m_refusedLogAt = 0;
  bool m_dead = false;       // receiver thread only
  std::atomic<bool> m_stop{false};
  std::thread m_worker;
};

}  // namespace marl::cast_transfer::channel
