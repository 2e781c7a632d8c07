#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "h264_encoder.h"
#include "rtp/srtp_context.h"
#include "zrtc/video_engine.h"

namespace zrtc {

struct VideoSenderConfig {
  uint32_t ssrc = 0;
  uint8_t payloadType = 96;
  bool screenContent = false;
  int32_t bitrate = 2000000;
  float fps = 30.0f;
  uint32_t intraPeriod = 0;
  bool frameSkip = false;
  ChannelKeys keys;                    // send keys, checked by the key rule
  IExtTransport* transport = nullptr;  // RTP and RTCP out
  IEventSink* events = nullptr;
};

// The send path of one stream: I420 pictures into a latest-frame slot, one
// encoder thread, RFC 6184 packets (1200-byte packets), SRTP, the transport.
class VideoSender {
 public:
  static constexpr size_t kMtu = 1200;

  // Null for keys the key rule refuses or a missing transport.
  static std::unique_ptr<VideoSender> Create(const VideoSenderConfig& config);
  ~VideoSender();

  // Copies the picture into the slot (a newer picture replaces a waiting
  // one) and returns; the RTP timestamp is the steady-clock time of this call.
  bool SubmitI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                  int width, int height);
  // An IDR on the next picture.
  void RequestKeyFrame();
  // RTCP from the peer: a PLI or FIR for this stream asks for an IDR and
  // raises event 2005 with the SSRC. False for packets refused.
  bool InputRtcp(const uint8_t* data, size_t size);
  // Ends the encoder thread; no transport or event call after it returns.
  void Stop();

  uint32_t SentPackets() const;

 private:
  explicit VideoSender(const VideoSenderConfig& config) : m_config(config) {}
  void Run();
  void SendUnit(const std::vector<uint8_t>& unit, uint32_t timestamp);
  void Event(uint32_t id, const std::vector<int32_t>& payload);

  VideoSenderConfig m_config;
  std::unique_ptr<rtp::SrtpContext> m_rtpSrtp;
  std::unique_ptr<rtp::SrtpContext> m_rtcpSrtp;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_keyFrame = false;
  bool m_pending = false;
  std::vector<uint8_t> m_slot;  // I420, tightly packed
  int m_slotWidth = 0;
  int m_slotHeight = 0;
  uint32_t m_slotTimestamp = 0;
  uint32_t m_sent = 0;

  // Encoder thread only.
  std::unique_ptr<H264Encoder> m_encoder;
  uint16_t m_sequence = 0;
  std::vector<uint8_t> m_packet;
  std::thread m_thread;
};

}  // namespace zrtc
