/*
 * Adapts the RTC engine to the AudioEngine interface for one talk. SetEngineParam stores the
 * description, EngineInit builds the engine from it, and ConnectSignal then links the sinks;
 * without an engine, calls that need it do nothing or return defaults. Audio enters through
 * PushFrame and leaves through GetPlayoutData in 10 ms blocks, while received packets go in by
 * ReceivePacket and outgoing ones come back through ZrtcExtTransport and onDataToSend. Callers
 * name streams by id; m_senders and m_receivers, each under its own mutex, translate these to the
 * ssrcs the engine uses.
 */
#include "marl/business/talk/media/audio_engine/zrtc_wrapper_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"
#include "marl/business/talk/media/audio_engine/zrtc_audio_rules.h"
#include "zrtc/global.h"

namespace marl::business::talk::media::audio_engine {

namespace {

using marl::base::threading::Fiber;

std::shared_ptr<marl::base::log::Logger> ZrtcLogger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.audio.zrtc");
}

// A level counts as speech above -50 dBFS.
bool Speaking(int32_t level) { return level != 0 && 20 * std::log10(level / 32768.0) > -50; }

}  // namespace

// Expects the payload to start with an int32_t; an absent or shorter one is ignored, as is an
// event with another id.
void ZrtcEventSink::OnEvent(uint32_t eventId, int size, const void* data) {
  if (data == nullptr || size < static_cast<int>(sizeof(int32_t))) return;
  int32_t value = 0;
  std::memcpy(&value, data, sizeof(value));
  if (eventId == zrtc::kEventAgcLevel) {
    onAgcDB(value);
  } else if (eventId == zrtc::kEventMutedSpeech) {
    onMuteDetection(value);
  }
}

// Rebuilds the engine's frame as a RecordDataInfo for onRecordData. The casts go to signed fields,
// so a sequence of 65535 arrives as -1 and a reader has to cast it back.
void ZrtcAudioFrameSink::OnRecordFrame(const zrtc::AudioRecordFrame& frame) {
  marl::audio::RecordDataInfo info;
  info.codecName = "ares";
  info.ssrc = static_cast<int32_t>(frame.ssrc);
  info.payloadType = frame.payloadType;
  info.rtpTimestamp = static_cast<int32_t>(frame.rtpTimestamp);
  info.sampleRate = frame.sampleRate;
  info.direction = frame.direction;
  info.sequence = static_cast<int16_t>(frame.sequence);
  if (frame.data != nullptr && frame.size > 0) info.data.assign(frame.data, frame.data + frame.size);
  info.size = static_cast<int32_t>(info.data.size());
  onRecordData(info);
}

void ZrtcAudioFrameSink::OnAudioFrame(const zrtc::AudioDataEx& frame) {
  onAudioFrameData(frame.data, frame.channels, frame.sampleRate);
}

void ZrtcAudioFrameSink::OnCaptureFrame(const zrtc::AudioDataEx& /*frame*/) {}

ZrtcExtTransport::ZrtcExtTransport() : m_logger(ZrtcLogger()) {}

bool ZrtcExtTransport::SendData(const uint8_t* data, int32_t length) { return SendData(data, length, {}); }

bool ZrtcExtTransport::SendSignal(const uint8_t* data, int32_t length) { return SendSignal(data, length, {}); }

// Hands the packet to onPacket as RTP; the SendSignal twin does the same as RTCP. The result is
// true whatever the listeners do, so the engine is not told of a failed send.
bool ZrtcExtTransport::SendData(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) {
  onPacket(static_cast<int>(options.channel), data, length, kRtp);
  return true;
}

bool ZrtcExtTransport::SendSignal(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) {
  onPacket(static_cast<int>(options.channel), data, length, kRtcp);
  return true;
}

// Creates the sinks and the tone generator but no engine, which needs the parameters that
// EngineInit reads. Signals are not connected here either, since weak_from_this() is empty until a
// shared_ptr owns the object.
ZrtcWrapperImpl::ZrtcWrapperImpl() : m_logger(ZrtcLogger()) {
  m_logger->Info("zrct wrapper create");
  m_eventSink = std::make_shared<ZrtcEventSink>();
  m_frameSink = std::make_shared<ZrtcAudioFrameSink>();
  m_transport = std::make_shared<ZrtcExtTransport>();
  m_toneGenerator = std::shared_ptr<zrtc::IDtmfGenerator>(zrtc::IDtmfGenerator::CreateInstance(),
                                                          [](zrtc::IDtmfGenerator* generator) {
                                                            // A shared_ptr runs its custom deleter even for a
                                                            // null pointer, so a CreateInstance that returned
                                                            // null needs this check.
                                                            if (generator != nullptr) zrtc::IDtmfGenerator::Destroy(generator);
                                                          });
  m_logger->Info("zrct wrapper create end");
}

