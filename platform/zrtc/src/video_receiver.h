#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "h264_decoder.h"
#include "marl/base/threading/clock.h"
#include "rtp/rtcp.h"
#include "zrtc/video_engine.h"

namespace zrtc {

struct VideoReceiverConfig {
  uint32_t ssrc = 0;                 // 0: the first packet's
  int32_t keepalivePayloadType = -1;  // packets of it carry no media
  IVideoFrameSink* sink = nullptr;   // decoded pictures, OnFrame(0, …)
  // A key frame is needed (loss, an undecodable unit); called on the
  // receiving or the decoder thread, never under the receiver's locks.
  std::function<void()> keyFrameNeeded;
  // How long a gap waits for its packets (the reorder window's time).
  std::chrono::milliseconds reorderTime{50};
};

struct RecvCounters {
  uint32_t ssrc = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  int64_t lost = 0;       // expected - received (RFC 3550 A.3)
  uint32_t jitter = 0;    // RTP units (A.8)
  uint8_t lossFraction = 0;  // of the latest report block, /256
  int32_t width = 0;      // decoded size
  int32_t height = 0;
  uint64_t decoded = 0;   // pictures
  uint64_t dropped = 0;   // access units not decoded
  uint32_t timestamp = 0;  // of the latest packet in sequence order
};

// The receive path of one stream: clear RTP in → reorder window (64 packets
// or the reorder time, 50 ms unless set) → FU-A/STAP-A reassembly → a
// decoder thread → the sink. After a loss, units are dropped until one
// holding an IDR arrives.
class VideoReceiver {
 public:
  using Clock = marl::base::threading::Clock;
  static constexpr size_t kReorderPackets = 64;
  static constexpr auto kReorderTime = std::chrono::milliseconds(50);
  // A unit whose end never comes would otherwise collect packets without end.
  static constexpr size_t kMaxUnitBytes = 8u << 20;
  static constexpr size_t kMaxUnitPackets = 8192;

  static std::unique_ptr<VideoReceiver> Create(const VideoReceiverConfig& config);
  ~VideoReceiver();

  // A clear RTP packet; false when it was dropped (malformed, another SSRC,
  // late or repeated).
  bool InputRtp(const uint8_t* data, size_t size);
  // An Annex-B unit to decode as it is.
  bool InputAccessUnit(std::vector<uint8_t> unit, uint32_t timestamp);
  void SetSsrc(uint32_t ssrc);
  void SetReorderTime(std::chrono::milliseconds time);
  uint32_t Ssrc() const;
  void OnSenderReport(const rtp::SenderInfo& info);
  // The report block on this stream (fraction since the previous block);
  // empty before the first packet.
  std::optional<rtp::ReportBlock> MakeReportBlock();
  RecvCounters Counters() const;
  // Ends the decoder thread; no sink call after it returns.
  void Stop();

 private:
  explicit VideoReceiver(const VideoReceiverConfig& config) : m_config(config) {}
  struct Packet {
    uint32_t timestamp = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
    Clock::TimePoint arrival;
  };
  // Under m_mutex; each answers whether a key frame is needed.
  bool Drain(Clock::TimePoint now);
  bool Assemble(Packet& packet);
  bool FinishUnit();
  bool Loss();
  void Decode();
  void NeedKeyFrame();

  const VideoReceiverConfig m_config;
  mutable std::mutex m_mutex;
  uint32_t m_ssrc = 0;
  std::chrono::milliseconds m_reorderTime{kReorderTime};
  bool m_started = false;
  uint64_t m_maxExt = 0;
  uint64_t m_baseExt = 0;
  uint64_t m_nextExt = 0;
  std::map<uint64_t, Packet> m_window;
  // RFC 3550 A.3 / A.8.
  uint64_t m_received = 0;
  uint64_t m_expectedPrior = 0;
  uint64_t m_receivedPrior = 0;
  double m_jitter = 0;
  int64_t m_lastTransit = 0;
  bool m_haveTransit = false;
  uint32_t m_lastSr = 0;
  Clock::TimePoint m_lastSrArrival;
  RecvCounters m_counters;
  // Reassembly.
  bool m_inUnit = false;
  bool m_unitBroken = false;
  uint32_t m_unitTimestamp = 0;
  size_t m_unitBytes = 0;
  std::vector<std::vector<uint8_t>> m_unit;
  bool m_waitKey = true;

  // Decoder thread.
  std::mutex m_decodeMutex;
  std::condition_variable m_decodeWake;
  bool m_stop = false;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> m_units;
  std::unique_ptr<H264Decoder> m_decoder;
  std::thread m_thread;
};

}  // namespace zrtc
