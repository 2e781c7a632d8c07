#include "nov_reliable_udp.h"

#include <algorithm>

#include "CmClock.h"
#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/reliable/novrel_udp";

// Monotonic milliseconds (the tests' manual clock when set) rather than the
// wall clock: they only time keep-alives, resends and the statistics period,
// which a wall clock stepped by the time service would stall or fire at once;
// no time leaves in a unit.
int64_t Now() { return CmClock::NowMs(); }

struct ChainOwner {
  CCmMessageBlock* p;
  ~ChainOwner() {
    if (p) p->DestroyChained();
  }
};
}  // namespace

int IReliabeTrptApi::CreateInstance(std::unique_ptr<IReliabeTrptApi>& aTrpt) {
  aTrpt = std::make_unique<NovReliableUdp>();
  return 0;
}

NovReliableUdp::NovReliableUdp() { CM_INFO_TRACE_THIS("[RELUDP]:" << "NovReliableUdp"); }

NovReliableUdp::~NovReliableUdp() {
  CM_INFO_TRACE_THIS("[RELUDP]:" << "~NovReliableUdp");
  if (_work_timer) _work_timer->Cancel();
}

void NovReliableUdp::ApplyBase() {
  _interval_a = _basetcp ? 8000 : 1000;
  _tmv = _basetcp ? 8000 : 500;
  if (_discsec <= 4) _tmv = 150;
  _resend_interval = _basetcp ? 6000 : 60;
  _rtt = _basetcp ? 5000 : 10;
}

int NovReliableUdp::Start(const ReliableStartPara& aPara) {
  const int64_t now = Now();
  _owner = aPara.owner;
  _platform = aPara.platform;
  _sink = aPara.sink;
  _fbind_flag = aPara.fbinc;
  _discsec = aPara.discsec;
  const int64_t disc = static_cast<int64_t>(_discsec) * 1000;
  _disc_ms = disc > 9999 ? static_cast<int32_t>(std::min<int64_t>(disc, INT32_MAX)) : 10000;
  _recv = std::make_unique<RelRecvSide>(this);
  _recv->Init();
  if (_platform) {
    _platform->CreateTimer(_work_timer);
    if (_work_timer) _work_timer->Schedule(0, 25000, 0, this);
  }
  _send._next_sequ = 1;
  _status = RELST_WORKING;
  _basetcp = !aPara.baseudp;
  ApplyBase();
  _last_resp = _last_send_a = _last_send_b = _last_stat = now;
  _sendpkts = _recvackcnt = _recvresp = _sendackout = _sendout = _ss = 0;
  CM_INFO_TRACE_THIS("[RELUDP]:" << "Start" << " recver=" << static_cast<const void*>(_recv.get())
                                 << " baseudp=" << (long)aPara.baseudp << " sender="
                                 << static_cast<const void*>(&_send) << " fbinc=" << (long)aPara.fbinc
                                 << " discsec=" << (unsigned long)aPara.discsec);
  SendAckHeader(now);
  return 0;
}

int NovReliableUdp::Stop() {
  CM_INFO_TRACE_THIS("[RELUDP]:" << "Stop" << " stat=" << (long)_status);
  _status = RELST_STOP;
  _blocked = false;
  if (_work_timer) {
    _work_timer->Cancel();
    _work_timer.reset();
  }
  return 0;
}

CmResultCode NovReliableUdp::SendData(CCmMessageBlock& aMessage) {
  CM_ASSERTE_RETURN_AT(kSource, _status != RELST_NONE, CM_ERROR_FAILURE);
  CM_ASSERTE_RETURN_AT(kSource, _status != RELST_STOP, CM_ERROR_FAILURE);
  const uint32_t datalen = aMessage.GetChainedLength();
  CM_ASSERTE_RETURN_AT(kSource, datalen != 0, CM_ERROR_FAILURE);
  if (_blocked) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "SendData" << " blocked, len=" << (unsigned long)datalen);
    return CM_ERROR_WOULD_BLOCK;
  }
  if (_send.quelen > kQueueLimit) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "SendData" << " would block, len=" << (unsigned long)datalen);
    _blocked = true;
    return CM_ERROR_WOULD_BLOCK;
  }
  ++_sendpkts;
  const int64_t now = Now();
  const CmResultCode ret = _send.SendDataBlock(aMessage, now);
  if (CM_FAILED(ret)) {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "SendData" << " send failed, len=" << (unsigned long)datalen);
    return ret;
  }
  if (_status == RELST_WORKING) GetAppDataToSend(now);
  return CM_OK;
}

