#pragma once

// The video engine's surface: configuration, stream description, callbacks
// and the engine interface. Interfaces implemented by the program (transport,
// frame sink, event sink) answer true when they handed the data on.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zrtc/video_frame.h"
#include "zrtc/zrtc_export.h"

namespace zrtc {

// Codec parameter keys (Codec::params).
inline constexpr const char* kMaxBps = "max-bps";
inline constexpr const char* kMaxFps = "max-fps";
inline constexpr const char* kMaxWidth = "max-width";
inline constexpr const char* kMaxHeight = "max-height";
inline constexpr const char* kProfile = "profile";
inline constexpr const char* kKeyframeInterval = "keyframe-interval";  // frames
inline constexpr const char* kPolicy = "policy";
inline constexpr const char* kPolicyQualityPreferred = "quality";      // no frame skipping
inline constexpr const char* kPolicyFrameratePreferred = "framerate";  // frame skipping
inline constexpr const char* kKeepalivePayloadType = "keepalive-pt";
inline constexpr const char* kKeepaliveInterval = "keepalive-interval";  // seconds
inline constexpr const char* kBrokenTimeout = "broken-timeout";          // seconds
inline constexpr const char* kKeyframeRequestMethod = "keyframe-request-method";  // "fir" or PLI
inline constexpr const char* kStreamID = "stream-id";
inline constexpr const char* kEnableH265 = "enable-h265";
inline constexpr const char* kEnableH265Yuv444S = "enable-h265-yuv444s";
inline constexpr const char* kEnableRecvResidual = "enable-recv-residual";

// Event ids of IEventSink::OnEvent; payloads are int32 in native order.
inline constexpr uint32_t kEventSendSizeChanged = 2000;    // width, height
inline constexpr uint32_t kEventShareModeChanged = 2001;   // mode
inline constexpr uint32_t kEventSendLowerResolution = 2003;
inline constexpr uint32_t kEventForbidHardwareCodec = 2004;
inline constexpr uint32_t kEventKeyFrameRequired = 2005;   // SSRC
inline constexpr uint32_t kEventBroken = 2006;             // none
inline constexpr uint32_t kEventCaptureRequired = 2007;    // width, height, frame rate
inline constexpr uint32_t kEventSfuCpuStatus = 3002;       // CPU state

// SRTP suites of ChannelKeys.
inline constexpr int32_t kSrtpNone = 0;
inline constexpr int32_t kSrtpAesCm128HmacSha1_80 = 3;
inline constexpr int32_t kSrtpAesCm128HmacSha1_32 = 4;
inline constexpr int32_t kSrtpAes256CmHmacSha1_80 = 5;
inline constexpr int32_t kSrtpAes256CmHmacSha1_32 = 6;

enum class ResolutionLimitType : int32_t { kUnknown = 0, kCpu = 1, kBandwidth = 2 };

struct Codec {
  int32_t payloadType = 0;
  int32_t clockRate = 0;
  std::string name;
  int32_t bitrate = 0;  // bit/s, audio only (0: the codec's default)
  std::map<std::string, std::string> params;
};

// Keys of one direction: master key and salt per half, suite 0 with no
// bytes for clear text.
struct ChannelKeys {
  int32_t rtpSuite = kSrtpNone;
  std::vector<uint8_t> rtpKey;
  int32_t rtcpSuite = kSrtpNone;
  std::vector<uint8_t> rtcpKey;
};

struct StreamDesc {
  uint32_t localSsrc = 0;
  uint32_t remoteSsrc = 0;
  int32_t direction = 0;  // 1 send, 2 receive, 3 both
  ChannelKeys sendKeys;
  ChannelKeys recvKeys;
  std::map<std::string, std::string> params;
  std::vector<Codec> recvCodecs;
  std::vector<Codec> sendCodecs;
};

// Resolutions that may not be sent at once.
class NonCoexistGroup {
 public:
  void AddNonCoexistResolution(int32_t width, int32_t height) { m_resolutions.push_back({width, height}); }
  struct Resolution {
    int32_t width;
    int32_t height;
  };
  const std::vector<Resolution>& Resolutions() const { return m_resolutions; }

