// Helpers for tests that run code on the network thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "CmEventQueue.h"
#include "CmThread.h"

namespace sfutest {

class FnEvent : public ICmEvent {
 public:
  explicit FnEvent(std::function<CmResultCode()> aFn) : m_Fn(std::move(aFn)) {}
  CmResultCode OnEventFire() override { return m_Fn(); }

 private:
  std::function<CmResultCode()> m_Fn;
};

// A UDP socket bound to 127.0.0.1:`port` (0: any free port); -1 on failure.
inline int LoopbackUdp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs aFn on the network thread and answers its result.
inline CmResultCode OnNetwork(std::function<CmResultCode()> aFn) {
  ICmEventQueue* queue = CCmThreadManager::Instance()->GetThreadEventQueue(CCmThreadManager::TT_NETWORK);
  return queue->SendEvent(new FnEvent(std::move(aFn)));
}

}  // namespace sfutest
