#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/cast_transfer/cast_transfer_parts.h"
#include "marl/cast_transfer/channel/channel.h"

namespace marl::cast_transfer::channel {

// The channels of the module by id. CreateChannel picks the class by the
// first match: transport 4 the P2P channel, enableStp the stream-transport
// channel, enableKcp the KCP channel, enableTls the TLS channel, else the
// plain channel. Calls come from the logic executor; the channels' own
// threads reach the manager only to forward data (SendOn). A blocking TCP
// connect or TLS handshake runs on the worker executor while the calling
// fiber waits.
class ChannelManagerImpl final : public ChannelManager {
 public:
  ChannelManagerImpl();
  ~ChannelManagerImpl() override;

  int CreateChannel(const ChannelInfo& info) override;
  void ReleaseChannel(int channelId) override;
  void SetRemoteAddr(int channelId, const std::string& ip, int port) override;
  bool SendData(int channelId, const std::vector<int8_t>& data) override;
  // Holds the channel: after its release the sender answers false.
  ChannelSender GetChannelSender(int channelId) override;
  void RequestKeyFrame(int channelId) override;
  NetworkInfo GetLocalNetworkInfo(int channelId) override;
  void SetChannelForward(int channelId, int dstChannelId) override;

  size_t ChannelCount() const;

 private:
  std::shared_ptr<Channel> Make(int channelId, const ChannelInfo& info);
  std::shared_ptr<Channel> Find(int channelId) const;
  std::shared_ptr<Channel> Get(int channelId) const;  // throws for an unknown id
  bool SendOn(int channelId, const std::vector<int8_t>& data) const;

  mutable std::mutex m_mutex;
  std::map<int, std::shared_ptr<Channel>> m_channels;
};

}  // namespace marl::cast_transfer::channel
