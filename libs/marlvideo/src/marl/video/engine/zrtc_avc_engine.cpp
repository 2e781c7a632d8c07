/*
 * Runs one AVC video stream of a talk by connecting an RTC engine, or an MJPEG decoder, to the
 * session's transport and frame sink. Start checks the SRTP keys, creates the engine and hands it
 * the stream description; Stop detaches and shuts down whatever is running. Incoming packets enter
 * through RecvData, RecvSignal or PushVideoNetData, while outgoing ones come back through the
 * engine's callbacks and leave on `transportSignal`. Engine and decoder pointers are shared under
 * `m_engineMutex`, which is held only to copy or swap them, so calls into either run unlocked. The
 * encode spec has its own locks and outlives a restart.
 */
#include "marl/video/engine/zrtc_avc_engine.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/engine/avc_engine_rules.h"
#include "marl/video/engine/encoded_frame_wrapper.h"
#include "marl/video/frame/frame_conversion.h"

namespace marl::business::talk::media::zrtc_video_engine {

using marl::base::exception::MarlException;
using marl::video::NetStreamType;

namespace {

bool IsMjpeg(const std::string& name) {
  // Works on a copy so the stored name keeps its case. The lambda takes an unsigned char because
  // std::toupper is undefined for negative values.
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "MJPEG";
}

std::string CodecNames(const std::vector<marl::video::VideoCodec>& codecs) {
  std::string text;
  for (const auto& codec : codecs) text += codec.name + ",";
  return text;
}

// The stats returned when the engine cannot supply figures: codec and profile of -1 tell the
// caller that nothing was measured.
marl::video::VideoChannelStats DefaultStats() {
  marl::video::VideoChannelStats stats;
  stats.codec = static_cast<marl::video::ChannelCodec>(-1);
  stats.profile = static_cast<marl::video::ChannelProfile>(-1);
  stats.allocateBitRate = 0;
  return stats;
}

// The signal strength is classified from `stats` itself, so it must come after the figures and the
// codec have been filled in.
void FillStats(marl::video::VideoChannelStats& stats, const zrtc::ChannelStats& engine) {
  video::FillChannelFigures(stats, engine);
  stats.codec = static_cast<marl::video::ChannelCodec>(StatsCodecOf(engine.codec));
  stats.signalStrength = video::ClassifyAvcSignalStrength(stats);
}

}  // namespace

// Only the receive channel gets keys, since a custom stream carries no others. `enableDpxEncode`
// has two effects later: Start announces the receive SSRC to the engine, and ApplyEncodeSpec no
// longer sends it bandwidth changes.
marl::video::VideoStreamInfo StreamInfoOfCustom(const marl::video::CustomStreamInfo& info) {
  marl::video::VideoStreamInfo stream;
  stream.stream.mediaDirection = marl::video::MediaDirection::SendRecv;
  stream.transport = 2;
  stream.localCodec = info.codec;
  stream.remoteCodec.profile = marl::video::CodecProfile::Baseline;
  stream.stream.channelReceive.rtpKey = info.rtpKey;
  stream.stream.channelReceive.rtcpKey = info.rtcpKey;
  stream.transportMode = info.transportMode;
  stream.transport = info.transport;
  stream.enableDpxEncode = true;
  return stream;
}

ZrtcAvcEngine::ZrtcAvcEngine(int talkId, int type, const marl::video::VideoStreamInfo& streamInfo,
                             std::shared_ptr<marl::base::threading::Executor> executor,
                             std::shared_ptr<video::EventSink> eventSink)
    : video::VideoEngine(std::move(executor)),
      m_talkId(talkId),
      m_channelId(streamInfo.stream.transportId),
      m_type(type),
      m_streamInfo(streamInfo),
      m_eventSink(std::move(eventSink)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  // The first spec comes from the remote codec, that is, from what the far end described, not from
  // the local one. CreateApi takes its bitrate and frame rate from here.
  m_encodeSpec = {streamInfo.remoteCodec.bandWidth, streamInfo.remoteCodec.frameRate, streamInfo.remoteCodec.width,
                  streamInfo.remoteCodec.height, false};
  m_config.videoType = 1;
  m_config.congestionControl = true;
  m_config.bitrate = 8192000;
}

ZrtcAvcEngine::ZrtcAvcEngine(int talkId, uint32_t ssrc, int type, const marl::video::CustomStreamInfo& info,
                             std::shared_ptr<marl::base::threading::Executor> executor,
                             std::shared_ptr<video::EventSink> eventSink)
    : ZrtcAvcEngine(talkId, type, StreamInfoOfCustom(info), std::move(executor), std::move(eventSink)) {
  // Set after the delegated constructor has run; Start and RequestRecvKeyFrame use it to name the
  // remote stream.
  m_recvSsrc = ssrc;
}

ZrtcAvcEngine::~ZrtcAvcEngine() {
  m_logger->Info("destroy avc engine, talkId={} type={}", m_talkId, m_type);
  // The engine and the MJPEG decoder can hold plain pointers to this object as transport or frame
  // sink, so they must be shut down before its members go away.
  Stop();
}

// Builds the configuration from the current encode spec and publishes a new engine, or null when
// creation fails, which Start checks. A new local SSRC is drawn on each call, so the remote side
// sees a different source after a restart.
void ZrtcAvcEngine::CreateApi() {
  auto settings = EngineSettings::FromProfile();
  const auto spec = GetEncodeSpec();
  auto config = BuildEngineConfig(m_streamInfo, m_type, spec.bitrate, spec.fps, settings);
  config.ssrc = NewLocalSsrc();
  // The engine gets a plain pointer; `m_eventSink` keeps the object alive for it.
  config.eventSink = m_eventSink.get();
  m_logger->Info("CreateApi talkId={}, m_channelId={}", m_talkId, m_channelId);
  // In transport mode 2 the engine gets no packet transport, and its output arrives as whole
  // frames at OnEncodedFrame. In other modes packets come through SendData and SendSignal.
  config.transport = m_streamInfo.transportMode == 2 ? nullptr : static_cast<zrtc::IExtTransport*>(this);
  // Frames pass through this object in transport mode 2 or with transport 4. Otherwise the engine
  // calls the sink directly, using the pointer `m_frameSink` holds at this moment.
  config.frameSink = (m_streamInfo.transportMode == 2 || m_streamInfo.transport == 4)
                         ? static_cast<zrtc::IVideoFrameSink*>(this)
                         : m_frameSink.get();
  m_logger->Info(
      "CreateApi talkId={}, iHardwareType={}. I444_send={}, I444_recv={}, encode_hardware_buffer={}, transport={}, "
      "enable_cc={}",
      m_talkId, settings.hardwareType, config.i444Send, config.i444Recv, settings.encodeHardwareBuffer,
      m_streamInfo.transport, config.congestionControl);
  m_logger->Info("CreateApi talkId={}, platform_type={}", m_talkId, config.platformType);
  if (settings.hardwareType == 1 || settings.hardwareType == 2 || settings.hardwareType == 5) {
    m_logger->Info("Set default codec mode: encode=Specific, decode=Specific");
  } else if (settings.hardwareType == 3) {
    m_logger->Info("Set Rk codec mode: encode=Hardware, decode=Specific");
  }
  if (m_streamInfo.enableDpxEncode && settings.hardwareType >= 1 && settings.hardwareType <= 5 &&
      settings.hardwareType != 4) {
    m_logger->Info("CreateApi talkId={}, media_codec_enable={}", m_talkId, settings.mediaCodecEnable);
  }
  m_config = config;
  // Creation happens outside the lock so that threads delivering packets are not held up; only the
  // swap is guarded.
  auto engine = zrtc::IVideoEngine::Create(m_config);
  if (!engine) m_logger->Warn("[zrtc] failed to create video engine, talkId=[{}] type=[{}]", m_talkId, m_type);
  std::lock_guard<std::mutex> lock(m_engineMutex);
  m_engine = std::move(engine);
}

// Throws on a malformed key, a failed engine creation or a refused stream description, with
// `m_started` still false, so the call can be repeated. A second call while started is logged and
// ignored.
void ZrtcAvcEngine::Start(int direction) {
  if (m_started) {
    m_logger->Warn("avc engine is started already, talkId={} type={} direction={}", m_talkId, m_type, direction);
    return;
  }
  const auto& receive = m_streamInfo.stream.channelReceive;
  m_logger->Info(
      "start avc engine, talkId={} type={}, direction={} ,enable_dpxencode={},localcodec: name={} localcodecs = {} "
      "remotecodecs={} remortecodec: name={} remote_bps={} ,channelReceive encryptType={},remote_fps={}",
      m_talkId, m_type, direction, m_streamInfo.enableDpxEncode, m_streamInfo.localCodec.name,
      CodecNames(m_streamInfo.localCodecs), CodecNames(m_streamInfo.remoteCodecs), m_streamInfo.remoteCodec.name,
      m_streamInfo.remoteCodec.bandWidth, receive.encryptType, m_streamInfo.remoteCodec.frameRate);

  // An MJPEG stream is receive only here: the direction is not used and no video engine is
  // created.
  if (IsMjpeg(m_streamInfo.remoteCodec.name)) {
    StartMjpeg();
    return;
  }

  zrtc::StreamDesc desc;
  struct Channel {
    const marl::video::ChannelSettings& settings;
    zrtc::ChannelKeys& keys;
    const char* name;
  };
  // Both channels are checked before any engine exists, so a bad key leaves nothing to undo. The
  // references make ChannelKeysOf write straight into `desc`. Empty keys are accepted as clear
  // text with a warning; malformed ones stop the start.
  for (const Channel& channel : {Channel{m_streamInfo.stream.channelSend, desc.sendKeys, "send"},
                                 Channel{receive, desc.recvKeys, "receive"}}) {
    switch (ChannelKeysOf(channel.settings, channel.keys)) {
      case ChannelKeyResult::kMalformed:
        m_logger->Warn("invalid SRTP key of video channel {} of talk {}", channel.name, m_talkId);
        throw MarlException(std::string("invalid SRTP key of channel ") + channel.name, 900400);
      case ChannelKeyResult::kClear:
        m_logger->Warn("video channel {} of talk {} is not encrypted", channel.name, m_talkId);
        break;
      case ChannelKeyResult::kProtected:
        break;
    }
  }

  // An engine can already be present, for example when an earlier Start failed at the stream
  // description, and is then reused along with its SSRC in `m_config`.
  if (!GetVideoEngine()) CreateApi();
  if (!GetVideoEngine()) {
    m_started = false;
    m_logger->Warn("[zrtc] failed to create engine");
    throw MarlException("[zrtc] failed to create engine", 900599);
  }
  m_logger->Info("start avc engine, talkId={} type={}, direction={}, local_ssrc={}", m_talkId, m_type, direction,
                 m_config.ssrc);
  desc.localSsrc = m_config.ssrc;
  desc.remoteSsrc = m_recvSsrc;
  // Values 1 to 3 pass through; anything else, such as 4 or -1, becomes 0.
  desc.direction = direction >= 1 && direction <= 3 ? direction : 0;
  desc.params[zrtc::kKeepalivePayloadType] = "127";
  desc.params[zrtc::kKeepaliveInterval] = "20";
  desc.params[zrtc::kBrokenTimeout] = "20";
  desc.params[zrtc::kKeyframeRequestMethod] = m_streamInfo.keyFrameReqMethod;
  desc.sendCodecs = CodecList(m_streamInfo.localCodec, m_streamInfo.localCodecs);
  desc.recvCodecs = CodecList(m_streamInfo.remoteCodec, m_streamInfo.remoteCodecs);
  // The list is empty when no local codec name is accepted. The key frame interval and policy go
  // on the first entry only, which is the main codec whenever that one is accepted.
  if (!desc.sendCodecs.empty()) {
    auto& first = desc.sendCodecs.front();
    first.params[zrtc::kKeyframeInterval] = "60";
    // Types other than 0 always prefer quality; type 0 does so only when the visual config asks
    // for quality first, and otherwise prefers frame rate.
    const bool quality = m_type != 0 || m_streamInfo.avcVisualConfig.p2pUpBandwidthAllocationMode ==
                                            marl::video::BandwidthAllocationMode::QualityFirst;
    first.params[zrtc::kPolicy] = quality ? zrtc::kPolicyQualityPreferred : zrtc::kPolicyFrameratePreferred;
  }
  m_streamDesc = desc;
  auto engine = GetVideoEngine();
  if (engine->UpdateStreamDesc(desc) != 0) {
    m_started = false;
    m_logger->Warn("[zrtc] failed to update stream desc");
    throw MarlException("[zrtc] failed to update stream desc", 900599);
  }
  if (m_streamInfo.enableDpxEncode) engine->SetRecvSsrc(m_recvSsrc, 0);
  m_started = true;
}

// Checks the receive key before creating the decoder, so a malformed key leaves a previous decoder
// untouched. Decoded frames come to OnFrame, which passes them on to the current sink.
void ZrtcAvcEngine::StartMjpeg() {
  auto key = MjpegKeyOf(m_streamInfo.stream.channelReceive);
  if (!key) {
    m_logger->Warn("invalid SRTP key of video channel receive of talk {}", m_talkId);
    throw MarlException("invalid SRTP key of channel receive", 900400);
  }
  if (key->suite == 0) m_logger->Warn("video channel receive of talk {} is not encrypted", m_talkId);
  zrtc::ByodMjpegConfig config;
  config.suite = key->suite;
  config.key = std::move(key->key);
  config.frameSink = this;
  std::shared_ptr<zrtc::IByodMjpegCoder> coder = zrtc::IByodMjpegCoder::Create(config);
  if (!coder) {
    m_logger->Warn("[zrtc] failed to create engine");
    throw MarlException("[zrtc] failed to create engine", 900599);
  }
  std::shared_ptr<zrtc::IByodMjpegCoder> earlier;
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    // The previous decoder is taken out under the lock but destroyed after it, because its
    // destruction ends a decoding thread and RecvData would otherwise wait for that.
    earlier = std::exchange(m_mjpegCoder, std::move(coder));
  }
  earlier.reset();
  m_started = true;
}

