#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "marl/video/engine/avc_engine.h"
#include "marl/video/engine/video_engine.h"
#include "marl/video/session/event_sink.h"
#include "marl/video/video_session_types.h"
#include "zrtc/mjpeg_coder.h"
#include "zrtc/video_engine.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::zrtc_video_engine {

// The AVC engine over the RTC engine. Session calls come on the logic
// executor, one at a time, except the encode settings': a shared window's
// size changes come on the callback executor, so the settings are read and
// written under their own mutex. SendData, SendSignal, OnFrame and OnEncodedFrame come
// on the RTC engine's threads and touch only counters, the transport signal
// and the frame sink. Stop releases the RTC engine before anything it points
// to (this object, the event sink, the frame sink) can go.
class ZrtcAvcEngine final : public video::IAvcEngine,
                            public video::VideoEngine,
                            public zrtc::IExtTransport,
                            public zrtc::IVideoFrameSink,
                            public std::enable_shared_from_this<ZrtcAvcEngine> {
 public:
  // For an AVC session.
  ZrtcAvcEngine(int talkId, int type, const marl::video::VideoStreamInfo& streamInfo,
                std::shared_ptr<marl::base::threading::Executor> executor, std::shared_ptr<video::EventSink> eventSink);
  // For a custom receive stream of `ssrc`.
  ZrtcAvcEngine(int talkId, uint32_t ssrc, int type, const marl::video::CustomStreamInfo& info,
                std::shared_ptr<marl::base::threading::Executor> executor, std::shared_ptr<video::EventSink> eventSink);
  ~ZrtcAvcEngine() override;

  // IAvcEngine. Start throws MarlException 900400 "invalid SRTP key of
  // channel send|receive" for a malformed key set and 900599 when the RTC
  // engine cannot be made or refuses the stream description.
  void Start(int direction) override;
  void Stop() override;
  void UpdateDirection(int direction) override;
  void UpdateEncodeSpec(int bitrate, int fps, int width, int height) override;
  void UpdateEncodeMaxBitrate(int bitrate) override;
  void UpdateEncodeSize(int width, int height) override;
  void UpdateAvcNetworkInfo(const video::AvcNetwork& info) override;
  marl::video::VideoChannelStats GetSendStats() override;
  marl::video::VideoChannelStats GetRecvStats(int userId) override;
  video::AvcEncodeSpec GetEncodeSpec() override;
  void RecvData(const uint8_t* data, int length) override;
  void RecvSignal(const uint8_t* data, int length) override;
  void InputEncodedFrame(uint32_t ssrc, const uint8_t* data, int length) override;
  int RequestKeyFrame() override;
  void RequestRecvKeyFrame() override;
  void CreateApi() override;
  void PushVideoNetData(uint32_t ssrc, const std::vector<uint8_t>& data, marl::video::NetStreamType type) override;
  void SetFrameSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) override;
  std::shared_ptr<zrtc::IVideoEngine> GetVideoEngine() override;

  // zrtc::IExtTransport
  bool SendData(const uint8_t* data, int32_t length) override;
  bool SendSignal(const uint8_t* data, int32_t length) override;
  // zrtc::IVideoFrameSink
  bool OnFrame(int32_t userId, zrtc::IVideoFrame* frame) override;
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }
  bool OnEncodedFrame(int32_t userId, zrtc::IVideoEncodedFrame* frame) override;

  bool IsStarted() const { return m_started; }
  uint32_t LocalSsrc() const { return m_config.ssrc; }
  const zrtc::StreamDesc& StreamDescription() const { return m_streamDesc; }
  const zrtc::VideoEngineConfig& Config() const { return m_config; }

 private:
  // Runs change(settings) under their mutex; answers the changed settings.
  template <typename Change>
  video::AvcEncodeSpec ChangeEncodeSpec(Change&& change);
  // Hands the RTC engine the bit rate of `spec`, a copy of the settings
  // taken under their mutex (which is not held here).
  void ApplyEncodeSpec(const video::AvcEncodeSpec& spec);
  void StartMjpeg();

  int m_talkId;
  int m_channelId;
  std::atomic<uint64_t> m_sentFrames{0};
  uint32_t m_recvSsrc = 0;
  int m_type;
  marl::video::VideoStreamInfo m_streamInfo;
  // Guards m_encodeSpec. Taken alone: nothing is called under it.
  mutable std::mutex m_specMutex;
  video::AvcEncodeSpec m_encodeSpec;
  // Orders the settings' updates with their bandwidth calls, so that the
  // RTC engine is left with the newest bit rate. Held over the RTC
  // engine's UpdateBandwidth, which calls nothing back that takes it.
  std::mutex m_specUpdateMutex;
  std::shared_ptr<zrtc::IVideoFrameSink> m_frameSink;
  std::shared_ptr<video::EventSink> m_eventSink;
  // Guards m_engine and m_mjpegCoder against the input's frame thread and the
  // receiving thread taking them meanwhile.
  mutable std::mutex m_engineMutex;
  std::shared_ptr<zrtc::IVideoEngine> m_engine;
  // In MJPEG mode (remote codec "MJPEG") the decoder stands in for the engine.
  std::shared_ptr<zrtc::IByodMjpegCoder> m_mjpegCoder;
  zrtc::VideoEngineConfig m_config;
  zrtc::StreamDesc m_streamDesc;
  bool m_started = false;
  std::atomic<uint64_t> m_pushedRtp{0};
  std::atomic<uint64_t> m_recvRtp{0};
  std::atomic<uint64_t> m_recvRtcp{0};
  std::atomic<uint64_t> m_sentRtp{0};
  std::atomic<uint64_t> m_sentRtcp{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// The custom receive stream's description as an AVC stream description.
marl::video::VideoStreamInfo StreamInfoOfCustom(const marl::video::CustomStreamInfo& info);

}  // namespace marl::business::talk::media::zrtc_video_engine
