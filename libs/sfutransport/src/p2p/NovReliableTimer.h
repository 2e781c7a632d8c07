// The reliable transport's timer over the calling thread's timer queue.
#pragma once

#include "CmTimerQueue.h"
#include "nov_reliable_api.h"

namespace p2p {

class NovReliableTimer : public nov::ITrptTimer, public CCmTimerWrapperIDSink {
 public:
  ~NovReliableTimer() override = default;
  int Schedule(int aSeconds, int aMicroseconds, uint32_t aCount, nov::ITrptTimerSink* aSink) override;
  void Cancel() override;
  void OnTimer(CCmTimerWrapperID* aId) override;

 private:
  nov::ITrptTimerSink* _sink = nullptr;
  CCmTimerWrapperID _timer;
};

}  // namespace p2p
