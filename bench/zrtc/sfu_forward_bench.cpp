// The forwarding unit's work per packet against a bare UDP relay in one run:
// a layer stream's packets (frame-marking element, two temporal layers,
// 1100-byte payloads) through the forwarder of one receiver (layer choice,
// SSRC and sequence rewrite) and sent, against the same packets sent as they
// are. Real time per packet.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/sfu_forwarder.h"
#include "beamora/testing/udp_ports.h"
#include "rtp/frame_marking.h"
#include "rtp/rtp_packet.h"

namespace {

constexpr int kPictures = 300, kPacketsPerPicture = 4;
constexpr uint32_t kSourceSsrc = 11 * 16 + 2;

// Picture n of the top layer: its packets, the first picture an IDR.
const std::vector<std::vector<uint8_t>>& Packets() {
  static const std::vector<std::vector<uint8_t>> packets = [] {
    std::vector<std::vector<uint8_t>> out;
    uint16_t sequence = 0;
    for (int n = 0; n < kPictures; ++n) {
      for (int k = 0; k < kPacketsPerPicture; ++k) {
        const bool start = k == 0, end = k == kPacketsPerPicture - 1;
        uint8_t fm[rtp::kFrameMarkingSize];
        rtp::WriteFrameMarking({start, end, n == 0 && start, n % 2 == 1, false, static_cast<uint8_t>(n % 2), 2,
                                static_cast<uint8_t>(n / 2)},
                               fm);
        const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, fm, sizeof fm};
        std::vector<uint8_t> packet;
        rtp::WriteRtpHeader({end, 96, sequence++, static_cast<uint32_t>(n * 3000), kSourceSsrc}, {&element, 1},
                            packet);
        packet.resize(packet.size() + 1100, static_cast<uint8_t>(n + k));
        out.push_back(std::move(packet));
      }
    }
    return out;
  }();
  return packets;
}

struct Sink {
  Sink() {
    fd = beamora::testing::LoopbackUdpSocket(0, &port);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    out = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~Sink() {
    ::close(fd);
    ::close(out);
  }
  void Send(const std::vector<uint8_t>& p) const {
    ::sendto(out, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int fd = -1, out = -1;
  uint16_t port = 0;
  sockaddr_in to{};
};

void BM_SfuForwardPerPacket(benchmark::State& state) {
  Sink sink;
  beamora::testing::SfuForwarder forwarder(11 * 16 + 15, 2, [](uint32_t) {});
  forwarder.SetSourceLayers({{320, 180, 30}, {640, 360, 30}, {1280, 720, 30}});
  forwarder.Subscribe(1280, 720, 30);
  const auto& packets = Packets();
  size_t i = 0, forwarded = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    if (auto out = forwarder.Forward(p.data(), p.size())) {
      sink.Send(*out);
      ++forwarded;
    }
  }
  if (forwarded * 2 < static_cast<size_t>(state.iterations())) state.SkipWithError("the forwarder dropped the stream");
}
BENCHMARK(BM_SfuForwardPerPacket)->MinTime(2.0);

void BM_BareUdpRelayPerPacket(benchmark::State& state) {
  Sink sink;
  const auto& packets = Packets();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    std::vector<uint8_t> copy(p);  // a relay hands on its own copy, as the forwarder does
    sink.Send(copy);
  }
}
BENCHMARK(BM_BareUdpRelayPerPacket)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("SFU forwarding (forwarder and send vs bare UDP relay)",
                               "BM_SfuForwardPerPacket/min_time:2.000", "BM_BareUdpRelayPerPacket/min_time:2.000", 1.2);
  benchmark::Shutdown();
  return 0;
}
