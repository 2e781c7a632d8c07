#include "novrel_sync.h"

#include <vector>

#include "CmTrace.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/reliable/novrel_sync";
constexpr uint32_t kMaxUnits = 0xFFFF;
}  // namespace

// ---- send side ----

void RelSendSide::Insert(std::unique_ptr<ReliableDataUnit> aUnit) {
  const uint32_t s = aUnit->_hdr._sequ;
  auto it = _queue.end();
  while (it != _queue.begin()) {
    auto prev = std::prev(it);
    if ((*prev)->_hdr._sequ == s) return;  // already queued
    if (RelSeqBefore((*prev)->_hdr._sequ, s)) break;
    it = prev;
  }
  quelen += static_cast<int32_t>(aUnit->PayloadLength());
  _queue.Insert(it, std::move(aUnit));
}

CmResultCode RelSendSide::SendDataBlock(CCmMessageBlock& aMessage, int64_t aNow) {
  const uint32_t length = aMessage.GetChainedLength();
  std::vector<std::unique_ptr<ReliableDataUnit>> units;
  if (length <= RELUDP_MAX_PKTLEN) {
    units.push_back(std::make_unique<ReliableDataUnit>(aMessage, 0u));
    aMessage.AdvanceChainedReadPtr(length);
  } else {
    const uint32_t unit_num = (length + RELUDP_MAX_PKTLEN - 1) / RELUDP_MAX_PKTLEN;
    if (!(unit_num < kMaxUnits)) {
      CmAssertFailed(kSource, __LINE__, "unit_num < 0xFFFF");
      CM_ERROR_TRACE_THIS("[RELUDP]:" << "SendDataBlock" << " fragfailed");
      return CM_ERROR_FAILURE;
    }
    const uint32_t base = length / unit_num;
    uint32_t rem = length % unit_num;
    uint32_t left = length;
    for (uint32_t i = 0; i < unit_num; ++i) {
      uint32_t take = left;
      if (i + 1 < unit_num) {
        take = base;
        if (rem > 0) {
          ++take;
          --rem;
        }
      }
      auto* frag = new CCmMessageBlock(take);
      const CmResultCode ret = aMessage.Read(frag->GetBlockWritePtr(), take);
      if (CM_FAILED(ret)) {
        delete frag;
        CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(ret)");
        CM_ERROR_TRACE_THIS("[RELUDP]:" << "SendDataBlock" << " fragfailed");
        return ret;
      }
      frag->AdvanceBlockWritePtr(take);
      left -= take;
      // The unit holds a duplicate (freed by DestroyChained); the bytes are shared.
      CCmMessageBlock* held = frag->DuplicateChained();
      delete frag;
      units.push_back(std::make_unique<ReliableDataUnit>(held, i == 0, i + 1 == unit_num, 0u));
    }
  }
  for (auto& u : units) {
    u->_hdr._sequ = _next_sequ++;
    u->_enqueue_ms = aNow;
    Insert(std::move(u));
  }
  return CM_OK;
}

// ---- receive side ----

void RelRecvSide::Init() {
  _synced = true;
  recved_cont = 0;
  recvsync = 0;
}

void RelRecvSide::Clear() {
  _synced = false;
  _ooo.Clear();
  _ooo_bytes = 0;
  _ack_pending = false;
  _ack_counter = 0;
  _ack_start = 0;
}

CmResultCode RelRecvSide::DetExpectedRecvSequId(uint32_t& aExpected, bool& aGap) const {
  if (!_synced) {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "DetExpectedRecvSequId" << " syncrecved=0");
    return CM_ERROR_FAILURE;
  }
  aExpected = recved_cont + 1;
  aGap = !_ooo.Empty();
  return CM_OK;
}

void RelRecvSide::Acknowledge(int64_t aNow) {
  _ack_pending = false;
  _ack_counter = 0;
  _owner->TriggerAck(recved_cont + 1, aNow);
}

void RelRecvSide::CheckTriggerAck(int64_t aNow) {
  if (!_ooo.Empty()) {
    Acknowledge(aNow);
    return;
  }
  const int32_t c = _ack_counter++;
  if (!_ack_pending) {
    _ack_pending = true;
    _ack_start = aNow;
    return;
  }
  if (c <= 1 && aNow - _ack_start <= 16) return;
  Acknowledge(aNow);
}

void RelRecvSide::WorkLoop(int64_t aNow) {
  if (!_ooo.Empty() || (_ack_pending && (aNow - _ack_start > 16 || _ack_counter > 2))) Acknowledge(aNow);
}

void RelRecvSide::OnReceiveData(CCmMessageBlock& aDatagram, int64_t aNow, bool aStopped) {
  if (aStopped) {
    CM_INFO_TRACE_THIS("[RELUDP]:" << "OnReceiveData" << " stopped, dropped recved data");
    return;
  }
  ReliableUnitHeader hdr;
  CmResultCode ret = hdr.Decode(aDatagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(ret));
  if (hdr._flags & RELFLAG_SYNC) CM_ERROR_TRACE_THIS("[RELUDP]:" << "OnReceiveData" << " not syncflag");
  if (!_synced) {
    CM_ERROR_TRACE_THIS("[RELUDP]:" << "OnReceiveData" << " notrecv peer sync");
    return;
  }
  if (hdr.HasAckFlag()) _owner->OnAcked(hdr, aNow);
  if (hdr.HasAppDataFlag()) {
    auto unit = std::make_unique<ReliableDataUnit>();
    unit->_hdr = hdr;
    ret = unit->DecodeAppData(aDatagram);
    CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(ret));
    OnRecvAppData(std::move(unit), hdr._sequ);
    CheckTriggerAck(aNow);
  } else if (hdr.HasAggregFlag()) {
    AggregUnitWrap wrap;
    ReliableUnitList units;
    ret = wrap.DecodeAppData(aDatagram, units);
    CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(ret));
    for (auto& u : units) {
      const uint32_t s = u->_hdr._sequ;
      OnRecvAppData(std::move(u), s);
    }
    CheckTriggerAck(aNow);
  }
}

