#pragma once
// Two pod sessions talking over loopback UDP on the real engine: SRTP keys,
// stream descriptions, test tones, a 10 ms pace and the socket link between
// the sessions. Used by the session tests and the session benchmarks.

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/audio/dpx_session.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "opus_codec.h"

// A fresh SRTP key of `length` bytes in `bytes`, as its "<suite> inline:<base64>" text;
// empty when the system gives no random bytes.
inline std::string RandomKey(std::string* bytes, const std::string& suite = "AES_CM_128_HMAC_SHA1_80",
                             size_t length = 30) {
  bytes->assign(length, '\0');
  if (getrandom(bytes->data(), bytes->size(), 0) != static_cast<ssize_t>(length)) return {};
  return suite + " inline:" + marl::base::algorithm::Base64Encode(*bytes);
}

inline marl::audio::AudioStreamInfo PodInfo(
    const std::string& sendKey, const std::string& receiveKey,
    marl::audio::MediaDirection direction = marl::audio::MediaDirection::SendRecv,
    const marl::audio::AudioCodec& codec = OpusTalkCodec()) {
  marl::audio::AudioStreamInfo info;
  info.localCodec = info.remoteCodec = codec;
  info.stream.mediaDirection = direction;
  info.stream.channelSend.rtpKey = info.stream.channelSend.rtcpKey = sendKey;
  info.stream.channelReceive.rtpKey = info.stream.channelReceive.rtcpKey = receiveKey;
  info.trailingFlag = false;
  return info;
}

// 10 ms of a sine, continuing from `phase`.
inline std::vector<int16_t> Tone(double frequency, double& phase, int rate = 48000, int channels = 2) {
  std::vector<int16_t> block(static_cast<size_t>(rate / 100 * channels));
  for (size_t i = 0; i < block.size(); i += static_cast<size_t>(channels)) {
    const auto value = static_cast<int16_t>(8000 * std::sin(phase));
    for (int c = 0; c < channels; ++c) block[i + c] = value;
    phase += 2 * M_PI * frequency / rate;
  }
  return block;
}

// Runs `tick` every 10 ms on the worker pool, one at a time and in order,
// until `count` ticks ran; false when they did not within their time and 10 s.
inline bool PaceTicks(int count, const std::function<void()>& tick) {
  using marl::base::threading::Fiber;
  std::atomic<int> ticks{0};
  auto strand = std::make_shared<marl::base::threading::StrandExecutor>("test.pace", Fiber::GetWorkerExecutor());
  auto timer = std::make_shared<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [&] {
            if (ticks.load() >= count) return;
            tick();
            ++ticks;
          },
          "test.pace"),
      strand, std::chrono::milliseconds(10), "test.pace");
  timer->Start();
  // Only a hang fails: a loaded machine runs the ticks late.
  const bool done =
      beamora::testing::WaitUntil([&] { return ticks.load() >= count; }, std::chrono::milliseconds(count * 40 + 20000));
  timer->Stop();
  beamora::testing::Drain(strand);
  return done;
}

// Each session's packets leave from its own socket to the other's; what a
// socket receives goes to its session's RecvAudioNetData.
class UdpLink {
 public:
  UdpLink(marl::business::talk::media::audio::DpxSession& from,
          std::shared_ptr<marl::business::talk::media::audio::DpxSession> to)
      : m_to(std::move(to)) {
    m_in = beamora::testing::LoopbackUdpSocket(0, &m_inPort);
    m_out = beamora::testing::LoopbackUdpSocket(0, nullptr);
    timeval wait{0, 100000};
    setsockopt(m_in, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    m_connection = from.onDataToSend.Connect(
        [this](const std::vector<uint8_t>& bytes, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) {
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(m_inPort);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          sendto(m_out, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        });
    m_reader = std::thread([this] {
      std::vector<uint8_t> buffer(2048);
      while (!m_stop.load()) {
        const ssize_t got = recv(m_in, buffer.data(), buffer.size(), 0);
        if (got <= 0) continue;
        const bool rtcp = got >= 2 && buffer[1] >= 200 && buffer[1] <= 204;
        m_to->RecvAudioNetData(m_to->GetTalkId(), std::vector<uint8_t>(buffer.begin(), buffer.begin() + got),
                               rtcp ? marl::audio::NetStreamType::Rtcp : marl::audio::NetStreamType::Rtp, {});
      }
    });
  }
  ~UdpLink() {
    m_connection.Disconnect();
    m_stop = true;
    m_reader.join();
    close(m_in);
    close(m_out);
  }
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

 private:
  std::shared_ptr<marl::business::talk::media::audio::DpxSession> m_to;
  int m_in = -1;
  int m_out = -1;
  uint16_t m_inPort = 0;
  marl::base::threading::SignalConnection m_connection;
  std::atomic<bool> m_stop{false};
  std::thread m_reader;
};
