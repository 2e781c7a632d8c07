/*
 * Runs a session's layered video over an RTC engine, with a packet switcher beside it when
 * m_settings.localMss is set. Requests such as Join and UpdateSubscribe are encoded into
 * descriptions and raised as on... signals; the answers return through OnJoin, OnReconnect and
 * OnSubscribe, which start, stop or adjust the engine. Pushed packets go to the engine, or in
 * local mode to the switcher, which hands the engine its share through the OnSwitch... methods.
 * CreateApi makes the engine and Join calls it when needed, so Join comes first. Separate mutexes
 * guard the engine pointer, the switching state and the cached network figures; pointers are
 * copied out and then called unlocked.
 */
#include "marl/video/engine/zrtc_svc_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/session/svc_switch.h"
#include "rtp/rtp_packet.h"
#include "zrtc/sfu.h"

namespace marl::business::talk::media::zrtc_video_engine {

using marl::base::exception::MarlException;
using marl::video::VideoEvent;

namespace {

// The starting point of GetSendStats and GetRecvStats. Codec and profile begin at -1, so when a
// query ends early for want of an engine or of figures, the caller gets -1 there instead of a
// value that looks like a real codec.
marl::video::VideoChannelStats DefaultStats() {
  marl::video::VideoChannelStats stats;
  stats.codec = static_cast<marl::video::ChannelCodec>(-1);
  stats.profile = static_cast<marl::video::ChannelProfile>(-1);
  return stats;
}

// The strength is classified from the stats themselves, so it has to come after the channel
// figures have been written.
void FillStats(marl::video::VideoChannelStats& stats, int userId, const zrtc::ChannelStats& engine) {
  stats.userId = userId;
  video::FillChannelFigures(stats, engine);
  // Engine codec 4 is reported as 1 and any other number as 3. FillSwitched uses the same mapping,
  // so both sources of figures agree.
  stats.codec = static_cast<marl::video::ChannelCodec>(engine.codec == 4 ? 1 : 3);
  stats.signalStrength = video::ClassifySvcSignalStrength(stats);
}

// The picture figures of what the switcher passed on.
void FillSwitched(marl::video::VideoChannelStats& stats, const zrtc::ChannelStats& switched) {
  // Touches just these five fields: loss, jitter and round trip times stay for the caller to fill
  // from the cached network records. The switcher counts in kilobits, so 1500 becomes 1500000.
  stats.width = switched.width;
  stats.height = switched.height;
  stats.frameRate = switched.frameRate;
  stats.bitRate = switched.kbps * 1000;
  stats.codec = static_cast<marl::video::ChannelCodec>(switched.codec == 4 ? 1 : 3);
}

// One software H.264 encoder entry per layer.
std::vector<marl::video::VideoEncodeInfo> EncodeInfos(const std::vector<zrtc::ChannelStats>& layers) {
  // The entries keep the order of the layers, and an empty layer list gives an empty result.
  std::vector<marl::video::VideoEncodeInfo> infos;
  for (const auto& layer : layers) {
    marl::video::VideoEncodeInfo info;
    info.encMode = static_cast<marl::video::EncodeMode>(2);
    info.codecType = "H264";
    info.encWidth = layer.width;
    info.encHeight = layer.height;
    info.encFps = layer.frameRate;
    info.encBitrate = layer.kbps * 1000;
    infos.push_back(info);
  }
  return infos;
}

// The first six metric fields from a network statistics record.
void FillNetMetrics(const marl::video::SfuNetStatistics& net, zrtc::NetMetrics& m) {
  // Takes no lock itself: the record passed in is m_sendNet or m_recvNet, so the caller must hold
  // m_statsMutex. The bit rate goes from bits to kilobits, 2500000 becoming 2500.
  m.rttMs = net.rtt;
  m.peerRttMs = net.predictedRtt;
  m.jitter = net.jitter;
  m.lossRate = net.lossRate;
  m.totalLost = net.totalLossPackets;
  m.bitrateKbps = net.bitRate / 1000;
}

// Buffers cross the session interface as addresses in a long long. The step through uintptr_t
// gives the number pointer width before the cast; nothing is copied or owned, so the result lives
// as long as the caller's buffer.
const uint8_t* Ptr(long long p) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(p)); }
uint8_t* Mutable(long long p) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p)); }

// Makes a copy, which the caller may change or hold on to. A null address or a size of zero or
// less gives an empty vector, so callers need to test just for emptiness.
std::vector<uint8_t> Bytes(const marl::video::DataBuffer& buffer) {
  if (buffer.data == 0 || buffer.size <= 0) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(buffer.data));
  return {p, p + buffer.size};
}

}  // namespace

// Neither the RTC engine nor the switcher is made here: both depend on the join parameters and
// wait for Join or CreateApi.
ZrtcSvcEngine::ZrtcSvcEngine(int talkId, int type, std::shared_ptr<video::EventSink> eventSink,
                             std::shared_ptr<marl::base::threading::Executor> executor, SvcEngineSettings settings)
    : video::VideoEngine(std::move(executor)),
      m_talkId(talkId),
      m_type(type),
      m_settings(settings),
      m_eventSink(std::move(eventSink)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_logger->Info("[zrtc]create svc engine, talkId={}, type={}, localmss={}, telepsync={}, enableH265={}, yuv444s={}",
                 m_talkId, m_type, m_settings.localMss, m_settings.telepresenceSync, m_settings.h265,
                 m_settings.h265Yuv444);
}

// Leave runs while m_engine is still set, since it releases the engine's streams and resources. It
// also raises onChannelLeave, so that signal goes out on destruction even if Leave was called
// before.
ZrtcSvcEngine::~ZrtcSvcEngine() {
  m_logger->Info("[zrtc]destroy svc engine, talkId={}, type={}", m_talkId, m_type);
  Leave();
  {
    // The switcher calls this object: it goes first.
    std::lock_guard lock(m_switchMutex);
    // Resetting under the mutex makes Switcher() answer null from here on. The subscriptions go
    // with it, as they hold owning references to the receivers.
    m_switcher.reset();
    m_switchSubscriptions.clear();
  }
  std::shared_ptr<zrtc::IVideoEngine> engine;
  {
    // The engine is moved out so that Stop runs without the mutex. A callback on an engine thread
    // may ask for Engine(); if the lock were held, it would wait for the lock while Stop waits for
    // that thread.
    std::lock_guard lock(m_engineMutex);
    engine = std::move(m_engine);
  }
  // The RTC engine's threads call this object: they end before it goes.
  if (engine) engine->Stop();
  engine.reset();
  m_logger->Info("zrtc svc engine destroyed, talkId={} type={}", m_talkId, m_type);
}

// Hands out a shared copy: the engine stays alive for the caller's use even if a failed Join or
// the destructor takes it out of m_engine meanwhile. Null is an ordinary answer that each caller
// has to test.
std::shared_ptr<zrtc::IVideoEngine> ZrtcSvcEngine::Engine() const {
  std::lock_guard lock(m_engineMutex);
  return m_engine;
}

