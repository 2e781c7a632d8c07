#pragma once

// Two audio engines over UDP on 127.0.0.1 through the loss fixture's
// loopback forwarder: engine A sends one stream, engine B has its receiver;
// both send their reports. One thread paces both engines in 10 ms steps, so
// B's playout step minus A's push step is the mouth-to-ear delay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/net_loss.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "rtp/rtp_packet.h"
#include "zrtc/audio_engine.h"

namespace zrtc::test {

// An engine's transport over a UDP socket of 127.0.0.1: it sends to a relay
// port; a reader thread hands what arrives to the engine, RTCP by its packet
// type (RFC 5761), RTP to the receiver `receiverSsrc`.
class UdpAudioEndpoint : public IExtTransport {
 public:
  UdpAudioEndpoint() : m_fd(beamora::testing::LoopbackUdpSocket(0, &m_port)) {}
  ~UdpAudioEndpoint() override {
    Stop();
    if (m_fd >= 0) ::close(m_fd);
  }
  UdpAudioEndpoint(const UdpAudioEndpoint&) = delete;
  UdpAudioEndpoint& operator=(const UdpAudioEndpoint&) = delete;

  uint16_t Port() const { return m_port; }

  void Start(IAudioEngine* engine, uint32_t receiverSsrc, uint16_t relayPort) {
    m_relay.sin_family = AF_INET;
    m_relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_relay.sin_port = htons(relayPort);
    m_reader = std::thread([this, engine, receiverSsrc] {
      std::vector<uint8_t> buffer(2048);
      while (!m_stop.load()) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 2) continue;
        if (rtp::LooksLikeRtcp(buffer.data(), static_cast<size_t>(n))) {
          engine->InputRtcp(buffer.data(), static_cast<size_t>(n));
        } else {
          engine->InputRtp(receiverSsrc, buffer.data(), static_cast<size_t>(n));
        }
      }
    });
  }
  // Ends the reader; the engine gets nothing more.
  void Stop() {
    m_stop.store(true);
    if (m_reader.joinable()) m_reader.join();
  }

  bool SendData(const uint8_t* data, int32_t length) override { return Send(data, length); }
  bool SendSignal(const uint8_t* data, int32_t length) override { return Send(data, length); }

 private:
  bool Send(const uint8_t* data, int32_t length) {
    return ::sendto(m_fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&m_relay),
                    sizeof m_relay) == length;
  }

  uint16_t m_port = 0;
  int m_fd = -1;
  sockaddr_in m_relay{};
  std::atomic<bool> m_stop{false};
  std::thread m_reader;
};

inline constexpr uint32_t kLinkSendSsrc = 0x5151;
inline constexpr uint32_t kLinkReceiverLocalSsrc = 0x6262;

class AudioLink {
 public:
  // A's and B's stream configurations differ only in their local ssrc; B's
  // receiver has user id 77. Empty with *why when a part cannot be made.
  static std::unique_ptr<AudioLink> Create(const AudioStreamConfig& stream, const beamora::testing::LinkImpairment& both,
                                           uint64_t seed, std::string* why) {
    std::unique_ptr<AudioLink> link(new AudioLink);
    if (link->m_ends[0].Port() == 0 || link->m_ends[1].Port() == 0) {
      *why = "no loopback UDP socket";
      return nullptr;
    }
    link->net = beamora::testing::NetLoss::CreateLoopback(seed, link->m_ends[0].Port(), link->m_ends[1].Port(), why);
    if (!link->net) return nullptr;
    link->net->SetBoth(both);
    for (int side = 0; side < 2; ++side) {
      AudioEngineConfig config;
      config.transport = &link->m_ends[side];
      if (IAudioEngine::CreateInstance(side == 0 ? &link->a : &link->b, config) != 0) {
        *why = "engine not created";
        return nullptr;
      }
    }
    AudioStreamConfig sa = stream, sb = stream;
    sa.localSsrc = kLinkSendSsrc;
    sb.localSsrc = kLinkReceiverLocalSsrc;
    if (link->a->SetStreamConfig(sa) != 0 || link->b->SetStreamConfig(sb) != 0 ||
        link->a->SetBypass(true) != 0 || link->a->CreateSender({0, 1, kLinkSendSsrc, 0}) != 0 ||
        link->b->CreateReceiver({0, 77, kLinkSendSsrc, 0}) != 0) {
      *why = "stream configuration refused";
      return nullptr;
    }
    using Side = beamora::testing::NetLoss::Side;
    link->m_ends[0].Start(link->a, 0, link->net->RelayPort(Side::kA));
    link->m_ends[1].Start(link->b, kLinkSendSsrc, link->net->RelayPort(Side::kB));
    return link;
  }

