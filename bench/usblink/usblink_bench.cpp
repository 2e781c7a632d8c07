// The USB link library against its anchors: Crc32 against zlib's crc32, the
// KM3 framing of 32 KiB messages against two plain copies of the same bytes,
// and the time to decode one HID input report.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "usblink/hid_km3.h"
#include "usblink/hid_parser.h"
#include "usblink/os_util.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr size_t kCrcBytes = 16u << 20;
constexpr int kMessage = 32 * 1024;

const std::vector<uint8_t>& CrcData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kCrcBytes);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return d;
  }();
  return data;
}

void BM_Crc32_Usblink(benchmark::State& state) {
  const auto& data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(usblink::Crc32(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32_Usblink)->Unit(benchmark::kMillisecond);

void BM_Crc32_Zlib(benchmark::State& state) {
  const auto& data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);

// Sender and receiver in one process: every packet written goes straight
// into the reassembly.
struct Link {
  HID_KM3_Ctrl sender, receiver;
  std::vector<uint8_t> tx = std::vector<uint8_t>(1024), rx = std::vector<uint8_t>(65536);
  int delivered = 0;
  Link(int reportLen, bool scramble) {
    HID_KM3_Init(&sender, this, nullptr, &Link::Write, 0xC8, reportLen, 0);
    HID_KM3_SendSetup(&sender, tx.data(), static_cast<uint32_t>(tx.size()));
    HID_KM3_Init(&receiver, this, nullptr, nullptr, 0xC8, reportLen, 0);
    HID_KM3_RecvSetup(&receiver, rx.data(), static_cast<uint32_t>(rx.size()));
    if (scramble) sender.scrambleMask = 1u << 2;
  }
  static int Write(void* self, int, const uint8_t* packet, int length, int) {
    auto* link = static_cast<Link*>(self);
    int uid = -1;
    const int n = HID_KM3_Recv(&link->receiver, packet, length, &uid);
    if (n > 0) link->delivered = n;
    return length;
  }
};

void Km3Framing(benchmark::State& state, bool scramble) {
  Link link(static_cast<int>(state.range(0)), scramble);
  std::vector<uint8_t> message(kMessage, 0x5A);
  for (auto _ : state) {
    HID_KM3_Send(&link.sender, message.data(), kMessage, 2, nullptr, 0);
    benchmark::DoNotOptimize(link.delivered);
  }
  if (link.delivered != kMessage) state.SkipWithError("message not delivered whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessage);
}
void BM_Km3Framing(benchmark::State& state) { Km3Framing(state, false); }
void BM_Km3Framing_Scrambled(benchmark::State& state) { Km3Framing(state, true); }
BENCHMARK(BM_Km3Framing)->Arg(64)->Arg(1024);
BENCHMARK(BM_Km3Framing_Scrambled)->Arg(64)->Arg(1024);

// The anchor: the same bytes copied into a packet area and out again.
void BM_TwoMemcpy(benchmark::State& state) {
  std::vector<uint8_t> message(kMessage, 0x5A), middle(kMessage), out(kMessage);
  for (auto _ : state) {
    std::memcpy(middle.data(), message.data(), kMessage);
    benchmark::DoNotOptimize(middle.data());
    std::memcpy(out.data(), middle.data(), kMessage);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessage);
}
BENCHMARK(BM_TwoMemcpy);

int CountUsage(void* count, uint16_t, uint16_t, int32_t, bool) { return ++*static_cast<int*>(count); }

void BM_HidInputDecoding(benchmark::State& state) {
  // The boot keyboard of HID 1.11 Appendix B.1.
  const uint8_t descriptor[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
                                0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
                                0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
                                0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07,
                                0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
  HID_Parser_Ctx ctx;
  int count = 0;
  HID_Parser_Init(&ctx, &count, &CountUsage, nullptr);
  if (HID_Parser_Setup(&ctx, descriptor, sizeof(descriptor)) != 0) state.SkipWithError("descriptor refused");
  const uint8_t reports[2][8] = {{0x02, 0, 0x04, 0x05, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  size_t i = 0;
  for (auto _ : state) HID_Parser_Recv(&ctx, reports[i++ & 1], 8);
  benchmark::DoNotOptimize(count);
  HID_Parser_Exit(&ctx);
}
BENCHMARK(BM_HidInputDecoding);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("crc32 16 MiB", "BM_Crc32_Usblink", "BM_Crc32_Zlib", 1.0);
  PrintRatio("km3 framing 32 KiB, L=64", "BM_Km3Framing/64", "BM_TwoMemcpy", 1.2);
  PrintRatio("km3 framing 32 KiB, L=1024", "BM_Km3Framing/1024", "BM_TwoMemcpy", 1.2);
  PrintRatio("km3 framing scrambled, L=64", "BM_Km3Framing_Scrambled/64", "BM_TwoMemcpy", "reported");
  PrintRatio("km3 framing scrambled, L=1024", "BM_Km3Framing_Scrambled/1024", "BM_TwoMemcpy", "reported");
  return 0;
}
