#include "novrel_data_unit.h"

#include "novrel_crc16.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/reliable/novrel_data_unit";
constexpr uint32_t kIovCap = 64;

CmResultCode StreamResult(const CCmByteStreamT& bs) { return bs.IsGood() ? CM_OK : CM_ERROR_FAILURE; }

uint16_t ChainCrc(const CCmMessageBlock* aChain) {
  if (!aChain) return 0;
  iovec iov[kIovCap];
  const uint32_t arrcap = kIovCap;
  // One more than fits is asked for so that a full array shows as too long.
  const uint32_t ret_num = aChain->FillIov(iov, arrcap);
  CM_ASSERTE_RETURN_AT(kSource, ret_num < arrcap, 0);
  return novrel_crc16(iov, ret_num);
}
}  // namespace

CmResultCode ReliableUnitHeader::Encode(CCmMessageBlock& out) const {
  CCmByteStreamT bs(out);
  bs << _pdu_type << _ext_flag << _flags << _acked_sequ << _sequ;
  if (HasExt()) bs << _exthdr._fb_byte << _exthdr._hf_byte << _exthdr._reserved;
  return StreamResult(bs);
}

CmResultCode ReliableUnitHeader::Decode(CCmMessageBlock& in) {
  CCmByteStreamT bs(in);
  uint32_t acked = 0, sequ = 0;
  bs >> _pdu_type >> _ext_flag >> _flags >> acked >> sequ;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  _acked_sequ = (_flags & RELFLAG_ACK) ? acked : 0;
  _sequ = (_flags & (RELFLAG_SYNC | RELFLAG_DATA | RELFLAG_RESERVED)) ? sequ : 0;
  _exthdr = ReliableExtHeader();
  if (HasExt()) bs >> _exthdr._fb_byte >> _exthdr._hf_byte >> _exthdr._reserved;
  return StreamResult(bs);
}

CmResultCode AppDataHeader::Encode(CCmMessageBlock& out) const {
  CCmByteStreamT bs(out);
  bs << static_cast<uint8_t>((_frag_flags & 0x0F) | (_type << 4)) << _app_data_crc16;
  return StreamResult(bs);
}

CmResultCode AppDataHeader::Decode(CCmMessageBlock& in) {
  CCmByteStreamT bs(in);
  uint8_t b = 0;
  bs >> b >> _app_data_crc16;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  _type = b >> 4;
  _frag_flags = b & 0x0F;
  CM_ASSERTE_RETURN_AT(kSource, _type == SINGLE_UNIT || _type == FRAGMENT_UNIT, CM_ERROR_FAILURE);
  return CM_OK;
}

ReliableDataUnit::ReliableDataUnit(CCmMessageBlock& aMessage, uint32_t aSequ) : _duped_block(aMessage.DuplicateChained()) {
  _hdr._sequ = aSequ;
  _hdr._flags = RELFLAG_DATA;
  _appdata_hdr._app_data_crc16 = DetermineCRC16();
}

ReliableDataUnit::ReliableDataUnit(CCmMessageBlock* aFragment, bool aFirst, bool aLast, uint32_t aSequ)
    : _duped_block(aFragment) {
  _hdr._sequ = aSequ;
  _hdr._flags = RELFLAG_DATA;
  _appdata_hdr.SetFragmentUnit(aFirst, aLast);
  _appdata_hdr._app_data_crc16 = DetermineCRC16();
}

ReliableDataUnit::~ReliableDataUnit() {
  if (_duped_block) _duped_block->DestroyChained();
}

uint16_t ReliableDataUnit::DetermineCRC16() const { return ChainCrc(_duped_block); }

uint16_t ReliableDataUnit::CRC16Check(const void* aData, uint32_t aLength) { return novrel_crc16(aData, aLength); }

uint16_t ReliableDataUnit::CRC16Check(const iovec* aIov, uint32_t aCount) { return novrel_crc16(aIov, aCount); }

CCmMessageBlock* ReliableDataUnit::Encode() const {
  CM_ASSERTE_RETURN_AT(kSource, _duped_block != nullptr, nullptr);
  CCmMessageBlock header(_hdr.GetEncodeLen() + AppDataHeader::kLen);
  CmResultCode ret = _hdr.Encode(header);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), nullptr);
  CM_ASSERTE_RETURN_AT(kSource, _hdr.HasAppDataFlag(), nullptr);
  ret = _appdata_hdr.Encode(header);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), nullptr);
  CCmMessageBlock* out = header.DuplicateChained();
  if (out) out->Append(_duped_block->DuplicateChained());
  return out;
}

CmResultCode ReliableDataUnit::DecodeAppData(CCmMessageBlock& mb) {
  const CmResultCode ret = _appdata_hdr.Decode(mb);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), ret);
  CM_ASSERTE_RETURN_AT(kSource, mb.GetChainedLength() != 0, CM_ERROR_FAILURE);
  CM_ASSERTE_RETURN_AT(kSource, mb.GetChainedLength() <= RELUDP_MAX_PKTLEN, CM_ERROR_FAILURE);
  if (_duped_block) _duped_block->DestroyChained();
  _duped_block = mb.DuplicateChained();
  const uint16_t crc16 = DetermineCRC16();
  CM_ASSERTE_RETURN_AT(kSource, crc16 == _appdata_hdr._app_data_crc16, CM_ERROR_FAILURE);
  return CM_OK;
}

// ---- aggregates ----

AggregUnitWrap::Atom::~Atom() {
  if (_payload) _payload->DestroyChained();
}

uint16_t AggregUnitWrap::Atom::DetermineCRC16() const { return ChainCrc(_payload); }