 private:
  std::vector<Resolution> m_resolutions;
};

class VideoConfig {
 public:
  struct Setting {
    int32_t width;
    int32_t height;
    int32_t value;
  };
  void AddBitrateSetting(int32_t width, int32_t height, int32_t kbps) { m_bitrates.push_back({width, height, kbps}); }
  void AddFramerateSetting(int32_t width, int32_t height, int32_t fps) { m_framerates.push_back({width, height, fps}); }
  void AddNonCoexistGroup(const NonCoexistGroup& group) { m_groups.push_back(group); }
  void AddDisableResolution(int32_t width, int32_t height) { m_disabled.push_back({width, height, 0}); }
  // The largest picture and frame rate the SVC engine sends (0: no limit
  // of the configuration; the engine's own ladder then bounds it).
  void SetMaxSize(int32_t width, int32_t height) {
    m_maxWidth = width;
    m_maxHeight = height;
  }
  void SetMaxFps(int32_t fps) { m_maxFps = fps; }
  int32_t MaxWidth() const { return m_maxWidth; }
  int32_t MaxHeight() const { return m_maxHeight; }
  int32_t MaxFps() const { return m_maxFps; }
  const std::vector<Setting>& Bitrates() const { return m_bitrates; }
  const std::vector<Setting>& Framerates() const { return m_framerates; }
  const std::vector<NonCoexistGroup>& Groups() const { return m_groups; }
  const std::vector<Setting>& Disabled() const { return m_disabled; }

  // Settings carried for encoders this engine does not have (hardware
  // kinds, H.265, YUV444, frame-level rate control): the SVC engine accepts
  // them, logs them once and encodes software H.264 layers.
  struct Options {
    int32_t kind = 0;
    int32_t encodeStrategy = 0;
    bool lowBitrate = false;
    bool faceDetect = false;
    bool psnr = false;
    bool h265 = false;
    int32_t h265MaxWidth = 0;
    int32_t h265MaxHeight = 0;
    bool frameLevelRateControl = false;
    bool yuv444 = false;
    bool yuv444Send = false;
    bool yuv444Recv = false;
    int32_t yuv444MaxWidth = 0;
    int32_t yuv444MaxHeight = 0;
    bool smoothDownshift = false;
  };
  Options options;

 private:
  std::vector<Setting> m_bitrates;
  std::vector<Setting> m_framerates;
  std::vector<NonCoexistGroup> m_groups;
  std::vector<Setting> m_disabled;
  int32_t m_maxWidth = 0;
  int32_t m_maxHeight = 0;
  int32_t m_maxFps = 0;
};

// What the engine says of a packet it hands out: `channel` is the ssrc of
// the stream that sends it. SVC packets also say their layer; the priority
// is the temporal id (higher is dropped first).
struct PacketOptions {
  uint32_t channel = 0;
  int32_t spatialId = 0;
  int32_t temporalId = 0;
  bool keyFrame = false;
  int32_t priority = 0;
};

// SVC: each spatial layer of a user is a stream of its own SSRC.
inline constexpr uint32_t SvcLayerSsrc(int32_t userId, int32_t spatialId) {
  return static_cast<uint32_t>(userId) * 16u + static_cast<uint32_t>(spatialId);
}

// What the transport's owner knows of one direction of the network (for a
// conference, what the forwarding unit reported), in this field order;
// kbit/s where the name says so. The send report's further values are
// carried as they came.
struct NetMetrics {
  int32_t rttMs = 0;
  int32_t peerRttMs = 0;
  int32_t jitter = 0;
  int32_t lossRate = 0;
  int32_t totalLost = 0;
  int32_t bitrateKbps = 0;
  int32_t report3Kbps = 0;
  int32_t report4Kbps = 0;
  int32_t bandwidthEstimateKbps = 0;
  int32_t allocatedKbps = 0;
  int32_t report2Kbps = 0;
  int32_t report5 = 0;
};

class IExtTransport {
 public:
  virtual bool SendData(const uint8_t* data, int32_t length) = 0;    // RTP
  virtual bool SendSignal(const uint8_t* data, int32_t length) = 0;  // RTCP
  // The audio engine sends through these; by default they drop the options.
  virtual bool SendData(const uint8_t* data, int32_t length, const PacketOptions& /*options*/) {
    return SendData(data, length);
  }
  virtual bool SendSignal(const uint8_t* data, int32_t length, const PacketOptions& /*options*/) {
    return SendSignal(data, length);
  }
  virtual void OnSendBitrate(int32_t /*bps*/) {}
  virtual void OnRecvBitrate(int32_t /*bps*/) {}
  // The network figures of the send and of the receive direction, asked for
  // on the caller's thread of the engine's statistics queries; false when
  // the transport knows none (the engine then reports its own alone).
  virtual bool GetSendMetrics(NetMetrics& /*metrics*/) { return false; }
  virtual bool GetRecvMetrics(NetMetrics& /*metrics*/) { return false; }
  virtual ~IExtTransport() = default;
};

class IVideoFrameSink {
 public:
  virtual bool OnFrame(int32_t userId, IVideoFrame* frame) = 0;
  virtual bool OnCursor(int32_t userId, ICursorFrame* cursor) = 0;
  virtual bool OnRemoteStream(int32_t userId, IRecvStreamData* stream) = 0;
  virtual bool OnRemoteStreamCursor(int32_t userId, IRecvCursorInfo* cursor) = 0;
  virtual ~IVideoFrameSink() = default;
  // An Annex-B access unit (external-transport mode 2); valid for the call.
  virtual bool OnEncodedFrame(int32_t /*userId*/, IVideoEncodedFrame* /*frame*/) { return false; }
};

class IEventSink {
 public:
  virtual void OnEvent(uint32_t eventId, int size, const void* data) = 0;
  virtual ~IEventSink() = default;
};

struct VideoEngineConfig {
  int32_t configType = 1;  // 1 AVC, 0 SVC
  uint32_t ssrc = 0;
  int32_t videoType = 0;   // 1 camera, 2 share, 0 other
  int32_t shareType = 0;
  int32_t bitrate = 8192000;
  bool congestionControl = false;
  int32_t encodeMode = 0;
  int32_t decodeMode = 0;
  int32_t platformType = 0;
  IEventSink* eventSink = nullptr;
  IExtTransport* transport = nullptr;  // null: external-transport mode 2
  IVideoFrameSink* frameSink = nullptr;
  std::string groupName;
  bool pod = false;
  int32_t yuv444SizeLimit = 0;
  bool i444Send = false;
  bool i444Recv = false;
  bool hardwareEncodeBuffer = false;
  std::vector<VideoConfig> videoConfigs;

