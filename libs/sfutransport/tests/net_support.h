// Helpers for tests that run code on the network thread.
#pragma once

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

// Runs aFn on the network thread and answers its result.
inline CmResultCode OnNetwork(std::function<CmResultCode()> aFn) {
  ICmEventQueue* queue = CCmThreadManager::Instance()->GetThreadEventQueue(CCmThreadManager::TT_NETWORK);
  return queue->SendEvent(new FnEvent(std::move(aFn)));
}

}  // namespace sfutest
