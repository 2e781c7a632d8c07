/*
 * Puts media units into strict sequence order and tells the sender what is missing or how far
 * delivery has come. New units (RecvMediaPdu) and repaired ones (OnNackProcess) meet in Place,
 * which delivers, holds or refuses them by comparing their number with _expected. When _expected
 * moves, older NACK entries are cleared and the active ACK schedule starts again. WorkLoopPriv
 * drives repeats over time: a NACK if one is due, otherwise an active ACK. NACKs and active ACKs
 * share _last_ack_time and _acks_sent, so each delays the other's next ACK.
 */
#include "nov_recver_coop.h"

#include <vector>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_recver_coop";
}  // namespace

NovRecverCoop::NovRecverCoop(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type) : NovReceiver(owner, type) {
  // Feeds GetNackExpireMills, which adds it, capped at 400, to the round trip.
  _pkt_interval = 200;
}

void NovRecverCoop::OnReceive(CCmMessageBlock& datagram, int64_t now) {
  uint8_t type = 0;
  const CmResultCode res = PeekTrptPduType(datagram, type);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  switch (type) {
    // Probe data carries nothing to deliver and is dropped without a log, unlike the unknown types
    // below.
    case DASTPT_PROBEDATA:
      return;
    case DASTPT_MEDDATA:
    case DASTPT_NACKDATA:
    case DASTPT_MEDCTRL:
    case DASTPT_AUDUNIQUE:
    case DASTPT_FEEDBACK:
    case DASTPT_MEDSIGNAL:
      NovReceiver::OnReceive(datagram, now);
      return;
    default:
      CM_ERROR_TRACE_THIS("[NTRECV]:"
                          << "OnReceive"
                          << " invalid pt=" << static_cast<long>(type));
      return;
  }
}

// Cooperation content carries no parity; a FEC PDU is refused as unknown.
void NovRecverCoop::RecvFecPdu(CCmMessageBlock&, int64_t) {
  CM_ERROR_TRACE_THIS("[NTRECV]:"
                      << "OnReceive"
                      << " invalid pt=" << static_cast<long>(DASTPT_FECDATA));
}

void NovRecverCoop::RecvMediaPdu(CCmMessageBlock& datagram, int64_t now) {
  MediaDataPdu pdu;
  const CmResultCode res = pdu.Decode(datagram);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  UpdateWindow(kWinMedia, pdu._sequ, now);
  // Marks the number as arrived before Place runs, since Place may build a NACK list in the same
  // call.
  _nack_ctrl.SetNackSuccess(pdu._sequ, now);
  OnRecvMediaPriv(pdu, datagram, now);
}

bool NovRecverCoop::SetSequence(uint16_t, int64_t) { return false; }

// A null pdu means a repaired unit, which has no decoded header: it is handed on through HandOn,
// and the owner gets no disorder report for it. _expected is 16 bits wide and wraps from 65535 to
// 0, hence SequBefore instead of a plain comparison.
void NovRecverCoop::Place(uint16_t sequ, const MediaDataPdu* pdu, CCmMessageBlock& payload, int64_t now,
                          const char* where) {
  const uint16_t before = _expected;
  if (sequ == _expected) {
    if (pdu) {
      _owner->MediaDataRecved(*pdu, payload, now);
    } else {
      HandOn(payload, now);
    }
    ++_expected;
    // The unit just delivered may have closed the gap in front of held ones, so these follow at
    // once.
    CheckAndDelivery(now);
  } else if (SequBefore(sequ, _expected)) {
    CM_ERROR_TRACE_THIS("[NTRECV]:" << where << " medsequid=" << static_cast<long>(sequ)
                                    << " expected_sequid=" << static_cast<long>(_expected)
                                    << " fecquesz=" << static_cast<unsigned long>(_units.Count()));
    if (pdu) _owner->DisorderCoopDataRecved(*pdu, payload.GetChainedLength(), now);
  } else {
    if (pdu) {
      SavePriv(*pdu, payload, now);
      // An arrival ahead of the gap is also a chance to ask for the gap without waiting for the
      // work loop; NackByCoop does its own pacing.
      NackByCoop(now);
      _owner->DisorderCoopDataRecved(*pdu, payload.GetChainedLength(), now);
    } else {
      InsertUnit(CACHE_MEDIA, sequ, nullptr, payload, now);
    }
  }
  // Runs after progress only. A duplicate or a unit ahead of the gap must not restart the ACK
  // schedule, or the limit on active ACKs would lose its effect.
  if (_expected != before) {
    _nack_ctrl.ClearOldBySequId(_expected);
    ProcessByRecvMediaData(now);
  }
}

