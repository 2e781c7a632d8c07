// Media-transport datagrams: the P2P header, then the payload read by every
// transport PDU decoder and the reliable-UDP decoders; lists stay within
// their arrays and nothing reads past the datagram.
#include <cstddef>
#include <cstdint>

#include "CmMessageBlock.h"
#include "P2PChanPdu.h"
#include "fuzz_input.h"
#include "nov_trpt_pdu.h"
#include "novrel_data_unit.h"

namespace {

// Returns a duplicate that the caller must release with DestroyChained; tmp itself ends with this
// function. Size 0 still asks for a capacity of one and writes nothing.
CCmMessageBlock* Block(const std::uint8_t* data, std::size_t size) {
  CCmMessageBlock tmp(size ? static_cast<std::uint32_t>(size) : 1);
  if (size) tmp.Write(data, static_cast<std::uint32_t>(size));
  return tmp.DuplicateChained();
}

// Gives f a fresh block over the same bytes, because decoding takes bytes off the block and a
// shared one would start the next decoder midway. The block is released as soon as f returns, so f
// must not keep a reference to it.
template <typename F>
void WithBlock(const std::uint8_t* data, std::size_t size, F f) {
  CCmMessageBlock* mb = Block(data, size);
  f(*mb);
  mb->DestroyChained();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  WithBlock(data, size, [&](CCmMessageBlock& mb) {
    p2p::P2PPduData pdu;
    // A header that decodes takes exactly 3 bytes: a datagram of 100 must leave 97.
    if (pdu.DecodeHeader(mb) == 0) BEAMORA_FUZZ_CHECK(mb.GetChainedLength() == size - 3);
  });
  const std::uint8_t* body = size >= 3 ? data + 3 : data;
  const std::size_t n = size >= 3 ? size - 3 : size;
  // Each decoder sees the whole datagram and then the part after the first 3 bytes, whether or not
  // the P2P header decoded. An input can therefore reach the decoders without that header. Below 3
  // bytes both passes read the same bytes.
  for (const std::uint8_t* p : {data, body}) {
    const std::size_t len = p == data ? size : n;
    WithBlock(p, len, [&](CCmMessageBlock& mb) { nov::MediaDataPdu h; (void)h.Decode(mb); });
    WithBlock(p, len, [&](CCmMessageBlock& mb) { nov::FecDataPdu h; (void)h.Decode(mb); });
    WithBlock(p, len, [&](CCmMessageBlock& mb) {
      nov::AudUniqueMedDataPdu h;
      // Each mask accounts for 4 bytes of input, so a datagram of 20 bytes can yield at most 5.
      if (h.Decode(mb) == 0) BEAMORA_FUZZ_CHECK(h._masks.size() * 4 <= len);
    });
    WithBlock(p, len, [&](CCmMessageBlock& mb) {
      nov::FeedbackPdu f;
      (void)f.Decode(mb);
      // The result of Decode is ignored on purpose of these checks: the counts must fit their
      // arrays even after a refused decode.
      BEAMORA_FUZZ_CHECK(f._fields._loss_sequ_num <= nov::LOSS_ARRLEN);
      BEAMORA_FUZZ_CHECK(f._fields._recv_sequ_num <= nov::RECV_ARRLEN);
    });
    WithBlock(p, len, [&](CCmMessageBlock& mb) { nov::NovCachedDataPdu c; (void)c.DecodeHeader(mb); });
    WithBlock(p, len, [&](CCmMessageBlock& mb) { (void)nov::ITrptMedSignalPdu::MakeDecode(mb); });
    WithBlock(p, len, [&](CCmMessageBlock& mb) {
      nov::ReliableUnitHeader hdr;
      if (hdr.Decode(mb) != 0) return;
      // Duplicated after the header is read and before DecodeAppData touches mb, so the
      // single-unit and the aggregate reading both start just past the header. This duplicate
      // needs its own release; WithBlock releases only mb.
      CCmMessageBlock* rest = mb.DuplicateChained();
      nov::ReliableDataUnit unit;
      if (unit.DecodeAppData(mb) == 0) BEAMORA_FUZZ_CHECK(unit.PayloadLength() <= nov::RELUDP_MAX_PKTLEN);
      nov::AggregUnitWrap wrap;
      nov::ReliableUnitList units;
      if (wrap.DecodeAppData(*rest, units) == 0) BEAMORA_FUZZ_CHECK(units.size() <= nov::MAX_AGGREG_NUM);
      for (const auto& u : units) BEAMORA_FUZZ_CHECK(u->PayloadLength() < nov::MAX_AGGREG_GLEN);
      rest->DestroyChained();
    });
  }
  return 0;
}