  ~AudioLink() {
    for (auto& end : m_ends) end.Stop();
    for (IAudioEngine* e : {a, b}) {
      if (e != nullptr) IAudioEngine::DestroyInstance(e);
    }
  }

  // `steps` 10 ms steps in real time: A pushes `source(i)` as microphone
  // frame i, both engines pull, B's playout goes to `played(i)`. False when
  // the pacing fell more than a second behind.
  bool Run(int steps, const std::function<void(int, AudioDataEx&)>& source,
           const std::function<void(int, const AudioDataEx&)>& played) {
    const auto start = std::chrono::steady_clock::now();
    AudioDataEx in, ignored, out;
    for (int i = 0; i < steps; ++i) {
      const auto due = start + std::chrono::milliseconds(10 * i);
      if (!beamora::testing::WaitUntil([&] { return std::chrono::steady_clock::now() >= due; })) return false;
      if (std::chrono::steady_clock::now() - due > std::chrono::seconds(1)) return false;
      source(i, in);
      a->PushFrame(in, kSourceMicrophone);
      a->PullPlayout(ignored);
      b->PullPlayout(out);
      played(i, out);
    }
    return true;
  }

  AudioReceiveStats ReceiveStats() {
    std::vector<AudioReceiveStats> stats;
    b->GetReceiveStats(stats, 1);
    return stats.empty() ? AudioReceiveStats{} : stats[0];
  }
  AudioSendStats SendStats() {
    std::vector<AudioSendStats> stats;
    a->GetSendStats(stats);
    return stats.empty() ? AudioSendStats{} : stats[0];
  }

  IAudioEngine* a = nullptr;
  IAudioEngine* b = nullptr;
  std::unique_ptr<beamora::testing::NetLoss> net;

 private:
  AudioLink() = default;
  UdpAudioEndpoint m_ends[2];
};

// Click trains for mouth-to-ear: a 1 ms Hann-windowed 2 kHz burst at the
// start of every `period`-th 10 ms block (48000 Hz mono, peak 0.5).
inline void ClickBlock(int step, int period, AudioDataEx& frame) {
  frame = AudioDataEx{};
  if (step % period != 0) return;
  for (int i = 0; i < 48; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 47.0);
    frame.data[i] = static_cast<int16_t>(std::lround(0.5 * 32767 * window * std::sin(2 * std::numbers::pi * 2000 * i / 48000.0)));
  }
}

// Delay in ms from each click pushed at sample step * 480 (from step
// `first` on) to the first sample of the playout above a quarter of its
// peak, searching from the push on; clicks that never show are left out.
inline std::vector<double> ClickDelaysMs(const std::vector<int16_t>& playout, int steps, int period, int first) {
  std::vector<double> delays;
  for (int step = (first + period - 1) / period * period; step < steps; step += period) {
    const size_t from = static_cast<size_t>(step) * 480;
    const size_t until = std::min(playout.size(), from + static_cast<size_t>(period) * 480);
    for (size_t i = from; i < until; ++i) {
      if (std::abs(playout[i]) > 32767 / 8) {
        delays.push_back(static_cast<double>(i - from) / 48.0);
        break;
      }
    }
  }
  return delays;
}

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

}  // namespace zrtc::test
