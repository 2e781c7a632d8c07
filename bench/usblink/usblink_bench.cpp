// The USB link library against its anchors: Crc32 against zlib's crc32_z, the
// KM3 framing of 32 KiB messages against two plain copies of the same bytes,
// the time to decode one HID input report, and a 1 KiB request and reply
// through the KM3 channel and the in-process device simulator against the
// same packets echoed over a bare SOCK_SEQPACKET pair; a KM3 Get row through
// the exchange engine against the bare primitives; a typed pull of 4 MiB at
// L = 64 and 1024 against the simulator's raw link moving the same messages
// with no KM3 logic (the 1 ms pauses after each exchange counted, not slept,
// and reported on their own) -- these three alternate with their anchors
// call by call and compare median calls; a generic-value read
// through the exported device proxy against the same call on the
// interface it holds; a microcontroller flash write of 64 KiB in 54-byte
// chunks against the simulator's raw link moving the same frames; a channel
// close after a plug-out against a close while the pod is plugged in.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/km3_device.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/devsim/km3_linux_device.h"
#include "beamora/testing/devsim/km3_mcu_device.h"
#include "km3/km3_if_mcu.h"
#include "km3/km3_if_linux.h"
#include "km3/km3_if_proxy_private.h"
#include "usblink/km3_if_proxy.h"
#include "usblink/hid_channel_km3.h"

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

constexpr int kRoundTripBytes = 1024;
constexpr int kRoundTripReportLen = 1024;

// The pod with its KM3 interface of `reportLen`-byte reports (report id 0xC8).
beamora::testing::devsim::DeviceModel PodModel(int reportLen) {
  beamora::testing::devsim::DeviceModel pod;
  pod.name = "pod0";
  pod.vid = 0x6993;
  pod.pid = 0xB022;
  const int payload = reportLen - 1;
  pod.hid.push_back({"km3", 0xFF02, 0, 1,
                     {0x06, 0x02, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0xC8, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                      0x96, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8), 0x09, 0x01, 0x81, 0x02,
                      0x96, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8), 0x09, 0x01, 0x91, 0x02,
                      0xC0},
                     {}});
  return pod;
}

// Each iteration's time, whose median is kept beside the benchmark's mean.
class Median {
 public:
  explicit Median(std::string name) : m_name(std::move(name)) {}
  ~Median() {
    if (m_times.empty()) return;
    std::nth_element(m_times.begin(), m_times.begin() + static_cast<long>(m_times.size() / 2), m_times.end());
    RatioReporter::Times()[m_name] = m_times[m_times.size() / 2];
  }
  template <typename F>
  void Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    m_times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }

 private:
  std::string m_name;
  std::vector<double> m_times;
};

// Both sides over the same warm data, alternating call by call so that the
// machine's load falls on both alike; each side's median call is kept.
void BM_Crc32_Alternating(benchmark::State& state) {
  const auto& data = CrcData();
  Median ours("Crc32_Usblink/p50"), anchor("Crc32_Zlib/p50");
  for (auto _ : state) {
    ours.Time([&] { benchmark::DoNotOptimize(usblink::Crc32(data.data(), data.size(), 0)); });
    anchor.Time([&] { benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size())); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * data.size()));
}

