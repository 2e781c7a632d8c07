// The transport PDUs of the media and audio transports: base and media data
// headers with their extension segments, FEC, probe, NACK, media control,
// audio-unique and feedback PDUs, the cached-unit form and the media-signal
// header codec.
#pragma once

#include <cstdint>
#include <vector>

#include "CmMessageBlock.h"

namespace nov {

enum DASTPT_PDU_TYPE : uint8_t {
  DASTPT_MEDDATA = 1,
  DASTPT_FECDATA = 2,
  DASTPT_PROBEDATA = 3,
  DASTPT_NACKDATA = 4,
  DASTPT_MEDCTRL = 5,
  DASTPT_AUDUNIQUE = 6,
  DASTPT_FEEDBACK = 7,
  DASTPT_MEDSIGNAL = 12,
};

enum TRPT_CC_STATUS : uint8_t {
  TCCST_NONE = 0,
  TCCST_STARTUP = 1,
  TCCST_NORMAL = 2,
  TCCST_PROBE = 3,
  TCCST_DRAIN = 4,
  TCCST_PROBE_JITTER = 5,
};
// "None", "Startup", ...; "Unknown" above 5.
const char* TrptCCStatusText(uint8_t aStatus);

class TrptBaseHeader {
 public:
  TrptBaseHeader() = default;
  TrptBaseHeader(uint8_t aPduType, uint8_t aCCStatus) : _pdu_type(aPduType), _cc_status(aCCStatus) {}
  virtual ~TrptBaseHeader() = default;
  virtual uint32_t GetEncodeLen() const { return 2; }
  virtual CmResultCode Encode(CCmMessageBlock& out) const;
  virtual CmResultCode Decode(CCmMessageBlock& in);

  uint8_t _pdu_type = 0;
  uint8_t _cc_status = TCCST_NONE;
  uint8_t _ext_info = 0;
};

struct MediaHeaderExt {
  static constexpr uint8_t kRateSeg = 0x01;
  static constexpr uint8_t kNoticeSeg = 0x02;

  uint8_t _rate_hdr = 0x41;
  uint8_t _notice_hdr = 0x12;
  uint16_t _send_rate = 0;  // 1024 bit/s units
  uint16_t _srtt = 0;       // ms, at most 50000
  uint8_t _notice_flags = 0;
  uint8_t _seg_num = 0;
  uint8_t _present = 0;     // kRateSeg | kNoticeSeg
  uint8_t _seg_len = 0;

  void SetSendRate(uint16_t aRate, uint16_t aSrtt);
  void SetNotice(uint8_t aFlags);
  bool HasSendRate() const { return (_present & kRateSeg) != 0; }
  bool HasNotice() const { return (_present & kNoticeSeg) != 0; }
};

class MediaDataPduHeader : public TrptBaseHeader {
 public:
  MediaDataPduHeader() = default;
  MediaDataPduHeader(uint8_t aPduType, uint8_t aCCStatus, uint16_t aSequ, uint32_t aSendTs)
      : TrptBaseHeader(aPduType, aCCStatus), _sequ(aSequ), _send_ts(aSendTs) {}
  uint32_t GetEncodeLen() const override;
  CmResultCode Encode(CCmMessageBlock& out) const override;
  CmResultCode Decode(CCmMessageBlock& in) override;

  // Fills byte 1 from the segments marked present.
  void UpdateExtInfo();

  uint16_t _sequ = 0;
  // Low 32 bits of the library clock's milliseconds, not the time of day: peers only echo it
  // back and take differences of it, which a stepped wall clock would break.
  uint32_t _send_ts = 0;
  MediaHeaderExt _ext;
};

class MediaDataPdu : public MediaDataPduHeader {
 public:
  using MediaDataPduHeader::MediaDataPduHeader;
};
class ProbeDataPdu : public MediaDataPduHeader {
 public:
  using MediaDataPduHeader::MediaDataPduHeader;
};
class NackDataPdu : public MediaDataPduHeader {
 public:
  using MediaDataPduHeader::MediaDataPduHeader;
};
class MedCtrlDataPdu : public MediaDataPduHeader {
 public:
  using MediaDataPduHeader::MediaDataPduHeader;
};

struct FecHeaderSeg {
  static constexpr uint32_t kLen = 7;
  uint16_t _beg_sequ = 0;
  uint8_t _raw_unit_num = 0;
  uint8_t _fec_index = 0;
  uint8_t _fec_unit_num = 0;
  uint16_t _len_protect = 0;