// May be called repeatedly or without a Start: each pointer is taken out first and skipped or
// harmlessly reset when null. New callers see no engine from that moment, while one already
// holding a shared pointer keeps the object alive until its call returns.
void ZrtcAvcEngine::Stop() {
  std::shared_ptr<zrtc::IVideoEngine> engine;
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    engine = std::move(m_engine);
    m_engine.reset();
  }
  if (engine) {
    m_logger->Info("stop avc engine, talkId={} type={}", m_talkId, m_type);
    // Activity is stopped first, then the transport, and only then are streams and resources
    // released, so nothing is freed while it is still in use by a running stage.
    engine->Stop();
    engine->StopTransport();
    engine->ReleaseStreams();
    engine->ReleaseResources();
  }
  std::shared_ptr<zrtc::IByodMjpegCoder> coder;
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    coder = std::move(m_mjpegCoder);
    m_mjpegCoder.reset();
  }
  coder.reset();  // ends the decoding thread: no frame reaches the sink after this
  m_started = false;
}

// A direction change is a full restart, with a new engine and a new local SSRC. If Start throws,
// the stream stays stopped.
void ZrtcAvcEngine::UpdateDirection(int direction) {
  m_logger->Info("update direction={}", direction);
  Stop();
  Start(direction);
}

video::AvcEncodeSpec ZrtcAvcEngine::GetEncodeSpec() {
  std::lock_guard<std::mutex> lock(m_specMutex);
  return m_encodeSpec;
}

