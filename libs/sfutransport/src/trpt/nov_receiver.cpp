/*
 * Turns received datagrams into owner callbacks and supplies the bookkeeping that receiver
 * variants build on. OnReceive picks a path by PDU type; media and FEC go to the variant, which
 * asks Admit whether the number belongs to the stream before it stores the unit with InsertUnit
 * and hands it on with DeliverMedia. StreamFront holds the stream's position and DeliveredWindow
 * the numbers already handed on, and OnStreamMoved brings marks and stored units into line after a
 * jump. Sequence numbers are 16 bits and wrap, so differences are cast back to 16 bits.
 */
#include "nov_receiver.h"

#include <algorithm>
#include <iterator>

#include "CmTrace.h"
#include "nov_sender.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/nov_receiver";
}  // namespace

// StreamFront's limits are literals in the header; these checks stop the build when the value one
// of them mirrors is changed alone.
static_assert(StreamFront::kAhead == NovReceiver::kMaxUnits, "a number within the unit store is near");
static_assert(StreamFront::kBehind == NovSender::kMaxNackCache, "the sender keeps this many units to resend");

// Advance must run before Test: a number entering the window may still carry a mark from half the
// number space ago, and its new unit would then be taken for a repeat.
bool DeliveredWindow::MarkOnce(uint16_t sequ) {
  Advance(sequ);
  if (Test(sequ)) return false;
  Set(sequ);
  return true;
}

// Works through one 64-bit word per turn. From 70 with count 100 it clears bits 6 to 63 of word 1
// (58 numbers), then the low 42 bits of word 2. A full word has its own mask because shifting by
// 64 is undefined.
void DeliveredWindow::Clear(uint16_t from, uint32_t count) {
  while (count > 0) {
    const uint32_t bit = from & 63u;
    const uint32_t n = std::min<uint32_t>(64 - bit, count);
    const uint64_t mask = n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1) << bit;
    _bits[from >> 6] &= ~mask;
    from = static_cast<uint16_t>(from + n);
    count -= n;
  }
}

// Moves forward only; a late number changes nothing. Going from 100 to 103 clears 32869 to 32871,
// the numbers now exactly half the space away or just short of it.
void DeliveredWindow::Advance(uint16_t sequ) {
  if (!_started) {
    _started = true;
    _highest = sequ;
    return;
  }
  if (!SequBefore(_highest, sequ)) return;
  // Numbers half the space behind the new highest leave the window; a jump
  // of 32768 or more clears it all.
  const uint16_t step = static_cast<uint16_t>(sequ - _highest);
  Clear(static_cast<uint16_t>(_highest + 1 + 32768), step);
  _highest = sequ;
}

DeliveredWindow::Saved DeliveredWindow::Save() const {
  Saved saved;
  // Rounds down to a whole word: with the highest at 5000, 2888 >> 6 gives word 45, so the copy
  // covers 2880 to 5951. Word indexes wrap through the mask.
  saved.first = static_cast<uint16_t>(_highest - 2112) >> 6;
  for (size_t k = 0; k < Saved::kWords; ++k) saved.words[k] = _bits[(saved.first + k) & (kWordCount - 1)];
  saved.highest = _highest;
  saved.started = _started;
  return saved;
}

// Marks from both sides are merged, except that a number in as_saved ends up as saved had it, even
// if marked since. One outside the saved words counts as unmarked there.
void DeliveredWindow::Restore(const Saved& saved, std::initializer_list<uint16_t> as_saved) {
  for (const uint16_t s : as_saved) _bits[s >> 6] &= ~(uint64_t{1} << (s & 63));
  for (size_t k = 0; k < Saved::kWords; ++k) _bits[(saved.first + k) & (kWordCount - 1)] |= saved.words[k];
  for (const uint16_t s : as_saved) {
    if (!saved.Test(s)) _bits[s >> 6] &= ~(uint64_t{1} << (s & 63));
  }
  if (!_started || SequBefore(_highest, saved.highest)) _highest = saved.highest;
  _started = _started || saved.started;
}

// Marks ahead of the new position date from the old numbering; left set, they would make MarkOnce
// refuse new units that reuse those numbers.
void DeliveredWindow::MoveBack(uint16_t sequ) {
  Clear(sequ, 32768);
  _highest = sequ;
  _started = true;
}

