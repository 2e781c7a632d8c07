#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/threading/clock.h"
#include "marl/cast_transfer/channel/base_channel.h"
#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/channel/channel_socket.h"
#include "sfutransport/p2p_channel.h"

namespace marl::cast_transfer::channel {

// A channel over the P2P media transport: one channel context and one video
// channel of the transport per object, with this object as the transport's
// sink and socket. The socket is bound to localIp:localPort; datagrams go to
// remoteIp:remotePort (or the first source heard, of remoteIp when only it is
// given) and come only from there.
// SendData sends one media unit; RequestKeyFrame sends the signal 1, 0; the
// peer's 1, 0 raises onVideoStpEvent(STP_EVENT_CONNECT) and a rate estimate
// STP_EVNT_UPDATE_BPS. The sink and socket calls come on the transport's
// threads and take no lock the manager holds; Stop waits for the transport
// and no callback comes after it returns.
class P2pChannel final : public Channel, public p2p::IP2PChannelSink, public p2p::IExternalSocket {
 public:
  // The transport's cache is cleared at most once in this span of key-frame
  // requests.
  static constexpr std::chrono::milliseconds kClearCacheSpan{5000};
  static constexpr int kMinTargetBps = 20480000;

  P2pChannel(ChannelContext context, const ChannelInfo& info);
  ~P2pChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  // True when the unit was queued (the transport answered 0).
  bool SendData(const std::vector<int8_t>& data) override;
  bool SendBytes(const uint8_t* data, size_t size) override;
  void SetRemoteAddr(const std::string& ip, int port) override;
  void RequestKeyFrame() override;
  NetworkInfo GetLocalNetworkInfo() override;

  void OnRecvMedia(const unsigned char* data, unsigned int len) override;
  void OnRecvSignal(const unsigned char* data, unsigned int len) override;
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate& est) override;
  void OnSendNetStatis(const p2p::NetStatistics& st) override;
  void OnRecvNetStatis(const p2p::NetStatistics& st) override;
  void OnChannelNotify() override {}

  int Recv(char* buf, int len, int timeout) override;
  int Send(const char* buf, int len) override;
  int SendVector(const p2p::SocketBufferArr& arr) override;

 private:
  const ChannelInfo m_info;
  std::unique_ptr<ChannelSocket> m_socket;  // set before the transport starts, freed after it stopped
  UdpPeer m_peer;
  std::mutex m_mutex;  // guards the context and channel against Stop
  p2p::IP2PChannelContext* m_p2pContext = nullptr;
  // Read without the lock by the transport's callbacks, which end before
  // Stop clears it.
  std::atomic<p2p::IP2PChannel*> m_p2pChannel{nullptr};
  std::atomic<bool> m_clearedOnce{false};
  marl::base::threading::Clock::TimePoint m_lastClear{};  // network thread only
};

}  // namespace marl::cast_transfer::channel