void NovReliableUdp::FillAck(ReliableUnitHeader& aHdr) const {
  if (_fbind_flag) {
    aHdr._ext_flag = 1;
    aHdr._exthdr.Set(true, _urgent_cnt > 0, _localf);
  }
}

void NovReliableUdp::SendChain(CCmMessageBlock* aChain, int64_t aNow) {
  ChainOwner owned{aChain};
  if (aChain && _owner) {
    const int ret = _owner->SendRelUnit(*aChain);
    CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  }
  _last_send_a = _last_send_b = aNow;
}

void NovReliableUdp::SendAckHeader(int64_t aNow) {
  if (!_recv) return;
  uint32_t expected = 0;
  bool gap = false;
  CmResultCode ret = _recv->DetExpectedRecvSequId(expected, gap);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(ret));
  ReliableUnitHeader hdr;
  hdr._flags = static_cast<uint8_t>(RELFLAG_ACK | (gap ? RELFLAG_GAP : 0));
  hdr._acked_sequ = expected;
  FillAck(hdr);
  if (_fbind_flag && _urgent_cnt > 0) ++_ss;
  if (_urgent_cnt > 0) --_urgent_cnt;
  CCmMessageBlock block(hdr.GetEncodeLen());
  ret = hdr.Encode(block);
  if (CM_SUCCEEDED(ret) && _owner) ret = _owner->SendRelUnit(block);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  _last_send_a = _last_send_b = aNow;
  ++_sendackout;
}

bool NovReliableUdp::DetermineBlockSend(ReliableDataUnit& aUnit, int64_t aNow) {
  if (!aUnit._sent) {
    aUnit._sent = true;
    aUnit._last_send_ms = aNow;
    return true;
  }
  if (aUnit.urgent_ack_cnt >= 2 && !_basetcp) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "DetermineBlockSend" << " urgent_ack_cnt=" << (long)aUnit.urgent_ack_cnt
                                   << " sendsequ=" << (unsigned long)aUnit._hdr._sequ);
    aUnit.urgent_ack_cnt = 0;
    aUnit._last_send_ms = aNow;
    return true;
  }
  const int64_t since = aNow - aUnit._last_send_ms;
  bool resend;
  if (_basetcp) resend = since > 3000;
  else if (aUnit._resend_cnt > 2) resend = since > 800;
  else resend = since > _resend_interval;
  if (resend) {
    ++aUnit._resend_cnt;
    aUnit._last_send_ms = aNow;
  }
  return resend;
}

void NovReliableUdp::SendUnit(ReliableDataUnit& aUnit, int64_t aNow) {
  uint32_t expected = 0;
  bool gap = false;
  if (_recv && CM_SUCCEEDED(_recv->DetExpectedRecvSequId(expected, gap))) {
    aUnit._hdr._acked_sequ = expected;
    aUnit._hdr._flags |= RELFLAG_ACK;
    if (gap) aUnit._hdr._flags |= RELFLAG_GAP;
  }
  FillAck(aUnit._hdr);
  CCmMessageBlock* duped_app = aUnit.Encode();
  CM_ASSERTE_AT(kSource, duped_app != nullptr);
  ++_sendout;
  SendChain(duped_app, aNow);
}

void NovReliableUdp::SendAggregate(std::vector<ReliableDataUnit*>& aUnits, int64_t aNow) {
  if (aUnits.empty()) return;
  if (aUnits.size() == 1) {
    SendUnit(*aUnits[0], aNow);
    aUnits.clear();
    return;
  }
  AggregUnitWrap wrap;
  for (ReliableDataUnit* u : aUnits) wrap.AddUnit(*u);
  uint32_t expected = 0;
  bool gap = false;
  if (_recv && CM_SUCCEEDED(_recv->DetExpectedRecvSequId(expected, gap))) {
    wrap._hdr._acked_sequ = expected;
    wrap._hdr._flags |= RELFLAG_ACK;
    if (gap) wrap._hdr._flags |= RELFLAG_GAP;
  }
  FillAck(wrap._hdr);
  CCmMessageBlock* duped_app = wrap.Encode();
  CM_ASSERTE_AT(kSource, duped_app != nullptr);
  ++_sendout;
  SendChain(duped_app, aNow);
  aUnits.clear();
}

