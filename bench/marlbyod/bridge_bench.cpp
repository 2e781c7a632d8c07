// The audio bridge's receive path: 100 000 messages of the stand-in's wire
// (10 ms playback blocks, capture requests of 320 samples, a few volume and
// mute reports) handed in as the socket would read them: whole, two merged
// in one read, or one split in three reads. Each read goes through the
// bridge's cache and processDriverMsg on the calling thread; the anchor is a
// memcpy of the same reads. Counters, from the second pass on (the first
// grows the caches): p99 per message of both and their ratio, and the
// allocations per message; "captures" 0 leaves the capture requests out, whose
// answers the bridge queues for its capture thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "beamora/testing/module_fakes/fake_bridge_peer.h"
#include "beamora/testing/percentile.h"
#include "marl/byod/driver/audio_driver_bridge.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_allocations{0};

}  // namespace


// Counts every allocation of the program while counting is on. GCC takes
// the replaced pair for a mismatch it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::FakeBridgePeer;
using namespace marl::byod;

constexpr int kMessages = 100000;

// One read of the socket and how many messages it completes.
struct Read {
  std::size_t at = 0;
  std::size_t size = 0;
};
struct Group {
  std::vector<Read> reads;
  int messages = 0;
};

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<Group> groups;
};

Stream MakeStream(bool captures) {
  Stream stream;
  std::vector<std::vector<std::uint8_t>> messages;
  const std::vector<std::uint8_t> block(640, 0x11);
  std::vector<std::uint8_t> request(4);
  const std::uint32_t samples = 320;
  std::memcpy(request.data(), &samples, 4);
  for (int i = 0; i < kMessages; ++i) {
    if (i % 50 == 49) {
      messages.push_back(FakeBridgePeer::Control(i % 100 == 49 ? kBToEMac2DevSPKVolume : kBToEMac2DevMuteMic, 0));
    } else if (captures && i % 2 == 1) {
      messages.push_back(FakeBridgePeer::Encode(kBToECaptureNotification, request));
    } else {
      messages.push_back(FakeBridgePeer::Encode(kBToEPlaybackNotification, block));
    }
  }
  for (std::size_t i = 0; i < messages.size();) {
    Group group;
    const std::size_t at = stream.bytes.size();
    switch (i % 3) {
      case 0:  // whole
        group.reads.push_back({at, messages[i].size()});
        group.messages = 1;
        stream.bytes.insert(stream.bytes.end(), messages[i].begin(), messages[i].end());
        ++i;
        break;
      case 1:  // two in one read
        stream.bytes.insert(stream.bytes.end(), messages[i].begin(), messages[i].end());
        group.messages = 1;
        if (i + 1 < messages.size()) {
          stream.bytes.insert(stream.bytes.end(), messages[i + 1].begin(), messages[i + 1].end());
          group.messages = 2;
        }
        group.reads.push_back({at, stream.bytes.size() - at});
        i += static_cast<std::size_t>(group.messages);
        break;
      default: {  // split in three, the first piece shorter than a header
        const std::size_t size = messages[i].size();
        const std::size_t first = 5, second = (size - first) / 2;
        group.reads = {{at, first}, {at + first, second}, {at + first + second, size - first - second}};
        group.messages = 1;
        stream.bytes.insert(stream.bytes.end(), messages[i].begin(), messages[i].end());
        ++i;
      }
    }
    stream.groups.push_back(std::move(group));
  }
  return stream;
}

struct Sink {
  std::atomic<long long> samples{0};
};

void BM_BridgeMessagesVsMemcpy(benchmark::State& state) {
  const bool captures = state.range(0) != 0;
  const Stream stream = MakeStream(captures);
  char folder[] = "/tmp/byod_bridge_XXXXXX";
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  BridgeOptions options;
  options.socketPath = std::string(folder) + "/nobody.sock";  // no stand-in: the reader waits to retry
  options.checkInstalled = false;
  options.retryMs = 60000;
  if (!AudioDriverInitWith(options)) {
    state.SkipWithError("no bridge");
    return;
  }
  Sink sink;
  AudioDriverSetUserData(&sink);
  AudioDriverSetPlaybackCallback([](const char*, int bytes, void* user) {
    static_cast<Sink*>(user)->samples.fetch_add(bytes / 2, std::memory_order_relaxed);
  });
  AudioDriverSetSpkVolumeCallback([](int, void*) {});
  AudioDriverSetTelCallback([](int, int, void*) {});
  AudioDriverSetByodState(false);  // the speaker's gain applied to every block
  const auto volume = FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 80);
  AudioDriverReceive(volume.data(), volume.size());

  std::vector<std::uint8_t> copy(stream.bytes.size());
  std::vector<double> ours, anchor;
  ours.reserve(static_cast<std::size_t>(kMessages) * 3);
  anchor.reserve(ours.capacity());
  long long steadyAllocations = 0, steadyMessages = 0;
  bool failed = false;
  int pass = 0;
  for (auto _ : state) {
    g_allocations = 0;
    g_counting = pass > 0;
    for (const auto& group : stream.groups) {
      const auto t0 = Clock::now();
      for (const auto& read : group.reads) failed |= !AudioDriverReceive(stream.bytes.data() + read.at, read.size);
      const auto t1 = Clock::now();
      for (const auto& read : group.reads) std::memcpy(copy.data() + read.at, stream.bytes.data() + read.at, read.size);
      const auto t2 = Clock::now();
      benchmark::DoNotOptimize(copy.data());
      if (pass == 0) continue;  // the caches and the copy's pages grow
      const double n = group.messages;
      for (int m = 0; m < group.messages; ++m) {
        ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
        anchor.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
      }
    }
    g_counting = false;
    if (pass++ > 0) {
      steadyAllocations += g_allocations.load();
      steadyMessages += kMessages;
    }
  }
  AudioDriverQuit();
  ::rmdir(folder);
  if (failed) {
    state.SkipWithError("the bridge refused the stream");
    return;
  }
  const double oursP99 = beamora::testing::Percentile(ours, 0.99);
  const double anchorP99 = beamora::testing::Percentile(anchor, 0.99);
  state.counters["p99_ns"] = oursP99;
  state.counters["memcpy_p99_ns"] = anchorP99;
  state.counters["ratio"] = anchorP99 > 0 ? oursP99 / anchorP99 : 0;
  state.counters["median_ns"] = beamora::testing::Percentile(ours, 0.5);
  state.counters["allocs_per_msg"] =
      steadyMessages > 0 ? static_cast<double>(steadyAllocations) / static_cast<double>(steadyMessages) : -1;
  state.counters["samples"] = static_cast<double>(sink.samples.load());
}
BENCHMARK(BM_BridgeMessagesVsMemcpy)->ArgName("captures")->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