void ZrtcSvcEngine::Emit(VideoEvent event) {
  if (m_eventSink) m_eventSink->onVideoEvent(event);
}

// CreateApi reads m_frameSink once, so the sink has to be set before it; a later one does not
// reach an engine already made.
void ZrtcSvcEngine::SetVideoSink(std::shared_ptr<zrtc::IVideoFrameSink> sink) { m_frameSink = std::move(sink); }

std::shared_ptr<zrtc::IVideoEngine> ZrtcSvcEngine::GetVideoEngine() { return Engine(); }

// Builds the engine from m_join, which Join therefore stores first. The engine is put in m_engine
// at the very end, after it has accepted its direction, so a failure on the way leaves m_engine
// untouched and other threads do not meet a half prepared engine.
void ZrtcSvcEngine::CreateApi() {
  m_logger->Info("zrtc svc engine create api, talkId={} type={}", m_talkId, m_type);
  m_shareMode = m_join.shareMode;
  auto config = BuildSvcEngineConfig(m_join, m_type, m_settings);
  // The engine gets plain pointers to the event sink, to this object and to the frame sink. It
  // owns none of them, so they must outlive its running threads.
  config.eventSink = m_eventSink.get();
  config.transport = this;
  config.frameSink = m_frameSink.get();
  auto engine = zrtc::IVideoEngine::Create(config);
  if (!engine) {
    m_logger->Warn("[zrtc] failed to create video engine.");
    return;
  }
  const int direction = static_cast<int>(m_join.direction);
  // Directions 1 to 3 pass through and anything else is sent as 0: 2 stays 2, 7 becomes 0.
  // UpdateDirection follows the same rule. An engine that refuses is stopped and dropped.
  if (engine->SetDirection(direction >= 1 && direction <= 3 ? direction : 0) != 0) {
    engine->Stop();
    return;
  }
  // StartDeliveryStream may have been called before there was an engine; its request, kept in
  // m_delivery, is carried out here.
  if (m_delivery) engine->StartDelivery();
  std::lock_guard lock(m_engineMutex);
  m_engine = std::move(engine);
}

// Prepares the engine and, in local mode, the switcher, then raises onChannelConfig with the
// encoded join description. A result of 0 means that the request went out, not that the channel is
// up: the engine starts when OnJoin brings code 0.
int ZrtcSvcEngine::Join(const video::SvcJoinParam& p) {
  m_logger->Info(
      "[zrtc]svc engine join, talkId={}, type={} userId={},direction={} maxWidth={} maxHeight={} maxBandwidth={} "
      "enableHardware={} hardwareType= [{}] shareMode={} enableHdSmoothShare={} uhdEncodeStrategy={} videoStreamFps={} "
      "shareStreamFps={} svcUpNegotiationMode={} svcUpMaxBandwidth={} mainStream4KEnable={} this={}",
      m_talkId, m_type, p.userId, static_cast<int>(p.direction), p.maxWidth, p.maxHeight, p.maxBandwidth,
      p.enableHardware, p.hardwareType, p.shareMode, p.enableHdSmoothShare, p.uhdEncodeStrategy, p.videoStreamFps,
      p.shareStreamFps, static_cast<int>(p.svcVisualConfig.svcUpNegotiationMode), p.svcVisualConfig.svcUpMaxBandwidth,
      p.mainStream4KEnable, static_cast<const void*>(this));
  m_join = p;
  m_userId = p.userId;
  // CreateApi returns nothing, so the second look at Engine() tells whether it worked. If an
  // engine is already there it is kept, and the new parameters do not go through
  // BuildSvcEngineConfig.
  if (!Engine()) CreateApi();
  if (!Engine()) return -1;
  // The switcher is made once and kept over later joins. Failing to make it is logged and the join
  // goes on, but pushed packets are then dropped in local mode.
  if (m_settings.localMss && !Switcher()) {
    zrtc::SwitchConfig switchConfig;
    switchConfig.multiStream = p.clientUsageType == 1;
    switchConfig.transport = this;
    if (auto switcher = zrtc::IVideoSwitcher::Create(switchConfig)) {
      // Owned by this engine, which outlives it: the references do not own.
      switcher->SetSender(p.userId, std::shared_ptr<zrtc::ISwitchSender>(std::shared_ptr<void>(), this));
      // Published after its sender has been set, so a packet pushed in from another thread cannot
      // reach a switcher that has no sender yet.
      std::lock_guard lock(m_switchMutex);
      m_switcher = std::move(switcher);
    } else {
      m_logger->Warn("[zrtc]svc engine create switcher failed, talkId={} type={}", m_talkId, m_type);
    }
  }
  m_logger->Info("ZrtcSvcEngine::Join svc_up_negotiation_mode.enable= [{}]", m_settings.negotiationEnable);
  const int bandwidth = SvcJoinBandwidth(p, m_settings);

  zrtc::Codec codec;
  codec.payloadType = -1;
  codec.params[zrtc::kMaxBps] = std::to_string(p.svcVisualConfig.svcUpMaxBandwidth);
  codec.params[zrtc::kMaxWidth] = std::to_string(p.maxWidth);
  codec.params[zrtc::kMaxHeight] = std::to_string(p.maxHeight);
  codec.params[zrtc::kEnableRecvResidual] = p.yuv444Recv ? "1" : "0";
  codec.params[zrtc::kUserId] = std::to_string(p.userId);
  codec.params[zrtc::kDirection] = std::to_string(static_cast<int>(p.direction));
  uint8_t desc[zrtc::SfuUtils::kJoinDescSize];
  int32_t length = sizeof desc;
  // The length goes in as the size of the buffer and comes out as the bytes written. If encoding
  // fails it is set to 0 and the join is still sent, with an empty description.
  if (zrtc::SfuUtils::EncodeJoinDesc(codec, desc, &length) != 0) length = 0;

  marl::video::ChannelConfig config;
  config.direction = p.direction;
  // One figure from SvcJoinBandwidth serves both ways. The upward limit from the visual config
  // travels separately, inside the join description.
  config.upBandwidth = bandwidth;
  config.downBandwidth = bandwidth;
  config.joinDescription.assign(desc, desc + length);
  try {
    onChannelConfig(config);
  } catch (const std::exception& e) {
    m_logger->Warn("[zrtc]svc engine join signal failed, talkId={} type={}: {}", m_talkId, m_type, e.what());
    // The request did not go out, so the engine is taken back and stopped, outside the lock as in
    // the destructor. With m_engine empty again, the next Join builds a fresh one; the switcher
    // stays and is used again.
    std::shared_ptr<zrtc::IVideoEngine> engine;
    {
      std::lock_guard lock(m_engineMutex);
      engine = std::move(m_engine);
    }
    if (engine) engine->Stop();
    return -1;
  }
  return 0;
}