// Connections go first, so that the shutdown below no longer reaches the wrapper's listeners. The
// catch-all is needed because an exception leaving a destructor ends the process.
ZrtcWrapperImpl::~ZrtcWrapperImpl() {
  try {
    m_logger->Info("zrct wrapper release");
    for (auto& connection : m_connections) connection.Disconnect();
    m_connections.clear();
    StopEngineDump();
    // Released here rather than by member destruction: m_engine is declared before the sinks and
    // would be destroyed after them, while the engine was given raw pointers to them.
    if (Engine()) ReleaseEngine();
    m_logger->Info("zrct wrapper release end");
  } catch (...) {
  }
}

// Gives -1 for an unknown id, which callers that cast it pass to the engine as ssrc 4294967295. An
// ssrc above 2147483647 is held as a negative int, and the cast to uint32_t restores it: -2
// becomes 4294967294.
int ZrtcWrapperImpl::SenderSsrc(int id) {
  std::lock_guard<std::mutex> lock(m_senderMutex);
  auto it = m_senders.find(id);
  return it == m_senders.end() ? -1 : it->second;
}

int ZrtcWrapperImpl::ReceiverSsrc(int id) {
  std::lock_guard<std::mutex> lock(m_receiverMutex);
  auto it = m_receivers.find(id);
  return it == m_receivers.end() ? -1 : it->second;
}

void ZrtcWrapperImpl::Mute(bool mute) {
  if (auto engine = Engine()) engine->SetSendMute(mute);
}

bool ZrtcWrapperImpl::IsMute() {
  auto engine = Engine();
  return engine ? engine->GetSendMute() : false;
}

void ZrtcWrapperImpl::SetVolume(int volume, int kind) {
  if (kind != 1) return;
  if (auto engine = Engine()) engine->SetSpeakerVolume(volume);
}

int ZrtcWrapperImpl::GetVolume(int kind) {
  auto engine = Engine();
  return kind == 1 && engine ? engine->GetSpeakerVolume() : 0;
}

void ZrtcWrapperImpl::EnableVtuner(bool enable, int port) { zrtc::Global::EnableDbgService(enable, port); }

void ZrtcWrapperImpl::EnableAns(int /*tns*/, int ansNb) {
  if (auto engine = Engine()) engine->SetNoiseSuppression(ansNb);
}

// EnableAns sets one noise suppression level, from ansNb alone, so both halves of the pair are
// equal.
std::pair<int, int> ZrtcWrapperImpl::IsAnsEnabled() {
  auto engine = Engine();
  if (!engine) return {0, 0};
  const int level = engine->GetNoiseSuppression();
  return {level, level};
}

void ZrtcWrapperImpl::EnableAec(marl::audio::EchoCancellation level) {
  if (auto engine = Engine()) engine->SetEchoCancellation(static_cast<int32_t>(level));
}

int ZrtcWrapperImpl::IsAecEnabled() {
  auto engine = Engine();
  return engine ? engine->GetEchoCancellation() : 0;
}

void ZrtcWrapperImpl::EnableAgc(bool enable) {
  if (auto engine = Engine()) engine->SetAgc(enable);
}

int ZrtcWrapperImpl::IsAgcEnabled() {
  auto engine = Engine();
  return engine && engine->GetAgc() ? 1 : 0;
}

int ZrtcWrapperImpl::GetRtpEnergy(const uint8_t* packet, int length) {
  int32_t energy = 0;
  zrtc::Utils::GetRtpEnergy(packet, length, &energy);
  return energy;
}

int ZrtcWrapperImpl::GetRtpVad(const uint8_t* packet, int length) {
  int32_t vad = 0;
  zrtc::Utils::GetRtpVad(packet, length, &vad);
  return vad;
}

int ZrtcWrapperImpl::GetMaxDecoderNum() { return static_cast<int>(m_maxDecoderNum); }