void NovRecverCoop::OnRecvMediaPriv(const MediaDataPdu& pdu, CCmMessageBlock& payload, int64_t now) {
  Place(pdu._sequ, &pdu, payload, now, "OnRecvMediaPriv");
}

void NovRecverCoop::ProcessByRecvMediaData(int64_t now) {
  _ack_interval = kFirstAckInterval;
  _acks_sent = 0;
  CheckCommonActiveAck(now);
}

// The channel takes a unit as one buffer: a held or repaired unit's chain
// (its cached header and payload blocks) is joined first.
void NovRecverCoop::HandOn(CCmMessageBlock& payload, int64_t now) {
  if (!payload.GetNext()) {
    _owner->MediaDataRecved(payload, now);
    return;
  }
  // The joined block belongs to this method and is destroyed after the call; the chain passed in
  // stays with the caller.
  CCmMessageBlock* single = payload.CombineSingleBuffer();
  CM_ASSERTE_RETURN_VOID_AT(kSource, single != nullptr);
  _owner->MediaDataRecved(*single, now);
  single->DestroyChained();
}

// Releases held units from the front for as long as their numbers run on from _expected. With 5
// expected and 5, 6, 8 held, it delivers 5 and 6 and stops at 8. A failed check or copy leaves the
// unit held and _expected unchanged.
void NovRecverCoop::CheckAndDelivery(int64_t now) {
  while (NovCachedDataPdu* oldest = _units.Front()) {
    if (oldest->_cached_sequ != _expected) break;
    if (oldest->_data_type != CACHE_MEDIA) {
      CmAssertFailed(kSource, __LINE__, "cached_pdu._data_type == NovCachedDataPdu::CACHE_MEDIA");
      return;
    }
    if (!oldest->_duped_block) {
      CmAssertFailed(kSource, __LINE__, "media_block != nullptr");
      return;
    }
    // The stored copy starts with the cached-unit header.
    CCmMessageBlock* payload = oldest->_duped_block->DuplicateChained();
    if (!payload) return;
    // Moves the read pointer of the duplicate, so the stored unit keeps its header.
    payload->AdvanceChainedReadPtr(NovCachedDataPdu::HeaderLen(CACHE_MEDIA));
    HandOn(*payload, now);
    payload->DestroyChained();
    ++_expected;
    _units.PopFront();
  }
}

bool NovRecverCoop::SavePriv(const MediaDataPdu& pdu, CCmMessageBlock& payload, int64_t now) {
  return InsertUnit(CACHE_MEDIA, pdu._sequ, nullptr, payload, now);
}

// Waits until the oldest held unit is 100 ms old, which gives reordered packets time to arrive by
// themselves. With 5 expected and 8, 9, 12 held that long, the list is 5, 6, 7, 10, 11. If 12 came
// less than 100 ms ago the walk ends there, leaving 5, 6, 7. Returns true only when a NACK went
// out.
bool NovRecverCoop::NackByCoop(int64_t now) {
  const NovCachedDataPdu* oldest = _units.Front();
  if (!oldest || now - oldest->_cached_ms < kNackPacing || now - _last_nack_time < kNackPacing) return false;
  _last_nack_time = now;
  std::list<uint16_t> lost;
  for (uint16_t s = _expected; SequBefore(s, oldest->_cached_sequ); ++s) lost.push_back(s);
  bool first = true;
  uint16_t prev = 0;
  for (const auto& u : _units) {
    if (now - u->_cached_ms < kNackPacing) break;
    if (!first) {
      for (uint16_t s = static_cast<uint16_t>(prev + 1); SequBefore(s, u->_cached_sequ); ++s) lost.push_back(s);
    }
    first = false;
    prev = u->_cached_sequ;
  }
  return CheckAndSendAck(lost, now);
}