// Releases the engine's streams and resources but leaves the engine in m_engine, so a later Join
// finds and reuses it. The leave signal is raised even when no engine exists.
int ZrtcSvcEngine::Leave() {
  m_logger->Info("[zrtc]svc engine leave, talkId={} type={}", m_talkId, m_type);
  if (auto engine = Engine()) {
    engine->ReleaseStreams();
    engine->ReleaseResources();
  }
  onChannelLeave();
  return 0;
}

// Has two sources. With a local sender bound, the media did not come from this engine, so the
// picture figures come from the switcher and the network figures from the cached records.
// Otherwise the engine's own channel is asked, and a null or refusing engine gives the default
// stats.
marl::video::VideoChannelStats ZrtcSvcEngine::GetSendStats() {
  auto stats = DefaultStats();
  auto engine = Engine();
  ++m_sendQueries;
  std::shared_ptr<zrtc::IVideoSwitcher> boundSwitcher;
  bool bound = false;
  if (m_settings.localMss) {
    // The sender and the switcher are read under one lock so that they belong to the same moment;
    // the switcher is then queried with the lock released.
    std::lock_guard lock(m_switchMutex);
    bound = m_switchSender != nullptr;
    boundSwitcher = m_switcher;
  }
  if (bound) {
    // A local sender's media: the switcher saw them, the unit's figures are cached.
    zrtc::ChannelStats switched;
    // If the switcher has no figures, the picture fields keep their defaults and the cached
    // network figures below are still filled in.
    if (boundSwitcher && boundSwitcher->GetSendStats(switched) == 0) FillSwitched(stats, switched);
    stats.userId = m_talkId;
    stats.enable = true;
    stats.profile = static_cast<marl::video::ChannelProfile>(-1);
    {
      std::lock_guard lock(m_statsMutex);
      stats.lossRate = m_sendNet.lossRate;
      stats.totalLossPackets = m_sendNet.totalLossPackets;
      stats.jitter = m_sendNet.jitter;
      stats.rtt = m_sendNet.rtt;
      stats.predictedRtt = m_sendNet.predictedRtt;
      // Replaces the rate that FillSwitched wrote from the switcher, so the cached network rate is
      // what gets reported.
      stats.bitRate = m_sendNet.bitRate;
      stats.bandwidthEstimation = m_sendReport.bandwidthEstimation / 1000;
      stats.allocateBitRate = m_sendReport.allocateBitRate;
    }
    // Classified after the cached values are in place, because it works on the stats as they stand
    // at this point.
    stats.signalStrength = video::ClassifySvcSignalStrength(stats);
    // The counter rises before this test, so a log line appears on queries 5, 10, 15 and so on.
    // Both branches share the counter.
    if (m_sendQueries % 5 == 0) {
      m_logger->Info(
          "[zrtc] send stats, client={} jitter={} rtt={} p_rtt={} fps={} bps={} allocateBitRate={} strength={} bwe={} ",
          m_join.clientUsageType, stats.jitter, stats.rtt, stats.predictedRtt, stats.frameRate, stats.bitRate,
          stats.allocateBitRate, stats.signalStrength, stats.bandwidthEstimation);
    }
    return stats;
  }
  if (!engine) {
    m_logger->Warn("svc api is null, talkId={} type={}", m_talkId, m_type);
    return stats;
  }
  zrtc::ChannelStats channel;
  if (const int result = engine->GetSendChannelStats(channel); result != 0) {
    m_logger->Warn("talkId:{},type:{},can not get video send channel stats{}.", m_talkId, m_type, result);
    return stats;
  }
  FillStats(stats, m_talkId, channel);
  stats.predictedRtt = channel.peerRttMs;
  stats.allocateBitRate = channel.allocatedKbps * 1000;
  stats.bandwidthEstimation = channel.bandwidthEstimateKbps * 1000;
  if (m_sendQueries % 5 == 0) {
    m_logger->Info("[zrtc] send stats, jitter={} rtt={} p_rtt={} fps={} bps={} allocateBitRate={} strength={} bwe={} ",
                   stats.jitter, stats.rtt, stats.predictedRtt, stats.frameRate, stats.bitRate, stats.allocateBitRate,
                   stats.signalStrength, stats.bandwidthEstimation);
  }
  return stats;
}

// Asks the engine first and turns to the switcher just for a user the engine has no channel for.
// Without an engine the query ends at once, in local mode too.
marl::video::VideoChannelStats ZrtcSvcEngine::GetRecvStats(int userId) {
  auto stats = DefaultStats();
  auto engine = Engine();
  if (!engine) {
    m_logger->Warn("[zrtc]engine is null, talkId={} type={}", m_talkId, m_type);
    return stats;
  }
  zrtc::ChannelStats channel;
  const int result = engine->GetRecvChannelStats(userId, channel);
  // Counts the queries that reached an engine, so calls made before there is one do not advance
  // the logging rhythm.
  ++m_recvQueries;
  auto switcher = m_settings.localMss ? Switcher() : nullptr;
  if (result != 0 && switcher) {
    // Not decoded here: what the switcher passed on for the user.
    zrtc::ChannelStats switched;
    if (switcher->GetRecvStats(userId, switched) == 0) FillSwitched(stats, switched);
    stats.userId = userId;
    stats.enable = true;
    {
      std::lock_guard lock(m_statsMutex);
      // m_recvNet is a single record for the whole receiving side, so these network figures are
      // the same whichever user is asked for. The picture figures above belong to the user.
      stats.lossRate = m_recvNet.lossRate;
      stats.jitter = m_recvNet.jitter;
      stats.rtt = m_recvNet.rtt;
      stats.predictedRtt = m_recvNet.predictedRtt;
      stats.bandwidthEstimation = m_recvNet.bandwidthEstimation / 1000;
    }
    stats.signalStrength = video::ClassifySvcSignalStrength(stats);
    if (m_recvQueries % 5 == 0) {
      m_logger->Info("[zrtc] recv stats, client={} userId={} jitter={} rtt={} p_rtt={} w={} h={} bps={} fps={} "
                     "strength={} bwe={} codec={}",
                     m_join.clientUsageType, userId, stats.jitter, stats.rtt, stats.predictedRtt, stats.width,
                     stats.height, stats.bitRate, stats.frameRate, stats.signalStrength, stats.bandwidthEstimation,
                     static_cast<int>(stats.codec));
    }
    return stats;
  }
  if (result != 0) {
    m_logger->Warn("talkId:{},type:{},can not get user {} video recv channel stats{}.", m_talkId, m_type, userId,
                   result);
    return stats;
  }
  FillStats(stats, userId, channel);
  stats.predictedRtt = channel.peerRttMs;
  stats.bandwidthEstimation = channel.bandwidthEstimateKbps * 1000;
  if (m_recvQueries % 5 == 0) {
    m_logger->Info("[zrtc] recv stats, userId={} jitter={} rtt={} p_rtt={} w={} h={} bps={} fps={} strength={} bwe={} "
                   "codec={}",
                   userId, stats.jitter, stats.rtt, stats.predictedRtt, stats.width, stats.height, stats.bitRate,
                   stats.frameRate, stats.signalStrength, stats.bandwidthEstimation, static_cast<int>(stats.codec));
  }
  return stats;
}