void ZrtcWrapperImpl::PlayTone(char tone, int durationMs) {
  if (m_toneGenerator) m_toneGenerator->PlayTone(static_cast<signed char>(tone), durationMs);
}

void ZrtcWrapperImpl::StartEngineDump(const std::string& folder, bool /*unused*/) {
  if (auto engine = Engine()) engine->SetDump(true, folder);
}

void ZrtcWrapperImpl::StopEngineDump() {
  if (auto engine = Engine()) engine->SetDump(false, "");
}

void ZrtcWrapperImpl::OnDeviceRestarted(bool capture, bool playout) {
  if (auto engine = Engine()) engine->OnDeviceRestarted(capture, playout);
}

void ZrtcWrapperImpl::SetAudioBypass(int on) {
  if (auto engine = Engine()) engine->SetBypass(on != 0);
}

// Pulls one 10 ms block of playout. At 48000 Hz with 2 channels that is 480 * 2 = 960 samples;
// `size` counts bytes, so 1920 covers them. Without an engine, on a bad format or on a failed pull
// the buffer stays as it was, so the caller has to prepare silence.
void ZrtcWrapperImpl::GetPlayoutData(int channels, int sampleRate, int16_t* buffer, int size) {
  auto engine = Engine();
  if (!engine) return;
  const int samples = sampleRate / 100 * channels;
  // The channel test is not covered by the sample test: -48000 Hz with -2 channels multiplies to
  // +960.
  if (samples > 0 && samples <= kMaxBlockSamples && channels > 0 && buffer != nullptr) {
    zrtc::AudioDataEx frame;
    frame.sampleRate = sampleRate;
    frame.channels = channels;
    frame.samplesPerChannel = sampleRate / 100;
    frame.dataType = m_dataTypeFlag.load() ? 1 : 0;
    if (engine->PullPlayout(frame) == 0) {
      // Bounded by the caller's buffer: 1000 bytes take 500 of 960 samples, and a negative size
      // copies none.
      const int count = std::min(samples, std::max(size, 0) / 2);
      std::memcpy(buffer, frame.data, sizeof(int16_t) * static_cast<size_t>(count));
    }
  }
  // Counts calls, failed pulls included; at one call per 10 ms the speakers are checked about once
  // a second.
  if (++m_pullCount >= 100) {
    m_pullCount = 0;
    TrackSpeakers(*engine);
  }
}

// Turns the engine's levels into the list of active speakers and decides whether to report it. A
// level counts from 104 upwards, since 20 * log10(104 / 32768) is about -49.97 while 103 gives
// about -50.05.
void ZrtcWrapperImpl::TrackSpeakers(zrtc::IAudioEngine& engine) {
  std::vector<zrtc::SpeakerLevel> levels;
  engine.GetSpeakerLevels(levels);
  std::vector<int> active;
  for (const auto& level : levels) {
    if (Speaking(level.level)) active.push_back(level.id);
  }
  bool kept = false;
  // Moves the first earlier speaker who still talks to the front, so the leading entry stays
  // steady. With previous 7, 5 and active 5, 9, 7 the result is 7, 5, 9.
  for (int previous : m_previousSpeakers) {
    auto it = std::find(active.begin(), active.end(), previous);
    if (it == active.end()) continue;
    std::rotate(active.begin(), it, it + 1);
    kept = true;
    break;
  }
  // Read before the assignment below, or the later size comparison would compare the list with
  // itself.
  const size_t previousCount = m_previousSpeakers.size();
  m_previousSpeakers = active;
  if (active.empty()) {
    // One silent check is passed over; the second in a row reports an empty list and incentive id
    // -1. The counter then runs past 2, so a long silence is reported once.
    if (++m_emptyChecks == 2) {
      onSpeakerIds(std::vector<int>{});
      onIncentiveId(-1);
    }
    return;
  }
  m_emptyChecks = 0;
  if (!kept || active.size() != previousCount) onSpeakerIds(active);
}