// Changes and copies the spec under one lock, so the caller gets exactly the state it wrote even
// when another thread changes it straight afterwards.
template <typename Change>
video::AvcEncodeSpec ZrtcAvcEngine::ChangeEncodeSpec(Change&& change) {
  std::lock_guard<std::mutex> lock(m_specMutex);
  change(m_encodeSpec);
  return m_encodeSpec;
}

// Callers hold `m_specUpdateMutex`, so bandwidth updates reach the engine in the order the spec
// changed. Only the bitrate is sent; the frame rate is picked up by the next CreateApi.
void ZrtcAvcEngine::ApplyEncodeSpec(const video::AvcEncodeSpec& spec) {
  m_logger->Info("update avc encode spec, talkId={} type={} bitrate={} fps={} width={} height={} portrait={}", m_talkId,
                 m_type, spec.bitrate, spec.fps, spec.width, spec.height, spec.portrait);
  auto engine = GetVideoEngine();
  if (engine && !m_streamInfo.enableDpxEncode) engine->UpdateBandwidth(static_cast<uint32_t>(spec.bitrate), 0);
}

void ZrtcAvcEngine::UpdateEncodeSpec(int bitrate, int fps, int width, int height) {
  // Two locks are used on purpose: this one spans both the change and the engine call, while
  // `m_specMutex` covers only the write, so GetEncodeSpec never waits for the engine. The order is
  // this one first.
  std::lock_guard<std::mutex> update(m_specUpdateMutex);
  ApplyEncodeSpec(ChangeEncodeSpec([&](video::AvcEncodeSpec& spec) {
    spec.bitrate = bitrate;
    spec.fps = fps;
    spec.width = width;
    spec.height = height;
  }));
}