// In local mode the report holds just the encode infos, and the engine is not asked. Otherwise a
// null engine gives an empty report, while an engine that refuses its figures makes this throw,
// unlike GetSendStats, which returns defaults.
marl::video::VideoSendMetrics ZrtcSvcEngine::GetSendVideoReport() {
  marl::video::VideoSendMetrics report;
  if (m_settings.localMss) {
    // Only the encode infos, from what the switcher saw of the local sender.
    std::vector<zrtc::ChannelStats> layers;
    if (auto switcher = Switcher(); switcher && switcher->GetSendLayerStats(layers) == 0) {
      report.sendStreamInfo.videoEncodeInfos = EncodeInfos(layers);
    }
    return report;
  }
  auto engine = Engine();
  if (!engine) {
    m_logger->Warn("svc api is null, talkId={} type={}", m_talkId, m_type);
    return report;
  }
  zrtc::ChannelStats channel;
  std::vector<zrtc::ChannelStats> layers;
  // Both queries have to succeed before anything is written, so a caller does not get a report
  // with channel figures but no layers.
  if (engine->GetSendChannelStats(channel) != 0 || engine->GetSendLayerStats(layers) != 0) {
    throw MarlException("get send video report failed.", 900599);
  }
  report.sendNetInfo.ssrc = m_talkId;
  report.sendNetInfo.rtt = channel.rttMs;
  report.sendNetInfo.jitter = static_cast<int>(channel.jitter);
  report.sendNetInfo.lossRate = channel.lossFraction;
  report.sendNetInfo.sendBitrate = channel.kbps * 1000;
  {
    // These two values come from the last OnSendReport rather than from the channel, so they are
    // as old as that report.
    std::lock_guard lock(m_statsMutex);
    report.sendNetInfo.bandwidthEstimation = m_sendReport.bandwidthEstimation;
    report.sendNetInfo.allocateBitrate = m_sendReport.allocateBitRate;
  }
  report.sendStreamInfo.captureFps = channel.frameRate;
  report.sendStreamInfo.videoEncodeInfos = EncodeInfos(layers);
  return report;
}

// A null engine gives an empty report, but a user the engine has no channel for raises an
// exception, so callers must be ready for both. A successful report holds one decode entry, built
// from the same channel figures as the network part.
marl::video::VideoRecvMetrics ZrtcSvcEngine::GetRecvVideoReport(int userId) {
  marl::video::VideoRecvMetrics report;
  auto engine = Engine();
  if (!engine) {
    m_logger->Warn("svc api is null, talkId={} type={}", m_talkId, m_type);
    return report;
  }
  zrtc::ChannelStats channel;
  if (engine->GetRecvChannelStats(userId, channel) != 0) throw MarlException("get recv video report failed.", 900599);
  report.recvNetInfo.ssrc = userId;
  report.recvNetInfo.rtt = channel.rttMs;
  report.recvNetInfo.jitter = static_cast<int>(channel.jitter);
  report.recvNetInfo.lossRate = channel.lossFraction;
  report.recvNetInfo.recvBitrate = channel.kbps * 1000;
  marl::video::VideoDecodeInfo decode;
  decode.decMode = static_cast<marl::video::DecodeMode>(1);
  decode.codecType = "H264";
  decode.ccid = userId;
  decode.decWidth = channel.width;
  decode.decHeight = channel.height;
  decode.videoAfterDecFrameRate = channel.frameRate;
  report.recvStreamInfo.videoDecodeInfos.push_back(decode);
  return report;
}

// Returns a copy made under the lock, so a SetMssAddr on another thread cannot change the string
// while the caller reads it.
std::string ZrtcSvcEngine::GetMssAddr() {
  std::lock_guard lock(m_statsMutex);
  return m_mssAddr;
}

void ZrtcSvcEngine::SetMssAddr(const std::string& address, marl::video::SfuAttendServerType) {
  std::lock_guard lock(m_statsMutex);
  m_mssAddr = address;
}

// Subscribes and unsubscribes in the RTC engine first, then tells the other side. In local mode
// the switcher gets the change and onSubscribe is not raised here; otherwise the encoded
// descriptions go out in that signal. No engine, or two empty lists, gives -1 with nothing done.
int ZrtcSvcEngine::UpdateSubscribe(const std::vector<marl::video::SubscribeItem>& items,
                                   const std::vector<int>& removed) {
  m_logger->Info("[zrtc]svc engine update subscribe, talkId={} type={}", m_talkId, m_type);
  auto engine = Engine();
  if (!engine || (items.empty() && removed.empty())) return -1;
  marl::video::SubscribeCollection collection;
  const bool fixedHardware =
      m_join.hardwareType == 1 || m_join.hardwareType == 2 || m_join.hardwareType == 3 || m_join.hardwareType == 5;
  for (const auto& item : items) {
    zrtc::Codec codec;
    codec.payloadType = -1;
    codec.params[zrtc::kMaxWidth] = std::to_string(item.width);
    codec.params[zrtc::kMaxHeight] = std::to_string(item.height);
    // An fps of 0 is described as 30, while 15 stays 15.
    codec.params[zrtc::kMaxFps] = std::to_string(item.fps == 0 ? 30 : item.fps);
    codec.params[zrtc::kStreamID] = "0";
    codec.params[zrtc::kUserId] = std::to_string(item.videoId);
    // For hardware types 1, 2, 3 and 5 H265 is announced whatever the setting says, and the 4:4:4
    // flag follows the setting. For the others it is the other way round: with h265 off, type 5
    // still sends "1" for H265, while type 4 sends "0".
    if (fixedHardware) {
      codec.params[zrtc::kEnableH265] = "1";
      codec.params[zrtc::kEnableH265Yuv444S] = m_settings.h265Yuv444 ? "1" : "0";
    } else {
      codec.params[zrtc::kEnableH265] = m_settings.h265 ? "1" : "0";
      codec.params[zrtc::kEnableH265Yuv444S] = "1";
    }
    uint8_t desc[zrtc::SfuUtils::kSubDescSize];
    int32_t length = sizeof desc;
    // An item whose description cannot be encoded is left out of both the signal and the engine's
    // subscriptions; the remaining items go on.
    if (zrtc::SfuUtils::EncodeSubDesc(codec, desc, &length) != 0) {
      m_logger->Warn("[zrtc]svc engine subscribe description refused, talkId={} id={}", m_talkId, item.videoId);
      continue;
    }
    collection.added.push_back({item.videoId, std::vector<uint8_t>(desc, desc + length)});
    // The engine learns of the subscription before the signal is raised, so it already knows the
    // id when OnSubscribe brings the result.
    engine->Subscribe(item.videoId, item.width, item.height);
  }
  for (int id : removed) {
    collection.removed.push_back({id, {}});
    engine->Unsubscribe(id);
  }
  if (m_settings.localMss) {
    if (auto switcher = Switcher()) {
      // This object is the receiver in both groups. The pointer is built on an empty owner: it is
      // not null, but it carries no count, so dropping it does not delete the engine.
      zrtc::SwitchGroup subscribe{std::shared_ptr<zrtc::ISwitchReceiver>(std::shared_ptr<void>(), this), {}};
      zrtc::SwitchGroup unsubscribe{subscribe.receiver, {}};
      for (const auto& item : items) {
        m_logger->Info("[zrtc] svc engine update subscribe, talkId={} subjectId={}, isTelepresence={}, m_telepSync={}",
                       m_talkId, item.subjectId, item.isTelepresence, m_settings.telepresenceSync);
        zrtc::SwitchEntry entry{item.videoId, item.width, item.height, item.fps, {}, false};
        // With the setting off, subject and telepresence stay at their defaults and the switcher
        // learns nothing of them.
        if (m_settings.telepresenceSync) {
          entry.subjectId = item.subjectId;
          entry.telepresence = item.isTelepresence;
        }
        subscribe.entries.push_back(entry);
      }
      // A removal is known by its id alone, so size and rate are 0.
      for (int id : removed) unsubscribe.entries.push_back({id, 0, 0, 0, {}, false});
      // A group is passed on just when it has entries, so the switcher is not given this receiver
      // with an empty list.
      std::vector<zrtc::SwitchGroup> add, drop;
      if (!subscribe.entries.empty()) add.push_back(subscribe);
      if (!unsubscribe.entries.empty()) drop.push_back(unsubscribe);
      switcher->UpdateSubscription(add, drop);
    }
    return 0;
  }
  try {
    onSubscribe(collection);
  } catch (const std::exception& e) {
    m_logger->Warn("[zrtc]svc engine subscribe signal failed, talkId={}: {}", m_talkId, e.what());
    return -1;
  }
  return 0;
}

