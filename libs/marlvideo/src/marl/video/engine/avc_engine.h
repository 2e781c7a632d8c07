#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/video_enums.h"
#include "marl/video/video_stats_types.h"
#include "zrtc/video_engine.h"

namespace marl::business::talk::media::video {

struct AvcEncodeSpec {
  int bitrate = 0;  // bit/s
  int fps = 0;
  int width = 0;
  int height = 0;
  bool portrait = false;
};

struct AvcNetwork {
  uint32_t bandwidth = 0;
  uint32_t netProblem = 0;
};

// The point-to-point engine behind an AVC session or a custom receive
// stream. Called by its session on the logic executor, one call at a time,
// except the encode settings' updates and GetEncodeSpec, which may come on any
// thread (a shared window's size on the callback executor); the transport
// signal is emitted on the RTC engine's threads.
class IAvcEngine {
 public:
  virtual ~IAvcEngine() = default;

  // Starts the engine; throws MarlException when it does not run (the
  // engine is then stopped).
  virtual void Start(int direction) = 0;
  virtual void Stop() = 0;
  virtual void UpdateDirection(int direction) = 0;
  virtual void UpdateEncodeSpec(int bitrate, int fps, int width, int height) = 0;
  virtual void UpdateEncodeMaxBitrate(int bitrate) = 0;
  virtual void UpdateEncodeSize(int width, int height) = 0;
  virtual void UpdateAvcNetworkInfo(const AvcNetwork& info) = 0;
  virtual marl::video::VideoChannelStats GetSendStats() = 0;
  virtual marl::video::VideoChannelStats GetRecvStats(int userId) = 0;
  virtual AvcEncodeSpec GetEncodeSpec() = 0;
  virtual void RecvData(const uint8_t* /*data*/, int /*length*/) {}
  virtual void RecvSignal(const uint8_t* /*data*/, int /*length*/) {}
  virtual void InputEncodedFrame(uint32_t /*ssrc*/, const uint8_t* /*data*/, int /*length*/) {}
  virtual int RequestKeyFrame() = 0;
  virtual void RequestRecvKeyFrame() {}
  virtual void CreateApi() = 0;
  virtual void PushVideoNetData(uint32_t ssrc, const std::vector<uint8_t>& data, marl::video::NetStreamType type) = 0;
  virtual void SetFrameSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) = 0;
  virtual std::shared_ptr<zrtc::IVideoEngine> GetVideoEngine() = 0;

  // Packets and frames to send: bytes and 0 RTP, 1 RTCP, 2 encoded frame.
  marl::base::threading::Signal<void(const std::vector<uint8_t>&, marl::video::NetStreamType)> transportSignal;
};

}  // namespace marl::business::talk::media::video