BENCHMARK(BM_Crc32_Alternating)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The anchor: the request's packets to an echoing thread over a bare
// SOCK_SEQPACKET pair and back, nothing else. Relayed, a thread of its own
// reads the echo and hands it to the caller: the one wake-up more that a
// channel whose receive thread alone reads the link costs.
class BareEcho {
 public:
  explicit BareEcho(bool relayed = false) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_fds) != 0) return;
    m_echo = std::thread([fd = m_fds[1]] {
      uint8_t packet[kRoundTripReportLen];
      for (;;) {
        const ssize_t n = recv(fd, packet, sizeof(packet), 0);
        if (n <= 0 || send(fd, packet, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    });
    if (relayed) {
      m_relay = std::thread([this] {
        std::vector<uint8_t> packet(kRoundTripReportLen);
        for (;;) {
          if (recv(m_fds[0], packet.data(), packet.size(), 0) <= 0) return;
          std::lock_guard<std::mutex> lock(m_mutex);
          ++m_received;
          m_arrived.notify_one();
        }
      });
    }
  }
  ~BareEcho() {
    if (!m_echo.joinable()) return;
    shutdown(m_fds[0], SHUT_RDWR);
    m_echo.join();
    if (m_relay.joinable()) m_relay.join();
    close(m_fds[0]);
    close(m_fds[1]);
  }
  bool Ok() const { return m_echo.joinable(); }
  void RoundTrip() {
    const int packets = (kRoundTripBytes + kRoundTripReportLen - 5) / (kRoundTripReportLen - 4);
    for (int i = 0; i < packets; ++i) send(m_fds[0], m_packet.data(), m_packet.size(), MSG_NOSIGNAL);
    if (m_relay.joinable()) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_arrived.wait(lock, [&] { return m_received >= packets; });
      m_received -= packets;
      return;
    }
    for (int i = 0; i < packets; ++i) recv(m_fds[0], m_packet.data(), m_packet.size(), 0);
  }

 private:
  int m_fds[2] = {-1, -1};
  std::thread m_echo;
  std::thread m_relay;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  int m_received = 0;  // guarded by m_mutex
  std::vector<uint8_t> m_packet = std::vector<uint8_t>(kRoundTripReportLen, 0x5A);
};

// A 1 KiB request and its echo through the KM3 channel and the simulator,
// and the same packets over the bare pair, alternating call by call.
void BM_RoundTrip_Alternating(benchmark::State& state) {
  using namespace beamora::testing::devsim;
  Simulator sim;
  beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([&sim] { return sim.Connect(); }));
  sim.Plug(PodModel(kRoundTripReportLen));
  Km3Device device(kRoundTripReportLen);  // echoes every message
  sim.SetHandler("sim:pod0/km3", device.Handler());
  {
    BareEcho bare;
    BareEcho relayed(true);
    usblink::HidChannelKm3 channel(nullptr, 0xC8, 1, 0);
    if (!bare.Ok() || !relayed.Ok() || !channel.Open("sim:pod0/km3", false)) {
      state.SkipWithError("channel not opened");
    } else {
      std::vector<uint8_t> request(kRoundTripBytes, 0x5A), reply(65536);
      Median ours("RoundTrip_Km3Channel/p50"), anchor("RoundTrip_BareSeqpacket/p50"),
          floor("RoundTrip_BareRelayed/p50");
      for (auto _ : state) {
        ours.Time([&] {
          channel.Send(2, request.data(), kRoundTripBytes, 0, nullptr, 0);
          if (channel.Recv(2, reply.data(), static_cast<int>(reply.size()), 2000, true) != kRoundTripBytes) {
            state.SkipWithError("reply lost");
          }
        });
        anchor.Time([&] { bare.RoundTrip(); });
        floor.Time([&] { relayed.RoundTrip(); });
      }
    }
    channel.CloseChannel();
  }
  beamora::os::SetDeviceBackendForTesting(nullptr);
}
BENCHMARK(BM_RoundTrip_Alternating)->UseRealTime();

// A KM3 Linux device in process for the exchange benchmarks.
struct Km3Bench {
  beamora::testing::devsim::Simulator sim;
  beamora::testing::devsim::Km3LinuxDevice device;
  std::shared_ptr<usblink::Km3IfLinux> k3;
  explicit Km3Bench(int reportLen = kRoundTripReportLen) : device(reportLen) {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    sim.Plug(PodModel(reportLen));
    sim.SetHandler("sim:pod0/km3", device.Handler());
    device.SetGenericValue(32, std::vector<uint8_t>(258, 0x32));
    k3 = std::make_shared<usblink::Km3IfLinux>(nullptr, 0xC8, 1, nullptr, 0);
    k3->Open("sim:pod0/km3", false);
  }
  ~Km3Bench() {
    k3->Close();
    k3.reset();
    beamora::os::SetDeviceBackendForTesting(nullptr);
  }
};