  // s - _beg_sequ, taken as a signed 16-bit difference, in [0, _raw_unit_num).
  bool Protects(uint16_t aSequ) const;
  CmResultCode Encode(CCmByteStreamT& bs) const;
  CmResultCode Decode(CCmByteStreamT& bs);
};

class FecDataPdu : public MediaDataPduHeader {
 public:
  using MediaDataPduHeader::MediaDataPduHeader;
  uint32_t GetEncodeLen() const override { return MediaDataPduHeader::GetEncodeLen() + FecHeaderSeg::kLen; }
  CmResultCode Encode(CCmMessageBlock& out) const override;
  CmResultCode Decode(CCmMessageBlock& in) override;

  FecHeaderSeg _fec_hdr;
};

struct NovFormatedProbeSeg {
  uint8_t _is_resp = 0;
  uint8_t _reserved = 0;
  uint64_t _requ_id = 0;  // sent as two words, low half first
  bool _is_requ = true;
};

enum AUD_UNIQUE_TYPE : uint8_t {
  AUDUNI_RED = 1,
  AUDUNI_MEDIA = 2,
  AUDUNI_FLEXFEC = 3,
  AUDUNI_APP_PROBE = 4,
};

class AudUniqueMedDataPdu : public MediaDataPduHeader {
 public:
  // Mask words of one flexible-FEC set.
  static constexpr size_t kMaxFlexMasks = 200;
  AudUniqueMedDataPdu() : MediaDataPduHeader(DASTPT_AUDUNIQUE, TCCST_NONE, 0, 0) {}
  AudUniqueMedDataPdu(uint8_t aCCStatus, uint16_t aSequ, uint32_t aSendTs, uint8_t aAudType)
      : MediaDataPduHeader(DASTPT_AUDUNIQUE, aCCStatus, aSequ, aSendTs), _aud_type(aAudType) {}
  // An application probe, or the answer to one, numbered `probeId`; it
  // carries no sequence number.
  static AudUniqueMedDataPdu AppProbe(uint8_t aCCStatus, uint32_t aSendTs, bool request, uint64_t probeId) {
    AudUniqueMedDataPdu pdu(aCCStatus, 0, aSendTs, AUDUNI_APP_PROBE);
    pdu._probe._is_resp = request ? 0 : 1;
    pdu._probe._requ_id = probeId;
    return pdu;
  }
  uint32_t GetEncodeLen() const override;
  CmResultCode Encode(CCmMessageBlock& out) const override;
  CmResultCode Decode(CCmMessageBlock& in) override;

  uint8_t _aud_type = AUDUNI_MEDIA;
  uint8_t _red_param1 = 0;
  uint8_t _red_param2 = 0;
  uint16_t _flex_param1 = 0;
  uint16_t _flex_param2 = 0;
  std::vector<uint32_t> _masks;  // `_mask_num` on the wire
  NovFormatedProbeSeg _probe;
};

constexpr size_t LOSS_ARRLEN = 192;
constexpr size_t RECV_ARRLEN = 80;

struct ProbeAck {
  int16_t _jitt = 0;
  uint32_t _rate = 0;
  uint8_t _retf = 0;
};

struct AckFields {
  enum : uint8_t {
    kEcho = 0x01,
    kLoss = 0x02,
    kProbe = 0x04,
    kNack = 0x10,
    kExpect = 0x20,
    kAudLoss = 0x40,
  };
  uint8_t _flags = 0;
  uint16_t _echo_sequ = 0;
  uint16_t _hold_ms = 0;
  uint32_t _echo_ts = 0;
  uint8_t _loss_rate = 0;
  uint32_t _loss_total = 0;
  ProbeAck _probe;
  uint8_t _loss_sequ_num = 0;
  uint16_t _loss_sequ[LOSS_ARRLEN] = {};
  uint16_t _expect_sequ = 0;
  uint16_t _aud_stat[7] = {};
  uint8_t _has_recv_list = 0;
  uint8_t _recv_sequ_num = 0;
  uint16_t _recv_sequ[RECV_ARRLEN] = {};

