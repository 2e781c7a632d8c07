#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine_frame.h"
#include "marl/base/threading/timer.h"
#include "svc_encoder.h"
#include "video_receiver.h"
#include "zrtc/video_engine.h"

namespace zrtc {

// The conference engine (config type 0): one simulcast encoder thread whose
// layers each leave as plain RTP of their own SSRC (user id · 16 + spatial
// id) with the frame-marking element; received streams are told apart by
// SSRC, each with its own receiver and decoder, and decoded pictures go to
// the sink as OnFrame(SSRC / 16, …). The conference signalling stops and
// starts the engine (Stop ends every thread; Start begins them again), ends
// a user's streams when its subscription goes or is refused, sets how long
// a gap waits for late packets (the media cache) and relates received RTP
// timestamps to the senders' clocks (media sync). Transport calls come from the encoder
// thread (RTP), from the receiving and decoder threads (PLI) and from the
// engines' timer thread (a sender report per layer sent, with the report
// blocks of the received streams, or a receiver report, each second).
class SvcEngine final : public IVideoEngine {
 public:
  // Packets stay below common path MTUs once SRTP, UDP and IP headers are added.
  static constexpr size_t kMaxPacket = 1200;
  static constexpr uint8_t kPayloadType = 96;
  // SSRCs come from the network; unbounded, each forged one would cost a receiver and its decoder thread.
  static constexpr size_t kMaxReceivers = 64 * kMaxSpatialLayers;
  static constexpr auto kRtcpInterval = std::chrono::seconds(1);

  static std::shared_ptr<SvcEngine> Create(const VideoEngineConfig& config);
  ~SvcEngine() override;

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
  int32_t SetSendLayers(uint32_t spatialMask) override;
  int32_t GetSendLayerStats(std::vector<ChannelStats>& layers) override;
  int32_t SetSelfSubscribe(const std::vector<SelfSubscribeRecord>& records) override;
  int32_t Start() override;
  int32_t Subscribe(int32_t userId, int32_t width, int32_t height) override;
  int32_t Unsubscribe(int32_t userId) override;
  int32_t SetSubscribeResult(int32_t userId, bool accepted) override;
  int32_t SetMediaCache(int32_t type, int32_t ms) override;
  int32_t SetMediaSync(const std::vector<MediaSyncRecord>& records) override;
  int32_t GetMediaSync(const std::vector<int32_t>& ids, std::vector<MediaSyncRecord>& records) override;
  int32_t SetShareMode(int32_t mode, int32_t option) override;
  int32_t StartDelivery() override;
  int32_t StopDelivery() override;
  int32_t SetLocalStream(int32_t width, int32_t height, int32_t fps) override;
  int32_t SetSignalLevel(int32_t level) override;
  int32_t GetRemoteSignalLevels(std::map<int32_t, uint8_t>& levels) override;

  // The APP packet that carries an end's signal level (one byte).
  static constexpr const char* kSignalLevelName = "SGNL";

 private:
  // Pictures of one received stream reach the engine's sink under the user
  // id its SSRC names.
  class UserSink final : public IVideoFrameSink {
   public:
    UserSink(IVideoFrameSink* sink, int32_t userId) : m_sink(sink), m_userId(userId) {}
    bool OnFrame(int32_t, IVideoFrame* frame) override { return m_sink && m_sink->OnFrame(m_userId, frame); }
    bool OnCursor(int32_t, ICursorFrame* cursor) override { return m_sink && m_sink->OnCursor(m_userId, cursor); }
    bool OnRemoteStream(int32_t, IRecvStreamData* s) override { return m_sink && m_sink->OnRemoteStream(m_userId, s); }
    bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo* c) override {
      return m_sink && m_sink->OnRemoteStreamCursor(m_userId, c);
    }

   private:
    IVideoFrameSink* m_sink;
    int32_t m_userId;
  };
  struct Receiver {
    std::unique_ptr<UserSink> sink;
    std::unique_ptr<VideoReceiver> receiver;
  };
  struct LayerCounters {
    uint32_t frames = 0;
    uint64_t bytes = 0;
    uint16_t sequence = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;  // payload bytes
  };

  explicit SvcEngine(const VideoEngineConfig& config) : m_config(config) {}
  void Run();
  void SendUnit(const SvcLayerUnit& unit, uint32_t timestamp);
  void SendPli(uint32_t mediaSsrc);
  void StopAll();
  // The wanted layers within the bandwidth (the smallest first, their rates
  // summed) and the maximum encode size; the smallest layer always fits.
  // Under m_mutex.
  uint32_t AllowedLayersLocked() const;
  void Tick();

  const VideoEngineConfig m_config;
  const int32_t m_userId = static_cast<int32_t>(m_config.ssrc);

  std::mutex m_mutex;  // the slot, the layer requests and the counters
  std::condition_variable m_wake;
  bool m_stop = false;
  FrameRef m_slot;
  uint32_t m_slotTimestamp = 0;
  uint32_t m_wantedLayers = 0;
  // What the link and the size cap leave of the layers (bit/s, as the
  // forwarding unit's suggestion carries it; 0 none).
  uint32_t m_bandwidth = 0;
  int32_t m_maxWidth = 0;
  int32_t m_maxHeight = 0;
  // The local stream's size and frame rate (0 none) and the RTP timestamp
  // from which the next picture is taken.
  int32_t m_localWidth = 0;
  int32_t m_localHeight = 0;
  int32_t m_localFps = 0;
  std::optional<uint32_t> m_nextDue;
  bool m_delivering = true;
  int32_t m_shareMode = -1;
  int32_t m_shareOption = 0;
  bool m_screen = false;  // what the encoder is to be set up for
  int32_t m_signalLevel = -1;
  uint32_t m_sentLayers = 0;
  uint32_t m_keyLayers = 0;  // layers asked for an IDR, bit per spatial id
  std::vector<LayerCounters> m_layers;
  int32_t m_direction = 3;

  std::mutex m_runMutex;  // Start and StopAll, one at a time

  std::mutex m_receiveMutex;  // the receivers and what the signalling told of them
  std::map<uint32_t, Receiver> m_receivers;
  bool m_receiveStopped = false;
  std::set<int32_t> m_refused;  // users whose packets are not taken
  std::chrono::milliseconds m_reorderTime = VideoReceiver::kReorderTime;
  struct SyncPoint {
    int64_t wallMs = 0;
    uint32_t timestamp = 0;
  };
  std::map<int32_t, SyncPoint> m_sync;  // per user
  std::map<int32_t, uint8_t> m_remoteLevels;  // per user

  std::mutex m_tickMutex;  // held through a tick; no report leaves after StopAll
  bool m_ticking = true;
  std::unique_ptr<marl::base::threading::SteadyTimer> m_timer;

  std::unique_ptr<SvcEncoder> m_encoder;  // encoder thread only
  std::vector<uint8_t> m_packet = std::vector<uint8_t>(kMaxPacket);
  std::thread m_thread;
};

}  // namespace zrtc
