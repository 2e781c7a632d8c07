// The audio QoS path against its anchors in the same run: Reed-Solomon FEC
// of a 65 + 20 group of 200-byte units through the FEC service and decoder
// (with the wrappers' copies) against ISA-L on the same matrix; 10^6 audio
// PDUs through sender and receiver against the bare codec; flexible-FEC
// parity of 10 units against a plain 64-bit XOR loop.
#include <benchmark/benchmark.h>

#ifdef BEAMORA_HAVE_ISAL
#include <isa-l/erasure_code.h>
#endif

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CmClock.h"
#include "beamora/testing/bench_ratio.h"
#include "nov_aud_receiver.h"
#include "nov_aud_sender.h"
#include "nov_fec_wrapper.h"
#include "nov_flex_fec.h"
#include "rs_fec_fun.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kRaw = 65;
constexpr int kFec = 20;
constexpr uint32_t kUnit = 200;

// Fills `len` bytes with (i * 7 + seed * 31) mod 256, so each seed gives different, repeatable
// content: byte 40 of seed 0 is 280 mod 256 = 24. The local block goes away on return, so the
// caller gets a duplicate and must release it with DestroyChained.
CCmMessageBlock* BlockOf(uint32_t len, int seed) {
  CCmMessageBlock b(len);
  std::vector<uint8_t> bytes(len);
  for (uint32_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<uint32_t>(seed) * 31);
  b.Write(bytes.data(), len);
  return b.DuplicateChained();
}

// Owns the 65 source blocks, built once outside the timed loops. It must outlive the loops that
// dereference its pointers, and it must not be copied, because each copy's destructor would
// destroy the same blocks.
struct Payloads {
  Payloads() {
    for (int j = 0; j < kRaw; ++j) blocks.push_back(BlockOf(kUnit, j));
  }
  ~Payloads() {
    for (CCmMessageBlock* b : blocks) b->DestroyChained();
  }
  std::vector<CCmMessageBlock*> blocks;
};

// The sender's pass: cached copies of the 65 units, then 20 parity units.
void BM_AudioFecEncode(benchmark::State& state) {
  Payloads p;
  nov::RsFecContext ctx;
  uint16_t sequ = 0;
  nov::DataUnitList units;
  nov::NovFecEncoderService service(units, sequ);
  nov::FecGenedCate cate;
  // Asks for 20 parity units, all of them in the common count.
  cate._common_num = cate._total_num = kFec;
  std::vector<nov::NovGenedPacket> out;
  for (auto _ : state) {
    for (int j = 0; j < kRaw; ++j)
      units.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, static_cast<uint16_t>(j), nullptr,
                                                     *p.blocks[static_cast<size_t>(j)], true, 0));
    if (service.FecEncodePriv(cate, 0, &ctx, out) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// Counts rebuilt units only and ignores their content. The count is never reset, so it adds up
// over all iterations of a run.
struct Recovered : nov::INovFecDecoderOwner {
  void OnFecDecoded(uint16_t, CCmMessageBlock&, int64_t) override { ++count; }
  void UpdateDecodeContext(const nov::GroupContext&, int64_t, bool, uint32_t) override {}
  int count = 0;
};

// The receiver's decode: the 45 units that arrived and the 20 parity units
// are cached as they come, then the 20 lost units are rebuilt.
void BM_AudioFecDecode(benchmark::State& state) {
  Payloads p;
  nov::RsFecContext ctx;
  // Starts one past the last unit number, 64, so that parity numbered from here cannot share a
  // number with a unit.
  uint16_t sequ = kRaw;
  nov::DataUnitList units;
  nov::NovFecEncoderService service(units, sequ);
  nov::FecGenedCate cate;
  cate._common_num = cate._total_num = kFec;
  for (int j = 0; j < kRaw; ++j)
    units.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, static_cast<uint16_t>(j), nullptr,
                                                   *p.blocks[static_cast<size_t>(j)], true, 0));
  std::vector<nov::NovGenedPacket> parity;
  // The parity is made once, before timing starts, so the decode figure holds no encoding cost.
  service.FecEncodePriv(cate, 0, &ctx, parity);
  Recovered owner;
  for (auto _ : state) {
    // A fresh cache for each pass, so that units rebuilt in one iteration cannot spare the next
    // one its work. Filling it is deliberately part of the measured time.
    nov::DataUnitList cache;
    // Starting at 20 leaves units 0 to 19 lost. The 45 units cached here and the 20 parity units
    // make 65, exactly the number needed to solve for the group, so not one of them can be left
    // out.
    for (int j = kFec; j < kRaw; ++j)
      cache.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, static_cast<uint16_t>(j), nullptr,
                                                     *p.blocks[static_cast<size_t>(j)], true, 0));
    for (const auto& f : parity) {
      auto u = std::make_unique<nov::DataUnit>();
      u->_data_type = nov::CACHE_FEC;
      u->_cached_sequ = f._pdu._sequ;
      u->_fec_hdr = f._pdu._fec_hdr;
      // A duplicate, because the blocks in `parity` serve every iteration.
      u->_duped_block = f._block->DuplicateChained();
      cache.PushBack(std::move(u));
    }
    nov::NovFecDecoderWrap dec(cache);
    // Has to be set before DoDecoding, since the rebuilt units are reported through it.
    dec._owner = &owner;
    dec.DoDecoding(nov::GroupContext::From(parity.front()._pdu._fec_hdr), 0, &ctx);
  }
  // Each iteration must report exactly 20 units: 100 iterations need a count of 2000, and a
  // surplus fails just as a shortfall does.
  if (owner.count != static_cast<int>(state.iterations()) * kFec) state.SkipWithError("not every unit rebuilt");
}

