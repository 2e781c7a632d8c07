/*
 * Writes and reads the transport PDUs as layers: a two-byte base header, the media header with its
 * optional segments, then the FEC or audio fields. Each Decode consumes its part of the block, so
 * the next layer opens a new stream where the last one stopped and the payload is what remains.
 * Feedback PDUs put flag-selected fields straight behind the base header. The builders encode a
 * header into a local block and return a duplicate of it with a duplicate of the payload chained
 * on.
 */
#include "nov_trpt_pdu.h"

#include <cstring>

namespace nov {
namespace {
constexpr const char kPduSource[] = "sfu/trpt/nov_trpt_pdu";
constexpr const char kPduBaseSource[] = "sfu/trpt/nov_trpt_pdubase";
constexpr const char kStructSource[] = "sfu/trpt/nov_trpt_struct";
constexpr const char kFeaturesSource[] = "sfu/trpt/nov_features";

// Lets a whole chain of reads or writes be checked once, at its end.
CmResultCode StreamResult(const CCmByteStreamT& bs) { return bs.IsGood() ? CM_OK : CM_ERROR_FAILURE; }
}  // namespace

// A decoded status is a full nibble and can reach 15, so the range check keeps the index inside
// the six names.
const char* TrptCCStatusText(uint8_t aStatus) {
  static const char* const kNames[] = {"None", "Startup", "Normal", "Probe", "Drain", "ProbeJitter"};
  return aStatus < 6 ? kNames[aStatus] : "Unknown";
}

// Because the byte is only peeked, the Decode chosen from the type still sees the complete PDU. On
// failure aType is not written.
CmResultCode PeekTrptPduType(const CCmMessageBlock& in, uint8_t& aType) {
  uint8_t b = 0;
  if (in.GetChainedLength() == 0) return CM_ERROR_FAILURE;
  const CmResultCode ret = in.Peek(&b, 1, 0);
  if (CM_FAILED(ret)) return ret;
  aType = b & 0x0F;
  return CM_OK;
}

// ---- base and media data headers ----

CmResultCode TrptBaseHeader::Encode(CCmMessageBlock& out) const {
  CCmByteStreamT bs(out);
  // Status goes in the high nibble and type in the low one: status 2 with type 7 gives 0x27.
  bs << static_cast<uint8_t>((_cc_status << 4) | (_pdu_type & 0x0F)) << _ext_info;
  return StreamResult(bs);
}

CmResultCode TrptBaseHeader::Decode(CCmMessageBlock& in) {
  CCmByteStreamT bs(in);
  uint8_t b0 = 0;
  bs >> b0;
  if (bs.IsGood()) {
    _pdu_type = b0 & 0x0F;
    _cc_status = b0 >> 4;
  }
  bs >> _ext_info;
  return StreamResult(bs);
}

void MediaHeaderExt::SetSendRate(uint16_t aRate, uint16_t aSrtt) {
  _send_rate = aRate;
  // Only the sender clamps; Decode keeps whatever value arrives.
  _srtt = aSrtt > 50000 ? 50000 : aSrtt;
  _present |= kRateSeg;
}

void MediaHeaderExt::SetNotice(uint8_t aFlags) {
  _notice_flags = aFlags;
  _present |= kNoticeSeg;
}

// The segment count goes in the high nibble of byte 1, with 1 in the low nibble. Both segments
// give 0x21 and a length of 7, one gives 0x11, and none gives 0.
void MediaDataPduHeader::UpdateExtInfo() {
  _ext._seg_num = static_cast<uint8_t>((_ext.HasSendRate() ? 1 : 0) + (_ext.HasNotice() ? 1 : 0));
  _ext._seg_len = static_cast<uint8_t>((_ext.HasSendRate() ? 5 : 0) + (_ext.HasNotice() ? 2 : 0));
  _ext_info = _ext._seg_num ? static_cast<uint8_t>((_ext._seg_num << 4) | 1) : 0;
}

// Base header 2, sequence 2 and timestamp 4 make the fixed 8 bytes; with both segments the result
// is 15. It must stay in step with Encode, because BuildPduDatagram sizes its block from it.
uint32_t MediaDataPduHeader::GetEncodeLen() const {
  uint32_t len = 8;
  if (_ext.HasSendRate()) len += 5;
  if (_ext.HasNotice()) len += 2;
  return len;
}

CmResultCode MediaDataPduHeader::Encode(CCmMessageBlock& out) const {
  // Byte 1 is recomputed on a copy, so this const method ignores any stale _ext_info and leaves
  // the object unchanged.
  MediaDataPduHeader hdr = *this;
  hdr.UpdateExtInfo();
  CmResultCode ret = hdr.TrptBaseHeader::Encode(out);
  if (CM_FAILED(ret)) return ret;
  CCmByteStreamT bs(out);
  bs << _sequ << _send_ts;
  // The high nibble of a segment's first byte is its length minus one: 0x41 covers 5 bytes, 0x12
  // covers 2. Decode relies on this to step over kinds it does not know.
  if (_ext.HasSendRate()) bs << static_cast<uint8_t>(0x41) << _ext._send_rate << _ext._srtt;
  if (_ext.HasNotice()) bs << static_cast<uint8_t>(0x12) << _ext._notice_flags;
  return StreamResult(bs);
}

CmResultCode MediaDataPduHeader::Decode(CCmMessageBlock& in) {
  CmResultCode ret = TrptBaseHeader::Decode(in);
  if (CM_FAILED(ret)) return ret;
  // Feedback and media-signal PDUs have higher type numbers and do not carry this header.
  if (_pdu_type > DASTPT_AUDUNIQUE) return CM_ERROR_FAILURE;
  CCmByteStreamT bs(in);
  bs >> _sequ >> _send_ts;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  // A reused object must not keep segments from the previous PDU.
  _ext = MediaHeaderExt();
  const unsigned count = _ext_info >> 4;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t seg = 0;
    // The first byte is peeked, not read, so that each branch can consume the segment as a whole,
    // including that byte.
    const CmResultCode rest = in.GetChainedLength() ? in.Peek(&seg, 1, 0) : CM_ERROR_FAILURE;
    CM_ASSERTE_RETURN_AT(kPduBaseSource, CM_SUCCEEDED(rest), CM_ERROR_FAILURE);
    if ((seg & 0x0F) == 1) {
      uint8_t h = 0;
      bs >> h >> _ext._send_rate >> _ext._srtt;
      CM_ASSERTE_RETURN_AT(kPduBaseSource, CM_SUCCEEDED(StreamResult(bs)), CM_ERROR_FAILURE);
      _ext._rate_hdr = h;
      _ext._present |= MediaHeaderExt::kRateSeg;
      _ext._seg_len = static_cast<uint8_t>(_ext._seg_len + 5);
    } else if ((seg & 0x0F) == 2) {
      uint8_t h = 0;
      bs >> h >> _ext._notice_flags;
      CM_ASSERTE_RETURN_AT(kPduBaseSource, CM_SUCCEEDED(StreamResult(bs)), CM_ERROR_FAILURE);
      _ext._notice_hdr = h;
      _ext._present |= MediaHeaderExt::kNoticeSeg;
      _ext._seg_len = static_cast<uint8_t>(_ext._seg_len + 2);
    } else {
      // An unknown segment is skipped by its own length: 0x35 moves on 3 + 1 = 4 bytes. With at
      // most 15 segments of at most 16 bytes, _seg_len cannot overflow.
      const uint32_t skip = (seg >> 4) + 1u;
      const CmResultCode rest2 = in.AdvanceChainedReadPtr(skip);
      CM_ASSERTE_RETURN_AT(kPduBaseSource, CM_SUCCEEDED(rest2), CM_ERROR_FAILURE);
      _ext._seg_len = static_cast<uint8_t>(_ext._seg_len + skip);
    }
    ++_ext._seg_num;
  }
  return CM_OK;
}

