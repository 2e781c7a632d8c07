// Test rigs of the media transport: a hand-ticked timer factory, a
// recording receive sink, a started receive transport in its context, and
// a sender whose owner hands generated FEC and retransmissions straight
// back, as the pass-through policy does.
#pragma once

#include <functional>
#include <map>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CmClock.h"
#include "nov_recv_trpt_context.h"
#include "nov_sender2.h"
#include "rs_fec_fun.h"
#include "wire_codec.h"

namespace sfutest {

struct FakePlatform;

struct FakeTimer : nov::ITrptTimer {
  explicit FakeTimer(FakePlatform* p) : platform(p) {}
  ~FakeTimer() override;
  int Schedule(int s, int us, uint32_t count, nov::ITrptTimerSink* aSink) override {
    period_us = int64_t{s} * 1000000 + us;
    repeat = count;
    sink = aSink;
    return 0;
  }
  void Cancel() override { sink = nullptr; }
  FakePlatform* platform;
  int64_t period_us = 0;
  uint32_t repeat = 1;
  nov::ITrptTimerSink* sink = nullptr;
};

struct FakePlatform : nov::IPlatformApi {
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& t) override {
    auto made = std::make_unique<FakeTimer>(this);
    timer = made.get();
    t = std::move(made);
  }
  FakeTimer* timer = nullptr;
};

struct RecvSink : nov::ITrptRecvSink {
  void OnRecvMediaData(CCmMessageBlock& data, int64_t) override { media.push_back(data.FlattenChained()); }
  void OnRecvSignalData(CCmMessageBlock& unit) override { signals.push_back(unit.FlattenChained()); }
  void SendCtrlData(CCmMessageBlock& pdu, int64_t now) override {
    ctrl.push_back(sfutest::ToHex(sfutest::Flatten(pdu)));
    ctrl_times.push_back(now);
    if (on_ctrl) on_ctrl(pdu);
  }
  void OnRecvNackAck(nov::NetTrptNackAck& ack) override {
    nacks.push_back(ack);
    if (on_nack) on_nack(ack);
  }
  void OnRecvLossAck(uint32_t loss, uint32_t lost, int64_t) override { losses.push_back({loss, lost}); }
  void OnRecvNoData() override { ++nodata; }
  void OnRecvNetAck(const NetAckInfo& info, int64_t) override { netacks.push_back(info); }
  void OnRecvAudQosAck(const NetAudAckInfo&) override {}
  void OnRecvBatchAck(NetTrptBatchActiveAck&) override {}
  void OnRecvAppProbe(const nov::NovAppNetProbe& probe) override { probes.push_back(probe); }
  void OnRecvRateInfo(uint32_t rate, uint16_t) override { rates.push_back(rate); }
  void OnRecvPeerActive(int64_t) override { ++active; }

  std::vector<std::string> media;
  std::vector<std::string> signals;
  std::vector<std::string> ctrl;  // hex
  std::vector<int64_t> ctrl_times;
  std::vector<nov::NetTrptNackAck> nacks;
  std::vector<std::pair<uint32_t, uint32_t>> losses;
  std::vector<NetAckInfo> netacks;
  std::vector<uint32_t> rates;
  std::vector<nov::NovAppNetProbe> probes;
  int nodata = 0;
  int active = 0;
  std::function<void(CCmMessageBlock&)> on_ctrl;
  std::function<void(nov::NetTrptNackAck&)> on_nack;
};

// One context with one started transport of `type` (the audio transport for
// the audio type).
struct RecvRig {
  explicit RecvRig(nov::MEDTRPT_APP_TYPE type = nov::MEDTRPT_APP_VIDEO, uint32_t feam = 0x111, uint32_t timeout = 0)
      : audio(type == nov::MEDTRPT_APP_AUDIO) {
    nov::IRecvTrptContextApi::CreateInstance(ctx, {}, {feam, 0});
    if (audio) {
      ctx->CreateAudioTrpt(trpt, type);
    } else {
      ctx->CreateDataTrpt(trpt, type);
    }
    nov::RecvTrptConfig cfg;
    cfg.audioflag = audio;
    cfg.timeout = timeout;
    cfg.platform = &platform;
    cfg.sink = &sink;
    start_rc = trpt->Start(cfg);
  }
  ~RecvRig() {
    trpt->Stop();
    if (audio) {
      ctx->DestroyAudioTrpt(trpt);
    } else {
      ctx->DestroyDataTrpt(trpt);
    }
  }
  nov::NovMediaRecvTrpt& Media() { return *static_cast<nov::NovMediaRecvTrpt*>(trpt.Get()); }
  void Feed(const Bytes& pdu) {
    CCmMessageBlock* mb = sfutest::ChainOf(pdu);
    trpt->OnReceiveData(*mb, CmClock::NowMs());
    mb->DestroyChained();
  }
  void Feed(const std::vector<Bytes>& pdus) {
    for (const Bytes& p : pdus) Feed(p);
  }
  // Advances the clock in timer periods, ticking the transport each time.
  void Tick(int64_t ms) {
    const int64_t step = platform.timer ? platform.timer->period_us / 1000 : 20;
    for (int64_t t = 0; t < ms; t += step) {
      CmClock::Advance(step);
      if (platform.timer && platform.timer->sink) platform.timer->sink->OnTimerTrigger(platform.timer);
    }
  }

  bool audio = false;
  FakePlatform platform;
  RecvSink sink;
  CCmComAutoPtr<nov::IRecvTrptContextApi> ctx;
  CCmComAutoPtr<nov::ITrptRecvApi> trpt;
  CmResultCode start_rc = 0;
};

