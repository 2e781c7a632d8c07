// FEC groups built from a peer's units: each datagram is a media unit (first
// byte even: sequence, payload) or an FEC unit (first byte odd: sequence,
// FecHeaderSeg, parity); every FEC unit's group is then decoded. Restored
// units are bounded and the model cache stays small.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CmMessageBlock.h"
#include "fuzz_input.h"
#include "nov_fec_wrapper.h"
#include "rs_fec_fun.h"

namespace {

class Owner : public nov::INovFecDecoderOwner {
 public:
  void OnFecDecoded(uint16_t, CCmMessageBlock& block, int64_t) override {
    BEAMORA_FUZZ_CHECK(block.GetChainedLength() < nov::NOVTRPT_MAX_UNITSIZE);
  }
  void UpdateDecodeContext(const nov::GroupContext&, int64_t, bool, uint32_t) override {}
};

CCmMessageBlock* Block(const std::uint8_t* data, std::size_t size) {
  CCmMessageBlock tmp(size ? static_cast<std::uint32_t>(size) : 1);
  if (size) tmp.Write(data, static_cast<std::uint32_t>(size));
  return tmp.DuplicateChained();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagrams = beamora::fuzz::SplitDatagrams(data, size);
  if (datagrams.size() > 300) return 0;
  nov::DataUnitList cache;
  std::vector<nov::FecHeaderSeg> groups;
  for (const auto d : datagrams) {
    if (d.size() < 3) continue;
    auto u = std::make_unique<nov::DataUnit>();
    u->_cached_sequ = static_cast<uint16_t>(d[1] << 8 | d[2]);
    if (d[0] % 2 == 0) {
      u->_data_type = nov::CACHE_MEDIA;
      u->_duped_block = Block(d.data() + 3, d.size() - 3);
    } else {
      if (d.size() < 10) continue;
      u->_data_type = nov::CACHE_FEC;
      nov::FecHeaderSeg& s = u->_fec_hdr;
      s._beg_sequ = static_cast<uint16_t>(d[3] << 8 | d[4]);
      s._raw_unit_num = d[5];
      s._fec_index = d[6];
      s._fec_unit_num = d[7];
      s._len_protect = static_cast<uint16_t>(d[8] << 8 | d[9]);
      u->_duped_block = Block(d.data() + 10, d.size() - 10);
      groups.push_back(s);
    }
    cache.PushBack(std::move(u));
  }
  Owner owner;
  nov::RsFecContext rs;
  nov::NovFecDecoderWrap wrap(cache);
  wrap._owner = &owner;
  for (const auto& g : groups) {
    wrap.DoDecoding(nov::GroupContext::From(g), 0, &rs);
    BEAMORA_FUZZ_CHECK(rs.ModelCount() <= nov::RsFecContext::kMaxModels);
  }
  return 0;
}
