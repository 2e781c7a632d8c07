#include "NovMsgReliableTrpt.h"

#include "CmTrace.h"
#include "NovReliableTimer.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/nov_medium";
}

int NovReliableTimer::Schedule(int aSeconds, int aMicroseconds, uint32_t aCount, nov::ITrptTimerSink* aSink) {
  const CmResultCode ret = _timer.Schedule(this, CCmTimeValue(aSeconds, aMicroseconds), aCount);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), static_cast<int>(ret));
  _sink = aSink;
  return 0;
}

void NovReliableTimer::Cancel() { _timer.Cancel(); }

void NovReliableTimer::OnTimer(CCmTimerWrapperID*) {
  if (_sink) _sink->OnTimerTrigger(this);
}

int NovMsgReliableTrpt::SendRelUnit(CCmMessageBlock& aUnit) { return _owner ? _owner->SendRelUnit(aUnit) : 0; }

void NovMsgReliableTrpt::OnRecvRelData(CCmMessageBlock& aData) {
  if (_owner) _owner->OnRecvRelData(aData);
}

void NovMsgReliableTrpt::OnSendUnblocked(nov::IReliabeTrptApi*) {
  // A signal transport never queues enough to block.
  CmAssertFailed(kSource, __LINE__, "false");
}

void NovMsgReliableTrpt::OnNoData(nov::IReliabeTrptApi*) {}

void NovMsgReliableTrpt::OnNoResponse() {
  if (_owner) _owner->OnNoResponse();
}

int NovMsgReliableTrpt::Start(const MsgRelTrptConfig& cfg, nov::IPlatformApi* platform) {
  if (_reltrpt) return 0;
  nov::IReliabeTrptApi::CreateInstance(_reltrpt);
  nov::ReliableStartPara para;
  para.owner = this;
  para.platform = platform;
  para.sink = this;
  para.baseudp = cfg.baseudp != 0;
  para.fbinc = cfg.fbinc != 0;
  para.discsec = cfg.discsec;
  const int ret = _reltrpt->Start(para);
  if (ret != 0) CM_ERROR_TRACE_THIS("[RTUDP]:" << "Start" << " failed");
  return ret;
}

void NovMsgReliableTrpt::Stop() {
  if (!_reltrpt) return;
  _reltrpt->Stop();
  _reltrpt.reset();
}

}  // namespace p2p
