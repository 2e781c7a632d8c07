// The audio IPC client's request body of one network packet
// (RecvAudioNetData: talk id, the bytes as JSON numbers, stream type, side
// data) written compactly as the client writes it (straight from the
// arguments), against nlohmann's dump of the same byte array alone, for 60-,
// 200- and 1200-byte packets; the same body built as a document and dumped is
// measured alongside. The body built and
// passed through a Unix stream socket (write, then read back) is measured
// against a raw write/read of the packet's own bytes through the same kind of
// socket, one after the other and, for 60 bytes, also call beside call. The wire form is fixed, so the body's bytes per packet byte are
// reported as well.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "marl/audio/ipc/audio_ipc_json.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"

namespace {

namespace ipc = marl::app_communication::ipc;

// A connected Unix stream socket pair; passes bytes from one end to the other.
class SocketPair {
 public:
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0) m_fds[0] = m_fds[1] = -1;
  }
  ~SocketPair() {
    for (int fd : m_fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  bool Ok() const { return m_fds[0] >= 0; }
  // Writes `size` bytes to one end and reads them back whole from the other.
  bool Pass(const void* data, std::size_t size) {
    if (m_buffer.size() < size) m_buffer.resize(size);
    const char* from = static_cast<const char*>(data);
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = ::write(m_fds[0], from + sent, size - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(m_fds[1], m_buffer.data() + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int m_fds[2];
  std::vector<char> m_buffer;
};

std::vector<uint8_t> Packet(int size) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

void BM_RecvAudioNetDataBody(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  const marl::audio::AudioRtpExtendInfo info{5, 6, 7, 8, 0, 9};
  const int talkId = 4;
  const auto type = marl::audio::NetStreamType::Rtp;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string body = ipc::BodyText(ipc::Named("talkId", talkId), ipc::Named("data", packet),
                                           ipc::Named("type", type), ipc::Named("extendInfo", info));
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes_per_packet_byte"] = static_cast<double>(size) / static_cast<double>(packet.size());
}

void BM_RecvAudioNetDataBodyDocument(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  const marl::audio::AudioRtpExtendInfo info{5, 6, 7, 8, 0, 9};
  for (auto _ : state) {
    const std::string body = marl::serialize::ToJsonString(
        ipc::Body(ipc::Named("talkId", 4), ipc::Named("data", packet), ipc::Named("type", marl::audio::NetStreamType::Rtp),
                  ipc::Named("extendInfo", info)));
    benchmark::DoNotOptimize(body.data());
  }
}

void BM_RecvAudioNetDataBodyThroughSocket(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  const marl::audio::AudioRtpExtendInfo info{5, 6, 7, 8, 0, 9};
  SocketPair socket;
  if (!socket.Ok()) {
    state.SkipWithError("no Unix socket pair");
    return;
  }
  for (auto _ : state) {
    const std::string body = ipc::BodyText(ipc::Named("talkId", 4), ipc::Named("data", packet),
                                           ipc::Named("type", marl::audio::NetStreamType::Rtp),
                                           ipc::Named("extendInfo", info));
    if (!socket.Pass(body.data(), body.size())) {
      state.SkipWithError("socket write/read failed");
      return;
    }
  }
}

void BM_RawUnixSocketWriteRead(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  SocketPair socket;
  if (!socket.Ok()) {
    state.SkipWithError("no Unix socket pair");
    return;
  }
  for (auto _ : state) {
    if (!socket.Pass(packet.data(), packet.size())) {
      state.SkipWithError("socket write/read failed");
      return;
    }
  }
}

// The body through the socket and the raw packet through the same socket
// call beside call (the order swapped every round), median against median:
// both sides see the same drift of a loaded machine.
void BM_BodyBesideRawSocket(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  const marl::audio::AudioRtpExtendInfo info{5, 6, 7, 8, 0, 9};
  SocketPair socket;
  if (!socket.Ok()) {
    state.SkipWithError("no Unix socket pair");
    return;
  }
  constexpr int kRounds = 50000;
  std::vector<double> ours;
  std::vector<double> anchor;
  ours.reserve(kRounds);
  anchor.reserve(kRounds);
  bool ok = true;
  const auto body = [&] {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = ipc::BodyText(ipc::Named("talkId", 4), ipc::Named("data", packet),
                                           ipc::Named("type", marl::audio::NetStreamType::Rtp),
                                           ipc::Named("extendInfo", info));
    ok = socket.Pass(text.data(), text.size()) && ok;
    ours.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  };
  const auto raw = [&] {
    const auto start = std::chrono::steady_clock::now();
    ok = socket.Pass(packet.data(), packet.size()) && ok;
    anchor.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  };
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 2 == 0) {
        body();
        raw();
      } else {
        raw();
        body();
      }
    }
  }
  if (!ok) state.SkipWithError("socket write/read failed");
  const std::string size = std::to_string(state.range(0));
  state.counters["ours_median_ns"] = beamora::testing::Percentile(ours, 0.5);
  state.counters["anchor_median_ns"] = beamora::testing::Percentile(anchor, 0.5);
  beamora::testing::RatioReporter::Times()["body through the socket, median " + size] =
      beamora::testing::Percentile(ours, 0.5);
  beamora::testing::RatioReporter::Times()["raw packet through the socket, median " + size] =
      beamora::testing::Percentile(anchor, 0.5);
}

void BM_NlohmannDumpOfBytes(benchmark::State& state) {
  const auto packet = Packet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::string text = nlohmann::json(packet).dump();
    benchmark::DoNotOptimize(text.data());
  }
}

}  // namespace

BENCHMARK(BM_RecvAudioNetDataBody)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_NlohmannDumpOfBytes)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_RecvAudioNetDataBodyDocument)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_RecvAudioNetDataBodyThroughSocket)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_RawUnixSocketWriteRead)->Arg(60)->Arg(200)->Arg(1200);
BENCHMARK(BM_BodyBesideRawSocket)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"60", "200", "1200"}) {
    const std::string what = std::string("ipc_body ") + size + " bytes";
    beamora::testing::PrintRatio(what.c_str(), std::string("BM_RecvAudioNetDataBody/") + size,
                                 std::string("BM_NlohmannDumpOfBytes/") + size, 1.5);
    const std::string raw = what + " through a Unix socket, against a raw write/read of the packet";
    beamora::testing::PrintRatio(raw.c_str(), std::string("BM_RecvAudioNetDataBodyThroughSocket/") + size,
                                 std::string("BM_RawUnixSocketWriteRead/") + size, 1.5);
  }
  beamora::testing::PrintRatio("ipc_body 60 bytes through a Unix socket beside a raw write/read, median call",
                               "body through the socket, median 60", "raw packet through the socket, median 60", 1.5);
  return 0;
}