// ---- FEC ----

bool FecHeaderSeg::Protects(uint16_t aSequ) const {
  // The signed difference survives sequence wrap: with _beg_sequ 65534 and 4 units, sequence 1
  // gives 3 and is protected, while 65533 gives -1 and is not.
  const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(aSequ - _beg_sequ));
  return diff >= 0 && diff < _raw_unit_num;
}

// The fields add up to kLen, 7 bytes, and Decode reads them in the same order. The cached-unit
// header embeds the same form, so a change here affects both.
CmResultCode FecHeaderSeg::Encode(CCmByteStreamT& bs) const {
  bs << _beg_sequ << _raw_unit_num << _fec_index << _fec_unit_num << _len_protect;
  return StreamResult(bs);
}

CmResultCode FecHeaderSeg::Decode(CCmByteStreamT& bs) {
  bs >> _beg_sequ >> _raw_unit_num >> _fec_index >> _fec_unit_num >> _len_protect;
  return StreamResult(bs);
}

CmResultCode FecDataPdu::Encode(CCmMessageBlock& out) const {
  CmResultCode ret = MediaDataPduHeader::Encode(out);
  if (CM_FAILED(ret)) return ret;
  CCmByteStreamT bs(out);
  return _fec_hdr.Encode(bs);
}

CmResultCode FecDataPdu::Decode(CCmMessageBlock& in) {
  CmResultCode ret = MediaDataPduHeader::Decode(in);
  if (CM_FAILED(ret)) return ret;
  // The stream starts behind the media header and its segments, which the call above has consumed.
  CCmByteStreamT bs(in);
  return _fec_hdr.Decode(bs);
}