#ifdef BEAMORA_HAVE_ISAL
constexpr int kCached = static_cast<int>(kUnit) + 3;  // the cached form ISA-L codes as well

// Holds 85 buffers of 203 bytes: 0 to 64 are the sources, 65 to 84 receive the parity and hold
// only the fill pattern until the first encode. `ctx` must stay declared before `model`, whose
// initializer calls it. `ptr` points into `data`, so a copied group would still refer to the
// original's buffers.
struct IsalGroup {
  IsalGroup() : model(ctx.GetRsModeel(kRaw, kRaw + kFec)) {
    for (int j = 0; j < kRaw + kFec; ++j) {
      data.emplace_back(kCached);
      for (int i = 0; i < kCached; ++i) data.back()[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + j * 31);
    }
    for (auto& d : data) ptr.push_back(d.data());
    // ISA-L expands each matrix coefficient to a 32-byte table: 32 * 65 * 20 = 41600 bytes.
    tables.resize(static_cast<size_t>(32 * kRaw * kFec));
    // The matrix has 65 columns, so skipping 65 * 65 = 4225 bytes passes the rows of the sources
    // themselves and lands on the first parity row.
    ec_init_tables(kRaw, kFec, model->_matrix + kRaw * kRaw, tables.data());
  }
  nov::RsFecContext ctx;
  nov::rs_param_* model;
  std::vector<std::vector<uint8_t>> data;
  std::vector<uint8_t*> ptr;
  std::vector<uint8_t> tables;
};

void BM_IsalAudioEncode(benchmark::State& state) {
  IsalGroup g;
  for (auto _ : state) {
    ec_encode_data(kCached, kRaw, kFec, g.tables.data(), g.ptr.data(), g.ptr.data() + kRaw);
    benchmark::ClobberMemory();
  }
}