// A Get row through the exchange engine (its 1 ms pause left out: the
// device needs it, the engine does not cost it), and the anchor: the same
// exchange by the bare primitives; alternating call by call.
void BM_Km3Run_Alternating(benchmark::State& state) {
  Km3Bench bench;
  usblink::DevGenericValue value;
  Median ours("Km3Run_GetRow/p50"), anchor("Km3Run_BareExchange/p50");
  for (auto _ : state) {
    bool ok = true;
    ours.Time([&] {
      ok = bench.k3->Run("GetDevGenericValue", usblink::Km3Form::kGet, {2, 0x02BB}, {.p2 = 32, .p3 = 0xFFFFFFFFu},
                         {.into = &value, .size = sizeof(value), .sizeRule = usblink::Km3Size::kExact}, {.pause = false});
    });
    anchor.Time([&] {
      bench.k3->MsgSend(2, 0x02BB, 0, 32, 0xFFFFFFFFu, nullptr, 0, nullptr);
      int cls = 2, id = 0x02BB;
      ok = ok && bench.k3->MsgRecv(&cls, &id, nullptr, nullptr, nullptr, &value, sizeof(value), 1000, nullptr) ==
                     static_cast<int>(sizeof(value));
    });
    if (!ok) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_Km3Run_Alternating)->UseRealTime();

constexpr size_t kPullBytes = 4u << 20;
constexpr int kBlockData = 31744;  // the 31K block kind a pull of this size uses
constexpr int kBlockMessage = 16 + kBlockData + 20;
constexpr int kPullBlocks = static_cast<int>((kPullBytes + kBlockData - 1) / kBlockData);

// Real time; the pauses are added up instead of slept.
class CountedPauses : public usblink::LibClock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int ms) override { pausedMs += ms; }
  std::atomic<int64_t> pausedMs{0};
};

// The anchor of the typed pull: the pull's messages (prepare, each block,
// finish) through a channel of its own and a simulator's packet device, which
// answers each with a reply of the same size and no KM3 logic on either side.
// Opened before the KM3 bench, whose simulator then stays the current backend
// (the raw exchanges take no device lock).
class RawLink {
 public:
  explicit RawLink(int reportLen) : m_device(reportLen) {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return m_sim.Connect(); }));
    m_sim.Plug(PodModel(reportLen));
    m_device.SetResponder([](int uid, const std::vector<uint8_t>& message) {
      const uint8_t command = message.empty() ? 0 : message[0];
      const size_t size = command == 0x81 ? kBlockMessage : command == 0x82 ? 16 + 36 : 16;
      return std::vector<std::pair<int, std::vector<uint8_t>>>{{uid, std::vector<uint8_t>(size, 0x5A)}};
    });
    m_sim.SetHandler("sim:pod0/km3", m_device.Handler());
    m_open = m_channel.Open("sim:pod0/km3", false);
  }
  ~RawLink() { m_channel.CloseChannel(); }
  bool Ok() const { return m_open; }
  bool Pull() {
    bool ok = Exchange(0x80, m_name);
    for (int i = 0; ok && i < kPullBlocks; ++i) ok = Exchange(0x81, m_head);
    return ok && Exchange(0x82, m_head);
  }

 private:
  bool Exchange(uint8_t command, std::vector<uint8_t>& request) {
    request[0] = command;
    m_channel.Send(2, request.data(), static_cast<int>(request.size()), 0, nullptr, 0);
    return m_channel.Recv(2, m_reply.data(), static_cast<int>(m_reply.size()), 2000, true) > 0;
  }
  beamora::testing::devsim::Simulator m_sim;
  beamora::testing::devsim::Km3Device m_device;
  usblink::HidChannelKm3 m_channel{nullptr, 0xC8, 1, 0};
  bool m_open = false;
  std::vector<uint8_t> m_head = std::vector<uint8_t>(16, 0), m_name = std::vector<uint8_t>(16 + 144, 0),
                       m_reply = std::vector<uint8_t>(65536);
};