int ZrtcSvcEngine::UpdateDirection(marl::video::MediaDirection direction) {
  const int value = static_cast<int>(direction);
  m_logger->Info("svc engine update direction, talkId={} type={} direction={}", m_talkId, m_type, value);
  auto engine = Engine();
  return engine ? engine->SetDirection(value >= 1 && value <= 3 ? value : 0) : -1;
}

int ZrtcSvcEngine::UpdateMaxEncodeSize(int width, int height) {
  m_logger->Info("svc engine update max encode size, width:{}, height:{}", width, height);
  auto engine = Engine();
  return engine ? engine->SetMaxEncodeSize(width, height) : -1;
}

// A call with the mode already in m_shareMode does nothing, whatever its option. Modes 0 to 2 go
// through and others are sent as -1, but the raw value is what is remembered. Without an engine
// the mode is not remembered, so the same call works once one exists.
void ZrtcSvcEngine::UpdateShareMode(marl::video::ShareMode mode, int option) {
  auto engine = Engine();
  if (!engine) {
    m_logger->Warn("svc api is null, talkId={} type={}", m_talkId, m_type);
    return;
  }
  const int value = static_cast<int>(mode);
  if (value == m_shareMode) return;
  m_shareMode = value;
  engine->SetShareMode(value >= 0 && value <= 2 ? value : -1, option);
}

int ZrtcSvcEngine::StartDeliveryStream() {
  m_logger->Info("svc engine start delivery stream, talkId={} type={}", m_talkId, m_type);
  // Remembered before the engine is looked up. A call that comes too early returns -1, yet
  // delivery begins as soon as CreateApi makes the engine.
  m_delivery = true;
  auto engine = Engine();
  return engine ? engine->StartDelivery() : -1;
}

int ZrtcSvcEngine::UpdateLocalStream(int width, int height, int fps) {
  m_logger->Info("svc engine update local stream, talkId={} type={} width={} height={} frame_rate={}", m_talkId,
                 m_type, width, height, fps);
  auto engine = Engine();
  return engine ? engine->SetLocalStream(width, height, fps) : -1;
}

int ZrtcSvcEngine::StopDeliveryStream() {
  m_logger->Info("svc engine stop delivery stream, talkId={} type={}", m_talkId, m_type);
  // Cleared even when there is no engine, which cancels a start that was still waiting for one.
  m_delivery = false;
  auto engine = Engine();
  return engine ? engine->StopDelivery() : -1;
}

void ZrtcSvcEngine::SetSignalLevel(int level) {
  if (auto engine = Engine()) engine->SetSignalLevel(level);
}

std::map<int, uint8_t> ZrtcSvcEngine::GetRemoteSignalLevel() {
  std::map<int32_t, uint8_t> levels;
  if (auto engine = Engine()) engine->GetRemoteSignalLevels(levels);
  return {levels.begin(), levels.end()};
}

// Code 0 starts the engine and then reports Joined, so a listener finds it running. Codes 1007 and
// 1006 become JoinFailed and Broken, and other codes are just logged. If the engine has gone
// meanwhile, no event is sent at all.
void ZrtcSvcEngine::OnJoin(marl::video::SfuErrorCode code, const marl::video::DataBuffer&) {
  const int result = static_cast<int>(code);
  if (auto engine = Engine()) {
    if (result == 1007) Emit(VideoEvent::JoinFailed);
    if (result == 1006) Emit(VideoEvent::Broken);
    if (result == 0) {
      engine->Start();
      Emit(VideoEvent::Joined);
    }
  }
  m_logger->Info("svc event, on join, talkId={} type={} rescode={}", m_talkId, m_type, result);
}

// The status decides and the code is merely logged. Status 500 stops the engine but keeps it, so
// that 501 can start the same object again; 502 reports Broken and leaves the engine as it is.
void ZrtcSvcEngine::OnReconnect(marl::video::SfuChannelReconnectedStatus status,
                                        marl::video::SfuErrorCode code) {
  const int value = static_cast<int>(status);
  if (auto engine = Engine()) {
    if (value == 500) {
      Emit(VideoEvent::Reconnecting);
      engine->Stop();
    }
    if (value == 501) {
      Emit(VideoEvent::Joined);
      engine->Start();
    }
    if (value == 502) Emit(VideoEvent::Broken);
  }
  m_logger->Info("svc event, on reconnect, talkId={} type={} rescode={} status={}", m_talkId, m_type,
                 static_cast<int>(code), value);
}

// Just logs: the engine's streams were released in Leave, which does not wait for this answer.
void ZrtcSvcEngine::OnLeave(int reason) {
  m_logger->Info("svc event, on leave, talkId={} type={} reason={}", m_talkId, m_type, reason);
}