void ZrtcAvcEngine::UpdateEncodeMaxBitrate(int bitrate) {
  auto step = BitrateStepOf(bitrate);
  // Below 66560 the table has no row and the step is all zeros; the request is then dropped and
  // the old spec stays in force.
  if (step.fps <= 0 || step.width <= 0 || step.height <= 0) return;
  std::lock_guard<std::mutex> update(m_specUpdateMutex);
  const auto spec = ChangeEncodeSpec([&](video::AvcEncodeSpec& changed) {
    changed.bitrate = bitrate;
    changed.fps = step.fps;
    changed.width = step.width;
    changed.height = step.height;
  });
  m_logger->Info("UpdateEncodeMaxBitrate, talkId={} type={} width={} height={} fps={}, bitrate={}", m_talkId, m_type,
                 step.width, step.height, step.fps, bitrate);
  ApplyEncodeSpec(spec);
}

void ZrtcAvcEngine::UpdateEncodeSize(int width, int height) {
  std::lock_guard<std::mutex> update(m_specUpdateMutex);
  const auto spec = ChangeEncodeSpec([&](video::AvcEncodeSpec& changed) {
    changed.width = width;
    changed.height = height;
    // The bitrate is derived from the new size and the frame rate already in the spec, read under
    // the same lock that guards the write.
    changed.bitrate = LevelBitrate(width, height, changed.fps);
  });
  m_logger->Info("UpdateEncodeSize, talkId={} type={} width={} height={} fps={}, bitrate={}", m_talkId, m_type, width,
                 height, spec.fps, spec.bitrate);
  ApplyEncodeSpec(spec);
}