// A typed pull of 4 MiB and its raw link, alternating pull by pull; each
// side's median pull is kept.
void BM_Km3TypedPull_Alternating(benchmark::State& state) {
  const int reportLen = static_cast<int>(state.range(0));
  RawLink raw(reportLen);
  Km3Bench bench(reportLen);
  std::vector<uint8_t> file(kPullBytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  bench.device.SetFile(9, "big.bin", file);
  CountedPauses clock;
  usblink::SetClockForTesting(&clock);
  const std::string len = std::to_string(reportLen);
  {
    Median ours("Km3TypedPull/p50/" + len), anchor("Km3RawLink/p50/" + len);
    for (auto _ : state) {
      std::string out;
      int result = -1;
      bool rawOk = raw.Ok();
      ours.Time([&] { result = bench.k3->FilePull(static_cast<usblink::FileTypeR>(9), "big.bin", out, nullptr); });
      if (rawOk) anchor.Time([&] { rawOk = raw.Pull(); });
      if (result != 0 || out.size() != kPullBytes || !rawOk) {
        state.SkipWithError("pull failed");
        break;
      }
    }
  }
  usblink::SetClockForTesting(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kPullBytes));
  const double pausedMs = static_cast<double>(clock.pausedMs.load()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["pauses_ms_per_pull"] = pausedMs;
  RatioReporter::Times()["Km3TypedPull/pauses/" + len] = pausedMs;
}
// Enough pulls at L = 64 (a quarter second each) for a median.
BENCHMARK(BM_Km3TypedPull_Alternating)->Arg(64)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Km3TypedPull_Alternating)->Arg(1024)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One generic-value read through the device proxy (its shared reference and
// forwarder), and the anchor: the same call on the interface it holds; the
// 1 ms pauses counted, not slept.
void ProxyForwarding(benchmark::State& state, bool throughProxy) {
  Km3Bench bench;
  usblink::Km3IfProxy proxy(nullptr, true);
  usblink::Km3IfProxyAccess::Of(proxy).Hold(bench.k3);
  CountedPauses clock;
  usblink::SetClockForTesting(&clock);
  usblink::DevGenericValue value;
  const auto kind = static_cast<usblink::DevValueType>(32);
  for (auto _ : state) {
    const bool ok = throughProxy ? proxy.GetDevGenericValue(kind, value) : bench.k3->GetDevGenericValue(kind, value);
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  usblink::SetClockForTesting(nullptr);
}
void BM_ProxyGenericValue(benchmark::State& state) { ProxyForwarding(state, true); }
void BM_HeldGenericValue(benchmark::State& state) { ProxyForwarding(state, false); }
BENCHMARK(BM_ProxyGenericValue)->UseRealTime();
BENCHMARK(BM_HeldGenericValue)->UseRealTime();

constexpr int kFlashBytes = 64 * 1024;
constexpr int kFlashChunk = 54;
constexpr int kFlashReportLen = 64;

// A headset base on the in-process simulator: its KM3 interface of 64-byte reports.
struct McuBench {
  beamora::testing::devsim::Simulator sim;
  std::unique_ptr<beamora::testing::devsim::Km3McuDevice> device;
  std::unique_ptr<beamora::testing::devsim::Km3Device> raw;
  explicit McuBench(bool rawLink) {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    auto model = PodModel(kFlashReportLen);
    model.name = "base0";
    model.pid = 0xA001;
    sim.Plug(model);
    if (rawLink) {
      // Each frame answered by a bare six-byte head of its command.
      raw = std::make_unique<beamora::testing::devsim::Km3Device>(kFlashReportLen);
      raw->SetResponder([](int uid, const std::vector<uint8_t>& message) {
        std::vector<uint8_t> head(6, 0);
        if (!message.empty()) head[0] = message[0];
        return std::vector<std::pair<int, std::vector<uint8_t>>>{{uid, head}};
      });
      sim.SetHandler("sim:base0/km3", raw->Handler());
    } else {
      device = std::make_unique<beamora::testing::devsim::Km3McuDevice>(kFlashReportLen);
      sim.SetHandler("sim:base0/km3", device->Handler());
    }
  }
  ~McuBench() { beamora::os::SetDeviceBackendForTesting(nullptr); }
};

void BM_McuFlashWrite(benchmark::State& state) {
  McuBench bench(false);
  std::vector<uint8_t> data(kFlashBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  CountedPauses clock;
  usblink::SetClockForTesting(&clock);
  {
    usblink::Km3IfMcu mcu(nullptr, 0xC8, 1, 0);
    if (!mcu.Open("sim:base0/km3", false)) {
      state.SkipWithError("base not opened");
    } else {
      for (auto _ : state) {
        if (mcu.MtdWrite(0, 0x10000, data.data(), data.size(), false) != kFlashBytes) {
          state.SkipWithError("write failed");
          break;
        }
      }
      if (bench.device->Flash(0x10000, 16) != std::vector<uint8_t>(data.begin(), data.begin() + 16)) {
        state.SkipWithError("flash not written");
      }
    }
    mcu.Close();
  }
  usblink::SetClockForTesting(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlashBytes);
  const double pausedMs = static_cast<double>(clock.pausedMs.load()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["pauses_ms_per_write"] = pausedMs;
  RatioReporter::Times()["McuFlashWrite/pauses"] = pausedMs;
}
BENCHMARK(BM_McuFlashWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same 60-byte frames through the channel and the
// simulator's packet device, each answered by a bare head, no KM3 logic.
void BM_McuRawLink(benchmark::State& state) {
  McuBench bench(true);
  {
    usblink::HidChannelKm3 channel(nullptr, 0xC8, 1, 0);
    if (!channel.Open("sim:base0/km3", false)) {
      state.SkipWithError("channel not opened");
    } else {
      std::vector<uint8_t> frame(6 + kFlashChunk, 0x5A), reply(65536);
      frame[0] = 0x0b;
      for (auto _ : state) {
        for (int done = 0; done < kFlashBytes; done += kFlashChunk) {
          const int chunk = std::min(kFlashChunk, kFlashBytes - done);
          channel.Send(0, frame.data(), 6 + chunk, 0, nullptr, 0);
          if (channel.Recv(0, reply.data(), static_cast<int>(reply.size()), 2000, false) < 6) {
            state.SkipWithError("reply lost");
            break;
          }
        }
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlashBytes);
    }
    channel.CloseChannel();
  }
}
BENCHMARK(BM_McuRawLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// Closing the KM3 channel after a plug-out, when its receive thread has
// already ended by itself, against the anchor: a close while the pod is
// still plugged in, which stops a running thread. Only the close is timed.
void ChannelClose(benchmark::State& state, bool unplugged) {
  McuBench bench(true);
  for (auto _ : state) {
    usblink::HidChannelKm3 channel(nullptr, 0xC8, 1, 0);
    if (!channel.Open("sim:base0/km3", false)) {
      state.SkipWithError("channel not opened");
      break;
    }
    if (unplugged) {
      bench.sim.Unplug("base0");
      while (channel.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto start = std::chrono::steady_clock::now();
    channel.CloseChannel();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (unplugged) {
      auto model = PodModel(kFlashReportLen);
      model.name = "base0";
      model.pid = 0xA001;
      bench.sim.Plug(model);
      bench.sim.SetHandler("sim:base0/km3", bench.raw->Handler());
    }
  }
}
void BM_ChannelClose_AfterPlugOut(benchmark::State& state) { ChannelClose(state, true); }
void BM_ChannelClose_Plugged(benchmark::State& state) { ChannelClose(state, false); }
BENCHMARK(BM_ChannelClose_AfterPlugOut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ChannelClose_Plugged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("crc32 16 MiB against crc32_z, median calls", "Crc32_Usblink/p50", "Crc32_Zlib/p50", 1.0);
  PrintRatio("km3 framing 32 KiB, L=64", "BM_Km3Framing/64", "BM_TwoMemcpy", 1.2);
  PrintRatio("km3 framing 32 KiB, L=1024", "BM_Km3Framing/1024", "BM_TwoMemcpy", 1.2);
  PrintRatio("km3 framing scrambled, L=64", "BM_Km3Framing_Scrambled/64", "BM_TwoMemcpy", "reported");
  PrintRatio("km3 framing scrambled, L=1024", "BM_Km3Framing_Scrambled/1024", "BM_TwoMemcpy", "reported");
  PrintRatio("KM3 Run of a Get row, p50", "Km3Run_GetRow/p50", "Km3Run_BareExchange/p50", 1.1);
  // Throughput >= 0.9x of the anchor is a time of at most 1.11x.
  PrintRatio("KM3 typed pull 4 MiB, L=64, pauses out, p50", "Km3TypedPull/p50/64", "Km3RawLink/p50/64", 1.11);
  PrintRatio("KM3 typed pull 4 MiB, L=1024, pauses out, p50", "Km3TypedPull/p50/1024", "Km3RawLink/p50/1024", 1.11);
  for (const char* len : {"64", "1024"}) {
    const auto& t = RatioReporter::Times();
    const auto pauses = t.find(std::string("Km3TypedPull/pauses/") + len);
    if (pauses != t.end()) std::printf("KM3 typed pull 4 MiB, L=%s: the 1 ms pauses add %.0f ms per pull\n", len, pauses->second);
  }
  PrintRatio("proxy forwarding of a generic-value read", "BM_ProxyGenericValue/real_time", "BM_HeldGenericValue/real_time",
             1.05);
  // Throughput >= 0.9x of the anchor is a time of at most 1.11x.
  PrintRatio("MCU flash write 64 KiB in 54-byte chunks, pauses out", "BM_McuFlashWrite/real_time",
             "BM_McuRawLink/real_time", 1.11);
  {
    const auto& t = RatioReporter::Times();
    const auto pauses = t.find("McuFlashWrite/pauses");
    if (pauses != t.end()) std::printf("MCU flash write 64 KiB: the 1 ms pauses add %.0f ms per write\n", pauses->second);
  }
  PrintRatio("channel close after a plug-out against a close while plugged", "BM_ChannelClose_AfterPlugOut/iterations:20/manual_time",
             "BM_ChannelClose_Plugged/iterations:20/manual_time", "at most 20 ms");
  {
    const auto& t = RatioReporter::Times();
    const auto close = t.find("BM_ChannelClose_AfterPlugOut/iterations:20/manual_time");
    if (close != t.end()) std::printf("channel close after a plug-out: %.2f ms (goal <= 20 ms)\n", close->second);
  }
  PrintRatio("channel round trip 1 KiB, p50", "RoundTrip_Km3Channel/p50", "RoundTrip_BareSeqpacket/p50", 1.5);
  PrintRatio("channel round trip 1 KiB, p50, vs the bare pair relayed", "RoundTrip_Km3Channel/p50",
             "RoundTrip_BareRelayed/p50", 1.5);
  PrintRatio("bare pair relayed vs the bare pair, p50", "RoundTrip_BareRelayed/p50", "RoundTrip_BareSeqpacket/p50",
             "the relay's own share");
  return 0;
}
