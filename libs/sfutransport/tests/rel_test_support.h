// Pieces the reliable-transport tests share: a timer ticked by the test and
// a single data unit as its datagram bytes.
#pragma once

#include "nov_reliable_api.h"
#include "novrel_data_unit.h"
#include "wire_codec.h"

namespace sfutest {

class TickTimer : public nov::ITrptTimer {
 public:
  int Schedule(int, int, uint32_t, nov::ITrptTimerSink* aSink) override {
    sink = aSink;
    return 0;
  }
  void Cancel() override { sink = nullptr; }
  nov::ITrptTimerSink* sink = nullptr;
};

// Starts `trpt` on an owner that is its transport owner, platform and sink.
template <typename Owner>
int StartOn(nov::IReliabeTrptApi& trpt, Owner& owner, bool fbinc = false, uint32_t discsec = 0) {
  nov::ReliableStartPara para;
  para.owner = &owner;
  para.platform = &owner;
  para.sink = &owner;
  para.fbinc = fbinc;
  para.discsec = discsec;
  return trpt.Start(para);
}

// frag < 0: a whole message; else the fragment flags (bit 0 first, bit 1 last).
inline Bytes EncodedUnit(uint32_t sequ, const Bytes& payload, int frag = -1) {
  CCmMessageBlock* mb = ChainOf(payload);
  nov::ReliableDataUnit u(*mb, sequ);
  mb->DestroyChained();
  if (frag >= 0) {
    u._appdata_hdr.SetFragmentUnit(frag & 1, frag & 2);
    u._appdata_hdr._app_data_crc16 = u.DetermineCRC16();
  }
  CCmMessageBlock* enc = u.Encode();
  Bytes out = Flatten(*enc);
  enc->DestroyChained();
  return out;
}

}  // namespace sfutest
