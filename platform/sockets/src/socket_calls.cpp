/*
 * Builds loops and checks on top of single SocketCalls operations, so they work the same over any
 * implementation.
 */
#include "beamora/sockets/socket_calls.h"

#include <cerrno>

namespace beamora::sockets {

bool SendAll(SocketCalls& calls, int s, const void* data, std::size_t size, const std::atomic<bool>* stop) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    if (stop && stop->load()) return false;
    // May take only part: if 4 of 10 bytes go out, the next pass sends the other 6. The stop flag
    // is seen only between sends.
    const ssize_t sent = calls.Send(s, p, size, false);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

int AcceptNext(SocketCalls& calls, int s, const std::atomic<bool>& closed, Endpoint* peer) {
  for (;;) {
    if (closed) return -1;
    const int fd = calls.Accept(s, peer);
    if (fd >= 0) {
      // `closed` may have been set while Accept was waiting; the new connection is then dropped,
      // not handed to an owner that is shutting down.
      if (closed) {
        calls.Close(fd);
        return -1;
      }
      return fd;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    return -1;
  }
}

bool LocalAddress(SocketCalls& calls, int s, Endpoint* local) { return calls.LocalName(s, local) == 0; }

}  // namespace beamora::sockets