int NovReliableUdp::GetAppDataToSend(int64_t aNow) {
  std::vector<ReliableDataUnit*> candidates;
  uint32_t bytes = 0;
  for (auto& u : _send._queue) {
    if (candidates.size() >= 7 && bytes > 256) break;
    candidates.push_back(u.get());
    bytes += u->PayloadLength();
  }
  int sent = 0;
  std::vector<ReliableDataUnit*> pending;
  uint32_t pendingBytes = 0;
  for (ReliableDataUnit* u : candidates) {
    if (!DetermineBlockSend(*u, aNow)) continue;
    ++sent;
    const uint32_t len = u->PayloadLength();
    if (pendingBytes + len > MAX_AGGREG_GLEN || pending.size() >= MAX_AGGREG_NUM) {
      if (pending.empty()) {
        SendUnit(*u, aNow);
        continue;
      }
      SendAggregate(pending, aNow);
      pendingBytes = 0;
    }
    pending.push_back(u);
    pendingBytes += len;
  }
  SendAggregate(pending, aNow);
  if (sent > 0 && _urgent_cnt > 0) --_urgent_cnt;
  if (candidates.size() >= 9) {
    if (_send_log_cnt < 20 || _send_log_cnt % 20 == 0) {
      CM_INFO_TRACE_THIS("[RELUDP]:" << "GetAppDataToSend" << " sendcnt=" << (long)sent << " sendarrsz="
                                     << (unsigned long)candidates.size() << " queuelen=" << (long)_send.quelen
                                     << " ackedsequ=" << (unsigned long)_ackedsequ);
    }
    ++_send_log_cnt;
  } else {
    _send_log_cnt = 0;
  }
  return sent;
}

void NovReliableUdp::OnReceiveData(CCmMessageBlock& aDatagram) {
  if (!_recv) return;  // before Start
  _recv->OnReceiveData(aDatagram, Now(), _status == RELST_STOP);
}

void NovReliableUdp::RemoveAckedUnit(uint32_t aAcked, int64_t aNow) {
  bool removed = false;
  while (!_send._queue.Empty() && RelSeqBefore(_send._queue.Front()->_hdr._sequ, aAcked)) {
    std::unique_ptr<ReliableDataUnit> u = _send._queue.PopFront();
    const int64_t delay = aNow - u->_enqueue_ms;
    if (delay > std::max<int64_t>(120, 2 * _rtt)) {
      CM_WARNING_TRACE_THIS("[RELUDP]:" << "RemoveAckedUnit" << " rtt=" << (long)_rtt << " delay=" << (long long)delay
                                        << " sequ=" << (unsigned long)u->_hdr._sequ << " ackedsequ="
                                        << (unsigned long)aAcked << " quelen=" << (long)_send.quelen
                                        << " quesz=" << (unsigned long)_send._queue.Count());
    }
    _send.quelen -= static_cast<int32_t>(u->PayloadLength());
    removed = true;
  }
  if (removed && _blocked && _send.quelen < kQueueLimit / 2) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "OnAcked" << " not blocked queuelen=" << (long)_send.quelen);
    _blocked = false;
    if (_sink) _sink->OnSendUnblocked(this);
  }
}

void NovReliableUdp::OnAcked(const ReliableUnitHeader& mhdr, int64_t aNow) {
  if (_status == RELST_STOP) {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "OnAcked" << " stopped");
    return;
  }
  _ackedsequ = mhdr._acked_sequ;
  ++_recvackcnt;
  if (_fbind_flag != mhdr._exthdr.GetFbInd()) {
    CmAssertFailed(kSource, __LINE__, "_fbind_flag == mhdr._exthdr.GetFbInd()");
  }
  if (mhdr._exthdr.GetRespRequested()) {
    _last_resp = aNow;
    ++_responses;
    ++_recvresp;
  }
  _peerf = mhdr._exthdr.GetHighFreq();
  RemoveAckedUnit(_ackedsequ, aNow);
  if (mhdr.HasGapFlag()) {
    if (!_send._queue.Empty()) {
      ReliableDataUnit* head = _send._queue.Front();
      if (head->_hdr._sequ == _ackedsequ) {
        ++head->urgent_ack_cnt;
      } else {
        CM_ERROR_TRACE_THIS("[RELUDP]:" << "GetAckedDataUnit" << " datptr=null ackedsequ="
                                        << (unsigned long)_ackedsequ << " quedatsequ="
                                        << (unsigned long)head->_hdr._sequ);
      }
    }
  }
  if (_status == RELST_WORKING) GetAppDataToSend(aNow);
}

void NovReliableUdp::TriggerAck(uint32_t, int64_t aNow) {
  if (_status != RELST_WORKING) {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "TriggerAck" << " stat=" << (long)_status);
    return;
  }
  if (GetAppDataToSend(aNow) == 0) SendAckHeader(aNow);
}