// With the highest at 1000 and the default step, 1400 is near and becomes the highest, while 5000
// is far and only remembered. If 5001 to 5016 comes next, the stream moves there; a repeat of 5000
// gives a distance of 0 and does not confirm it.
StreamFront::Reach StreamFront::Offer(uint16_t sequ, bool newer) {
  if (!_started) {
    _started = true;
    _highest = sequ;
    return kNear;
  }
  const bool ahead = SequBefore(_highest, sequ);
  const bool step = static_cast<uint16_t>(sequ - _highest) <= _step;
  if (Near(sequ) && (ahead ? step : !newer)) {
    if (ahead) {
      _highest = sequ;
      // The stream went on from here, not from the far number.
      _has_far = false;
    }
    // A late number inside the window leaves both the highest and the remembered far number as
    // they were.
    return kNear;
  }
  const uint16_t on = static_cast<uint16_t>(sequ - _far);
  if (_has_far && on >= 1 && on <= kContinue) {
    _highest = sequ;
    _has_far = false;
    return kMoved;
  }
  // Replaces any earlier far number, so two unrelated far arrivals in a row never move the stream.
  _far = sequ;
  _has_far = true;
  return kFar;
}

bool StreamFront::Near(uint16_t sequ) const {
  if (!_started) return true;
  // The signed 16-bit difference handles the wrap: with the highest at 10, number 65530 is 16
  // behind. Both limits are inclusive.
  const int d = static_cast<int16_t>(static_cast<uint16_t>(sequ - _highest));
  return d <= kAhead && d >= -static_cast<int>(kBehind);
}

// The owner is queried during construction, so it must be able to answer IsNackDisabled by then.
// Only video can have NACK turned off here.
NovReceiver::NovReceiver(INovReceiverOwner* owner, MEDTRPT_APP_TYPE type)
    : _owner(owner), _apptype(type), _fec_dec(_units) {
  _fec_dec._owner = this;
  const bool enabled = !(type == MEDTRPT_APP_VIDEO && owner && owner->IsNackDisabled());
  _nack_ctrl.SetNackConfigure(type, enabled);
}

NovReceiver::~NovReceiver() { _units.Clear(); }

// Call before the first datagram: otherwise UpdateWindow measures from time 0, closes an empty
// window and replaces the initial interval with 200.
void NovReceiver::Start(int64_t now) {
  CM_INFO_TRACE_THIS("[NTRECV]:"
                     << "Start"
                     << " recvowner=" << static_cast<const void*>(_owner) << " dt=" << static_cast<long>(_apptype));
  _win_start = now;
}

void NovReceiver::OnFecDecoded(uint16_t sequ, CCmMessageBlock& payload, int64_t now) {
  _nack_ctrl.SetNackSuccess(sequ, now);
  DeliverPayload(sequ, payload, now);
}