void RelRecvSide::OnRecvAppData(std::unique_ptr<ReliableDataUnit> aUnit, uint32_t aSequ) {
  if (aSequ == recved_cont + 1) {
    recved_cont = aSequ;
    HandleAppData(std::move(aUnit));
    while (!_ooo.Empty() && _ooo.Front()->_hdr._sequ == recved_cont + 1) {
      std::unique_ptr<ReliableDataUnit> next = _ooo.PopFront();
      _ooo_bytes -= next->PayloadLength();
      recved_cont = next->_hdr._sequ;
      HandleAppData(std::move(next));
    }
    if (_ooo.Count() > 10) {
      CM_INFO_TRACE_THIS("[RELUDP]:" << "OnRecvAppData" << " second recved=" << (unsigned long)aSequ
                                     << " recved_cont=" << (unsigned long)recved_cont
                                     << " queuesz=" << (unsigned long)_ooo.Count());
    }
    return;
  }
  CM_INFO_TRACE_THIS("[RELUDP]:" << "OnRecvAppData" << " currsequ=" << (unsigned long)aSequ
                                 << " recved_cont=" << (unsigned long)recved_cont << " recvsync="
                                 << (unsigned long)recvsync << " quesz=" << (unsigned long)_ooo.Count());
  if (!RelSeqBefore(recved_cont, aSequ)) return;  // old or repeated
  if (aSequ - recved_cont > kMaxAhead) {
    // A peer cannot have this many units in flight: the window is 7 units.
    // Held, a forged number far ahead would stay queued for good; the line
    // is thinned as a flood of them would write one per datagram.
    if (_dropped_ahead++ % 100 == 0) {
      CM_WARNING_TRACE_THIS("[RELUDP]:" << "OnRecvAppData" << " out of window, sequ=" << (unsigned long)aSequ
                                        << " recved_cont=" << (unsigned long)recved_cont
                                        << " dropped=" << (unsigned long long)_dropped_ahead);
    }
    return;
  }
  auto it = _ooo.end();
  while (it != _ooo.begin()) {
    auto prev = std::prev(it);
    if ((*prev)->_hdr._sequ == aSequ) return;
    if (RelSeqBefore((*prev)->_hdr._sequ, aSequ)) break;
    it = prev;
  }
  _ooo_bytes += aUnit->PayloadLength();
  _ooo.Insert(it, std::move(aUnit));
}

void RelRecvSide::HandleAppData(std::unique_ptr<ReliableDataUnit> aUnit) {
  if (aUnit->_appdata_hdr._type == SINGLE_UNIT) {
    if (aUnit->_duped_block) _owner->DeliverAppData(*aUnit->_duped_block);
    return;
  }
  if (aUnit->_appdata_hdr._type != FRAGMENT_UNIT) {
    CmAssertFailed(kSource, __LINE__, "false");
    return;
  }
  if (aUnit->_appdata_hdr.IsFirst() && !_frage_ctx.Empty()) {
    CmAssertFailed(kSource, __LINE__, "_frage_ctx.IsEmpty()");
    return;
  }
  if (aUnit->_appdata_hdr.IsFirst()) {
    _frage_bytes = 0;
    _frage_count = 0;
  }
  _frage_bytes += aUnit->PayloadLength();
  ++_frage_count;
  if (_frage_count > kMaxFragments) {
    // Thinned: every further fragment of such a train would write it.
    if (_dropped_long++ % 100 == 0) {
      CM_WARNING_TRACE_THIS("[RELUDP]:" << "HandleAppData" << " message too long, len=" << (unsigned long long)_frage_bytes
                                        << " dropped=" << (unsigned long long)_dropped_long);
    }
    _frage_ctx.Clear();
    // Drop the rest of this message up to its last fragment.
    if (aUnit->_appdata_hdr.IsLast()) {
      _frage_bytes = 0;
      _frage_count = 0;
    }
    return;
  }
  const bool last = aUnit->_appdata_hdr.IsLast();
  // A held fragment keeps what it carries, not the receive block it came in
  // (2048 bytes for up to 1280): a long message would otherwise hold 1.6
  // times its size until its last fragment, and then its copy besides.
  if (aUnit->PayloadLength() > 0) {
    CCmMessageBlock* own = aUnit->_duped_block->CopyChained();
    aUnit->_duped_block->DestroyChained();
    aUnit->_duped_block = own;
  }
  _frage_ctx.PushBack(std::move(aUnit));
  if (!last) return;
  CCmMessageBlock* overall = nullptr;
  CCmMessageBlock* tail = nullptr;
  for (const auto& u : _frage_ctx) {
    if (!u->_duped_block) continue;
    CCmMessageBlock* d = u->_duped_block->DuplicateChained();
    // Appended at the tail kept here: a walk from the head per fragment
    // would be quadratic in a message of tens of thousands of them.
    if (tail) tail->Append(d);
    else overall = d;
    tail = d;
    while (tail->GetNext()) tail = tail->GetNext();
  }
  _frage_ctx.Clear();
  _frage_bytes = 0;
  _frage_count = 0;
  CM_ASSERTE_RETURN_VOID_AT(kSource, overall != nullptr);
  _owner->DeliverAppData(*overall);
  overall->DestroyChained();
}

}  // namespace nov
