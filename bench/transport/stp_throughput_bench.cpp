// Frames of 1080p size through the stream transport with SRTP over loopback,
// measured side by side with a plain UDP blast of the same bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "marl/cast_transfer/stp/stp_udp_transport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace stp = marl::cast_transfer::stp;

constexpr size_t kFrameSize = 120000;  // an encoded 1080p key frame of a screen share
constexpr int kBatch = 60;
constexpr int kInFlight = 8;           // frames sent ahead of the receiver
constexpr size_t kDatagram = 1200;

std::vector<uint8_t> H264Frame() {
  std::vector<uint8_t> f = {0, 0, 0, 1, 0x65};
  std::mt19937 rng(1);
  while (f.size() < kFrameSize) f.push_back(static_cast<uint8_t>(1 + rng() % 255));
  return f;
}

class StpPath {
 public:
  StpPath() {
    stp::StpConfig config;
    config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
    config.maxQueuedFrames = 1000;
    stp::UdpEndpoint r;
    r.localIp = "127.0.0.1";
    stp::StpCallbacks cb;
    cb.onFrame = [this](stp::ReceivedFrame&&) {
      std::lock_guard lock(m_mutex);
      ++m_received;
      m_changed.notify_all();
    };
    m_receiver = stp::StpUdpTransport::Create(r, config, cb);
    stp::UdpEndpoint s;
    s.localIp = "127.0.0.1";
    s.remoteIp = "127.0.0.1";
    s.remotePort = m_receiver->LocalPort();
    m_sender = stp::StpUdpTransport::Create(s, config, {});
  }

  stp::StpSession::Stats SenderStats() { return m_sender->Session().GetStats(); }
  stp::StpSession::Stats ReceiverStats() { return m_receiver->Session().GetStats(); }

  // Seconds to deliver kBatch frames.
  double Run(const std::vector<uint8_t>& frame) {
    stp::FrameInfo info;
    info.width = 1920;
    info.height = 1080;
    int64_t base;
    {
      std::lock_guard lock(m_mutex);
      base = m_received;
    }
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::unique_lock lock(m_mutex);
      m_changed.wait_for(lock, 200ms, [&] { return i - (m_received - base) < kInFlight; });
      lock.unlock();
      m_sender->SendFrame(info, frame.data(), frame.size());
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 2s, [&] { return m_received - base >= kBatch; });
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_received = 0;
  std::unique_ptr<stp::StpUdpTransport> m_receiver;
  std::unique_ptr<stp::StpUdpTransport> m_sender;
};

class UdpPath {
 public:
  UdpPath() {
    m_rx = socket(AF_INET, SOCK_DGRAM, 0);
    m_tx = socket(AF_INET, SOCK_DGRAM, 0);
    int bytes = 4 << 20;
    setsockopt(m_rx, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
    setsockopt(m_tx, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_rx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(m_rx, reinterpret_cast<sockaddr*>(&a), &len);
    m_to = a;
    m_thread = std::thread([this] { Receive(); });
  }
  ~UdpPath() {
    m_stop = true;
    m_thread.join();
    close(m_rx);
    close(m_tx);
  }

  double Run(const std::vector<uint8_t>& frame) {
    const int64_t base = m_bytes;
    const int64_t total = static_cast<int64_t>(kBatch * frame.size());
    int64_t sent = 0;
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto waitUntil = Clock::now() + 200ms;
      while (sent - (m_bytes - base) > static_cast<int64_t>(kInFlight * frame.size()) && Clock::now() < waitUntil) {
        std::this_thread::yield();
      }
      for (size_t pos = 0; pos < frame.size(); pos += kDatagram) {
        size_t n = std::min(kDatagram, frame.size() - pos);
        sendto(m_tx, frame.data() + pos, n, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof(m_to));
        sent += static_cast<int64_t>(n);
      }
    }
    auto waitUntil = Clock::now() + 2s;
    while (m_bytes - base < total && Clock::now() < waitUntil) std::this_thread::yield();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Datagrams lost on the way count as frames not delivered.
    return seconds * static_cast<double>(total) / static_cast<double>(std::max<int64_t>(1, m_bytes - base));
  }

 private:
  void Receive() {
    std::vector<uint8_t> buf(65536);
    while (!m_stop) {
      pollfd p{m_rx, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n;
      while ((n = recv(m_rx, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) m_bytes += n;
    }
  }

  int m_rx = -1;
  int m_tx = -1;
  sockaddr_in m_to{};
  std::atomic<int64_t> m_bytes{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void BM_Stp1080pVersusUdpBlast(benchmark::State& state) {
  auto frame = H264Frame();
  StpPath stpPath;
  UdpPath udpPath;
  double stpSeconds = 0;
  double udpSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    stpSeconds += stpPath.Run(frame);
    udpSeconds += udpPath.Run(frame);
    frames += kBatch;
  }
  double stpFps = static_cast<double>(frames) / stpSeconds;
  double udpFps = static_cast<double>(frames) / udpSeconds;
  state.counters["stp_fps"] = stpFps;
  state.counters["udp_fps"] = udpFps;
  state.counters["ratio"] = stpFps / udpFps;
  state.counters["stp_resent"] = static_cast<double>(stpPath.SenderStats().retransmissions);
  state.counters["stp_dropped"] = static_cast<double>(stpPath.ReceiverStats().framesDropped);
  state.SetBytesProcessed(frames * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_Stp1080pVersusUdpBlast)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