// Common path of the microphone, share and speaker reference inputs. The caller must supply
// sampleRate / 100 * channels samples, as the byte count given to the Put methods is not
// consulted. The division comes first, so the count equals samplesPerChannel * channels: 11025 Hz
// mono gives 110.
void ZrtcWrapperImpl::PushFrame(int channels, int sampleRate, const int16_t* samples, int source) {
  auto engine = Engine();
  if (!engine || samples == nullptr) return;
  const int count = sampleRate / 100 * channels;
  if (count <= 0 || channels <= 0) return;
  // Keeps the memcpy inside frame.data. Blocks arrive many times a second, so m_oversizeBlocks
  // decides whether this drop is logged.
  if (count > kMaxBlockSamples) {
    auto noted = m_oversizeBlocks.Note();
    if (noted.log) m_logger->Warn("audio block of {} samples dropped", count);
    return;
  }
  zrtc::AudioDataEx frame;
  frame.sampleRate = sampleRate;
  frame.channels = channels;
  frame.samplesPerChannel = sampleRate / 100;
  frame.dataType = source != zrtc::kSourceShare && m_dataTypeFlag.load() ? 1 : 0;
  std::memcpy(frame.data, samples, sizeof(int16_t) * static_cast<size_t>(count));
  engine->PushFrame(frame, source);
}

void ZrtcWrapperImpl::PutShareFrame(int channels, int sampleRate, const int16_t* samples, int /*bytes*/) {
  PushFrame(channels, sampleRate, samples, zrtc::kSourceShare);
}

void ZrtcWrapperImpl::PutMicFrame(int channels, int sampleRate, const int16_t* samples, int /*bytes*/) {
  PushFrame(channels, sampleRate, samples, zrtc::kSourceMicrophone);
}

void ZrtcWrapperImpl::PutSpkFrame(int channels, int sampleRate, const int16_t* samples, int /*bytes*/) {
  PushFrame(channels, sampleRate, samples, zrtc::kSourceSpeakerReference);
}

// Fills one 10 ms tone block from the generator that PlayTone feeds; no engine is needed. There is
// no size argument, so `buffer` must hold sampleRate / 100 * channels samples, and it is left
// alone when GetFrame fails.
void ZrtcWrapperImpl::GetDtmfData(int channels, int sampleRate, int16_t* buffer) {
  const int count = sampleRate / 100 * channels;
  if (!m_toneGenerator || buffer == nullptr || channels <= 0 || count <= 0 || count > kMaxBlockSamples) return;
  zrtc::AudioDataEx frame;
  frame.sampleRate = sampleRate;
  frame.channels = channels;
  frame.samplesPerChannel = sampleRate / 100;
  if (m_toneGenerator->GetFrame(frame) == 0) {
    std::memcpy(buffer, frame.data, sizeof(int16_t) * static_cast<size_t>(count));
  }
}

void ZrtcWrapperImpl::EnableShareAudio(bool enable) {
  if (auto engine = Engine()) engine->SetShareAudio(enable);
}

void ZrtcWrapperImpl::SetSenderVad(int id, int onOff) {
  // The engine takes a disable flag: on/off 0 disables VAD.
  if (auto engine = Engine()) engine->DisableVad(static_cast<uint32_t>(SenderSsrc(id)), onOff == 0);
}

namespace {
// Maps the interface's kinds to the engine's: 1 to 0, 2 to 1, anything else to 2.
int32_t EngineMediaKind(int kind) { return kind == 1 ? 0 : kind == 2 ? 1 : 2; }
}  // namespace

// Records the ssrc even without an engine, so that lookups by id work; creating an id again
// replaces its ssrc. The lock covers only the table and is not held during the engine call,
// because the onPacket listener takes the same mutex for each packet the engine sends.
void ZrtcWrapperImpl::CreateSender(int id, const AudioSenderConfig& config) {
  {
    std::lock_guard<std::mutex> lock(m_senderMutex);
    m_senders[id] = config.ssrc;
  }
  auto engine = Engine();
  if (!engine) return;
  const bool dataType = m_dataTypeFlag.load();
  m_logger->Info("CreateSender type: {} ssrc: {} userid: {}, dataType: {}", config.mediaKind, config.ssrc,
                 config.userId, dataType ? 1 : 0);
  zrtc::AudioChannelConfig channel;
  channel.mediaKind = EngineMediaKind(config.mediaKind);
  channel.userId = config.userId;
  channel.ssrc = static_cast<uint32_t>(config.ssrc);
  channel.dataType = dataType ? 1 : 0;
  engine->CreateSender(channel);
}

