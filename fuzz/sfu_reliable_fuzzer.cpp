// The reliable transport fed a peer's datagrams on the manual clock, with
// messages of its own in flight: every delivered message is bounded and the
// transport never stalls its own queue accounting.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CmClock.h"
#include "CmMessageBlock.h"
#include "fuzz_input.h"
#include "nov_reliable_udp.h"
#include "rel_test_support.h"

namespace {

using Timer = sfutest::TickTimer;

// One object stands for all that the transport talks to: the way out for its units, the maker of
// its timer and the receiver of its messages.
class Owner : public nov::IReliableTrptOwner, public nov::IPlatformApi, public nov::IReliabeTrptSink {
 public:
  int SendRelUnit(CCmMessageBlock& d) override {
    BEAMORA_FUZZ_CHECK(d.GetChainedLength() <= 1298);
    return 0;
  }
  void OnRecvRelData(CCmMessageBlock& m) override {
    BEAMORA_FUZZ_CHECK(m.GetChainedLength() <= nov::RelRecvSide::kMaxMessage);
  }
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& t) override {
    auto timer = std::make_unique<Timer>();
    // this-> is needed because the local unique_ptr hides the member. The pointer is taken before
    // the move and does not own the timer.
    this->timer = timer.get();
    t = std::move(timer);
  }
  void OnSendUnblocked(nov::IReliabeTrptApi*) override {}
  void OnNoData(nov::IReliabeTrptApi*) override {}
  void OnNoResponse() override {}
  Timer* timer = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initialiser runs once per process, so the clock turns manual at the first input and
  // this target never turns it back. Time carries on from one input to the next.
  static const bool manual = (CmClock::SetManualForTesting(true), true);
  (void)manual;
  const auto datagrams = beamora::fuzz::SplitDatagrams(data, size);
  Owner owner;
  nov::NovReliableUdp rel;
  // The parity of the input's size sets this flag, so adding one byte to an input flips it.
  sfutest::StartOn(rel, owner, size % 2 == 1, 3);
  const std::uint8_t message[3000] = {};
  for (const auto d : datagrams) {
    CCmMessageBlock tmp(d.size() ? static_cast<std::uint32_t>(d.size()) : 1);
    if (!d.empty()) tmp.Write(d.data(), static_cast<std::uint32_t>(d.size()));
    CCmMessageBlock* mb = tmp.DuplicateChained();
    rel.OnReceiveData(*mb);
    mb->DestroyChained();
    // The top bit of the first byte makes the transport send a message of its own. Its 3000 bytes
    // exceed the 1298 allowed to one unit in SendRelUnit, so it cannot leave as a single unit.
    if (!d.empty() && (d[0] & 0x80)) {
      CCmMessageBlock m(sizeof(message), reinterpret_cast<const char*>(message), 0, sizeof(message));
      (void)rel.SendData(m);
    }
    // The last byte sets the step, 0 to 63: a byte of 69 advances the clock by 5, and one of 64
    // leaves it still.
    CmClock::Advance(d.empty() ? 30 : d[d.size() - 1] % 64);
    // The tick follows every datagram, even when the clock has not moved.
    if (owner.timer && owner.timer->sink) owner.timer->sink->OnTimerTrigger(owner.timer);
    BEAMORA_FUZZ_CHECK(rel.QueuedBytes() >= 0);
  }
  rel.Stop();
  return 0;
}
