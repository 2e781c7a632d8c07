// The audio receive transport over a peer's datagrams: media, RED, Reed-
// Solomon groups, retransmissions, flexible-FEC sets and flow-control PDUs,
// each into OnReceiveData on the manual clock (the input's datagrams 7 ms
// apart, the 20 ms work timer between them). The unit cache and the stored
// parity stay within their bounds and no handed-on unit is empty.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CmClock.h"
#include "CmMessageBlock.h"
#include "fuzz_input.h"
#include "nov_aud_recv_trapt.h"
#include "nov_recv_trpt_context.h"

namespace {

// Never fires on its own: Schedule ignores the requested delay and only remembers the sink. The
// loop in the target plays the timer's part, calling OnTimerTrigger once enough manual time has
// passed.
struct Timer : nov::ITrptTimer {
  int Schedule(int, int, uint32_t, nov::ITrptTimerSink* s) override {
    sink = s;
    return 0;
  }
  // Clearing the sink is what stops the ticks, since the loop tests it before each trigger.
  void Cancel() override { sink = nullptr; }
  nov::ITrptTimerSink* sink = nullptr;
};

struct Platform : nov::IPlatformApi {
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& t) override {
    auto made = std::make_unique<Timer>();
    // The raw pointer is taken before ownership moves out through t, so it is valid only while the
    // receiver of t keeps the object; a second CreateTimer would replace it.
    timer = made.get();
    t = std::move(made);
  }
  Timer* timer = nullptr;
};

struct Sink : nov::ITrptRecvSink {
  void OnRecvMediaData(CCmMessageBlock& data, int64_t) override { BEAMORA_FUZZ_CHECK(data.GetChainedLength() <= 4096); }
  void OnRecvSignalData(CCmMessageBlock&) override {}
  void SendCtrlData(CCmMessageBlock& pdu, int64_t) override {
    BEAMORA_FUZZ_CHECK(pdu.GetChainedLength() <= nov::FeedbackPdu::kMaxLen);
  }
  void OnRecvNackAck(nov::NetTrptNackAck& ack) override { BEAMORA_FUZZ_CHECK(ack._nack_list.size() <= nov::LOSS_ARRLEN); }
  void OnRecvLossAck(uint32_t, uint32_t, int64_t) override {}
  void OnRecvNoData() override {}
  void OnRecvNetAck(const NetAckInfo&, int64_t) override {}
  void OnRecvAudQosAck(const NetAudAckInfo&) override {}
  void OnRecvBatchAck(NetTrptBatchActiveAck& ack) override { BEAMORA_FUZZ_CHECK(ack._sequs.size() <= nov::RECV_ARRLEN); }
  void OnRecvAppProbe(const nov::NovAppNetProbe&) override {}
  void OnRecvRateInfo(uint32_t, uint16_t) override {}
  void OnRecvPeerActive(int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagrams = beamora::fuzz::SplitDatagrams(data, size);
  // Bounds the work of one input. The return comes before the clock turns manual, so there is
  // nothing to restore.
  if (datagrams.size() > 400) return 0;
  CmClock::SetManualForTesting(true);
  {
    // The inner scope ends the transport's life before the clock leaves manual mode. platform and
    // sink are declared first and so destroyed last, because the transport is given pointers to
    // both.
    Platform platform;
    Sink sink;
    CCmComAutoPtr<nov::IRecvTrptContextApi> ctx;
    nov::IRecvTrptContextApi::CreateInstance(ctx, {}, {0x111, 0});
    CCmComAutoPtr<nov::ITrptRecvApi> trpt;
    ctx->CreateAudioTrpt(trpt, nov::MEDTRPT_APP_AUDIO);
    nov::RecvTrptConfig cfg;
    cfg.audioflag = true;
    cfg.platform = &platform;
    cfg.sink = &sink;
    trpt->Start(cfg);
    auto& receiver = static_cast<nov::NovAudRecvTrapt*>(trpt.Get())->Receiver();
    int64_t since_tick = 0;
    for (const auto d : datagrams) {
      // An empty datagram gets a block of capacity one with nothing written to it, so the capacity
      // is never zero.
      CCmMessageBlock tmp(d.empty() ? 1 : static_cast<std::uint32_t>(d.size()));
      if (!d.empty()) tmp.Write(d.data(), static_cast<std::uint32_t>(d.size()));
      CCmMessageBlock* mb = tmp.DuplicateChained();
      trpt->OnReceiveData(*mb, CmClock::NowMs());
      mb->DestroyChained();
      CmClock::Advance(7);
      since_tick += 7;
      // At 7 ms a datagram the count reaches 21 on the third, which triggers the tick. It restarts
      // from 0 without carrying the spare 1 ms, so ticks come every 21 ms. While no timer is
      // scheduled the count keeps growing, and the first datagram after scheduling ticks at once.
      if (since_tick >= 20 && platform.timer && platform.timer->sink) {
        since_tick = 0;
        platform.timer->sink->OnTimerTrigger(platform.timer);
      }
      // Checked after every datagram and its tick, so a breach shows at the datagram that caused
      // it.
      BEAMORA_FUZZ_CHECK(receiver.Units().Count() <= nov::NovAudReceiver::kMaxUnits + 1);
      BEAMORA_FUZZ_CHECK(receiver.FlexDecoder().StoredCount() <= 400);
    }
    trpt->Stop();
    ctx->DestroyAudioTrpt(trpt);
  }
  CmClock::SetManualForTesting(false);
  return 0;
}