// The engine gets the result before the event goes out, so a listener acting on the event meets an
// engine that already knows it. Any code but 0 counts as a failure.
void ZrtcSvcEngine::OnSubscribe(marl::video::SfuErrorCode code, int ccid, const marl::video::DataBuffer&) {
  const int result = static_cast<int>(code);
  m_logger->Info("svc event, on subscribe, talkId={} type={} rescode={} ccid={}", m_talkId, m_type, result, ccid);
  auto engine = Engine();
  if (!engine) return;
  engine->SetSubscribeResult(ccid, result == 0);
  if (result != 0) {
    m_logger->Warn("[talkId:{}][type:{}][mod:subscribe][ev:OnSubscribeResponse][user:{}] rescode:{}", m_talkId, m_type,
                   ccid, result);
    Emit(VideoEvent::SubscribeFailed);
  } else {
    m_logger->Info("[talkId:{}][type:{}][mod:subscribe][ev:OnSubscribeResponse][user:{}] rescode:{}", m_talkId, m_type,
                   ccid, 0);
    Emit(VideoEvent::SubscribeSucceeded);
  }
}

void ZrtcSvcEngine::OnSelfSubscribe(const std::vector<marl::video::SfuSelfSubscribedInfoUnit>& units) {
  m_logger->Info("[zrtc] svc event, on self subscribe, talkId={} type={} size={} userId={} this={}", m_talkId, m_type,
                 units.size(), m_userId.load(), static_cast<const void*>(this));
  std::vector<zrtc::SelfSubscribeRecord> records;
  records.reserve(units.size());
  // The record is filled by position, so the order matters: values 1 to 3 come first, then value
  // 0. The flag is true just for a value4 of exactly 1; a 2 gives false.
  for (const auto& u : units) records.push_back({u.value1, u.value2, u.value3, u.value0, u.value4 == 1, u.value5, u.value6});
  if (m_settings.localMss) {
    if (auto switcher = Switcher()) {
      // With a local sender bound, this object is no longer the switcher's sender, so the engine
      // is given the records directly. Otherwise the switcher can reach the engine through
      // OnSwitchSelfSubscribe. If there is no switcher, the code falls through to the engine call
      // at the end.
      bool bound;
      {
        std::lock_guard lock(m_switchMutex);
        bound = m_switchSender != nullptr;
      }
      if (auto engine = Engine(); engine && bound) engine->SetSelfSubscribe(records);
      switcher->SetSelfSubscribe(records);
      return;
    }
  }
  if (auto engine = Engine()) engine->SetSelfSubscribe(records);
}

// The engine gets every suggestion that arrives while it exists. The switcher gets it too, but
// just while a local sender is bound, since then the outgoing media is not this engine's own.
void ZrtcSvcEngine::OnBitrateSuggest(const marl::video::SfuNetworkSuggestInfo& info) {
  auto engine = Engine();
  if (!engine) return;
  engine->UpdateBandwidth(static_cast<uint32_t>(info.net_bit_rate), static_cast<uint32_t>(info.netpb_ind));
  m_logger->Info("svc event, on bitrate suggest, talkId={} type={} net_bit_rate={} netpb_ind={}", m_talkId, m_type,
                 info.net_bit_rate, info.netpb_ind);
  if (!m_settings.localMss) return;
  std::shared_ptr<zrtc::IVideoSwitcher> switcher;
  {
    std::lock_guard lock(m_switchMutex);
    if (m_switchSender) switcher = m_switcher;
  }
  if (switcher) {
    switcher->UpdateBandwidth(static_cast<uint32_t>(info.net_bit_rate), static_cast<uint32_t>(info.netpb_ind));
  }
}

// Each record replaces the one before as a whole, so readers see the latest figures and no
// average. The mutex keeps a reader from taking half of an old record and half of a new one.
void ZrtcSvcEngine::OnRecvNetStatistics(const marl::video::SfuNetStatistics& stats) {
  std::lock_guard lock(m_statsMutex);
  m_recvNet = stats;
}

void ZrtcSvcEngine::OnSendNetStatistics(const marl::video::SfuNetStatistics& stats) {
  std::lock_guard lock(m_statsMutex);
  m_sendNet = stats;
}

void ZrtcSvcEngine::OnSendReport(const marl::video::SfuNetSendStatistics& report) {
  std::lock_guard lock(m_statsMutex);
  m_sendReport = report;
}

void ZrtcSvcEngine::OnReportMediaCache(int ms) {
  auto engine = Engine();
  if (!engine) return;
  engine->SetMediaCache(0, ms);
  m_logger->Info("svc event, on report media cache, talkId={} cache ms={}", m_talkId, ms);
}

void ZrtcSvcEngine::NotifyMediaSync(const std::vector<marl::video::SfuTimestampInfo>& infos) {
  auto engine = Engine();
  if (!engine) return;
  std::vector<zrtc::MediaSyncRecord> records;
  records.reserve(infos.size());
  // The record's last field is true just for flag 1; GetMediaSync turns it back into 1 or 0.
  for (const auto& i : infos) records.push_back({i.id, i.id, i.timestamp1, i.timestamp2, 0, i.flag == 1});
  engine->SetMediaSync(records);
}

// Of the arguments only the ids are used. They are returned in full even if the engine has records
// for fewer of them, so the two lists in the result can differ in length. Without an engine both
// are empty.
marl::video::SfuTimestampInfoResult ZrtcSvcEngine::GetMediaSync(const std::vector<marl::video::SfuTimestampInfo>&,
                                                                int, const std::vector<int>& ids, int) {
  marl::video::SfuTimestampInfoResult result;
  auto engine = Engine();
  if (!engine) return result;
  std::vector<zrtc::MediaSyncRecord> records;
  engine->GetMediaSync(std::vector<int32_t>(ids.begin(), ids.end()), records);
  for (const auto& r : records) {
    result.timestamps.push_back({r.id, r.time1, r.time2, r.set ? 1 : 0});
  }
  result.ids = ids;
  return result;
}

// Answers from the cached records alone and does not touch the engine. It returns true even before
// any statistics have come in. The network record and the send report arrive separately, but one
// lock covers the reading of both.
bool ZrtcSvcEngine::GetSendMetrics(zrtc::NetMetrics& m) {
  std::lock_guard lock(m_statsMutex);
  FillNetMetrics(m_sendNet, m);
  m.report3Kbps = m_sendReport.value3 / 1000;
  m.report4Kbps = m_sendReport.value4 / 1000;
  m.bandwidthEstimateKbps = m_sendReport.bandwidthEstimation / 1000;
  m.allocatedKbps = m_sendReport.allocateBitRate / 1000;
  m.report2Kbps = m_sendReport.value2 / 1000;
  m.report5 = m_sendReport.value5;
  return true;
}

