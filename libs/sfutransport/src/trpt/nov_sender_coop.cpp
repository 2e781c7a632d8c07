/*
 * Sends units in sequence and keeps them until the peer's next expected number moves past them.
 * SendPacket, a new acknowledgement and an empty cache all restart one idle timer. When
 * WorkLoopPrivate finds that timer expired with units still cached, it feeds the oldest numbers
 * into the base class's NACK path, as if the peer had asked for them.
 */
#include "nov_sender_coop.h"

#include <list>
#include <memory>
#include <utility>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {

NovSenderCoop::NovSenderCoop(ITrptOwnerApi* owner_api, INovSenderOwner* owner, MEDTRPT_APP_TYPE apt, int64_t now)
    : NovSender(owner_api, owner, apt, now) {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "NovSenderCoop"
                     << " apt=" << static_cast<long>(apt));
}

NovSenderCoop::~NovSenderCoop() {
  CM_INFO_TRACE_THIS("[TSEND]:"
                     << "~NovSenderCoop");
}

void NovSenderCoop::SendPacket(NovGenedPacket& packet, uint8_t status, int64_t now) {
  CCmMessageBlock* payload = packet._block;
  packet._block = nullptr;
  if (packet._kind == MEDIA_DATA_PDU) {
    MediaDataPdu header(DASTPT_MEDDATA, status, _med_sequ++, static_cast<uint32_t>(now));
    SendTemplate(header, payload, kCacheNack, packet._attr, now);
  } else if (packet._kind == NACK_DATA_PDU) {
    // The history is trimmed from the front by count and by age before the new entry goes in,
    // which works because entries are appended in sending order.
    while (!_nack_sent.Empty() && (_nack_sent.Count() > 384 || now - _nack_sent.Front()->second > _nack_hist_ms))
      _nack_sent.PopFront();
    _nack_sent.PushBack(std::make_unique<std::pair<uint16_t, int64_t>>(packet._nack_sequ, now));
    NackDataPdu header(DASTPT_NACKDATA, status, _nack_sequ++, static_cast<uint32_t>(now));
    SendTemplate(header, payload, 0, packet._attr, now);
  } else {
    CM_ERROR_TRACE_THIS("[TSEND]:"
                        << "SendPacket"
                        << " invalid ptype=" << static_cast<long>(packet._kind));
    if (payload) payload->DestroyChained();
    return;
  }
  _resend_armed = true;
  _last_active_tick = now;
}

void NovSenderCoop::SetActiveAckSequId(uint16_t acked, int64_t now) {
  // Logs on every tenth call: nine calls raise the counter, the tenth prints and resets it.
  if (_ack_log_count++ > 8) {
    _ack_log_count = 0;
    CM_INFO_TRACE_THIS("[TSEND]:"
                       << "SetActiveAckSequId"
                       << " acksequ=" << static_cast<long>(acked) << " hasacked=" << static_cast<long>(hasacked)
                       << " quesz=" << static_cast<unsigned long>(_nack_cache.Count()));
  }
  // A repeated acknowledgement does not restart the idle timer, so a peer stuck on one number
  // still gets its resend.
  if (acked == hasacked) return;
  // A reordered, older acknowledgement would otherwise empty the whole
  // cache and lose what the peer still waits for.
  if (SequBefore(acked, hasacked)) return;
  _resend_armed = true;
  _last_active_tick = now;
  hasacked = acked;
  ClearWithAckedSequ();
}

// Everything before the expected number is released and that number itself stays: with 5 to 8
// cached, 7 leaves 7 and 8, and 9 empties the cache. The search must come first, since popping
// towards a number that is absent would have no stopping point.
void NovSenderCoop::ClearWithAckedSequ() {
  bool cached = false;
  for (const auto& unit : _nack_cache) {
    if (unit->_cached_sequ == hasacked) {
      cached = true;
      break;
    }
  }
  // An expected sequence beyond everything cached acknowledges it all.
  while (!_nack_cache.Empty() && (!cached || _nack_cache.Front()->_cached_sequ != hasacked)) _nack_cache.PopFront();
}

bool NovSenderCoop::DetFECBy(int64_t now) { return !_fec_list.Empty() && now - _fec_list_ts > 80; }

// Zero counts request neither common nor probe units, whatever the group size.
bool NovSenderCoop::SetFecGened(FecGenedCate& cate, uint32_t, int64_t) {
  cate._common_num = 0;
  cate._probe_num = 0;
  cate._total_num = 0;
  return false;
}

void NovSenderCoop::WorkLoopPrivate(int64_t now) {
  // Restarting the timer while nothing waits gives the next unit the full idle time before it is
  // repeated.
  if (_nack_cache.Empty()) {
    _resend_armed = true;
    _last_active_tick = now;
    return;
  }
  if (_resend_armed && now - _last_active_tick < kResendIdleMs) return;
  _resend_armed = true;
  // Set before the resend, so the next attempt waits its full time even if this one produces no
  // packet.
  _last_active_tick = now;
  CM_WARNING_TRACE_THIS("[TSEND]:"
                        << "WorkLoopPrivate"
                        << " cachednum=" << static_cast<unsigned long>(_nack_cache.Count()));
  std::list<uint16_t> oldest;
  for (const auto& unit : _nack_cache) {
    oldest.push_back(unit->_cached_sequ);
    if (oldest.size() == 2) break;
  }
  OnNackAcked(oldest, now);
}

}  // namespace nov
