#include "P2PChanPdu.h"

#include "AutoDuppedBlock.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/p2p_chan_pdu";
}

CmResultCode P2PChanPduBase::Encode(CCmMessageBlock& out) const {
  CCmByteStreamT bs(out);
  bs << static_cast<uint8_t>((pt & 0x0F) | (_chan_type << 4));
  return bs.IsGood() ? CM_OK : CM_ERROR_FAILURE;
}

CmResultCode P2PChanPduBase::Decode(CCmMessageBlock& in) {
  CCmByteStreamT bs(in);
  uint8_t b = 0;
  bs >> b;
  if (!bs.IsGood()) return CM_ERROR_FAILURE;
  pt = b & 0x0F;
  _chan_type = b >> 4;
  return CM_OK;
}

CmResultCode P2PChanPduBase::PeekPduType(CCmMessageBlock& in, P2PCHN_PDU_TYPE& type) {
  uint8_t b = 0;
  const CmResultCode ret = in.Peek(&b, 1, 0);
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), ret);
  type = static_cast<P2PCHN_PDU_TYPE>(b & 0x0F);
  return CM_OK;
}

CCmMessageBlock* P2PPduData::EncodeWithBlock(CCmMessageBlock& payload) const {
  // The header block itself heads the returned chain (no second copy of it).
  CCmMessageBlock* out = CCmMessageBlock::CreateOwned(16);
  const CmResultCode ret = Encode(*out);
  if (CM_FAILED(ret)) out->DestroyChained();
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), nullptr);
  CCmByteStreamT bs(*out);
  bs << ssid;
  if (!bs.IsGood()) out->DestroyChained();
  CM_ASSERTE_RETURN_AT(kSource, bs.IsGood(), nullptr);
  CCmMessageBlock* body = payload.DuplicateChained();
  if (!body && payload.GetChainedLength() != 0) {
    out->DestroyChained();
    return nullptr;
  }
  if (body) out->Append(body);
  return out;
}

CmResultCode P2PPduData::DecodeHeader(CCmMessageBlock& in) {
  // A failed first byte alone does not decide the result; the ssid read does.
  (void)Decode(in);
  CCmByteStreamT bs(in);
  bs >> ssid;
  return bs.IsGood() ? CM_OK : CM_ERROR_FAILURE;
}

CCmMessageBlock* AutoDuppedBlock::Get() const {
  CM_ASSERTE_RETURN_AT(kSource, _dupped_block, nullptr);
  return _dupped_block;
}

}  // namespace p2p