// ---- audio unique ----

uint32_t AudUniqueMedDataPdu::GetEncodeLen() const {
  // The extra byte is _aud_type. A flexible-FEC PDU without segments and with 3 masks takes 8 + 1
  // + 6 + 12 = 27 bytes.
  uint32_t len = MediaDataPduHeader::GetEncodeLen() + 1;
  switch (_aud_type) {
    case AUDUNI_RED: return len + 2;
    case AUDUNI_FLEXFEC: return len + 6 + 4 * static_cast<uint32_t>(_masks.size());
    case AUDUNI_APP_PROBE: return len + 10;
    default: return len;
  }
}

CmResultCode AudUniqueMedDataPdu::Encode(CCmMessageBlock& out) const {
  CmResultCode ret = MediaDataPduHeader::Encode(out);
  if (CM_FAILED(ret)) return ret;
  // The limit holds for every audio type, not only flexible FEC. By now the media header is
  // already in `out`, so a caller must drop the block on failure.
  if (_masks.size() > kMaxFlexMasks) return CM_ERROR_FAILURE;
  CCmByteStreamT bs(out);
  bs << _aud_type;
  switch (_aud_type) {
    case AUDUNI_RED:
      bs << _red_param1 << _red_param2;
      break;
    case AUDUNI_FLEXFEC:
      bs << _flex_param1 << _flex_param2 << static_cast<uint16_t>(_masks.size());
      for (uint32_t m : _masks) bs << m;
      break;
    case AUDUNI_APP_PROBE:
      bs << _probe._is_resp << static_cast<uint8_t>(0) << static_cast<uint32_t>(_probe._requ_id & 0xFFFFFFFFu)
         << static_cast<uint32_t>(_probe._requ_id >> 32);
      break;
    default:
      break;
  }
  return StreamResult(bs);
}