bool NovRecverCoop::CheckAndSendAck(const std::list<uint16_t>& list, int64_t now) {
  std::vector<uint16_t> out;
  // CheckCoopNack chooses which of the missing numbers to ask for now. What exceeds LOSS_ARRLEN is
  // left out of this message.
  _nack_ctrl.CheckCoopNack(now, list, out);
  if (out.empty()) return false;
  AckFields fields;
  fields._flags = AckFields::kNack | AckFields::kExpect;
  fields.AddLossSequ(out.data(), std::min<size_t>(out.size(), LOSS_ARRLEN));
  fields._expect_sequ = _expected;
  _owner->OnSendNackAck(fields);
  _last_ack_time = now;
  ++_acks_sent;
  return true;
}

void NovRecverCoop::CheckCommonActiveAck(int64_t now) {
  // The interval doubles with each ACK sent here: 80, 160, 320 and so on. After seven the timer is
  // still restarted but nothing is sent until _expected moves again.
  if (now - _last_ack_time > _ack_interval) {
    _last_ack_time = now;
    if (_acks_sent < kMaxActiveAcks) {
      CM_INFO_TRACE_THIS("[NTRECV]:" << "CheckCommonActiveAck" << " expsequ=" << static_cast<long>(_expected)
                                     << " sendaac=" << static_cast<unsigned long>(_acks_sent));
      _ack_interval *= 2;
      ++_acks_sent;
      AckFields fields;
      fields._flags = AckFields::kExpect;
      fields._expect_sequ = _expected;
      _owner->OnSendNackAck(fields);
      return;
    }
  }
  if (!_units.Empty()) {
    CM_WARNING_TRACE_THIS("[NTRECV]:" << "CheckCommonActiveAck"
                                      << " savednum=" << static_cast<unsigned long>(_units.Count()));
  }
}

void NovRecverCoop::OnNackProcess(const NovCachedDataPdu& cached, CCmMessageBlock& payload, int64_t now) {
  if (cached._data_type != CACHE_MEDIA) {
    CM_ERROR_TRACE_THIS("[NTRECV]:" << "OnNackProcess"
                                    << " pdutype=" << static_cast<long>(cached._data_type));
    return;
  }
  _nack_ctrl.SetNackSuccess(cached._cached_sequ, now);
  CM_INFO_TRACE_THIS("[NTRECV]:" << "OnNackProcess"
                                 << " medsequ=" << static_cast<long>(cached._cached_sequ));
  Place(cached._cached_sequ, nullptr, payload, now, "OnNackProcess");
}

void NovRecverCoop::HoldActiveAck(int64_t now) {
  _last_ack_time = now;
  // Puts the next active ACK 6000 seconds off; the next advance of _expected sets the interval
  // back to 80 ms.
  _ack_interval = 6000000;
}

int32_t NovRecverCoop::GetNackExpireMills() const {
  // An interval of 200 with a round trip of 20 gives 236 ms, and with a round trip of 120 gives
  // 320 ms.
  return static_cast<int32_t>(std::min<uint32_t>(_pkt_interval, 400) + std::max<uint32_t>(_nack_ctrl._rtt, 36));
}

void NovRecverCoop::WorkLoopPriv(int64_t now) {
  // A NACK already carries the expected number, so no active ACK is needed in the same pass.
  if (!NackByCoop(now)) CheckCommonActiveAck(now);
}

}  // namespace nov