// Works like CreateSender on the receiver table. The result is true even with no engine, so it
// does not prove that the engine has the channel.
bool ZrtcWrapperImpl::CreateReceiver(int id, const AudioReceiverConfig& config) {
  {
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    m_receivers[id] = config.ssrc;
  }
  if (auto engine = Engine()) {
    zrtc::AudioChannelConfig channel;
    channel.mediaKind = EngineMediaKind(config.mediaKind);
    channel.userId = config.userId;
    channel.ssrc = static_cast<uint32_t>(config.ssrc);
    channel.dataType = m_dataTypeFlag.load() ? 1 : 0;
    engine->CreateReceiver(channel);
    engine->SetReceiveOption(channel.ssrc, config.receiveOption > 0);
  }
  return true;
}

void ZrtcWrapperImpl::HoldSender(int id, bool hold) {
  if (auto engine = Engine()) engine->HoldSender(static_cast<uint32_t>(SenderSsrc(id)), hold);
}

void ZrtcWrapperImpl::StopSender(int id) {
  if (auto engine = Engine()) engine->DeleteSender(static_cast<uint32_t>(SenderSsrc(id)));
}

void ZrtcWrapperImpl::StopReceiver(int id) {
  if (auto engine = Engine()) engine->DeleteReceiver(static_cast<uint32_t>(ReceiverSsrc(id)));
}

// RTP goes in with the ssrc recorded for `id`, while RTCP is passed without one and `id` plays no
// part. Another type is dropped.
void ZrtcWrapperImpl::ReceivePacket(int id, const uint8_t* data, int length, DataType type) {
  auto engine = Engine();
  if (!engine || data == nullptr || length <= 0) return;
  if (type == kRtcp) {
    engine->InputRtcp(data, static_cast<size_t>(length));
  } else if (type == kRtp) {
    engine->InputRtp(static_cast<uint32_t>(ReceiverSsrc(id)), data, static_cast<size_t>(length));
  }
}

// Takes the first entry the engine lists, not the one of `id`; GetSendReport does the lookup by
// id. With no engine or no entries the default record comes back unchanged.
marl::audio::Stats ZrtcWrapperImpl::GetSendStatistics(int /*id*/) {
  marl::audio::Stats stats = DefaultStats();
  auto engine = Engine();
  if (!engine) return stats;
  std::vector<zrtc::AudioSendStats> list;
  engine->GetSendStats(list);
  if (list.empty()) return stats;
  const auto& entry = list.front();
  auto& out = stats.send;
  out.valid = true;
  out.codec = CodecNumberOf(entry.codecName);
  out.bitrate = entry.bitrate;
  out.sampleRate = 48000;
  // A fraction becomes a truncated percentage: 0.25 gives 25, 0.059 gives 5.
  out.lossRate = static_cast<int32_t>(entry.lossFraction * 100);
  out.totalLostPackets = entry.cumulativeLost;
  out.jitter = entry.jitterMs;
  out.delay = entry.rttMs;
  out.mos = CalculateMos(out.lossRate, out.delay, true);
  return stats;
}

marl::audio::Stats ZrtcWrapperImpl::GetReceiveStatistics(int /*id*/) {
  marl::audio::Stats stats = DefaultStats();
  auto engine = Engine();
  if (!engine) return stats;
  std::vector<zrtc::AudioReceiveStats> list;
  engine->GetReceiveStats(list, 1);
  if (list.empty()) return stats;
  const auto& entry = list.front();
  auto& out = stats.receive;
  out.valid = true;
  out.codec = CodecNumberOf(entry.codecName);
  out.bitrate = entry.bitrate;
  out.sampleRate = 48000;
  // Integer division, so 250 gives 2 and a rate below 100 gives 0. GetRecvReport passes the same
  // field undivided.
  out.lossRate = entry.lossRate / 100;
  out.totalLostPackets = static_cast<int32_t>(entry.lostPktsTotal);
  out.jitter = entry.jitterMs;
  out.delay = 0;
  out.mos = CalculateMos(out.lossRate, 0, true);
  return stats;
}