void BM_IsalAudioDecode(benchmark::State& state) {
  IsalGroup g;
  // Buffers 65 to 84 must hold real parity before they can stand in for lost units.
  ec_encode_data(kCached, kRaw, kFec, g.tables.data(), g.ptr.data(), g.ptr.data() + kRaw);
  // Buffers 20 to 84, in the same order as the matrix rows copied below; the two orders must agree
  // or the inverse would apply to the wrong buffers.
  std::vector<uint8_t*> recv(g.ptr.begin() + kFec, g.ptr.end());
  std::vector<std::vector<uint8_t>> out(kFec, std::vector<uint8_t>(kCached));
  std::vector<uint8_t*> outPtr;
  for (auto& o : out) outPtr.push_back(o.data());
  std::vector<uint8_t> b(kRaw * kRaw), inv(kRaw * kRaw), dtables(32 * kRaw * kFec);
  for (auto _ : state) {
    // Row r belongs to recv[r], which is matrix row r + 20. The copy is repeated on every pass
    // because gf_invert_matrix overwrites its input.
    for (int r = 0; r < kRaw; ++r) memcpy(&b[static_cast<size_t>(r * kRaw)], g.model->_matrix + (r + kFec) * kRaw, kRaw);
    gf_invert_matrix(b.data(), inv.data(), kRaw);
    // Only the first 20 rows of the inverse are expanded: row k rebuilds unit k, and the lost ones
    // are 0 to 19.
    ec_init_tables(kRaw, kFec, inv.data(), dtables.data());
    ec_encode_data(kCached, kRaw, kFec, dtables.data(), recv.data(), outPtr.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IsalAudioEncode);
BENCHMARK(BM_IsalAudioDecode);
#endif

BENCHMARK(BM_AudioFecEncode);
BENCHMARK(BM_AudioFecDecode);

// ---- the per-PDU path ----

constexpr int kPdus = 1000000;
constexpr uint32_t kFrame = 80;

// Counts a delivered unit through either MediaDataRecved overload. The acknowledgement callbacks
// do nothing, so no feedback travels back to the sender.
struct ReceiverOwner : nov::INovAudReceiverOwner {
  void DataRecved(const nov::MediaDataPduHeader&, uint32_t, int64_t) override {}
  void MediaDataRecved(CCmMessageBlock&, int64_t) override { ++media; }
  void MediaDataRecved(const nov::MediaDataPduHeader&, CCmMessageBlock&, int64_t) override { ++media; }
  void AudUniqueMediaDataRecved(const nov::AudUniqueMedDataPdu&, CCmMessageBlock&, int64_t) override {}
  void AckRecved(const nov::AckFields&, int64_t) override {}
  void RecoverSeq(uint16_t, nov::RECOVE_MODE, int64_t) override {}
  void OnRecvMediaSignal(CCmMessageBlock&) override {}
  void OnSendNackAck(const nov::AckFields&, int64_t) override {}
  void OnSendBatchActiveAck(const nov::AckFields&, int64_t) override {}
  void OnRecvAppProbeData(const nov::NovFormatedProbeSeg&) override {}
  long media = 0;
};

// A lossless link without delay: SendOut runs the receiver inside the sender's own call, at the
// same `now`. `receiver` must be set before the sender can send anything.
struct Wire : nov::ITrptAudOwnerApi {
  CmResultCode SendOut(CCmMessageBlock& pdu, int64_t now) override {
    receiver->OnReceive(pdu, now);
    return CM_OK;
  }
  void OnSendStatics(uint32_t) override {}
  nov::NovAudReceiver* receiver = nullptr;
};

// Sender (FEC and NACK on, a lossy path reported) into the receiver, the
// work loops of both every 20 ms frame; the time per PDU is reported.
void BM_AudioQosPath(benchmark::State& state) {
  CCmMessageBlock* frame = BlockOf(kFrame, 1);
  for (auto _ : state) {
    nov::NovAudSender sender;
    nov::NovAudReceiver receiver;
    ReceiverOwner rowner;
    Wire wire;
    wire.receiver = &receiver;
    receiver.Start(&rowner, true);
    sender.Start(&wire, true, true, false);
    int64_t now = 1000;
    sender.SetLossRate(10, 1, now);
    // Time is simulated: each PDU moves `now` by 20 ms without waiting, so a run covers 20,000 s
    // of audio.
    for (int i = 0; i < kPdus; ++i, now += 20) {
      nov::NovGenedPacket p;
      p._kind = nov::MEDIA_DATA_PDU;
      p._block = frame->DuplicateChained();
      sender.SendPacket(p, 0, now);
      sender.WorkLoop(now);
      receiver.WorkLoop(now);
    }
    // The loss rate is only reported to the sender while Wire drops nothing, so each PDU sent must
    // arrive.
    if (rowner.media < kPdus) state.SkipWithError("units lost in process");
  }
  frame->DestroyChained();
  state.SetItemsProcessed(state.iterations() * kPdus);
}

// The anchor: each PDU encoded and decoded by the bare codec.
void BM_AudioCodecOnly(benchmark::State& state) {
  CCmMessageBlock* frame = BlockOf(kFrame, 1);
  for (auto _ : state) {
    for (int i = 0; i < kPdus; ++i) {
      // The sequence number wraps after 65535, while the timestamp, at most 999999 * 20 =
      // 19,999,980, fits in 32 bits.
      nov::MediaDataPdu hdr(nov::DASTPT_MEDDATA, 0, static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 20);
      CCmMessageBlock* chain = nov::BuildPduDatagram(hdr, frame);
      nov::MediaDataPdu back;
      benchmark::DoNotOptimize(back.Decode(*chain));
      chain->DestroyChained();
    }
  }
  frame->DestroyChained();
  state.SetItemsProcessed(state.iterations() * kPdus);
}

// Iterations(1) adds "/iterations:1" to the reported name, which main uses as its lookup key, and
// main's conversion to microseconds relies on the millisecond unit. Change them together.
BENCHMARK(BM_AudioQosPath)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AudioCodecOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- flexible FEC ----

void BM_FlexFecParity(benchmark::State& state) {
  std::vector<CCmMessageBlock*> blocks;
  for (int j = 0; j < 10; ++j) blocks.push_back(BlockOf(kUnit, j));
  nov::NovFlexFecEncode enc;
  for (auto _ : state) {
    std::list<nov::FlexFecDataUnit> units;
    // The list and its duplicates are rebuilt on each pass, so their cost counts towards the
    // parity time.
    for (int j = 0; j < 10; ++j) units.emplace_back(static_cast<uint16_t>(j), 0, blocks[static_cast<size_t>(j)]->DuplicateChained());
    CCmMessageBlock out(nov::NovFlexFecEncode::kMaxDataLen);
    nov::FlexFecHeaderSeg seg;
    benchmark::DoNotOptimize(enc.FlexFecEncode(units, out, seg));
  }
  for (CCmMessageBlock* b : blocks) b->DestroyChained();
}

// Each unit is 200 / 8 = 25 words, so one parity takes 250 XORs. kUnit has to stay a multiple of 8
// for the words to cover a whole unit.
void BM_PlainXor(benchmark::State& state) {
  std::vector<std::vector<uint64_t>> units(10, std::vector<uint64_t>(kUnit / 8));
  for (size_t j = 0; j < units.size(); ++j)
    for (size_t i = 0; i < units[j].size(); ++i) units[j][i] = i * 0x9E3779B97F4A7C15ull + j;
  std::vector<uint64_t> parity(kUnit / 8);
  for (auto _ : state) {
    // Without the reset, a second pass would XOR the same units in again and cancel the first.
    std::fill(parity.begin(), parity.end(), 0);
    for (const auto& u : units)
      for (size_t i = 0; i < u.size(); ++i) parity[i] ^= u[i];
    benchmark::DoNotOptimize(parity.data());
  }
}

BENCHMARK(BM_FlexFecParity);
BENCHMARK(BM_PlainXor);

}  // namespace

// Replaces the stock main because the ratios need the times of finished runs: the reporter gathers
// them by benchmark name, and they are read only after RunSpecifiedBenchmarks returns.
int main(int argc, char** argv) {
  CmClock::SetManualForTesting(true);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = RatioReporter::Times();
  PrintRatio("audio FEC encode 65 + 20 x 200 B, with the service's copies", "BM_AudioFecEncode", "BM_IsalAudioEncode",
             1.5);
  PrintRatio("audio FEC decode of 20 lost, with the cache's copies", "BM_AudioFecDecode", "BM_IsalAudioDecode", 1.5);
  // A filter on the command line can leave either run out, so both are checked before their times
  // are used. For example, 50,000 ns + 70,000 ns over 20e6 ns gives 0.6 %.
  if (t.count("BM_AudioFecEncode") && t.count("BM_AudioFecDecode")) {
    // Times are in ns: one group every frame interval at worst.
    const double share = (t["BM_AudioFecEncode"] + t["BM_AudioFecDecode"]) / 20e6 * 100.0;
    std::printf("audio FEC encode + decode per group: %.3f %% of a 20 ms frame interval (goal < 1 %%)\n", share);
  }
  PrintRatio("audio PDUs through sender and receiver", "BM_AudioQosPath/iterations:1",
             "BM_AudioCodecOnly/iterations:1", 4.0);
  // A run of 2000 ms gives 2000 * 1e3 / 1e6 = 2 us per PDU.
  if (t.count("BM_AudioQosPath/iterations:1")) {
    // Kept in ms, the unit of the run.
    std::printf("audio QoS path per PDU: %.3f us (goal <= 2 us)\n", t["BM_AudioQosPath/iterations:1"] * 1e3 / kPdus);
  }
  PrintRatio("flexible-FEC parity of 10 x 200 B", "BM_FlexFecParity", "BM_PlainXor", 1.2);
  CmClock::SetManualForTesting(false);
  return 0;
}