void NovReliableUdp::DeliverAppData(CCmMessageBlock& aMessage) {
  if (_owner) _owner->OnRecvRelData(aMessage);
}

void NovReliableUdp::AdjustKeepAliveInterval(int64_t aNow) {
  if (_basetcp || !_fbind_flag) return;
  int32_t target;
  int hfr;
  auto otherwise = [&] {
    target = _peerf ? 150 : 500;
    hfr = _peerf ? 1 : 0;
  };
  if (!_localf) {
    if (aNow - _last_resp > 2000) {
      _responses = 0;
      _window_start = aNow;
      _localf = true;
      target = 150;
      hfr = 1;
    } else {
      otherwise();
    }
  } else if (aNow - _window_start > 1000 && _responses > 4) {
    _localf = false;
    _window_start = aNow;
    _responses = 0;
    otherwise();
  } else if (aNow - _window_start > 1000) {
    _window_start = aNow;
    _responses = 0;
    target = 150;
    hfr = 1;
  } else {
    target = 150;
    hfr = 1;
  }
  if (target != _tmv) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "AdjustKeepAliveInterval" << " hfr=" << (long)hfr << " intvel=" << (long)target
                                   << " peerf=" << (long)_peerf << " localf=" << (long)_localf);
    _tmv = target;
  }
}

void NovReliableUdp::OnTimerTrigger(ITrptTimer* handle) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, handle == _work_timer.get());
  const int64_t now = Now();
  if (_status == RELST_WORKING) {
    GetAppDataToSend(now);
  } else {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "OnTimerTrigger" << " stat=" << (long)_status);
  }
  if (_recv) _recv->WorkLoop(now);
  if (_status == RELST_WORKING) {
    if (now - _last_send_a > _interval_a) {
      _last_send_a = now;
      AdjustKeepAliveInterval(now);
      SendAckHeader(now);
    }
    if (now - _last_send_b > _tmv) {
      _last_send_b = now;
      AdjustKeepAliveInterval(now);
      SendAckHeader(now);
    }
  }
  if (now - _last_stat >= 10001) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "OnTimerTrigger" << " sendpkts=" << (unsigned long)_sendpkts << " ackedsequ="
                                   << (unsigned long)_ackedsequ << " recvackcnt=" << (unsigned long)_recvackcnt
                                   << " recvresp=" << (unsigned long)_recvresp << " sendout="
                                   << (unsigned long)_sendout << " sendackout=" << (unsigned long)_sendackout
                                   << " tmv=" << (long)_tmv << " noresp=" << (long long)(now - _last_resp)
                                   << " ss=" << (unsigned long)_ss);
    _last_stat = now;
    _sendpkts = _recvackcnt = _recvresp = _sendackout = _sendout = _ss = 0;
  }
  if (_fbind_flag && !_basetcp) {
    const int64_t d = now - _last_resp;
    bool nodataCheck = false;
    if (d > _disc_ms - 5000 && !_noresp_reported) {
      CM_INFO_TRACE_THIS("[RELUDP]:" << "OnTimerTrigger" << " noresp=" << (long long)d);
      _noresp_reported = true;
      if (_sink) _sink->OnNoResponse();
      nodataCheck = now - _last_resp > _disc_ms;
    } else {
      nodataCheck = d > _disc_ms;
    }
    if (nodataCheck && !_nodata_reported) {
      CM_INFO_TRACE_THIS("[RELUDP]:" << "OnTimerTrigger" << " nodata:" << (long)_disc_ms);
      _nodata_reported = true;
      if (_sink) _sink->OnNoData(this);
    }
    if (d <= 799) _noresp_reported = _nodata_reported = false;
  }
}

void NovReliableUdp::SwitchBaseTrptConnType(bool aIsUdp) {
  if (!aIsUdp == _basetcp) return;
  _basetcp = !aIsUdp;
  CM_INFO_TRACE_THIS("[RELUDP]:" << "SwitchBaseTrptConnType" << " basetcp=" << (long)_basetcp);
  ApplyBase();
  const int64_t now = Now();
  _last_resp = _last_send_a = _last_send_b = _last_stat = now;
  _sendpkts = _recvackcnt = _recvresp = _sendackout = _sendout = _ss = 0;
}

void NovReliableUdp::UpdateSendTime(int64_t aNow) { _last_send_b = aNow; }

void NovReliableUdp::UpdateRecvTime(int64_t aNow) {
  _last_resp = aNow;
  ++_responses;
  ++_recvresp;
}

void NovReliableUdp::RequestPeerResponse() { _urgent_cnt = 3; }

}  // namespace nov