void ZrtcAvcEngine::UpdateAvcNetworkInfo(const video::AvcNetwork& info) {
  m_logger->Info("UpdateAvcNetworkInfo, talkId={} type={} bandwidth={} netprob={}", m_talkId, m_type, info.bandwidth,
                 info.netProblem);
  // The network estimate goes straight to the engine, whatever `enableDpxEncode` says, and is not
  // stored in the spec, so a restarted engine begins from the spec's bitrate again.
  if (auto engine = GetVideoEngine()) engine->UpdateBandwidth(info.bandwidth, info.netProblem);
}

// Two kinds of failure are kept apart: no engine throws, which includes a stream running on the
// MJPEG decoder, while an engine that reports an error yields the default stats.
marl::video::VideoChannelStats ZrtcAvcEngine::GetSendStats() {
  auto engine = GetVideoEngine();
  if (!engine) {
    m_logger->Warn("get send stats, avc api is null, talkId=[{}] type=[{}]", m_talkId, m_type);
    throw MarlException("avc api is null", 900599);
  }
  auto stats = DefaultStats();
  zrtc::ChannelStats channel;
  int32_t result = engine->GetSendChannelStats(channel);
  if (result != 0) {
    m_logger->Warn("can not get video send channel stats, talkId=[{}] type=[{}] result=[{}].", m_talkId, m_type, result);
    return stats;
  }
  FillStats(stats, channel);
  stats.userId = 0;
  return stats;
}