// `n` numbers spread over the whole number space, the same on every call,
// as a forged burst would carry them.
std::vector<uint16_t> ForgedSequences(size_t n);
// `n` numbers that jump ahead as wide as the unit store (500) from 1000 on,
// each jump followed by the four numbers just below it, arriving late.
std::vector<uint16_t> StoreWideJumps(size_t n);
// 8-byte media PDUs (the header alone) with the given numbers.
std::vector<Bytes> MediaHeaders(const std::vector<uint16_t>& sequs);

// The send transport's side: hands generated FEC and retransmissions
// straight back to the sender, as the pass-through policy does.
struct SenderOwner : nov::ITrptOwnerApi, nov::INovSenderOwner {
  CmResultCode SendEncodedData(CCmMessageBlock& datagram, int64_t) override {
    sent.push_back(sfutest::ToHex(sfutest::Flatten(datagram)));
    if (on_send) on_send(datagram);
    return CM_OK;
  }
  void OnFecPacketsGened(std::vector<nov::NovGenedPacket>& packets, int64_t now) override {
    for (auto& p : packets) sender->SendPacket(p, status, now);
  }
  void OnNackPacketsGened(nov::NovListOpt<nov::NovGenedPacket>& packets, int64_t now) override {
    for (auto& p : packets) sender->SendPacket(*p, status, now);
  }
  void OnFecStatusChanged(float ratio) override { ratios.push_back(ratio); }
  bool IsFecProbeAllowed() override { return true; }
  bool IsSeriousDelayed() override { return serious; }
  void OnDataSent(int64_t, uint32_t bits) override { bits_sent += bits; }
  nov::RsFecContext& GetRsFecContext() override { return rs; }
  bool IsSequDropped(uint16_t sequ) override { return dropped.count(sequ) != 0; }
  void OnNackSent(int64_t) override { ++nack_rounds; }
  void SetFecRedundancy(uint32_t, int64_t) override {}
  uint32_t GetDelayBase() override { return delay_base; }
  int32_t GetNetState() override { return 2; }
  void SetPaceSendDelay(int32_t, int64_t) override {}

  nov::NovSender* sender = nullptr;
  uint8_t status = nov::TCCST_NORMAL;
  std::vector<std::string> sent;
  std::vector<float> ratios;
  bool serious = false;
  uint32_t delay_base = 0;
  std::set<uint16_t> dropped;
  uint64_t bits_sent = 0;
  int nack_rounds = 0;
  nov::RsFecContext rs;
  std::function<void(CCmMessageBlock&)> on_send;
};

// One media packet of `payload` through `sender`, stamped with `now`.
void SendMedia(nov::NovSender& sender, uint8_t status, const std::string& payload, int64_t now, int32_t priority = 0);
nov::SendInfo TestSendInfo(uint8_t fec);

struct SenderRig {
  explicit SenderRig(nov::MEDTRPT_APP_TYPE type = nov::MEDTRPT_APP_VIDEO, uint8_t fec = 1)
      : sender(&owner, &owner, type, 0) {
    owner.sender = &sender;
    sender.Start(TestSendInfo(fec));
  }
  void Media(const std::string& payload, int64_t now, int32_t priority = 0) {
    SendMedia(sender, owner.status, payload, now, priority);
  }
  SenderOwner owner;
  nov::experimental::NovSender2 sender;
};

// Any of the senders, chosen as the send transport would.
enum class SenderKind { kExperimental, kStandard };
struct AnySenderRig {
  AnySenderRig(SenderKind kind, nov::MEDTRPT_APP_TYPE type, uint8_t fec = 1);
  void Media(const std::string& payload, int64_t now, int32_t priority = 0) {
    SendMedia(*sender, owner.status, payload, now, priority);
  }
  SenderOwner owner;
  std::unique_ptr<nov::NovSender> sender;
};

// Our sender and the receiver the channels open over a simulated path on
// the manual clock: 1000-byte units, a delay each way, an outage, random
// loss both ways; the receiver's feedback goes back through a second
// receive transport, whose NACK lists the sender answers.
struct PathRun {
  nov::MEDTRPT_APP_TYPE type = nov::MEDTRPT_APP_VIDEO;
  int64_t unit_every = 2;  // ms
  int units = 1500;
  int64_t delay = 10;  // ms each way
  int64_t outage_at = 0;
  int64_t outage = 0;
  double loss = 0;  // each way, of every datagram
  uint32_t seed = 1;
  int64_t tail = 3000;  // ms run after the last unit
};
struct PathResult {
  std::map<int, int64_t> lost;      // unit, sent at (ms from the start), in the outage or dropped
  std::vector<std::string> media;   // what the receiver delivered
  std::vector<std::string> ctrl;    // the receiver's feedback PDUs, hex
  size_t nacked = 0;                // numbers in the NACK lists the sender took
  // The sender's own record, in ms from the start: when each unit left its
  // store, and when each NACK list naming a number reached it.
  std::map<int, int64_t> dropped;
  std::map<int, std::vector<int64_t>> asked;
  // The entries that reached the sender more than a round trip and a retry
  // interval of `run` after it dropped their number, and how many of those
  // numbers it still held when the first request for them reached it.
  struct Late {
    size_t entries = 0;
    size_t numbers = 0;
    size_t held_when_asked = 0;
  };
  Late AskedAfterDropped(const PathRun& run) const;
};
PathResult RunPath(const PathRun& run);

// Deterministic bytes for unit `n`, which its first four bytes carry.
std::string Payload(int n, size_t len);
std::string HexOf(const std::string& s);

}  // namespace sfutest
