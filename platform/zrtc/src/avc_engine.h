#pragma once

#include <memory>
#include <mutex>

#include "stream_keys.h"
#include "video_sender.h"
#include "zrtc/video_engine.h"

namespace zrtc {

// The point-to-point H.264 engine (config type 1).
class AvcEngine final : public IVideoEngine {
 public:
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

 private:
  explicit AvcEngine(const VideoEngineConfig& config) : m_config(config) {}

  const VideoEngineConfig m_config;
  std::mutex m_mutex;
  StreamKeyCheck m_keyCheck;
  StreamDesc m_desc;
  bool m_accepted = false;
  std::unique_ptr<VideoSender> m_sender;
};

}  // namespace zrtc