  // The SVC engine's starting point for a stream kind (video type 1 camera,
  // 2 content) and share type (-1 none).
  void PresetDefaultConfig(int32_t type, int32_t share) {
    videoType = type;
    shareType = share;
  }
};

// What the forwarding unit reports of one subscriber's use of this sender's
// layers.
struct SelfSubscribeRecord {
  int32_t spatialId = 0;
  int32_t maxTemporalId = 0;
  int32_t width = 0;
  int32_t subscriberId = 0;
  bool active = false;
  int32_t height = 0;
  int32_t fps = 0;
};

// Send or receive figures of one channel; codec 0 = H.264.
struct ChannelStats {
  int32_t codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t kbps = 0;
  int32_t rttMs = 0;
  int32_t lossFraction = 0;  // /256
  int32_t cumulativeLost = 0;
  uint32_t jitter = 0;       // RTP timestamp units
  int32_t peerRttMs = 0;
  int32_t bandwidthEstimateKbps = 0;
  int32_t allocatedKbps = 0;
};

// A media-sync record of the stream of user `id` (`streamId` names the same
// stream): `time1` is the sender's wall clock in milliseconds and `time2`
// the RTP timestamp (90 kHz) of a picture it sent at that time; `set` when
// the pair holds. `reserved` is 0.
struct MediaSyncRecord {
  int32_t id = 0;
  int32_t streamId = 0;
  int64_t time1 = 0;
  int64_t time2 = 0;
  int32_t reserved = 0;
  bool set = false;
};

class IVideoEngine {
 public:
  // Config type 1 gives the AVC engine, config type 0 the SVC engine (its
  // SSRC is the user id, its layers from the first video configuration and
  // the bitrate as bandwidth; it needs a transport); null for malformed
  // settings, or when a test factory answers null.
  ZRTC_EXPORT static std::shared_ptr<IVideoEngine> Create(const VideoEngineConfig& config);

  virtual int32_t UpdateStreamDesc(const StreamDesc& desc) = 0;
  virtual int32_t SetRecvSsrc(uint32_t ssrc, int32_t userId) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t StopTransport() = 0;
  virtual void ReleaseStreams() = 0;
  virtual void ReleaseResources() = 0;
  virtual int32_t UpdateBandwidth(uint32_t bitrate, uint32_t netProblem) = 0;
  virtual int32_t SetDirection(int32_t direction) = 0;
  virtual int32_t SetMaxEncodeSize(int32_t width, int32_t height) = 0;
  virtual int32_t RequestKeyFrame() = 0;
  virtual int32_t RequestRecvKeyFrame(uint32_t ssrc) = 0;
  virtual int32_t InputRtp(const uint8_t* data, int32_t length) = 0;
  virtual int32_t InputRtcp(const uint8_t* data, int32_t length) = 0;
  virtual int32_t InputEncodedFrame(uint32_t ssrc, IVideoEncodedFrame* frame) = 0;
  virtual int32_t SendVideoFrame(IVideoFrame* frame) = 0;
  virtual int32_t SendCursorFrame(ICursorFrame* cursor) = 0;
  // SVC: the send figures are the largest layer sent with the network
  // figures of the transport's GetSendMetrics (round trips, jitter, loss,
  // lost packets, bandwidth estimate, allocated rate); the receive figures
  // are the user's stream as the receiver counted it (size, loss fraction,
  // lost packets, jitter) with the round trips and the bandwidth estimate
  // of GetRecvMetrics.
  virtual int32_t GetSendChannelStats(ChannelStats& stats) = 0;
  virtual int32_t GetRecvChannelStats(int32_t userId, ChannelStats& stats) = 0;
  // SVC: the spatial layers someone wants (bit i for spatial id i); a layer
  // switched on starts with an IDR. -1 where the engine has no layers.
  virtual int32_t SetSendLayers(uint32_t /*spatialMask*/) { return -1; }
  // SVC: the layers being sent (spatial id order); -1 without layers.
  virtual int32_t GetSendLayerStats(std::vector<ChannelStats>& /*layers*/) { return -1; }
  // SVC: the layers the forwarding unit's subscribers use; the spatial
  // layers of the active records are sent, the others stop (SetSendLayers).
  virtual int32_t SetSelfSubscribe(const std::vector<SelfSubscribeRecord>& /*records*/) { return -1; }