void NovReceiver::OnReceive(CCmMessageBlock& datagram, int64_t now) {
  uint8_t type = 0;
  CmResultCode res = PeekTrptPduType(datagram, type);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
  // Taken before any header is decoded, so that the owner is given the size of the whole datagram.
  const uint32_t length = datagram.GetChainedLength();
  switch (type) {
    case DASTPT_MEDDATA:
      RecvMediaPdu(datagram, now);
      return;
    case DASTPT_FECDATA:
      RecvFecPdu(datagram, now);
      return;
    case DASTPT_PROBEDATA: {
      ProbeDataPdu header;
      res = header.Decode(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      UpdateWindow(kWinProbe, header._sequ, now);
      _owner->DataRecved(header, length, now);
      return;
    }
    case DASTPT_NACKDATA: {
      NackDataPdu header;
      res = header.Decode(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      NovCachedDataPdu cached;
      res = cached.DecodeHeader(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      // The retransmission has its own number, used here; the number of the unit it carries is in
      // the cached header.
      UpdateWindow(kWinNack, header._sequ, now);
      _owner->DataRecved(header, length, now);
      OnNackProcess(cached, datagram, now);
      return;
    }
    case DASTPT_MEDCTRL: {
      MedCtrlDataPdu header;
      res = header.Decode(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      _owner->MedctrlLDataRecved(header, datagram, length, now);
      return;
    }
    case DASTPT_AUDUNIQUE: {
      AudUniqueMedDataPdu pdu;
      res = pdu.Decode(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      if (pdu._aud_type == AUDUNI_APP_PROBE) _owner->OnRecvAppProbeData(pdu._probe);
      return;
    }
    case DASTPT_FEEDBACK: {
      FeedbackPdu pdu;
      res = pdu.Decode(datagram);
      CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(res));
      _owner->AckRecved(pdu._fields, now);
      return;
    }
    case DASTPT_MEDSIGNAL:
      _owner->OnRecvMediaSignal(datagram);
      return;
    default:
      CM_ERROR_TRACE_THIS("[NTRECV]:"
                          << "OnReceive"
                          << " invalid pt=" << static_cast<long>(type));
      return;
  }
}

void NovReceiver::DoWorkLoop(int64_t now) {
  if (now - _last_work_ts < GetNackExpireMills()) return;
  WorkLoopPriv(now);
  // Counts from this run, so a late call is not made up for by extra runs.
  _last_work_ts = now;
}

// Estimates milliseconds per packet from number ranges, so lost packets count and duplicates do
// not. If a window closes after 361 ms with media 100 to 139 and probes 7 to 11, the result is 361
// / 45 = 8. It can be 0 when more numbers than milliseconds passed.
void NovReceiver::UpdateWindow(Window w, uint16_t sequ, int64_t now) {
  if (now - _win_start >= kIntervalWindowMills) {
    uint32_t span = 0;
    for (SequWindow& win : _windows) {
      if (win.started) span += static_cast<uint16_t>(win.last - win.first + 1);
      win = SequWindow{};
    }
    _pkt_interval = span ? static_cast<uint32_t>((now - _win_start) / span) : 200;
    _win_start = now;
  }
  SequWindow& win = _windows[w];
  if (!win.started) {
    win.started = true;
    win.first = sequ;
    win.last = sequ;
  } else if (SequBefore(win.last, sequ)) {
    win.last = sequ;
  }
}

bool NovReceiver::InsertUnit(uint8_t type, uint16_t sequ, const FecHeaderSeg* fec, CCmMessageBlock& payload,
                             int64_t now) {
  // Runs before the insert, so the list can briefly hold one unit more than kMaxUnits.
  RemoveOldUnit(now);
  auto pos = _units.rbegin();
  for (; pos != _units.rend(); ++pos) {
    const uint16_t held = (*pos)->_cached_sequ;
    if (held == sequ) return false;
    if (SequBefore(held, sequ)) break;
  }
  std::unique_ptr<NovCachedDataPdu> unit;
  if (type == CACHE_MEDIA) {
    unit = std::make_unique<NovCachedDataPdu>(CACHE_MEDIA, sequ, nullptr, payload, true, now);
  } else {
    unit = std::make_unique<NovCachedDataPdu>();
    unit->_data_type = CACHE_FEC;
    unit->_cached_sequ = sequ;
    if (fec) unit->_fec_hdr = *fec;
    unit->_cached_ms = now;
    // The decoder reads an FEC unit's parity as one buffer.
    unit->_duped_block = payload.GetNext() ? payload.CombineSingleBuffer() : payload.DuplicateChained();
  }
  if (!unit->_duped_block) return false;
  // base() points just after the unit the search stopped at: for 12 into 10, 11, 13 it stops at 11
  // and inserts before 13.
  auto inserted = _units.Insert(pos.base(), std::move(unit));
  if (type != CACHE_MEDIA) return true;
  // FEC units are numbered after the media they protect, so the search only goes forward, and the
  // first one covering this number decides. On a finished group the result is false although the
  // unit stays stored. For a stored FEC unit, decoding is left to the caller.
  for (auto it = inserted; it != _units.end(); ++it) {
    const NovCachedDataPdu& u = **it;
    if (u._data_type != CACHE_FEC || !NovFecDecoderWrap::ProtectBy(u._fec_hdr, sequ)) continue;
    if (u._group_done) return false;
    DoDecoding(GroupContext::From(u._fec_hdr), now);
    break;
  }
  return true;
}

// The list is ordered by number, not age: an expired unit stays while a younger one with a lower
// number is in front of it.
void NovReceiver::RemoveOldUnit(int64_t now) {
  while (!_units.Empty() && (_units.Count() > kMaxUnits || now - _units.Front()->_cached_ms >= kUnitKeepMills))
    _units.PopFront();
}

void NovReceiver::DoDecoding(const GroupContext& gctx, int64_t now) {
  _fec_dec.DoDecoding(gctx, now, &_owner->GetRsFecContext());
}

namespace {
uint32_t Digest(const std::string& bytes) {
  uint32_t h = 2166136261u;
  // Without the cast, a negative char would be sign-extended into the upper bits.
  for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}
}  // namespace

bool NovReceiver::OtherUnit(uint16_t sequ, const CCmMessageBlock& payload) {
  const NovCachedDataPdu* held = nullptr;
  for (auto it = _units.rbegin(); it != _units.rend(); ++it) {
    const uint16_t s = (*it)->_cached_sequ;
    if (s == sequ && (*it)->_data_type == CACHE_MEDIA) held = it->get();
    if (s == sequ || SequBefore(s, sequ)) break;
  }
  // Without the first copy the bytes cannot be told apart: a repeat.
  if (!held || !held->_duped_block) return false;
  // The copy held starts with its cached-unit header.
  const std::string bytes = payload.FlattenChained();
  const std::string first = held->_duped_block->FlattenChained();
  const size_t skip = NovCachedDataPdu::HeaderLen(CACHE_MEDIA);
  // The size check comes first because compare throws when its start lies past the end.
  if (first.size() >= skip && first.compare(skip, std::string::npos, bytes) == 0) return false;
  const uint32_t digest = Digest(bytes);
  for (size_t i = 0; i < _others_used; ++i) {
    if (_others[i].sequ == sequ && _others[i].digest == digest) return false;
  }
  _others[_others_next] = {sequ, digest};
  _others_next = (_others_next + 1) % kOtherCopies;
  _others_used = std::min(_others_used + 1, kOtherCopies);
  return true;
}

void NovReceiver::DeliverMedia(const MediaDataPduHeader& header, CCmMessageBlock& payload, int64_t now) {
  // OtherUnit runs only for a number already marked, and it records what it accepts, so keep this
  // order. If the original arrives after its FEC recovery and was stored first, it is compared
  // with itself and counts as a repeat.
  if (_delivered.MarkOnce(header._sequ) || OtherUnit(header._sequ, payload)) {
    _owner->MediaDataRecved(header, payload, now);
  } else {
    _owner->DataRecved(header, payload.GetChainedLength(), now);
  }
}

void NovReceiver::DeliverPayload(uint16_t sequ, CCmMessageBlock& payload, int64_t now) {
  if (_delivered.MarkOnce(sequ) || OtherUnit(sequ, payload)) _owner->MediaDataRecved(payload, now);
}

bool NovReceiver::Admit(uint16_t sequ, int64_t now, bool newer) {
  // Read before Offer, which overwrites the highest number on a move.
  const uint16_t from = _front.Highest();
  const StreamFront::Reach reach = _front.Offer(sequ, newer);
  if (reach == StreamFront::kMoved) OnStreamMoved(from, _front.Far(), sequ, now);
  return reach != StreamFront::kFar;
}

void NovReceiver::OnStreamMoved(uint16_t from, uint16_t far, uint16_t sequ, int64_t) {
  if (SequBefore(from, sequ)) {
    _delivered.Advance(sequ);
  } else {
    _delivered.MoveBack(sequ);
  }
  // Must follow the window move. The far unit was already handed on without a mark, so a later
  // copy would otherwise be delivered again.
  _delivered.MarkOnce(far);
  // Units left behind belong to numbers the sender no longer holds, or to
  // the forged numbers the stream moved away from.
  for (auto it = _units.begin(); it != _units.end();) {
    it = _front.Near((*it)->_cached_sequ) ? std::next(it) : _units.Erase(it);
  }
}

bool NovReceiver::GroupNear(const GroupContext& gctx) const {
  // fecend is one past the last FEC number; the two ends bound the group.
  return _front.Near(gctx.rawbeg) && _front.Near(static_cast<uint16_t>(gctx.fecend - 1));
}

bool NovReceiver::ResendFits(uint16_t sequ) const {
  // A number not sent yet, or before the stream's first, would take the
  // place of the real unit.
  return _front.Started() && _front.Near(sequ) && !SequBefore(_front.Highest(), sequ);
}

bool NovReceiver::LossComputeDue(int64_t now) {
  if (_loss_started && now - _last_loss_ts < 101) return false;
  _loss_started = true;
  _last_loss_ts = now;
  return true;
}

}  // namespace nov