CmResultCode AudUniqueMedDataPdu::Decode(CCmMessageBlock& in) {
  CmResultCode ret = MediaDataPduHeader::Decode(in);
  if (CM_FAILED(ret)) return ret;
  CCmByteStreamT bs(in);
  bs >> _aud_type;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  switch (_aud_type) {
    case AUDUNI_RED:
      bs >> _red_param1 >> _red_param2;
      break;
    case AUDUNI_FLEXFEC: {
      uint16_t num = 0;
      bs >> _flex_param1 >> _flex_param2 >> num;
      if (!bs.IsGood()) return CM_ERROR_FAILURE;
      // Bounded by the datagram and the largest set, not by the count a peer claims.
      if (num > kMaxFlexMasks || static_cast<uint64_t>(num) * 4 > in.GetChainedLength()) return CM_ERROR_FAILURE;
      // Sized only after the count has passed the check above, and replaces masks left from an
      // earlier decode.
      _masks.assign(num, 0);
      for (uint32_t& m : _masks) bs >> m;
      break;
    }
    case AUDUNI_APP_PROBE: {
      bs >> _probe._is_resp >> _probe._reserved;
      // With a nonzero reserved byte the id words stay unread and _requ_id keeps its value, yet
      // the decode still succeeds.
      if (bs.IsGood() && _probe._reserved == 0) {
        uint32_t lo = 0, hi = 0;
        bs >> lo >> hi;
        _probe._requ_id = (static_cast<uint64_t>(hi) << 32) | lo;
      }
      // Derived on receipt only; Encode sends _is_resp and never looks at this flag.
      _probe._is_requ = _probe._is_resp == 0;
      break;
    }
    // Plain media and unknown types have no further fields, so what follows stays in the block.
    default:
      break;
  }
  return StreamResult(bs);
}

// ---- feedback ----

bool AckFields::AddLossSequ(const uint16_t* aSequ, size_t lost_num) {
  // Bounding lost_num first keeps the sum in the next check from wrapping. With 190 entries
  // present, 2 more fit and 3 are refused as a whole.
  CM_ASSERTE_RETURN_AT(kStructSource, lost_num <= LOSS_ARRLEN, false);
  if (_loss_sequ_num + lost_num > LOSS_ARRLEN) return false;
  if (lost_num == 0) return true;
  if (!aSequ) return false;
  memcpy(_loss_sequ + _loss_sequ_num, aSequ, lost_num * sizeof(uint16_t));
  _loss_sequ_num = static_cast<uint8_t>(_loss_sequ_num + lost_num);
  return true;
}

