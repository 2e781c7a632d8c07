#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_frame.h"
#include "h264_encoder.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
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
  ChannelKeys keys;                    // send keys (the RTP half is used), checked by the key rule
  IExtTransport* transport = nullptr;  // RTP out
  IEventSink* events = nullptr;
  // Without a transport: each Annex-B access unit goes to this sink's
  // OnEncodedFrame instead (external-transport mode 2).
  IVideoFrameSink* encodedSink = nullptr;
};

// What the sender did so far.
struct SendCounters {
  uint32_t packets = 0;
  uint32_t octets = 0;       // payload bytes
  uint64_t bytes = 0;        // whole packets as sent
  uint32_t lastTimestamp = 0;
  int32_t width = 0;         // encoded size
  int32_t height = 0;
  uint32_t frames = 0;       // access units sent
  uint32_t keyFrames = 0;
};

// The send path of one stream: pictures into a latest-frame slot, one
// encoder thread, RFC 6184 packets (1200-byte packets), SRTP, the transport.
class VideoSender {
 public:
  static constexpr size_t kMtu = 1200;

  // Null for keys the key rule refuses or neither a transport nor an encoded
  // sink.
  static std::unique_ptr<VideoSender> Create(const VideoSenderConfig& config);
  ~VideoSender();

  // Copies the picture into the slot (a newer picture replaces a waiting
  // one) and returns; the RTP timestamp is the clock's time of this call.
  bool SubmitI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                  int width, int height);
  // An I420 engine picture (even size) into the slot, with its timestamp.
  bool SubmitFrame(FrameRef frame, uint32_t timestamp);
  // An access unit encoded elsewhere, sent as it is by the encoder thread.
  bool SubmitEncoded(std::vector<uint8_t> accessUnit, uint32_t timestamp);
  // An IDR on the next picture.
  void RequestKeyFrame();
  void SetBitrate(int32_t bitrate);
  void SetFrameRate(float fps);
  // RTCP from the peer (clear text): a PLI or FIR for this stream asks for an
  // IDR and raises event 2005 with the SSRC. False for packets refused.
  bool InputRtcp(const uint8_t* data, size_t size);
  // The same for feedback read already; answers whether it asked for an IDR.
  bool OnFeedback(const rtp::RtcpFeedback& feedback);
  // An RTP packet of `payloadType` without payload, in sequence.
  void SendKeepalive(uint8_t payloadType);
  // Ends the encoder thread; no transport, sink or event call after it returns.
  void Stop();

  uint32_t SentPackets() const;
  SendCounters Counters() const;
  int32_t Bitrate() const;
  float FrameRate() const;
  static uint32_t Timestamp90k();

 private:
  explicit VideoSender(const VideoSenderConfig& config) : m_config(config) {}
  void Run();
  void Encode(IVideoFrame* frame, uint32_t timestamp, bool key, std::vector<uint8_t>& unit);
  void SendUnit(const std::vector<uint8_t>& unit, uint32_t timestamp, int32_t width, int32_t height);
  // `packet` holds the payload after kRtpHeaderSize bytes of room for the
  // header and has kSrtpMaxTrailer bytes of room behind it: the packet is
  // built and protected in place.
  void SendPacket(const rtp::RtpHeader& header, uint8_t* packet, size_t payloadSize);
  void Event(uint32_t id, const std::vector<int32_t>& payload);

  VideoSenderConfig m_config;
  std::unique_ptr<rtp::SrtpContext> m_rtpSrtp;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_keyFrame = false;
  FrameRef m_slot;
  uint32_t m_slotTimestamp = 0;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> m_encoded;
  int32_t m_bitrate = 0;
  float m_fps = 0;
  SendCounters m_counters;

  // Sending (encoder thread, keepalives).
  std::mutex m_sendMutex;
  uint16_t m_sequence = 0;

  // Encoder thread only.
  std::vector<uint8_t> m_unitPacket = std::vector<uint8_t>(kMtu);
  std::unique_ptr<H264Encoder> m_encoder;
  int32_t m_sentWidth = 0;
  int32_t m_sentHeight = 0;
  bool m_haveFirst = false;
  uint32_t m_firstTimestamp = 0;  // the encoder's time counts from it
  std::thread m_thread;
};

// SRTP context of one protected half (null for a clear half); false when
// the suite is unknown or the key refused.
bool MakeSrtpContext(int32_t suite, const std::vector<uint8_t>& key, std::unique_ptr<rtp::SrtpContext>& out);

}  // namespace zrtc
