#pragma once
// The socket a channel of the media transport is lent: one UDP socket bound
// to a local address, sending to one remote address and hearing only it.

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "sfutransport/p2p_channel.h"

namespace beamora::testing::sfu_detail {

class ChannelSocket final : public p2p::IExternalSocket {
 public:
  // Takes `fd` (a bound UDP socket); the remote is set before the channel
  // starts.
  explicit ChannelSocket(int fd);
  ~ChannelSocket() override;
  ChannelSocket(const ChannelSocket&) = delete;
  ChannelSocket& operator=(const ChannelSocket&) = delete;

  bool SetRemote(const std::string& ip, uint16_t port);
  uint16_t LocalPort() const;
  bool Valid() const { return m_fd >= 0; }

  int Recv(char* buf, int len, int timeout) override;
  int Send(const char* buf, int len) override;
  int SendVector(const p2p::SocketBufferArr& arr) override;

 private:
  int m_fd;
  sockaddr_in m_remote{};
};

// A real-time video channel as both ends start it: pacing, the
// delay-gradient estimate, datagrams of at most 1200 bytes of media.
p2p::P2PChannConfigure ChannelConfig(p2p::IExternalSocket* socket);

// A UDP socket bound to `ip` at a free port, -1 on failure.
int BindUdp(const std::string& ip);

}  // namespace beamora::testing::sfu_detail
