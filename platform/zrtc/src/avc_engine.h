#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "frame_input.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "rtp/srtp_context.h"
#include "stream_keys.h"
#include "video_receiver.h"
#include "video_sender.h"
#include "zrtc/video_engine.h"

namespace zrtc {

// The process-wide thread of the engines' timers (RTCP, keepalive, broken
// detection) and of their RTCP sends.
std::shared_ptr<marl::base::threading::ThreadPoolExecutor> TimerExecutor();
// NTP time of the wall clock (RFC 3550 SR).
uint64_t NtpNow();

// The point-to-point H.264 engine (config type 1): one encoder thread (the
// sender) and one decoder thread (the receiver) per engine, the timer thread
// for the rest. Callbacks come from these threads.
class AvcEngine final : public IVideoEngine, public std::enable_shared_from_this<AvcEngine> {
 public:
  using Clock = marl::base::threading::Clock;
  static constexpr auto kRtcpInterval = std::chrono::seconds(1);
  static constexpr auto kPliInterval = std::chrono::milliseconds(500);
  static constexpr uint32_t kFullRateBitrate = 500000;

  static std::shared_ptr<AvcEngine> Create(const VideoEngineConfig& config);
  ~AvcEngine() override;

  int32_t UpdateStreamDesc(const StreamDesc& desc) override;
  int32_t SetRecvSsrc(uint32_t ssrc, int32_t userId) override;
  int32_t Stop() override;
  int32_t StopTransport() override;
  void ReleaseStreams() override;
  void ReleaseResources() override;
  int32_t UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) override;
  int32_t SetDirection(int32_t direction) override;
  int32_t SetMaxEncodeSize(int32_t width, int32_t height) override;
  int32_t RequestKeyFrame() override;
  int32_t RequestRecvKeyFrame(uint32_t ssrc) override;
  int32_t InputRtp(const uint8_t* data, int32_t length) override;
  int32_t InputRtcp(const uint8_t* data, int32_t length) override;
  int32_t InputEncodedFrame(uint32_t ssrc, IVideoEncodedFrame* frame) override;
  int32_t SendVideoFrame(IVideoFrame* frame) override;
  int32_t SendCursorFrame(ICursorFrame* cursor) override;
  int32_t GetSendChannelStats(ChannelStats& stats) override;
  int32_t GetRecvChannelStats(int32_t userId, ChannelStats& stats) override;

  // Counted cursor frames (dropped).
  uint64_t CursorFrames() const { return m_cursorFrames.load(); }

 private:
  explicit AvcEngine(const VideoEngineConfig& config);
  int32_t Apply(const StreamDesc& desc);  // under m_gate and m_mutex
  void StopLocked();                      // under m_gate and m_mutex
  void Tick();
  void SendRtcp(bool reports, bool pli, bool fir, uint32_t mediaSsrc);
  void PostKeyFrameRequest(uint32_t mediaSsrc);
  void Event(uint32_t id, const std::vector<int32_t>& payload);
  std::shared_ptr<VideoSender> Sender() const;
  std::shared_ptr<VideoReceiver> Receiver() const;
  int32_t TargetFps(uint32_t bitrate) const;

  const VideoEngineConfig m_config;
  const uint32_t m_localSsrc;

  mutable std::mutex m_mutex;  // the operations' state, after m_gate
  StreamKeyCheck m_keyCheck;
  StreamDesc m_desc;
  bool m_accepted = false;
  uint32_t m_fixedRecvSsrc = 0;
  int32_t m_maxWidth = 0;
  int32_t m_maxHeight = 0;
  int32_t m_maxFps = 30;
  int32_t m_maxBps = 0;
  uint32_t m_bitrate = 0;
  int32_t m_targetFps = 30;
  int32_t m_keepalivePt = -1;
  std::chrono::seconds m_keepaliveInterval{0};
  std::chrono::seconds m_brokenTimeout{0};
  bool m_useFir = false;
  std::shared_ptr<VideoSender> m_sender;
  std::shared_ptr<VideoReceiver> m_receiver;
  std::shared_ptr<rtp::SrtpContext> m_sendRtcp;  // our RTCP out
  std::shared_ptr<rtp::SrtpContext> m_recvRtp;   // the peer's RTP in
  std::shared_ptr<rtp::SrtpContext> m_recvRtcp;  // the peer's RTCP in
  FramePool m_pool;
  std::unique_ptr<marl::base::threading::SteadyTimer> m_timer;
  bool m_loggedProfile = false;
  bool m_loggedIgnored = false;

  // Timer-thread work runs under the gate while running; Stop closes it.
  // Locked before m_mutex; recursive so that a sink may stop the engine.
  std::recursive_mutex m_gate;
  bool m_running = false;
  std::atomic<bool> m_live{false};

  std::mutex m_statsMutex;  // activity and figures of the timer and inputs
  Clock::TimePoint m_lastPeerPacket;
  Clock::TimePoint m_lastMediaSent;
  Clock::TimePoint m_lastPliSent;
  Clock::TimePoint m_lastTick;
  bool m_havePli = false;
  bool m_broken = false;
  uint8_t m_firSequence = 0;
  uint32_t m_lastSentPackets = 0;
  uint64_t m_lastSentBytes = 0;
  uint32_t m_lastSentFrames = 0;
  uint64_t m_lastRecvBytes = 0;
  uint64_t m_lastDecoded = 0;
  int32_t m_sendKbps = 0;
  int32_t m_sendFps = 0;
  int32_t m_recvKbps = 0;
  int32_t m_recvFps = 0;
  int32_t m_rttMs = 0;
  rtp::ReportBlock m_peerReport;
  bool m_havePeerReport = false;
  std::atomic<uint64_t> m_cursorFrames{0};
  std::atomic<bool> m_loggedCursor{false};
};

}  // namespace zrtc
