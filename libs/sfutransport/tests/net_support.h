// Helpers for tests that run code on the network thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "CmEventQueue.h"
#include "CmThread.h"
#include "CmTimerQueue.h"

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

// Waits until the timers the network thread had scheduled have fired, such
// as the zero-delay one that deletes a transport after its last release.
inline bool DrainNetworkTimers() {
  struct Fired : ICmTimerHandler {
    std::promise<void> done;
    void OnTimeout(const CCmTimeValue&, void*) override { done.set_value(); }
  } fired;
  auto future = fired.done.get_future();
  // A later deadline than every zero-delay timer scheduled before: the
  // queue fires in deadline order.
  if (CM_FAILED(OnNetwork([&] {
        return CmGetCurrentThreadTimerQueue()->ScheduleTimer(&fired, nullptr, CCmTimeValue::FromMs(1), 1);
      })))
    return false;
  if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  OnNetwork([&] { return CmGetCurrentThreadTimerQueue()->CancelTimer(&fired); });
  return false;
}

}  // namespace sfutest