marl::audio::SendReportInfo ZrtcWrapperImpl::GetSendReport(int id) {
  auto report = DefaultSendReport();
  auto engine = Engine();
  if (!engine) return report;
  const int ssrc = SenderSsrc(id);
  std::vector<zrtc::AudioSendStats> list;
  engine->GetSendStats(list);
  // Compared as int because the table stores ssrcs that way; the engine's value is brought to the
  // same form.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const zrtc::AudioSendStats& s) { return static_cast<int>(s.ssrc) == ssrc; });
  if (it == list.end()) return report;
  auto& c = report.rtpChanInfo;
  c.ssrc = ssrc;
  c.codecType = 0;
  c.fecMode = 1;
  c.fecLevel = 0;
  c.vadEnable = 1;
  c.lossRate = static_cast<int32_t>(it->lossFraction * 100);
  c.mediaBitrate = it->bitrate;
  c.jitter = it->jitterMs;
  c.mediaPktNum = static_cast<int32_t>(it->packets);
  c.mediaBytes = static_cast<int32_t>(it->bytes);
  c.lostPkts = it->cumulativeLost;
  c.audioEnergy = it->audioEnergy;
  c.audioQuality = it->audioQuality;
  return report;
}

marl::audio::RecvReportInfo ZrtcWrapperImpl::GetRecvReport(int id) {
  auto report = DefaultRecvReport();
  auto engine = Engine();
  if (!engine) return report;
  const int ssrc = ReceiverSsrc(id);
  std::vector<zrtc::AudioReceiveStats> list;
  engine->GetReceiveStats(list, 0);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const zrtc::AudioReceiveStats& s) { return static_cast<int>(s.ssrc) == ssrc; });
  if (it == list.end()) return report;
  auto& c = report.rtpChanInfo;
  c.ssrc = ssrc;
  c.codecType = 0;
  c.fecMode = 2;
  c.fecLevel = 0;
  c.vadEnable = 1;
  c.mediaBitrate = it->bitrate;
  c.jitter = it->jitterMs;
  c.mediaPktNum = static_cast<int32_t>(it->packets);
  c.mediaBytes = static_cast<int32_t>(it->bytes);
  c.cngPktNum = static_cast<int32_t>(it->cngPackets);
  c.lostPkts = it->lostPkts;
  c.lossRate = it->lossRate;
  c.lostPktsTotal = static_cast<int32_t>(it->lostPktsTotal);
  c.lossRateTotal = it->lossRateTotal;
  c.audioEnergy = it->audioEnergy;
  c.audioQuality = it->audioQuality;
  report.jitterAccelerateCounts = static_cast<int32_t>(it->accelerateCount);
  report.jitterAccelerateRate = it->accelerateRate;
  report.jitterExpandCounts = static_cast<int32_t>(it->expandCount);
  report.jitterExpandRate = it->expandRate;
  report.jitterPlcRate = it->plcRate;
  report.jitterDelay = it->jitterMs;
  report.freezeTime = static_cast<int32_t>(it->freezeTimeMs);
  report.freezeCount = static_cast<int32_t>(it->freezeCount);
  report.frozenRate = it->frozenRate;
  report.jibDelayCur = it->jibDelayCurMs;
  report.jibDelayMax = it->jibDelayMaxMs;
  return report;
}

