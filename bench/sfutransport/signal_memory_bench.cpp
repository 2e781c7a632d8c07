// A long signal received by the reliable transport, fragment by fragment in
// receive blocks as large as the channel reads into, and joined as the
// channel joins it for its sink: the heap's peak while it arrives, against
// the anchor of the same bytes copied once into a buffer of their size.
// Peak bytes come from a count of the live heap (operator new).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CmClock.h"
#include "CmMessageBlock.h"
#include "beamora/testing/bench_ratio.h"
#include "nov_reliable_udp.h"
#include "rel_test_support.h"

namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void Count(int64_t delta) {
  const int64_t live = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  Count(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  Count(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using beamora::testing::RatioReporter;

constexpr uint32_t kRecvBlock = 2048;  // as the channel reads a datagram
constexpr uint32_t kFragment = 1280;

// The fragments of a message of `size` bytes as datagrams, numbered from 1.
std::vector<sfutest::Bytes> Fragments(size_t size) {
  std::vector<sfutest::Bytes> out;
  const size_t n = (size + kFragment - 1) / kFragment;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = std::min<size_t>(kFragment, size - i * kFragment);
    sfutest::Bytes payload(len, static_cast<uint8_t>(i));
    const int flags = (i == 0 ? 1 : 0) | (i + 1 == n ? 2 : 0);
    out.push_back(sfutest::EncodedUnit(static_cast<uint32_t>(i + 1), payload, flags));
  }
  return out;
}

class Receiver : public nov::IReliableTrptOwner, public nov::IReliabeTrptSink, public nov::IPlatformApi {
 public:
  int SendRelUnit(CCmMessageBlock&) override { return 0; }
  // What the channel does with a message of more than one unit.
  void OnRecvRelData(CCmMessageBlock& message) override {
    const std::string whole = message.FlattenChained();
    delivered += whole.size();
  }
  void OnSendUnblocked(nov::IReliabeTrptApi*) override {}
  void OnNoData(nov::IReliabeTrptApi*) override {}
  void OnNoResponse() override {}
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& t) override { t = std::make_unique<sfutest::TickTimer>(); }
  size_t delivered = 0;
};

// Kept under "<what>/<size>" for the ratio lines.
void Report(benchmark::State& state, const char* what, int64_t peak, size_t size) {
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(size);
  RatioReporter::Times()[std::string(what) + "/" + std::to_string(size)] = static_cast<double>(peak);
}

void BM_LongSignalReceived(benchmark::State& state) {
  CmClock::SetManualForTesting(true);
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<sfutest::Bytes> datagrams = Fragments(size);
  int64_t peak = 0;
  for (auto _ : state) {
    Receiver owner;
    nov::NovReliableUdp rel;
    sfutest::StartOn(rel, owner);
    const int64_t base = g_live.load();
    g_peak.store(base);
    for (const sfutest::Bytes& d : datagrams) {
      CCmMessageBlock block(kRecvBlock);
      block.Write(d.data(), static_cast<uint32_t>(d.size()));
      rel.OnReceiveData(block);
    }
    peak = g_peak.load() - base;
    if (owner.delivered != size) state.SkipWithError("the signal did not arrive whole");
    rel.Stop();
  }
  Report(state, "received", peak, size);
  CmClock::SetManualForTesting(false);
}

// The anchor: the same payloads copied once into a buffer of the message's size.
void BM_LongSignalCopiedOnce(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<sfutest::Bytes> datagrams = Fragments(size);
  const size_t header = datagrams[0].size() - kFragment;
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = g_live.load();
    g_peak.store(base);
    {
      std::string whole(size, '\0');
      size_t at = 0;
      for (const sfutest::Bytes& d : datagrams) {
        std::memcpy(whole.data() + at, d.data() + header, d.size() - header);
        at += d.size() - header;
      }
      benchmark::DoNotOptimize(whole.data());
    }
    peak = g_peak.load() - base;
  }
  Report(state, "copied", peak, size);
}

constexpr int64_t kSizes[] = {16 << 20, int64_t{0xFFFE} * kFragment};
BENCHMARK(BM_LongSignalReceived)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LongSignalCopiedOnce)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = RatioReporter::Times();
  for (const int64_t size : kSizes) {
    const std::string measured = "received/" + std::to_string(size);
    const std::string anchor = "copied/" + std::to_string(size);
    if (!t.count(measured) || !t.count(anchor) || t[anchor] <= 0) continue;
    std::printf("a signal of %lld bytes peaks at %.1f MB: %.2fx its size, %.2fx of the anchor (goal <= 2.3x)\n",
                static_cast<long long>(size), t[measured] / 1e6, t[measured] / static_cast<double>(size),
                t[measured] / t[anchor]);
  }
  return 0;
}