  // What the conference signalling tells the SVC engine; -1 where the
  // engine has no such part.
  // Starts again what Stop ended: the encoder, the reports and the receive
  // path, every layer from an IDR. 0, also while running.
  virtual int32_t Start() { return -1; }
  // The stream of `userId` is wanted (the forwarding unit picks the layer of
  // width x height): its packets are taken, also after Unsubscribe. 0.
  virtual int32_t Subscribe(int32_t /*userId*/, int32_t /*width*/, int32_t /*height*/) { return -1; }
  // The stream of `userId` is no longer wanted: its receive streams end
  // (no picture of it after the call) and its packets are refused until it
  // is subscribed again. 0.
  virtual int32_t Unsubscribe(int32_t /*userId*/) { return -1; }
  // The forwarding unit's answer to the subscription of `userId` (the
  // answer's ccid): refused is Unsubscribe, accepted changes nothing. 0.
  virtual int32_t SetSubscribeResult(int32_t /*userId*/, bool /*accepted*/) { return -1; }
  // The media cache the unit reports for `type` (0 video), in ms: how long
  // the receive path keeps a gap in a stream open for a late packet before
  // it gives the missing packets up (0 or less: 50 ms; at most 1000 ms).
  // 0; -1 for another type.
  virtual int32_t SetMediaCache(int32_t /*type*/, int32_t /*ms*/) { return -1; }
  // The unit's media-sync records: a set record relates the sender's clock
  // to its RTP timestamps for its id, an unset one drops that relation. 0.
  virtual int32_t SetMediaSync(const std::vector<MediaSyncRecord>& /*records*/) { return -1; }
  // One record per id whose stream is being received: time2 the latest RTP
  // timestamp received of it and, with a relation from SetMediaSync, time1
  // the sender's wall-clock time of that timestamp (set); without one time1
  // is 0 and the record not set. Ids not received give no record. 0.
  virtual int32_t GetMediaSync(const std::vector<int32_t>& /*ids*/, std::vector<MediaSyncRecord>& /*records*/) {
    return -1;
  }
  // Share mode (0 document, 1 smooth, 2 intelligent, -1 none; `option`
  // kept): a share stream is encoded as motion video in smooth mode and as
  // screen content otherwise, as at creation from the share type; a camera
  // stream stays motion video. A change of content type sets the encoder up
  // anew, so every layer goes on from an IDR. 0; -1 for another mode.
  virtual int32_t SetShareMode(int32_t /*mode*/, int32_t /*option*/) { return -1; }
  // Delivery of the local stream, on from creation: while stopped pictures
  // are taken and dropped and no RTP or sender report of the stream leaves;
  // started again, every layer begins at an IDR. 0.
  virtual int32_t StartDelivery() { return -1; }
  virtual int32_t StopDelivery() { return -1; }
  // The local stream's size and frame rate: no layer larger than width x
  // height is sent and a picture less than 1/fps after the last one taken
  // is dropped (0 lifts either). 0; -1 for negative values.
  virtual int32_t SetLocalStream(int32_t /*width*/, int32_t /*height*/, int32_t /*fps*/) { return -1; }
  // This end's signal level (0 worst to 3 best, -1 none), sent with each
  // second's report; GetRemoteSignalLevels answers the latest level each
  // peer sent, by user id. 0; -1 for a level out of range.
  virtual int32_t SetSignalLevel(int32_t /*level*/) { return -1; }
  virtual int32_t GetRemoteSignalLevels(std::map<int32_t, uint8_t>& /*levels*/) { return -1; }
  virtual ~IVideoEngine() = default;
};

}  // namespace zrtc