marl::video::VideoChannelStats ZrtcAvcEngine::GetRecvStats(int userId) {
  auto engine = GetVideoEngine();
  if (!engine) {
    m_logger->Warn("get recv stats, avc api is null, talkId=[{}] type=[{}]", m_talkId, m_type);
    throw MarlException("avc api is null", 900599);
  }
  auto stats = DefaultStats();
  zrtc::ChannelStats channel;
  int32_t result = engine->GetRecvChannelStats(userId, channel);
  if (result != 0) {
    m_logger->Warn("can not get video recv channel stats, talkId=[{}] type=[{}] result=[{}].", m_talkId, m_type, result);
    return stats;
  }
  FillStats(stats, channel);
  // Set only after a successful query; on an engine error the returned stats do not carry the
  // requested user.
  stats.userId = userId;
  return stats;
}

void ZrtcAvcEngine::RecvData(const uint8_t* data, int length) {
  uint64_t count = ++m_recvRtp;
  // Logs packets 1, 101, 201 and so on, so the first packet always leaves a trace.
  if (count % 100 == 1) {
    m_logger->Info("recv data, channelId=[{}] size=[{}] count=[{}]", m_channelId, length, count);
  }
  std::shared_ptr<zrtc::IByodMjpegCoder> coder;
  std::shared_ptr<zrtc::IVideoEngine> engine;
  {
    // Both pointers are copied under a single lock to get a consistent pair. The decoder takes
    // precedence when present, and the copies keep the chosen object alive during the unlocked
    // call.
    std::lock_guard<std::mutex> lock(m_engineMutex);
    coder = m_mjpegCoder;
    engine = m_engine;
  }
  if (coder) {
    coder->InputRtp(data, length);
  } else if (engine) {
    engine->InputRtp(data, length);
  }
}

// Control packets go only to the video engine. With the MJPEG decoder running they are dropped
// here, before being counted.
void ZrtcAvcEngine::RecvSignal(const uint8_t* data, int length) {
  auto engine = GetVideoEngine();
  if (!engine) return;
  uint64_t count = ++m_recvRtcp;
  if (count % 100 == 1) {
    m_logger->Info("recv signal, channelId=[{}] size=[{}] count=[{}]", m_channelId, length, count);
  }
  engine->InputRtcp(data, length);
}

void ZrtcAvcEngine::InputEncodedFrame(uint32_t ssrc, const uint8_t* data, int length) {
  auto engine = GetVideoEngine();
  if (!engine) return;
  // The frame wraps the caller's bytes without copying them and is described by the local codec;
  // both last only for this call.
  video::EncodedFrameWapper frame(data, length, m_streamInfo.localCodec);
  engine->InputEncodedFrame(ssrc, &frame);
}

void ZrtcAvcEngine::PushVideoNetData(uint32_t ssrc, const std::vector<uint8_t>& data, NetStreamType type) {
  // Without a video engine the data is dropped before it is counted, whatever its type.
  if (!GetVideoEngine()) return;
  const int length = static_cast<int>(data.size());
  switch (type) {
    case NetStreamType::Data: {
      // Shared with the encoded frames below, so the log appears at every 100th item of both kinds
      // together. RecvData counts the same packet again in its own counter.
      uint64_t count = ++m_pushedRtp;
      if (count % 100 == 0) m_logger->Info("PushVideoNetData ssrc:{} DataLen:{}", ssrc, length);
      RecvData(data.data(), length);
      break;
    }
    case NetStreamType::Signal:
      RecvSignal(data.data(), length);
      break;
    case NetStreamType::EncodedFrame: {
      video::EncodedFrameWapper frame(data.data(), length, m_streamInfo.localCodec);
      uint64_t count = ++m_pushedRtp;
      if (count % 100 == 0) {
        m_logger->Info("PushVideoNetData ssrc:{}  codec.type:{} frame.DataLen:{}", ssrc, frame.GetCodecType(), length);
      }
      // Fetched again because Stop may have taken the engine away since the check at the top.
      if (auto engine = GetVideoEngine()) engine->InputEncodedFrame(ssrc, &frame);
      break;
    }
    default:
      break;
  }
}

