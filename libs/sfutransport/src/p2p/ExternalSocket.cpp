/*
 * Wraps one UDP socket, which Open creates, opens and connects to the remote address before
 * keeping it. Until Open succeeds, and again after Close, Recv, Send and SendVector fail their
 * assertion and return -1 instead of touching a socket. The destructor runs Close too, so the
 * socket is closed along with its wrapper.
 */
#include "ExternalSocket.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include "CmTrace.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/p2p_ext_socket";
}

int ExternalSocket::Open(const CCmInetAddr& local, const CCmInetAddr& remote) {
  CCmComAutoPtr<com::IMyUdpSocket> sock;
  if (CM_FAILED(com::IMyUdpSocket::CreateInstance(sock)) || !sock.Get()) {
    CM_ERROR_TRACE_THIS("[P2PMYEXT]:" << "Open" << ", create udp socket failed");
    return -1;
  }
  int ret = sock->Open(local, remote);
  if (ret == 0) {
    // Connected: the kernel drops datagrams from any other source, so
    // forged feedback or a third host's media never reach the transports.
    auto* wrap = static_cast<com::MyUdpSocketWrap*>(sock.Get());
    if (::connect(wrap->GetHandle(), remote.GetPtr(), remote.GetSize()) != 0) ret = -1;
  }
  if (ret != 0) {
    CM_ERROR_TRACE_THIS("[P2PMYEXT]:" << "Open" << ", open rtp error=" << (long)ret);
    sock->Close();
    return -1;
  }
  // Kept only after both the open and the connect have worked, so a failed Open leaves the member
  // as it was and the other methods never see a half-opened socket.
  _udp_socket = sock;
  return 0;
}

int ExternalSocket::Recv(char* buf, int len, int timeout) {
  CM_ASSERTE_RETURN_AT(kSource, _udp_socket.Get() != nullptr, -1);
  return _udp_socket->Recv(buf, len < 0 ? 0u : static_cast<unsigned>(len), timeout);
}

int ExternalSocket::Send(const char* buf, int len) {
  CM_ASSERTE_RETURN_AT(kSource, _udp_socket.Get() != nullptr, -1);
  return _udp_socket->Send(buf, len < 0 ? 0u : static_cast<unsigned>(len));
}

int ExternalSocket::SendVector(const SocketBufferArr& arr) {
  CM_ASSERTE_RETURN_AT(kSource, _udp_socket.Get() != nullptr, -1);
  iovec iov[SocketBufferArr::kCapacity];
  // The clamp keeps the loop inside the fixed iov array: a negative count becomes 0 and one above
  // kCapacity becomes kCapacity.
  const int count = arr.count < 0 ? 0 : (arr.count > SocketBufferArr::kCapacity ? SocketBufferArr::kCapacity : arr.count);
  for (int i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<char*>(arr.buffers[i]);
    iov[i].iov_len = arr.lengths[i] < 0 ? 0 : static_cast<size_t>(arr.lengths[i]);
  }
  const int ret = _udp_socket->SendVector(iov, count);
  if (ret < 1) CM_ERROR_TRACE_THIS("[P2PMYEXT]:" << "SendVector" << " send failed:" << (long)ret);
  return ret;
}

int ExternalSocket::Close() {
  if (_udp_socket.Get()) {
    _udp_socket->Close();
    // Dropping the reference makes a second Close, such as the destructor's, do nothing.
    _udp_socket = nullptr;
  }
  return 0;
}

ExternalSocket::~ExternalSocket() { Close(); }

}  // namespace p2p