// There is no send report on this side, so fields such as report3Kbps keep whatever the caller had
// in them.
bool ZrtcSvcEngine::GetRecvMetrics(zrtc::NetMetrics& m) {
  std::lock_guard lock(m_statsMutex);
  FillNetMetrics(m_recvNet, m);
  m.bandwidthEstimateKbps = m_recvNet.bandwidthEstimation / 1000;
  return true;
}

// In local mode the packet goes to the switcher or nowhere: with no switcher it is dropped rather
// than given to the engine. What the switcher means for this engine comes back through
// OnSwitchMediaData. The sender's id matters to the switcher alone.
void ZrtcSvcEngine::PushVideoNetData(const marl::video::MediaData& data, int from, long long) {
  if (data.data == 0 || data.size <= 0) return;
  if (m_settings.localMss) {
    if (auto switcher = Switcher()) switcher->InputMedia(Ptr(data.data), data.size, from);
    return;
  }
  if (auto engine = Engine()) {
    engine->InputRtp(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data.data)), data.size);
  }
}

// Takes the same two ways as PushVideoNetData, with OnSwitchCmdData as the way back from the
// switcher. The bytes are copied first, so the switcher or engine reads this method's own buffer.
void ZrtcSvcEngine::PushVideoNetSignal(const marl::video::DataBuffer& data) {
  const auto bytes = Bytes(data);
  if (bytes.empty()) return;
  if (m_settings.localMss) {
    auto switcher = Switcher();
    m_logger->Info("[zrtc]svc engine PushVideoNetSignal talkId={}, type={}, userId={}, m_switcher={}, this={}", m_talkId,
                   m_type, m_userId.load(), static_cast<const void*>(switcher.get()), static_cast<const void*>(this));
    if (switcher) switcher->InputSignal(bytes.data(), static_cast<int32_t>(bytes.size()));
    return;
  }
  if (auto engine = Engine()) engine->InputRtcp(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool ZrtcSvcEngine::SendData(const uint8_t* data, int32_t length) { return SendData(data, length, {}); }

// The frame carries the packet's address, not a copy, so it is good just as long as the caller's
// buffer. A packet that does not parse as RTP is sent all the same, with the timestamp left at its
// default. An exception from the signal becomes false and does not run on into the calling thread.
bool ZrtcSvcEngine::SendData(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) {
  if (data == nullptr || length <= 0) return false;
  marl::video::MediaDataFrame frame;
  frame.datas.push_back({static_cast<long long>(reinterpret_cast<uintptr_t>(data)), length, 0});
  frame.priority = options.priority;
  if (auto packet = rtp::ParseRtp(data, static_cast<size_t>(length))) frame.timestamp = packet->header.timestamp;
  frame.keyFlag = options.keyFrame ? 1 : 0;
  try {
    onSendVideoNetData(frame);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The signal carries this engine's own user id, whereas OnRecvSwitchCmdData sends with the id of
// the user being watched. As in SendData, the bytes are borrowed and an exception turns into
// false.
bool ZrtcSvcEngine::SendSignal(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return false;
  try {
    onSendVideoNetSignal(marl::video::DataBuffer{static_cast<long long>(reinterpret_cast<uintptr_t>(data)), length},
                         m_userId.load());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::shared_ptr<zrtc::IVideoSwitcher> ZrtcSvcEngine::Switcher() const {
  std::lock_guard lock(m_switchMutex);
  return m_switcher;
}

// Records which user each local receiver watches, so that OnRecvSwitchCmdData can find it later,
// and then passes the changes to the switcher. The groups are built under the lock and handed over
// after it is released. The record is kept even when there is no switcher.
int ZrtcSvcEngine::UpdateSwitchSubscribe(const std::vector<video::SwitchSubscription>& items,
                                         const std::vector<std::shared_ptr<video::SvcSwitchReceiver>>& removed) {
  if (!m_settings.localMss) return 0;
  auto switcher = Switcher();
  m_logger->Info("[zrtc]svc engine UpdateSwitchSubscribe talkId={}, type={}, userId={}, m_switcher={}, this={}",
                 m_talkId, m_type, m_userId.load(), static_cast<const void*>(switcher.get()),
                 static_cast<const void*>(this));
  std::vector<zrtc::SwitchGroup> subscribe, unsubscribe;
  {
    std::lock_guard lock(m_switchMutex);
    for (const auto& item : items) {
      if (!item.receiver) continue;
      zrtc::SwitchGroup group{item.receiver, {}};
      for (const auto& layer : item.layers) {
        zrtc::SwitchEntry entry{item.userId, layer.width, layer.height, layer.fps, {}, false};
        // Equal layers are asked for once: two layers of 1280x720 at 30 for the same user give one
        // entry.
        if (std::find(group.entries.begin(), group.entries.end(), entry) == group.entries.end()) {
          group.entries.push_back(entry);
        }
      }
      subscribe.push_back(std::move(group));
      // The receiver's address is its key. The entry also owns the receiver, so the address cannot
      // pass to another object while the entry exists.
      const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item.receiver.get()));
      // An existing entry is left as it is, so a receiver keeps the user and layers first recorded
      // for it until it is removed.
      m_switchSubscriptions.try_emplace(key, SwitchReceiverEntry{item.userId, item.layers, item.receiver});
    }
    for (const auto& receiver : removed) {
      const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(receiver.get()));
      auto it = m_switchSubscriptions.find(key);
      // A receiver that was not recorded, or was removed already, is passed over. A null one ends
      // here too, because null receivers are not recorded above.
      if (it == m_switchSubscriptions.end()) continue;
      // The user comes from the record, as the caller names just the receiver. The receiver is
      // copied into the group before the entry is erased.
      unsubscribe.push_back({it->second.receiver, {{it->second.userId, 0, 0, 0, {}, false}}});
      m_switchSubscriptions.erase(it);
    }
  }
  // The groups keep the receivers alive until the switcher has let go.
  if (switcher) switcher->UpdateSubscription(subscribe, unsubscribe);
  return 0;
}

// Makes a local sender the switcher's source in place of this engine. While m_switchSender is set,
// GetSendStats, OnSelfSubscribe and OnBitrateSuggest take their bound branches. A null sender is
// not passed to the switcher.
int ZrtcSvcEngine::BindSwtichSender(std::shared_ptr<video::SvcSwitchSender> sender) {
  if (!m_settings.localMss) return 0;
  std::shared_ptr<zrtc::IVideoSwitcher> switcher;
  {
    std::lock_guard lock(m_switchMutex);
    switcher = m_switcher;
    m_switchSender = sender;
  }
  m_logger->Info("[zrtc]svc engine BindSwtichSender talkId={}, type={}, userId={}, m_switcher={}, this={}, sender={}",
                 m_talkId, m_type, m_userId.load(), static_cast<const void*>(switcher.get()),
                 static_cast<const void*>(this), static_cast<const void*>(sender.get()));
  if (switcher && sender) switcher->SetSender(m_userId.load(), sender);
  return 0;
}

int ZrtcSvcEngine::UnBindSwtichSender(std::shared_ptr<video::SvcSwitchSender> sender) {
  if (!m_settings.localMss) return 0;
  std::shared_ptr<zrtc::IVideoSwitcher> switcher;
  bool unbound = false;
  {
    std::lock_guard lock(m_switchMutex);
    switcher = m_switcher;
    // A null argument unbinds whoever is bound. A sender other than the bound one is ignored: if A
    // was bound and then B, a late unbind of A leaves B in place.
    if (m_switchSender && (sender == nullptr || sender == m_switchSender)) {
      m_switchSender.reset();
      unbound = true;
    }
  }
  m_logger->Info("[zrtc]svc engine UnBindSwtichSender talkId={}, type={}, userId={}, m_switcher={}, this={}", m_talkId,
                 m_type, m_userId.load(), static_cast<const void*>(switcher.get()), static_cast<const void*>(this));
  // The engine is the sender again.
  if (unbound && switcher) {
    switcher->SetSender(m_userId.load(), std::shared_ptr<zrtc::ISwitchSender>(std::shared_ptr<void>(), this));
  }
  return 0;
}

// Carries a command from a local receiver to the user it watches. The user is looked up by the
// receiver's address, the command is repacked with this engine's id and that user's, and the
// result is raised as a signal. An unknown receiver gives 0 with nothing sent.
int ZrtcSvcEngine::OnRecvSwitchCmdData(const std::shared_ptr<video::SvcSwitchReceiver>& receiver,
                                       const marl::video::DataBuffer& data) {
  if (!m_settings.localMss) return 0;
  m_logger->Info("[zrtc]svc engine OnRecvSwitchCmdData talkId={}, type={}, userId={}, receiver={}, this={}", m_talkId,
                 m_type, m_userId.load(), static_cast<const void*>(receiver.get()), static_cast<const void*>(this));
  int userId = 0;
  {
    std::lock_guard lock(m_switchMutex);
    auto it = m_switchSubscriptions.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(receiver.get())));
    if (!receiver || it == m_switchSubscriptions.end()) return 0;
    userId = it->second.userId;
  }
  // Repacking works on a copy, so the receiver's own buffer is not changed.
  auto bytes = Bytes(data);
  if (zrtc::IVideoSwitcher::RePackCmdData(bytes.data(), static_cast<int32_t>(bytes.size()), m_userId.load(), userId) !=
      0) {
    m_logger->Warn("[zrtc]svc engine switch command refused, talkId={} type={} size={}", m_talkId, m_type,
                   bytes.size());
    return -1;
  }
  try {
    onSendVideoNetSignal(
        marl::video::DataBuffer{static_cast<long long>(reinterpret_cast<uintptr_t>(bytes.data())),
                                static_cast<int>(bytes.size())},
        userId);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// Serves the local receivers through the switcher first and then sends the whole frame to the
// network. A failing signal is logged and the result is still 0.
int ZrtcSvcEngine::OnRecvSwitchMediaData(const marl::video::MediaDataFrame& frame) {
  if (!m_settings.localMss) return 0;
  auto switcher = Switcher();
  const int own = m_userId.load();
  for (const auto& packet : frame.datas) {
    if (packet.data == 0 || packet.size <= 0) continue;
    // Rewrites the SSRC to this engine's user id in the caller's buffer. The frame sent below
    // points to the same bytes, so this has to happen before the signal. A packet that is refused
    // skips the switcher but stays in the frame.
    if (zrtc::IVideoSwitcher::SetMediaDataSsrc(Mutable(packet.data), packet.size, own) != 0) continue;
    if (switcher) switcher->InputMedia(Ptr(packet.data), packet.size, own);
  }
  try {
    onSendVideoNetData(frame);
  } catch (const std::exception& e) {
    m_logger->Warn("[zrtc]svc engine switch media signal failed, talkId={}: {}", m_talkId, e.what());
  }
  return 0;
}

// Raises onSubscribe from descriptions built out of the given configs. A config that cannot be
// encoded is skipped, removals carry an empty description, and an exception from the signal is
// returned as false.
bool ZrtcSvcEngine::SendSubscribeDesc(const std::vector<zrtc::SubscribeConfig>& configs,
                                      const std::vector<int32_t>& removed) {
  marl::video::SubscribeCollection collection;
  for (const auto& config : configs) {
    std::string text;
    // The flag is true for any clientUsageType but 1, the opposite of the multiStream value that
    // Join gives the switcher.
    if (zrtc::SfuUtils::EncodeSubDesc(config, 0, m_join.clientUsageType != 1, text, m_settings.h265Yuv444) != 0) {
      continue;
    }
    collection.added.push_back({config.id, std::vector<uint8_t>(text.begin(), text.end())});
  }
  for (int32_t id : removed) collection.removed.push_back({id, {}});
  try {
    onSubscribe(collection);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Goes the same way as the RTC engine's own signals, so it carries this engine's user id as well.
bool ZrtcSvcEngine::SfuWrite(const uint8_t* data, int32_t length) { return SendSignal(data, length); }

int ZrtcSvcEngine::OnSwitchSelfSubscribe(const std::vector<zrtc::SwitchSubscribeRequest>& entries) {
  auto engine = Engine();
  if (!m_settings.localMss || !engine) return -1;
  std::vector<zrtc::SelfSubscribeRecord> records;
  records.reserve(entries.size());
  for (const auto& e : entries) {
    const auto* v = e.values;
    // The switcher's order differs from the record's, and the fields go in by position. Values 10,
    // 11, 12, 13, 14, 15, 1 become 13, 14, 10, 15, true, 11, 12.
    records.push_back({v[3], v[4], v[0], v[5], v[6] == 1, v[1], v[2]});
  }
  return engine->SetSelfSubscribe(records) == 0 ? 0 : -1;
}

// Brings control packets from the switcher into the engine, the last step for what
// PushVideoNetSignal handed over. Outside local mode, or without an engine or data, it returns -1;
// an engine error also becomes -1, whatever its number.
int ZrtcSvcEngine::OnSwitchCmdData(const uint8_t* data, int length) {
  auto engine = Engine();
  if (!m_settings.localMss || !engine || data == nullptr || length <= 0) return -1;
  return engine->InputRtcp(data, length) == 0 ? 0 : -1;
}

// The media counterpart of OnSwitchCmdData. It feeds the engine directly and not through
// PushVideoNetData, which in local mode would send the packet round to the switcher again.
int ZrtcSvcEngine::OnSwitchMediaData(const uint8_t* data, int length, const zrtc::SwitchMediaInfo&) {
  auto engine = Engine();
  if (!m_settings.localMss || !engine || data == nullptr || length <= 0) return -1;
  return engine->InputRtp(data, length) == 0 ? 0 : -1;
}

}  // namespace marl::business::talk::media::zrtc_video_engine