int ZrtcAvcEngine::RequestKeyFrame() {
  auto engine = GetVideoEngine();
  if (!engine) {
    m_logger->Warn("request key frame fail, not initialize avcapi");
    return -1;
  }
  engine->RequestKeyFrame();
  return 0;
}

void ZrtcAvcEngine::RequestRecvKeyFrame() {
  // Asks the remote sender for a key frame, whereas RequestKeyFrame concerns the local encoder.
  // Without an engine it does nothing and reports nothing.
  if (auto engine = GetVideoEngine()) engine->RequestRecvKeyFrame(m_recvSsrc);
}

// Must be called before Start when the engine uses the sink directly, because CreateApi passes on
// a plain pointer and this member holds the reference behind it. On the path through OnFrame the
// sink is looked up for each frame.
void ZrtcAvcEngine::SetFrameSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) { m_frameSink = std::move(sink); }

// Returns a shared copy, so the caller can use the engine after the lock is released even if Stop
// runs meanwhile. The result may be null and has to be checked.
std::shared_ptr<zrtc::IVideoEngine> ZrtcAvcEngine::GetVideoEngine() {
  std::lock_guard<std::mutex> lock(m_engineMutex);
  return m_engine;
}

bool ZrtcAvcEngine::SendData(const uint8_t* data, int32_t length) {
  uint64_t count = ++m_sentRtp;
  if (count % 100 == 1) {
    // The payload type is the low seven bits of the second RTP byte; the top bit is the marker. A
    // byte of 0xE0 gives 96, and a packet shorter than three bytes is logged as 0.
    int pt = length >= 3 ? (data[1] & 0x7f) : 0;
    m_logger->Info("send data, talkId=[{}] channelId=[{}] size=[{}] count=[{}] pt_type={}", m_talkId, m_channelId,
                   length, count, pt);
  }
  // The bytes are copied because the buffer belongs to the engine and is only lent for the
  // callback. The result is true regardless of what the slots do with the packet.
  transportSignal(std::vector<uint8_t>(data, data + length), NetStreamType::Data);
  return true;
}

bool ZrtcAvcEngine::SendSignal(const uint8_t* data, int32_t length) {
  uint64_t count = ++m_sentRtcp;
  if (count % 100 == 1) {
    m_logger->Info("send signal data, talkId=[{}] channelId=[{}] size=[{}] count=[{}]", m_talkId, m_channelId, length,
                   count);
  }
  transportSignal(std::vector<uint8_t>(data, data + length), NetStreamType::Signal);
  return true;
}

bool ZrtcAvcEngine::OnFrame(int32_t userId, zrtc::IVideoFrame* frame) {
  // The local copy keeps the sink alive for the whole call; without a sink the frame is refused
  // with false.
  auto sink = m_frameSink;
  return sink ? sink->OnFrame(userId, frame) : false;
}

// Sends a frame the engine has encoded out as one message, with no user attached. The data is
// copied because the frame belongs to the engine.
bool ZrtcAvcEngine::OnEncodedFrame(int32_t, zrtc::IVideoEncodedFrame* frame) {
  if (!frame) return false;
  const uint8_t* data = frame->GetData();
  const int size = frame->GetDataSize();
  uint64_t count = ++m_sentFrames;
  if (count % 100 == 1) {
    m_logger->Info("send frame data, channelId=[{}] size=[{}] count=[{}]", m_channelId, size, count);
  }
  transportSignal(std::vector<uint8_t>(data, data + size), NetStreamType::EncodedFrame);
  return true;
}

}  // namespace marl::business::talk::media::zrtc_video_engine