// Builds the engine in a fixed order: global init, instance, Initialize, stream configuration,
// signals. SetEngineParam must have run, since mode, ssrc and stream come from the members it
// sets. Modes 1 and 4 configure the stream here; any other mode gets an engine without that step.
// A failure after creation empties m_engine, and no failure path connects signals.
bool ZrtcWrapperImpl::EngineInit() {
  m_logger->Info("zrct wrapper engine init");
  const bool full = m_engineMode == 1 || m_engineMode == 4;
  zrtc::AudioEngineConfig config;
  config.mode = full ? 1 : 0;
  config.groupName = "group_name";
  config.eventSink = m_eventSink.get();
  config.transport = m_transport.get();
  config.frameSink = m_frameSink.get();

  zrtc::Global::Init();
  zrtc::IAudioEngine* instance = nullptr;
  zrtc::IAudioEngine::CreateInstance(&instance, config);
  if (instance == nullptr) {
    m_logger->Warn("failed to create audio engine, talkId = [{}]", m_talkId);
    // No handle exists yet whose deleter could do it, so the Init above is balanced here.
    zrtc::Global::Cleanup();
    return false;
  }
  // The instance goes with the last copy of the handle, then its Global count.
  std::shared_ptr<zrtc::IAudioEngine> engine(instance, [](zrtc::IAudioEngine* e) {
    zrtc::IAudioEngine::DestroyInstance(e);
    zrtc::Global::Cleanup();
  });
  m_engine.store(engine);
  engine->Initialize();

  if (full) {
    zrtc::AudioStreamConfig stream;
    stream.localSsrc = static_cast<uint32_t>(m_localSsrc);
    stream.direction = 3;
    stream.dataType = m_streamInfo.transportKind == 1 ? 1 : 0;
    const char* badChannel = "send";
    const auto keys = StreamKeysOf(m_streamInfo.stream, stream.send, stream.receive, &badChannel);
    if (keys == StreamKeyResult::kMalformed) {
      m_logger->Warn("invalid SRTP key of talk {} channel {}", m_talkId, badChannel);
      // Together with the local `engine` going out of scope this lets the instance go, and its
      // deleter also balances Global::Init.
      m_engine.store(nullptr);
      return false;
    }
    // Four empty key texts are accepted: the stream starts unencrypted and leaves only this
    // warning.
    if (keys == StreamKeyResult::kClear) m_logger->Warn("audio stream of talk {} is not encrypted", m_talkId);
    stream.params[zrtc::kBrokenTimeout] = "20";
    m_logger->Info("GetZrtcStreamDesc send heartbeat packet = [{}]", m_streamInfo.trailingFlag);
    if (m_streamInfo.trailingFlag) {
      stream.params[zrtc::kKeepalivePayloadType] = "127";
      stream.params[zrtc::kKeepaliveInterval] = "1";
    }
    stream.remoteCodecs = CodecList(m_streamInfo.remoteCodec, m_streamInfo.remoteCodecs);
    stream.localCodecs = CodecList(m_streamInfo.localCodec, m_streamInfo.localCodecs);
    if (engine->SetStreamConfig(stream) != 0) {
      m_logger->Warn("audio engine of talk {} refused its stream configuration", m_talkId);
      m_engine.store(nullptr);
      return false;
    }
  }
  // A negative answer would turn into a huge count in the unsigned member, so it is raised to 0.
  m_maxDecoderNum = static_cast<uint32_t>(std::max(engine->GetMaxDecoderNum(), 0));
  ConnectSignal();
  m_logger->Info("zrct wrapper engine init end");
  return true;
}

// Links the sinks' signals to the wrapper's own. The listeners hold a weak_ptr, because a strong
// one would sit in signals the wrapper itself owns and keep it alive. An event that comes once the
// wrapper is being destroyed finds lock() empty and is dropped.
void ZrtcWrapperImpl::ConnectSignal() {
  std::weak_ptr<ZrtcWrapperImpl> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutorNoexcept();
  // These two events run on the logic executor; if there is none they are not connected at all,
  // while frames and packets still are.
  if (m_eventSink && logic) {
    m_connections.push_back(m_eventSink->onAgcDB.Connect(
        [weak](int level) {
          if (auto self = weak.lock()) self->onAgcDB(level);
        },
        logic, "zrtc.onAgcDB"));
    m_connections.push_back(m_eventSink->onMuteDetection.Connect(
        [weak](int /*value*/) {
          if (auto self = weak.lock()) self->onMuteDetection();
        },
        logic, "zrtc.onMuteDetection"));
  }
  if (m_frameSink) {
    // Connected without an executor, unlike the events above. The audio samples and packets below
    // are passed on as bare pointers, so a listener that needs them later must copy them.
    m_connections.push_back(m_frameSink->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& info) {
      if (auto self = weak.lock()) self->onRecordData(info);
    }));
    m_connections.push_back(
        m_frameSink->onAudioFrameData.Connect([weak](const int16_t* samples, int channels, int sampleRate) {
          if (auto self = weak.lock()) self->onAudioFrameData(samples, channels, sampleRate);
        }));
  }
  if (m_transport) {
    m_connections.push_back(
        m_transport->onPacket.Connect([weak](int channel, const uint8_t* data, int length, DataType type) {
          auto self = weak.lock();
          if (!self) return;
          int senderId = 0;
          {
            std::lock_guard<std::mutex> lock(self->m_senderMutex);
            // Searches the table backwards, from ssrc to id, as the engine names only its channel.
            // The scope ends the lock before onDataToSend, so a listener can call methods that
            // take m_senderMutex. With no match the packet goes out under id 0.
            for (const auto& [id, ssrc] : self->m_senders) {
              if (ssrc == channel) {
                senderId = id;
                break;
              }
            }
          }
          self->onDataToSend(senderId, data, length, type);
        }));
  }
}