  // Appends behind the entries already present; false (nothing changed) past 192.
  bool AddLossSequ(const uint16_t* aSequ, size_t aNum);
  CmResultCode Encode(CCmByteStreamT& bs) const;
  CmResultCode Decode(CCmByteStreamT& bs);
};

class FeedbackPdu : public TrptBaseHeader {
 public:
  static constexpr uint32_t kMaxLen = 198;
  FeedbackPdu() : TrptBaseHeader(DASTPT_FEEDBACK, TCCST_NONE) {}
  explicit FeedbackPdu(const AckFields* aFields) : TrptBaseHeader(DASTPT_FEEDBACK, TCCST_NONE), _enc_fields(aFields) {
    if (aFields) _ext_info = aFields->_flags;
  }
  uint32_t GetEncodeLen() const override { return _ext_info ? kMaxLen : 2; }
  CmResultCode Encode(CCmMessageBlock& out) const override;
  CmResultCode Decode(CCmMessageBlock& in) override;

  AckFields _fields;                       // filled by Decode
  const AckFields* _enc_fields = nullptr;  // written by Encode
};

enum NOV_CACHE_TYPE : uint8_t {
  CACHE_MEDIA = 1,
  CACHE_FEC = 2,
};

// A sent or received unit as cached for retransmission and FEC.
struct NovCachedDataPdu {
  NovCachedDataPdu() = default;
  // Send side: header + a shared duplicate of `payload` in `_duped_block`.
  NovCachedDataPdu(uint8_t aType, uint16_t aSequ, const FecHeaderSeg* aFec, CCmMessageBlock& aPayload, bool dec,
                   int64_t aNow);
  ~NovCachedDataPdu();
  NovCachedDataPdu(const NovCachedDataPdu&) = delete;
  NovCachedDataPdu& operator=(const NovCachedDataPdu&) = delete;

  static uint32_t HeaderLen(uint8_t aType) { return aType == CACHE_FEC ? 10 : 3; }
  CmResultCode EncodeHeader(CCmMessageBlock& out) const;
  CmResultCode DecodeHeader(CCmMessageBlock& in);
  // Header block + a shared duplicate of `payload`, or null.
  CCmMessageBlock* BuildCopy(CCmMessageBlock& aPayload) const;

  uint8_t _data_type = CACHE_MEDIA;
  uint16_t _cached_sequ = 0;
  FecHeaderSeg _fec_hdr;
  CCmMessageBlock* _duped_block = nullptr;
  int64_t _cached_ms = 0;
  bool _group_done = false;
  int32_t _nack_cnt = 0;
  int64_t _last_nack_ms = 0;
  int32_t _nack_interval = 100;
  // Send side: the unit's priority and media timestamp.
  int32_t _priority = 0;
  uint32_t _rtpts = 0;
};

// Header block of GetEncodeLen bytes + a shared duplicate of `payload`; null
// (with the assertion line) when the header does not encode.
CCmMessageBlock* BuildPduDatagram(const TrptBaseHeader& aHeader, CCmMessageBlock* aPayload);

class ITrptMedSignalPdu {
 public:
  static constexpr uint32_t kHeaderLen = 4;
  static CCmMessageBlock* MakeEncode(CCmMessageBlock& payload);
  static CmResultCode MakeDecode(CCmMessageBlock& datagram);
};

// Encodes the flow-control PDU of `fields` and hands it to `use`; nothing
// but the assertion line (under `source`) when it does not encode.
template <typename Use>
void WithFeedbackPdu(const AckFields& fields, const char* source, Use&& use) {
  FeedbackPdu pdu(&fields);
  CCmMessageBlock block(pdu.GetEncodeLen());
  const CmResultCode res = pdu.Encode(block);
  if (CM_FAILED(res)) {
    CmAssertFailed(source, __LINE__, "CM_SUCCEEDED(res)");
    return;
  }
  use(block);
}

// Low nibble of the first byte, left unread; 10001 for an empty block.
CmResultCode PeekTrptPduType(const CCmMessageBlock& in, uint8_t& aType);

}  // namespace nov
