#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "marl/cast_transfer/channel/channel.h"
#include "marl/cast_transfer/stp/stp_types.h"

namespace marl::cast_transfer::channel {

// A video stream-transport channel: SendData sends one encoded frame (size,
// codec and bit rate from the ChannelInfo), received frames raise
// onVideoStpFrame with codec = encode type + 1, the transport's events raise
// onVideoStpEvent. The key line selects the SRTP suite; an empty key sends
// and receives without SRTP, a malformed one fails the start. The socket is
// bound to localIp:localPort (0: any free port, which still receives the
// peer's feedback); frames go to remoteIp:remotePort, or to the peer learned
// from its first authentic datagram; other sources are dropped.
class VideoStpChannel final : public Channel {
 public:
  VideoStpChannel(ChannelContext context, const ChannelInfo& info);
  ~VideoStpChannel() override;

  bool Start(std::string* error) override;
  void Stop() override;
  // False without a remote (none configured or set), or when the transport
  // refuses the frame.
  bool SendData(const std::vector<int8_t>& data) override;
  bool SendBytes(const uint8_t* data, size_t size) override;
  void SetRemoteAddr(const std::string& ip, int port) override;
  // Asks the sending peer for a key frame.
  void RequestKeyFrame() override;
  NetworkInfo GetLocalNetworkInfo() override;

  // The transport under the channel, over whichever stack.
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual bool SendFrame(const stp::FrameInfo& info, const uint8_t* data, size_t size) = 0;
    virtual void RequestKeyFrame() = 0;
    virtual bool SetRemote(const std::string& ip, uint16_t port) = 0;
    virtual uint16_t LocalPort() = 0;
  };

 private:
  stp::StpCallbacks Callbacks();

  const ChannelInfo m_info;
  std::atomic<bool> m_hasRemote{false};
  std::mutex m_mutex;  // guards m_transport against Stop
  std::unique_ptr<Transport> m_transport;
};

}  // namespace marl::cast_transfer::channel