// Takes effect at the next EngineInit, except for m_dataTypeFlag, which frames and new channels
// read at once.
void ZrtcWrapperImpl::SetEngineParam(const AudioEngineParam& param) {
  m_talkId = param.talkId;
  m_localSsrc = param.localSsrc;
  m_engineMode = param.engineMode;
  m_streamInfo = param.streamInfo;
  m_dataTypeFlag = param.streamInfo.transportKind == 1;
}

// The pair is the current and the maximum delay in milliseconds, or 0 and 0 when no entry has the
// receiver's ssrc.
std::pair<int, int> ZrtcWrapperImpl::GetJitterBufferInfo(int id) {
  auto engine = Engine();
  if (!engine) return {0, 0};
  const int ssrc = ReceiverSsrc(id);
  std::vector<zrtc::AudioReceiveStats> list;
  engine->GetReceiveStats(list, 1);
  std::pair<int, int> result{0, 0};
  for (const auto& entry : list) {
    if (static_cast<int>(entry.ssrc) == ssrc) result = {entry.jibDelayCurMs, entry.jibDelayMaxMs};
  }
  return result;
}

void ZrtcWrapperImpl::UpdateSpkVolume(double volume, double minimum, double maximum, bool mute) {
  if (auto engine = Engine()) engine->UpdateSpeakerVolume(volume, minimum, maximum, mute);
}

void ZrtcWrapperImpl::SetReceiverVolume(int id, int volume) {
  if (auto engine = Engine()) engine->SetReceiverVolume(static_cast<uint32_t>(ReceiverSsrc(id)), volume);
}

void ZrtcWrapperImpl::UpdateMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status) {
  if (auto engine = Engine()) engine->UpdateMicGainStatus(a, b, c, d, status.gain);
}

void ZrtcWrapperImpl::UpdateMediaTimeStamp(int id, int value) {
  if (auto engine = Engine()) engine->UpdateMediaTimeStamps(static_cast<uint32_t>(ReceiverSsrc(id)), value);
}

// Asks for one stream by setting its ssrc in the request, then matches it again in the answer, so
// a list without that ssrc gives 0, 0. The two extra arguments have no effect.
std::pair<int, int> ZrtcWrapperImpl::GetMediaTimeStamp(int id, int /*a*/, int /*b*/) {
  auto engine = Engine();
  if (!engine) return {0, 0};
  const auto ssrc = static_cast<uint32_t>(ReceiverSsrc(id));
  std::vector<zrtc::MediaTimeStamp> stamps(1);
  stamps[0].ssrc = ssrc;
  engine->GetMediaTimeStamps(stamps);
  for (const auto& stamp : stamps) {
    if (stamp.ssrc == ssrc) return {static_cast<int>(stamp.first), static_cast<int>(stamp.second)};
  }
  return {0, 0};
}

void ZrtcWrapperImpl::UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& statistic) {
  if (auto engine = Engine()) {
    engine->UpdateNetStatistic(statistic.lossRate, statistic.rtt, statistic.jitter, statistic.bandwidth, 0);
  }
}

void ZrtcWrapperImpl::UpdateSfuMediaCacheMs(int ms) {
  if (auto engine = Engine()) engine->SetMediaCacheMs(0, ms);
}

void ZrtcWrapperImpl::StartDeliveryStream(int a, int b) {
  if (auto engine = Engine()) engine->StartDeliveryStream(a, b);
}

void ZrtcWrapperImpl::StopDeliveryStream(int a, int b) {
  if (auto engine = Engine()) engine->StopDeliveryStream(a, b);
}

void ZrtcWrapperImpl::UpdateDirection(const marl::audio::MediaDirection& direction) {
  const int value = static_cast<int>(direction);
  // Values outside 1 to 3 reach the engine as 0.
  if (auto engine = Engine()) engine->SetDirection(value >= 1 && value <= 3 ? value : 0);
}

void ZrtcWrapperImpl::ReleaseEngine() {
  m_logger->Info("ZrtcWrapperImpl::ReleaseEngine begin");
  // The instance is destroyed when the last thread working on it lets go.
  m_engine.store(nullptr);
  m_logger->Info("ZrtcWrapperImpl::ReleaseEngine end");
}

}  // namespace marl::business::talk::media::audio_engine