CmResultCode AggregUnitWrap::Atom::Encode(CCmMessageBlock& out) const {
  CmResultCode ret = CM_OK;
  {
    CCmByteStreamT bs(out);
    bs << _sequ;
    ret = StreamResult(bs);
  }
  if (CM_SUCCEEDED(ret)) ret = _apphdr.Encode(out);
  if (CM_SUCCEEDED(ret)) {
    CCmByteStreamT bs(out);
    bs << _applen;
    ret = StreamResult(bs);
  }
  if (CM_SUCCEEDED(ret)) {
    if (!_payload) return CM_ERROR_FAILURE;
    // Read through a duplicate so the atom's own read positions stay.
    CCmMessageBlock* view = _payload->DuplicateChained();
    if (!view) return CM_ERROR_FAILURE;
    char buf[MAX_AGGREG_GLEN];
    ret = _applen <= sizeof(buf) ? view->Read(buf, _applen) : CM_ERROR_FAILURE;
    view->DestroyChained();
    CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), ret);
    ret = out.Write(buf, _applen);
  }
  return ret;
}

CmResultCode AggregUnitWrap::Atom::Decode(CCmMessageBlock& in) {
  {
    CCmByteStreamT bs(in);
    bs >> _sequ;
    if (!bs.IsGood()) return CM_ERROR_FAILURE;
  }
  (void)_apphdr.Decode(in);  // an invalid type is only logged here
  CCmByteStreamT bs(in);
  bs >> _applen;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  CM_ASSERTE_RETURN_AT(kSource, _applen < MAX_AGGREG_GLEN, CM_ERROR_FAILURE);
  CM_ASSERTE_RETURN_AT(kSource, _applen != 0, CM_ERROR_FAILURE);
  CCmMessageBlock* body = new CCmMessageBlock(_applen);
  const CmResultCode ret = in.Read(body->GetBlockWritePtr(), _applen);
  if (CM_FAILED(ret)) {
    delete body;
    CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), ret);
  }
  body->AdvanceBlockWritePtr(_applen);
  if (_payload) _payload->DestroyChained();
  // Held as a duplicate, which DestroyChained frees; the bytes are shared.
  _payload = body->DuplicateChained();
  delete body;
  const uint16_t dec_crc16 = DetermineCRC16();
  CM_ASSERTE_RETURN_AT(kSource, dec_crc16 == _apphdr._app_data_crc16, CM_ERROR_FAILURE);
  return CM_OK;
}

AggregUnitWrap::AggregUnitWrap() { _hdr._flags = RELFLAG_AGGREGATE; }

AggregUnitWrap::~AggregUnitWrap() { DestroyAggreChain(); }

void AggregUnitWrap::AddUnit(const ReliableDataUnit& aUnit) {
  auto atom = std::make_unique<Atom>();
  atom->_sequ = aUnit._hdr._sequ;
  atom->_apphdr = aUnit._appdata_hdr;
  atom->_applen = static_cast<uint16_t>(aUnit.PayloadLength());
  atom->_payload = aUnit._duped_block ? aUnit._duped_block->DuplicateChained() : nullptr;
  _aggchain.push_back(std::move(atom));
  _aggreg_num = static_cast<uint8_t>(_aggchain.size());
}

uint32_t AggregUnitWrap::GetAggregLength() const {
  uint32_t len = 1;
  for (const auto& a : _aggchain) len += 9 + a->_applen;
  return len;
}

CCmMessageBlock* AggregUnitWrap::Encode() {
  CM_ASSERTE_RETURN_AT(kSource, _aggchain.size() <= MAX_AGGREG_NUM, nullptr);
  _aggreg_num = static_cast<uint8_t>(_aggchain.size());
  // Built locally and handed out as duplicates, which DestroyChained frees.
  CCmMessageBlock header(_hdr.GetEncodeLen());
  CmResultCode ret = _hdr.Encode(header);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), nullptr);
  CCmMessageBlock body(GetAggregLength());
  ret = EncodeEntity(body);
  if (CM_FAILED(ret)) return nullptr;
  CCmMessageBlock* out = header.DuplicateChained();
  if (out) out->Append(body.DuplicateChained());
  return out;
}

CmResultCode AggregUnitWrap::EncodeEntity(CCmMessageBlock& out) const {
  CmResultCode ret = out.Write(&_aggreg_num, 1);
  if (CM_FAILED(ret)) return ret;
  for (const auto& a : _aggchain) {
    ret = a->Encode(out);
    if (CM_FAILED(ret)) return ret;
  }
  return CM_OK;
}

CmResultCode AggregUnitWrap::DecodeAppData(CCmMessageBlock& in, ReliableUnitList& aUnits) {
  CM_ASSERTE_RETURN_AT(kSource, _aggchain.empty(), CM_ERROR_FAILURE);
  CCmByteStreamT bs(in);
  bs >> _aggreg_num;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  CM_ASSERTE_RETURN_AT(kSource, _aggreg_num <= MAX_AGGREG_NUM, CM_ERROR_FAILURE);
  for (uint8_t i = 0; i < _aggreg_num; ++i) {
    Atom atom;
    const CmResultCode ret = atom.Decode(in);
    if (CM_FAILED(ret)) return ret;
    auto unit = std::make_unique<ReliableDataUnit>();
    unit->_hdr._sequ = atom._sequ;
    unit->_hdr._flags = RELFLAG_DATA;
    unit->_appdata_hdr = atom._apphdr;
    unit->_duped_block = atom._payload;
    atom._payload = nullptr;
    aUnits.push_back(std::move(unit));
  }
  return CM_OK;
}

void AggregUnitWrap::DestroyAggreChain() {
  _aggchain.clear();
  _aggreg_num = 0;
}

}  // namespace nov
