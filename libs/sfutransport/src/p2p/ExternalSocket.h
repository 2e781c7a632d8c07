// The library's own socket for a channel: UDP between a local and the remote
// address, connected so that only the remote's datagrams are received.
#pragma once

#include "CmInetAddr.h"
#include "CmReferenceControl.h"
#include "CmSocket.h"
#include "sfutransport/p2p_channel.h"

namespace p2p {

class ExternalSocket : public IExternalSocket {
 public:
  int Recv(char* buf, int len, int timeout) override;
  int Send(const char* buf, int len) override;
  int SendVector(const SocketBufferArr& arr) override;
  ~ExternalSocket() override;

  int Open(const CCmInetAddr& local, const CCmInetAddr& remote);
  int Close();

 private:
  CCmComAutoPtr<com::IMyUdpSocket> _udp_socket;
};

}  // namespace p2p