// The blocks carry no tags of their own: the flags say which are present and the order is fixed.
// Any reordering must be made in Decode as well.
CmResultCode AckFields::Encode(CCmByteStreamT& bs) const {
  if (_flags & kEcho) {
    bs << _echo_sequ << _hold_ms << _echo_ts;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  if (_flags & kLoss) {
    bs << _loss_rate << _loss_total;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  if (_flags & kProbe) {
    bs << _probe._jitt << _probe._rate << _probe._retf;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  if (_flags & kNack) {
    // The count byte and the loop share the clamped value, so the peer reads exactly as many
    // entries as were written.
    const uint8_t n = _loss_sequ_num <= LOSS_ARRLEN ? _loss_sequ_num : static_cast<uint8_t>(LOSS_ARRLEN);
    bs << n;
    for (uint8_t i = 0; i < n; ++i) bs << _loss_sequ[i];
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  if (_flags & kExpect) {
    bs << _expect_sequ;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  if (_flags & kAudLoss) {
    for (uint16_t v : _aud_stat) bs << v;
    bs << _has_recv_list;
    // Only the value 1 announces a list; with any other value the block ends after this byte.
    if (_has_recv_list == 1) {
      const uint8_t m = _recv_sequ_num <= RECV_ARRLEN ? _recv_sequ_num : static_cast<uint8_t>(RECV_ARRLEN);
      bs << m;
      for (uint8_t i = 0; i < m; ++i) bs << _recv_sequ[i];
    }
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

// _flags must be set before the call, since it alone decides which blocks are read;
// FeedbackPdu::Decode takes it from the base header.
CmResultCode AckFields::Decode(CCmByteStreamT& bs) {
  if (_flags & kEcho) bs >> _echo_sequ >> _hold_ms >> _echo_ts;
  if (_flags & kLoss) bs >> _loss_rate >> _loss_total;
  if (_flags & kProbe) bs >> _probe._jitt >> _probe._rate >> _probe._retf;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  if (_flags & kNack) {
    bs >> _loss_sequ_num;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
    // The peer's count is checked before it drives writes into the fixed array. It is zeroed on
    // refusal so that later users of the fields do not run past the end.
    if (!((size_t)_loss_sequ_num <= LOSS_ARRLEN)) {
      CmAssertFailed(kStructSource, __LINE__, "(size_t)_loss_sequ_num <= LOSS_ARRLEN");
      _loss_sequ_num = 0;
      return -1;
    }
    for (uint8_t i = 0; i < _loss_sequ_num; ++i) bs >> _loss_sequ[i];
  }
  if (_flags & kExpect) bs >> _expect_sequ;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  if (_flags & kAudLoss) {
    for (uint16_t& v : _aud_stat) bs >> v;
    bs >> _has_recv_list;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
    if (_has_recv_list == 1) {
      bs >> _recv_sequ_num;
      if (!bs.IsGood()) return CM_ERROR_FAILURE;
      // Same rule as for the lost sequences, here with room for 80 entries.
      if (!((size_t)_recv_sequ_num <= RECV_ARRLEN)) {
        CmAssertFailed(kStructSource, __LINE__, "(size_t)_recv_sequ_num <= RECV_ARRLEN");
        _recv_sequ_num = 0;
        return -1;
      }
      for (uint8_t i = 0; i < _recv_sequ_num; ++i) bs >> _recv_sequ[i];
    }
  }
  return StreamResult(bs);
}

CmResultCode FeedbackPdu::Encode(CCmMessageBlock& out) const {
  CmResultCode ret = TrptBaseHeader::Encode(out);
  // Without flags the PDU is just the two-byte base header, and _enc_fields may be null.
  if (CM_FAILED(ret) || _ext_info == 0) return ret;
  if (!_enc_fields) return CM_ERROR_FAILURE;
  AckFields fields = *_enc_fields;
  // The base header has already announced _ext_info, so the copy takes its flags from there. The
  // blocks written then match that byte even if the caller's fields have changed since
  // construction.
  fields._flags = _ext_info;
  CCmByteStreamT bs(out);
  return fields.Encode(bs);
}

CmResultCode FeedbackPdu::Decode(CCmMessageBlock& in) {
  CmResultCode ret = TrptBaseHeader::Decode(in);
  if (CM_FAILED(ret)) return ret;
  if (_pdu_type != DASTPT_FEEDBACK) return CM_ERROR_FAILURE;
  // Starting from fresh fields makes every block the peer left out read as its default.
  _fields = AckFields();
  _fields._flags = _ext_info;
  CCmByteStreamT bs(in);
  return _fields.Decode(bs);
}

// ---- cached units ----

NovCachedDataPdu::NovCachedDataPdu(uint8_t aType, uint16_t aSequ, const FecHeaderSeg* aFec, CCmMessageBlock& aPayload,
                                   bool dec, int64_t aNow)
    : _data_type(aType), _cached_sequ(aSequ), _cached_ms(aNow) {
  // Must come before BuildCopy, which encodes _fec_hdr into the cached header.
  if (aFec) _fec_hdr = *aFec;
  // When `dec` is false the object stays without a block, so _duped_block can be null after
  // construction.
  CM_ASSERTE_RETURN_VOID_AT(kPduSource, dec);
  _duped_block = BuildCopy(aPayload);
  CM_ASSERTE_AT(kPduSource, _duped_block != nullptr);
}

NovCachedDataPdu::~NovCachedDataPdu() {
  // The object owns the whole chain, which is why copying it is disabled.
  if (_duped_block) _duped_block->DestroyChained();
}

CmResultCode NovCachedDataPdu::EncodeHeader(CCmMessageBlock& out) const {
  // Both cache types pass, although the assertion text names only one. Other types are refused
  // before anything is written.
  if (_data_type != CACHE_MEDIA && _data_type != CACHE_FEC) {
    CmAssertFailed(kPduSource, __LINE__, "_data_type == CACHE_MEDIA");
    return CM_ERROR_FAILURE;
  }
  CCmByteStreamT bs(out);
  bs << _data_type << _cached_sequ;
  if (_data_type == CACHE_FEC) return _fec_hdr.Encode(bs);
  return StreamResult(bs);
}

// Counterpart of EncodeHeader: it consumes 3 bytes for media or 10 for FEC and leaves the payload
// in the block.
CmResultCode NovCachedDataPdu::DecodeHeader(CCmMessageBlock& in) {
  CCmByteStreamT bs(in);
  bs >> _data_type;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  if (_data_type != CACHE_MEDIA && _data_type != CACHE_FEC) {
    CmAssertFailed(kPduSource, __LINE__, "_data_type == CACHE_MEDIA");
    return CM_ERROR_FAILURE;
  }
  bs >> _cached_sequ;
  // A failed read of _cached_sequ also surfaces here, because the same stream is checked at the
  // end.
  if (_data_type == CACHE_FEC) return _fec_hdr.Decode(bs);
  return StreamResult(bs);
}

CCmMessageBlock* NovCachedDataPdu::BuildCopy(CCmMessageBlock& aPayload) const {
  CCmMessageBlock header(HeaderLen(_data_type));
  const CmResultCode res = EncodeHeader(header);
  CM_ASSERTE_RETURN_AT(kPduSource, CM_SUCCEEDED(res), nullptr);
  // `header` dies with this call, so the caller gets a duplicate and has to release it with
  // DestroyChained; the constructor hands that duty to the destructor.
  CCmMessageBlock* out = header.DuplicateChained();
  if (out) out->Append(aPayload.DuplicateChained());
  return out;
}

// ---- builders ----

CCmMessageBlock* BuildPduDatagram(const TrptBaseHeader& aHeader, CCmMessageBlock* aPayload) {
  // Length and encoding are both virtual calls, so one builder serves every PDU class derived from
  // the base header.
  CCmMessageBlock header(aHeader.GetEncodeLen());
  const CmResultCode res = aHeader.Encode(header);
  CM_ASSERTE_RETURN_AT(kPduSource, CM_SUCCEEDED(res), nullptr);
  CCmMessageBlock* out = header.DuplicateChained();
  // A null payload is allowed and yields a datagram of the header alone. The caller keeps its own
  // block, as only a duplicate is chained on.
  if (out && aPayload) out->Append(aPayload->DuplicateChained());
  return out;
}

CCmMessageBlock* ITrptMedSignalPdu::MakeEncode(CCmMessageBlock& payload) {
  CCmMessageBlock header(kHeaderLen);
  CCmByteStreamT bs(header);
  // Type, state and a 16-bit reserved field fill the 4 bytes of kHeaderLen.
  bs << static_cast<uint8_t>(DASTPT_MEDSIGNAL) << static_cast<uint8_t>(0) << static_cast<uint16_t>(0);
  CM_ASSERTE_RETURN_AT(kFeaturesSource, bs.IsGood(), nullptr);
  CCmMessageBlock* duped_hdr = header.DuplicateChained();
  CM_ASSERTE_RETURN_AT(kFeaturesSource, duped_hdr != nullptr, nullptr);
  CCmMessageBlock* blocked_ptr = payload.DuplicateChained();
  if (!(blocked_ptr != nullptr)) {
    CmAssertFailed(kFeaturesSource, __LINE__, "blocked_ptr != nullptr");
    // The header duplicate is not yet part of any returned chain, so it would leak if it were not
    // released here.
    duped_hdr->DestroyChained();
    return nullptr;
  }
  duped_hdr->Append(blocked_ptr);
  return duped_hdr;
}

// On success the 4 header bytes are consumed and `datagram` holds just the payload. State and
// reserved are read to move past them, but their values are not checked.
CmResultCode ITrptMedSignalPdu::MakeDecode(CCmMessageBlock& datagram) {
  CCmByteStreamT bs(datagram);
  uint8_t trpt_pt = 0, state = 0;
  uint16_t reserved = 0;
  bs >> trpt_pt >> state >> reserved;
  CM_ASSERTE_RETURN_AT(kFeaturesSource, bs.IsGood(), CM_ERROR_FAILURE);
  // The whole byte is compared, not the low nibble: 0x2C is refused here although PeekTrptPduType
  // reports type 12 for it.
  CM_ASSERTE_RETURN_AT(kFeaturesSource, trpt_pt == DASTPT_MEDSIGNAL, CM_ERROR_FAILURE);
  return CM_OK;
}

}  // namespace nov
