/*
 * Carries voice between 10 ms PCM frames and RTP without an audio thread of its own: the callers'
 * pushes, pulls and packet inputs drive it. PushFrame processes microphone sound, mixes in shared
 * sound and hands blocks to SendFrame, which collects a packet time, encodes it and passes it to
 * SendPacket. InputRtp decrypts and files packets in a jitter buffer per receiver, from which
 * PullPlayout decodes, conceals and mixes. Tick sends the RTCP reports from those same calls.
 * m_mutex guards the shared state, and sinks and transport are called with it held, marked by
 * CallbackScope so that Shutdown can refuse to run inside them.
 */
#include "audio_engine_impl.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "marl/base/threading/clock.h"
#include "rtp/receive_statistics.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

using Clock = marl::base::threading::Clock;

// A dip of the jitter buffer's depth no longer than this is lost packets at
// its head (a burst of up to ten 20 ms packets), not the buffer back within
// its target.
constexpr auto kDipMs = std::chrono::milliseconds(200);

// The engine whose callback this thread is running, or null. Being per thread, it can be read
// without m_mutex, which the thread already holds inside a callback.
thread_local const AudioEngineImpl* t_callbackOf = nullptr;

// Marks the calling thread as inside `engine`'s callback for a scope.
class CallbackScope {
 public:
  // Keeps the previous mark and restores it, so a callback nested in another engine's callback
  // does not erase the outer mark.
  explicit CallbackScope(const AudioEngineImpl* engine) : m_previous(t_callbackOf) { t_callbackOf = engine; }
  ~CallbackScope() { t_callbackOf = m_previous; }

 private:
  const AudioEngineImpl* m_previous;
};

uint32_t Random32() {
  uint32_t v = 0;
  // A short or failed read falls back to the clock, so a start value is there in either case.
  if (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
    v = static_cast<uint32_t>(Clock::Now().time_since_epoch().count());
  }
  return v;
}

// A frame must be exactly 10 ms: 480 samples per channel at 48000, 441 at 44100. The block
// arithmetic further down relies on this.
bool ValidFrame(const AudioDataEx& f) {
  const bool rate = f.sampleRate == 8000 || f.sampleRate == 16000 || f.sampleRate == 32000 || f.sampleRate == 44100 ||
                    f.sampleRate == 48000;
  return rate && (f.channels == 1 || f.channels == 2) && f.samplesPerChannel == f.sampleRate / 100;
}

// RFC 6464 level: -dBov of the block, 0..127.
int LevelOf(const int16_t* pcm, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  // Silence and an empty block have no logarithm and get the lowest level. Otherwise an RMS of
  // 3277 is a tenth of full scale and gives level 20.
  if (n == 0 || sum <= 0) return 127;
  const double rms = std::sqrt(sum / static_cast<double>(n)) / 32768.0;
  const double db = -20 * std::log10(rms);
  return static_cast<int>(std::clamp(std::lround(db), 0L, 127L));
}

int16_t Saturate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// Null stands both for a stream in clear and for a failed set-up; ApplyConfig tells them apart by
// the suite. It has already refused unknown suites through NormaliseKeys, so the default branch
// stands for the one suite left.
std::shared_ptr<rtp::SrtpContext> MakeSrtp(const ChannelKeys& keys) {
  if (keys.rtpSuite == kSrtpNone) return nullptr;
  rtp::SrtpKey key;
  switch (keys.rtpSuite) {
    case kSrtpAesCm128HmacSha1_80: key.suite = rtp::SrtpSuite::kAesCm128HmacSha1_80; break;
    case kSrtpAesCm128HmacSha1_32: key.suite = rtp::SrtpSuite::kAesCm128HmacSha1_32; break;
    case kSrtpAes256CmHmacSha1_80: key.suite = rtp::SrtpSuite::kAes256CmHmacSha1_80; break;
    default: key.suite = rtp::SrtpSuite::kAes256CmHmacSha1_32; break;
  }
  key.master = keys.rtpKey;
  return std::shared_ptr<rtp::SrtpContext>(rtp::SrtpContext::Create(key).release());
}

// Master key and salt together: 16 + 14 bytes for the AES-128 suites, 32 + 14 for AES-256. -1
// marks an unknown suite.
int KeyLength(int32_t suite) {
  switch (suite) {
    case kSrtpNone: return 0;
    case kSrtpAesCm128HmacSha1_80:
    case kSrtpAesCm128HmacSha1_32: return 30;
    case kSrtpAes256CmHmacSha1_80:
    case kSrtpAes256CmHmacSha1_32: return 46;
    default: return -1;
  }
}

// The audio key rule: an empty RTCP half under a keyed RTP half takes the
// RTP half (one crypto line keys SRTP and SRTCP). False when refused.
bool NormaliseKeys(ChannelKeys& keys) {
  if (keys.rtcpSuite == kSrtpNone && keys.rtcpKey.empty() && keys.rtpSuite != kSrtpNone) {
    keys.rtcpSuite = keys.rtpSuite;
    keys.rtcpKey = keys.rtpKey;
  }
  // A suite of kSrtpNone demands an empty key, so a key without a suite is refused and not
  // silently ignored.
  for (auto [suite, size] : {std::pair{keys.rtpSuite, keys.rtpKey.size()}, std::pair{keys.rtcpSuite, keys.rtcpKey.size()}}) {
    const int length = KeyLength(suite);
    if (length < 0 || size != static_cast<size_t>(length)) return false;
  }
  // RTP and RTCP are either both keyed or both in clear.
  return (keys.rtpSuite == kSrtpNone) == (keys.rtcpSuite == kSrtpNone);
}

// The clock as 64-bit NTP-format time (seconds and 2^-32 fractions).
uint64_t NtpNow() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::Now().time_since_epoch()).count();
  // 2208988800 is the number of seconds from NTP's epoch of 1900 to 1970. The fraction below
  // scales microseconds to 2^32: 500000 becomes 0x80000000.
  const uint64_t seconds = static_cast<uint64_t>(us / 1000000) + 2208988800ull;
  const uint64_t fraction = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return (seconds << 32) | fraction;
}

// Bits 16 to 47, the short form that report blocks use, in units of 1/65536 s.
uint32_t NtpMiddle(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

// std::stoi throws on text without a number and on overflow, and both end in the fallback. Unlike
// IntParam in the codec code it accepts trailing characters: "30s" reads as 30.
int ParamInt(const std::map<std::string, std::string>& params, const char* key, int fallback) {
  auto it = params.find(key);
  if (it == params.end()) return fallback;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// The state of one outgoing stream. Blocks gather in `pending` until they make a packet; sequence
// and timestamp start at random values and are advanced by SendPacket alone, for audio, events and
// keep-alives alike.
struct AudioEngineImpl::Sender {
  AudioChannelConfig config;
  uint16_t sequence = static_cast<uint16_t>(Random32());
  uint32_t timestamp = Random32();
  bool hold = false;
  bool vadDisabled = false;
  bool talkspurt = true;  // the next packet starts one
  std::unique_ptr<AudioEncoder> encoder;
  AudioCodecSpec codec;
  webrtc::PushResampler<int16_t> resampler;
  std::vector<int16_t> work;
  std::vector<int16_t> pending;  // coded format, up to one packet time
  int pendingBlocks = 0;
  int pendingLevel = 0;
  int64_t packets = 0;
  int64_t bytes = 0;
  int energy = 0;
  // Starts at creation, so the first keep-alive waits a full interval.
  Clock::TimePoint lastMedia = Clock::Now();
  int event = 0;
  int eventDurationMs = 0;  // 0: none running
  int eventElapsedMs = 0;
  // The peer's last report on this stream.
  float lossFraction = 0;
  double expectedLoss = 0;  // smoothed reported loss, for the encoder's FEC
  int32_t cumulativeLost = 0;
  int32_t jitterMs = 0;
  int32_t rttMs = 0;
  bool sentMedia = false;
  std::optional<bool> pendingSpeech;  // VAD over the pending blocks, when processed
};

// The state of one incoming stream. Packets wait in `buffer`, FillReceiver decodes them into
// `fifo`, and PullReceiver takes 10 ms at a time from there. `config.ssrc` is the name the caller
// uses, while `source` is the SSRC latched from the packets themselves.
struct AudioEngineImpl::Receiver {
  AudioChannelConfig config;
  struct Packet {
    int payloadType = 0;
    uint32_t timestamp = 0;
    std::vector<uint8_t> payload;
  };
  std::map<int64_t, Packet> buffer;  // by extended sequence
  bool haveSequence = false;
  // `highest` is the newest sequence number received, `next` the one playout wants. Both are
  // extended to 64 bits, so order survives the 16-bit wrap.
  int64_t highest = 0;
  int64_t next = 0;  // next to play
  bool playing = false;
  std::optional<uint32_t> source;
  std::map<int, std::unique_ptr<AudioDecoder>> decoders;
  const AudioCodecSpec* codec = nullptr;  // of the last decoded packet
  std::vector<int16_t> fifo;              // decoded, codec format
  std::vector<int16_t> decoded;
  std::vector<int16_t> last10;            // for our own concealment
  int concealedMs = 0;   // length of the running concealment
  // The length assumed for a lost packet until one has been decoded: 20 ms at 48 kHz.
  int packetSamples = 960;
  int packetMs = 0;      // of the last decoded packet; 0 before the first
  uint32_t highestTimestamp = 0;
  int volume = 100;
  int cacheMs = 0;
  bool receiveOption = true;
  webrtc::PushResampler<int16_t> resampler;
  std::vector<int16_t> block;  // the 10 ms being mixed
  double levelSum = 0;
  int64_t levelCount = 0;
  uint32_t lastPlayedTimestamp = 0;
  int64_t storedStamp = 0;
  // Statistics.
  int64_t packets = 0, bytes = 0, cngPackets = 0;
  int64_t blocks = 0, blocksFromPackets = 0, expandCount = 0, plcCount = 0, fecRecovered = 0;
  int64_t accelerateCount = 0, freezeCount = 0, freezeTimeMs = 0;
  int64_t pulledMs = 0;  // playout time asked for since the first block played
  bool started = false;  // a block has played
  bool frozen = false;   // 200 ms or more concealed in a row
  std::optional<Clock::TimePoint> overSince;   // buffered over target + a packet since
  std::optional<Clock::TimePoint> underSince;  // back within it since
  int jibDelayCurMs = 0, jibDelayMaxMs = 0;
  Clock::TimePoint lastPacket = Clock::Now();
  bool broken = false;
  rtp::ReceiveStatistics stats;
  int statsClock = 48000;
  // Expected and received totals when the current loss interval began; GetReceiveStats moves them
  // on.
  int64_t expectedMark = 0, receivedMark = 0;  // at the last interval start
};

AudioEngineImpl::AudioEngineImpl(const AudioEngineConfig& config) : m_config(config) {
  char cname[17];
  // Two 32-bit values in hexadecimal fill 16 characters, and the seventeenth is the terminator.
  std::snprintf(cname, sizeof cname, "%08x%08x", Random32(), Random32());
  m_cname = cname;
  // The first report comes after a random 500 to 1500 ms, so that engines started together do not
  // report in step.
  m_nextRtcp = Clock::Now() + std::chrono::milliseconds(500 + Random32() % 1001);
  // In other modes m_configured is not set here, and PushFrame drops its frames until
  // SetStreamConfig succeeds.
  if (config.mode == 0) {
    // SFU and global sessions: Opus on 125 in clear until a configuration comes.
    Codec opus{125, 48000, "opus", 0, {{"useinbandfec", "1"}}};
    m_sendCodec = ResolveAudioCodec(opus, nullptr);
    m_receiveCodecs.push_back(*m_sendCodec);
    m_configured = true;
  }
}

AudioEngineImpl::~AudioEngineImpl() = default;

bool AudioEngineImpl::InCallback() const { return t_callbackOf == this; }

int64_t AudioEngineImpl::Dropped(const std::string& kind) const {
  std::lock_guard lock(m_mutex);
  return kind == "dump" ? m_dump.Dropped() : m_drops.Get(kind);
}

int32_t AudioEngineImpl::Shutdown() {
  // Checked before the lock is taken, because a thread inside a callback already holds m_mutex.
  // Refusing also keeps DestroyInstance from releasing the engine under the running call.
  if (InCallback()) {
    LogError("audio engine destroyed from its own callback: refused");
    return -1;
  }
  std::lock_guard lock(m_mutex);
  // From here on pushes, pulls, packet input and the creation of channels are refused. Stopping
  // the dump waits for its writer, which does not use this mutex.
  m_closed = true;
  m_dump.Stop();
  return 0;
}

int32_t AudioEngineImpl::Initialize() { return 0; }

int32_t AudioEngineImpl::SetStreamConfig(const AudioStreamConfig& config) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return -1;
  return ApplyConfig(config) ? 0 : -1;
}

// Builds the codecs and SRTP contexts in local variables and commits them only after the last
// check, so a refused configuration leaves the running one as it was. The caller holds m_mutex.
bool AudioEngineImpl::ApplyConfig(const AudioStreamConfig& input) {
  AudioStreamConfig config = input;
  if (!NormaliseKeys(config.send) || !NormaliseKeys(config.receive)) {
    LogWarning("audio stream configuration refused: malformed SRTP keys");
    return false;
  }
  std::optional<AudioCodecSpec> send;
  std::vector<AudioCodecSpec> receive;
  int telephoneEvent = 101;
  // Remote codecs come first, so the first usable remote entry becomes the send codec and a local
  // one serves only if there is none. Both lists are accepted for receiving; where they share a
  // payload type, ReceiveCodec finds the remote entry.
  for (const auto* list : {&config.remoteCodecs, &config.localCodecs}) {
    for (const auto& entry : *list) {
      std::string lower = entry.name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower == "telephone-event") {
        telephoneEvent = entry.payloadType;
        // Telephone events are not a codec and must not become the send codec. Without such an
        // entry the type stays 101.
        continue;
      }
      std::string reason;
      auto spec = ResolveAudioCodec(entry, &reason);
      if (!spec) {
        LogWarning("audio codec skipped: " + reason);
        continue;
      }
      if (!send) send = spec;
      receive.push_back(*spec);
    }
  }
  if (!send) {
    LogWarning("audio stream configuration refused: no usable codec");
    return false;
  }
  auto sendSrtp = MakeSrtp(config.send);
  auto receiveSrtp = MakeSrtp(config.receive);
  // A suite was asked for but no context came out. Going on would send or accept in clear, so the
  // whole configuration is refused.
  if ((config.send.rtpSuite != kSrtpNone && !sendSrtp) || (config.receive.rtpSuite != kSrtpNone && !receiveSrtp)) {
    LogWarning("audio stream configuration refused: SRTP set-up failed");
    return false;
  }
  if (!sendSrtp && !m_warnedSendClear) LogWarning("audio channel send is not encrypted");
  if (!receiveSrtp && !m_warnedReceiveClear) LogWarning("audio channel receive is not encrypted");
  // The flags make each warning appear once per engine, however often it is reconfigured.
  m_warnedSendClear = m_warnedSendClear || !sendSrtp;
  m_warnedReceiveClear = m_warnedReceiveClear || !receiveSrtp;
  m_stream = config;
  m_sendCodec = send;
  m_receiveCodecs = std::move(receive);
  m_telephoneEventPt = telephoneEvent;
  m_sendSrtp = std::move(sendSrtp);
  m_receiveSrtp = std::move(receiveSrtp);
  m_direction = config.direction;
  for (auto& s : m_senders) s->encoder.reset();  // switches codec before the next packet
  for (auto& r : m_receivers) r->decoders.clear();
  m_configured = true;
  return true;
}

const AudioCodecSpec* AudioEngineImpl::ReceiveCodec(int payloadType) const {
  for (const auto& c : m_receiveCodecs) {
    if (c.payloadType == payloadType) return &c;
  }
  return nullptr;
}

// Refuses SSRC 0, a media kind outside 0 to 2 and an SSRC already in use, since lookups go by SSRC
// and must find one sender.
int32_t AudioEngineImpl::CreateSender(const AudioChannelConfig& config) {
  std::lock_guard lock(m_mutex);
  if (m_closed || config.ssrc == 0 || config.mediaKind < 0 || config.mediaKind > 2) return -1;
  for (const auto& s : m_senders) {
    if (s->config.ssrc == config.ssrc) return -1;
  }
  auto sender = std::make_unique<Sender>();
  sender->config = config;
  m_senders.push_back(std::move(sender));
  return 0;
}

int32_t AudioEngineImpl::CreateReceiver(const AudioChannelConfig& config) {
  std::lock_guard lock(m_mutex);
  // Zero cannot name a receiver because SetMediaCacheMs uses it for all of them.
  if (m_closed || config.ssrc == 0) return -1;
  if (m_receivers.size() >= 8) return -1;
  for (const auto& r : m_receivers) {
    if (r->config.ssrc == config.ssrc) return -1;
  }
  auto receiver = std::make_unique<Receiver>();
  receiver->config = config;
  // Picks up the value set earlier for all receivers, so the order of the two calls does not
  // matter.
  receiver->cacheMs = m_mediaCacheMs;
  m_receivers.push_back(std::move(receiver));
  return 0;
}

template <typename List>
static auto FindBySsrc(List& list, uint32_t ssrc) {
  // Compares the configured SSRC, not the one latched from packets. The caller holds m_mutex, and
  // the iterator is valid only while it does.
  return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p->config.ssrc == ssrc; });
}

int32_t AudioEngineImpl::SetReceiveOption(uint32_t ssrc, bool on) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) return -1;
  (*it)->receiveOption = on;
  return 0;
}

int32_t AudioEngineImpl::HoldSender(uint32_t ssrc, bool hold) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_senders, ssrc);
  if (it == m_senders.end()) return -1;
  // The first packet after a hold carries the marker, which tells the far end that a new talkspurt
  // starts.
  if ((*it)->hold && !hold) (*it)->talkspurt = true;
  (*it)->hold = hold;
  return 0;
}

int32_t AudioEngineImpl::DeleteSender(uint32_t ssrc) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_senders, ssrc);
  if (it == m_senders.end()) return -1;
  if (!m_closed && m_configured) {
    std::vector<uint8_t> packet;
    // An RTCP compound packet begins with a report, here one without blocks, before the BYE may
    // follow. This has to happen before the sender is erased.
    rtp::AppendReceiverReport(ssrc, std::span<const rtp::ReportBlock>(), packet);
    rtp::AppendSdesCname(ssrc, m_cname, packet);  // every compound packet names its source
    rtp::AppendBye(ssrc, packet);
    SendRtcp(ssrc, packet);
  }
  m_senders.erase(it);
  return 0;
}

int32_t AudioEngineImpl::DeleteReceiver(uint32_t ssrc) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) return -1;
  m_receivers.erase(it);
  return 0;
}

int32_t AudioEngineImpl::DisableVad(uint32_t ssrc, bool disable) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_senders, ssrc);
  if (it == m_senders.end()) return -1;
  (*it)->vadDisabled = disable;
  return 0;
}

// Only arms the event: the frames that later reach SendFrame drive it in 10 ms steps. Without a
// positive duration it lasts 200 ms, and 2000 ms is the most.
int32_t AudioEngineImpl::SendTelephoneEvent(uint32_t ssrc, int32_t event, int32_t durationMs) {
  if (event < 0 || event > 15) return -1;
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_senders, ssrc);
  if (it == m_senders.end() || !m_sendCodec) return -1;
  Sender& s = **it;
  s.event = event;
  s.eventDurationMs = durationMs <= 0 ? 200 : std::min(durationMs, 2000);
  s.eventElapsedMs = 0;
  return 0;
}

// RFC 4733: one timestamp for the event, the marker on its first packet, the
// duration growing every 50 ms, the end packet sent three times.
void AudioEngineImpl::SendEventStep(Sender& sender, int rtpClock) {
  // Called once per 10 ms frame. With an 8000 Hz clock and 200 ms, packets go out at 50, 100 and
  // 150 ms with durations 400, 800 and 1200, then the end packet three times with 1600.
  sender.eventElapsedMs += 10;
  const bool end = sender.eventElapsedMs >= sender.eventDurationMs;
  if (!end && sender.eventElapsedMs % 50 != 0) return;
  const uint32_t duration = static_cast<uint32_t>(static_cast<int64_t>(sender.eventElapsedMs) * rtpClock / 1000);
  // Event code, then the end bit with volume 10, then the duration with its high byte first.
  std::vector<uint8_t> payload = {static_cast<uint8_t>(sender.event), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
                                  static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration)};
  // The first packet is the one at 50 ms, or the end packet of a shorter event; of the three
  // copies of that one only the first has the marker.
  const bool first = sender.eventElapsedMs <= 50;
  for (int i = 0; i < (end ? 3 : 1); ++i) {
    OutPacket out{m_telephoneEventPt, first && i == 0, -1, false, false, 0, payload};
    // Only the last copy moves the timestamp on, because all packets of an event must share its
    // starting value.
    if (end && i == 2) out.advance = duration;
    SendPacket(sender, out);
  }
  if (end) {
    sender.eventDurationMs = 0;
    sender.talkspurt = true;
  }
}

// Takes a 10 ms frame from the microphone, the shared sound or the speaker reference. Shared sound
// goes to senders of its own (mediaKind 1) if there are any, and otherwise waits in m_shareFifo to
// be mixed into microphone frames.
int32_t AudioEngineImpl::PushFrame(const AudioDataEx& frame, int32_t source) {
  if (!ValidFrame(frame) || source < 0 || source > 2) return -1;
  std::lock_guard lock(m_mutex);
  if (m_closed) return -1;
  Tick();
  if (!m_configured || !m_sendCodec) return 0;  // mode 1: dropped until configured
  // Applied on every push, so the setters only store values and a change takes effect with the
  // next frame.
  m_processor.Configure(m_noiseSuppression, m_echoCancellation, m_agc);
  if (source == kSourceSpeakerReference) m_dump.Add("reference", frame);
  const bool processing = !m_bypass && m_processor.Active();
  if (source == kSourceSpeakerReference || (source == kSourceShare && m_shareAudio)) {
    // The echo reference: what the speaker plays (and, while shared sound is
    // on, the shared sound, so the room does not hear it twice).
    if (processing && m_echoCancellation > 0 && m_processor.PushReference(frame)) m_drops.Add("reference fifo full");
    if (source == kSourceSpeakerReference) return 0;
  }
  const bool hasShareSender =
      std::any_of(m_senders.begin(), m_senders.end(), [](const auto& s) { return s->config.mediaKind == 1; });
  if (source == kSourceShare && !hasShareSender) {
    // When microphone frames do not come to use it up, the oldest shared frame goes, which bounds
    // memory and delay.
    if (m_shareFifo.size() >= kShareFifoFrames) {
      m_shareFifo.erase(m_shareFifo.begin());
      m_drops.Add("share fifo full");
    }
    m_shareFifo.push_back(frame);
    // Microphone frames that waited for it go out now, each with its own.
    while (!m_heldMicrophone.empty() && !m_shareFifo.empty()) {
      HeldMicrophone held = std::move(m_heldMicrophone.front());
      m_heldMicrophone.pop_front();
      SendMicrophone(held.frame, held.speech, true);
    }
    return 0;
  }
  AudioDataEx mixed = frame;
  // Clears the verdict of the previous frame. If this one is not processed, SendFrame has no
  // speech decision and goes by the level.
  m_frameSpeech.reset();
  if (source == kSourceMicrophone) m_dump.Add("mic_in", frame);
  // Data type 1, on the frame or on the stream, skips the processing; for the stream's type
  // SendFrame also chooses the non-speech mode of Opus.
  if (source == kSourceMicrophone && processing && frame.dataType != 1 && m_stream.dataType != 1) {
    const bool speech = m_processor.Process(mixed);
    m_frameSpeech = speech;
    VoiceEvents(speech);
  }
  if (source == kSourceMicrophone) m_dump.Add("mic_out", mixed);
  if (source == kSourceMicrophone && m_config.frameSink != nullptr) {
    CallbackScope scope(this);
    m_config.frameSink->OnCaptureFrame(mixed);
  }
  if (source == kSourceMicrophone) {
    // With a sender of its own the shared sound is not mixed in: no frame waits.
    if (hasShareSender) ReleaseHeldMicrophone();
    // Mixing begins once kShareStartFrames shared frames wait. This small reserve absorbs uneven
    // arrival of the two sources.
    if (!m_shareDraining && m_shareFifo.size() >= kShareStartFrames) m_shareDraining = true;
    if (m_shareDraining && m_shareFifo.empty()) {
      // The shared frame of this block is late: the block waits for it.
      m_heldMicrophone.push_back({mixed, m_frameSpeech});
      // More than kHeldMicrophoneFrames blocks waiting means the shared sound has stalled, so they
      // all go out without it and do not add further delay.
      if (m_heldMicrophone.size() > kHeldMicrophoneFrames) ReleaseHeldMicrophone();
      return 0;
    }
    SendMicrophone(mixed, m_frameSpeech, m_shareDraining);
    return 0;
  }
  for (auto& sender : m_senders) {
    if (sender->config.mediaKind == 1) SendFrame(*sender, mixed);
  }
  return 0;
}

// Sends one microphone block, with the oldest shared frame added if asked and available. If that
// frame cannot be converted the microphone goes out alone, and the shared frame is used up all the
// same, which keeps the two in step.
void AudioEngineImpl::SendMicrophone(AudioDataEx& frame, std::optional<bool> speech, bool withShare) {
  if (withShare && !m_shareFifo.empty()) {
    // Share sound goes out with the microphone: mix it in at the frame's format.
    const AudioDataEx& share = m_shareFifo.front();
    std::vector<int16_t> converted(static_cast<size_t>(frame.sampleRate / 100 * frame.channels));
    if (ConvertBlock(m_shareMixResampler, share.data, share.sampleRate, share.channels, frame.sampleRate,
                     frame.channels, m_shareMixWork, converted.data())) {
      // The sum is made in int and then limited: 30000 + 10000 becomes 32767 and does not wrap to
      // a negative value.
      for (size_t i = 0; i < converted.size(); ++i) frame.data[i] = Saturate(frame.data[i] + converted[i]);
    }
    m_shareFifo.erase(m_shareFifo.begin());
  }
  // SendFrame reads the verdict from the member. A held block goes out during a later push, so its
  // own verdict has to be put back first.
  m_frameSpeech = speech;
  for (auto& sender : m_senders) {
    if (sender->config.mediaKind != 1) SendFrame(*sender, frame);
  }
}

void AudioEngineImpl::ReleaseHeldMicrophone() {
  // The shared sound has stopped, or stalls past what the blocks may wait:
  // they go out without it, and mixing starts afresh once frames wait again.
  while (!m_heldMicrophone.empty()) {
    HeldMicrophone held = std::move(m_heldMicrophone.front());
    m_heldMicrophone.pop_front();
    m_drops.Add("share underrun");
    SendMicrophone(held.frame, held.speech, false);
  }
  m_shareDraining = false;
}

void AudioEngineImpl::SendFrame(Sender& sender, const AudioDataEx& frame) {
  // Bit 1 of the direction is sending, bit 2 receiving.
  const bool sending = (m_direction & 1) != 0 && !sender.hold;
  const int keepalivePt = ParamInt(m_stream.params, kKeepalivePayloadType, -1);
  if (!sending) {
    const int interval = ParamInt(m_stream.params, kKeepaliveInterval, 0);
    if (keepalivePt >= 0 && keepalivePt <= 127 && interval > 0 &&
        Clock::Now() - sender.lastMedia >= std::chrono::seconds(interval)) {
      // Keep-alive: the type the configuration names, no payload.
      OutPacket keepalive;
      keepalive.payloadType = keepalivePt;
      SendPacket(sender, keepalive);
      // SendPacket stamps lastMedia for media packets only; without this line a keep-alive would
      // go out on every frame once the interval had passed.
      sender.lastMedia = Clock::Now();
    }
    // A half-filled packet is dropped, or audio from before the pause would be joined to audio
    // from after it.
    sender.pending.clear();
    sender.pendingBlocks = 0;
    return;
  }
  const AudioCodecSpec& codec = *m_sendCodec;
  // While an event runs it takes the place of the audio, and its timestamps stand for that time.
  if (sender.eventDurationMs > 0) {
    SendEventStep(sender, codec.rtpClock);
    sender.pending.clear();
    sender.pendingBlocks = 0;
    return;
  }
  // ApplyConfig resets the encoder, so this is where a new codec takes effect. Pending samples are
  // in the old codec's format and cannot be kept.
  if (!sender.encoder || sender.codec.payloadType != codec.payloadType || sender.codec.kind != codec.kind) {
    sender.codec = codec;
    const bool speech = sender.config.mediaKind != 1 && sender.config.dataType != 1 && m_stream.dataType != 1;
    sender.encoder = AudioEncoder::Create(codec, speech);
    sender.pending.clear();
    sender.pendingBlocks = 0;
    if (!sender.encoder) return;
    // A fresh Opus encoder assumes no loss; the smoothed value is handed over so that FEC does not
    // wait for the next report.
    sender.encoder->SetExpectedLoss(static_cast<int>(std::lround(100 * sender.expectedLoss)));
  }
  const size_t block = static_cast<size_t>(codec.sampleRate / 100 * codec.channels);
  const size_t at = sender.pending.size();
  sender.pending.resize(at + block);
  // A muted sender keeps sending, with zeros for samples, so sequence and timestamps run on
  // without a gap.
  if (m_mute) {
    std::fill(sender.pending.begin() + static_cast<std::ptrdiff_t>(at), sender.pending.end(), 0);
  } else if (!ConvertBlock(sender.resampler, frame.data, frame.sampleRate, frame.channels, codec.sampleRate, codec.channels,
                      sender.work, sender.pending.data() + at)) {
    // Takes the space for this block back, so that `pending` holds just the blocks counted in
    // pendingBlocks.
    sender.pending.resize(at);
    return;
  }
  ++sender.pendingBlocks;
  // One block with speech marks the whole packet as voice.
  if (m_frameSpeech) sender.pendingSpeech = sender.pendingSpeech.value_or(false) || *m_frameSpeech;
  // With a packet time of 20 ms the first block stops here and the second goes on to the encoder.
  if (sender.pendingBlocks * 10 < codec.ptimeMs) return;
  const int level = m_mute ? 127 : LevelOf(sender.pending.data(), sender.pending.size());
  // Turns the level back into an amplitude of 0 to 32768: level 20 gives 3277.
  sender.energy = static_cast<int>(std::lround(32768.0 * std::pow(10.0, -level / 20.0)));
  if (m_mute) sender.energy = 0;
  std::vector<uint8_t> payload;
  const int samples = codec.sampleRate * codec.ptimeMs / 1000;  // 441 per 10 ms at 44.1 kHz
  if (sender.encoder->Encode(sender.pending.data(), samples, payload)) {
    // Timestamps advance by the RTP clock, not the sample rate. For G.722, 20 ms are 320 samples
    // at 16 kHz but 160 ticks of the 8 kHz clock.
    const uint32_t rtpSamples = static_cast<uint32_t>(static_cast<int64_t>(samples) * codec.rtpClock / codec.sampleRate);
    // With VAD disabled each packet is marked as voice. Without a verdict, anything above the
    // lowest level is.
    const bool voice = sender.vadDisabled || (sender.pendingSpeech ? *sender.pendingSpeech : level < 127);
    sender.pendingSpeech.reset();
    OutPacket out{codec.payloadType, sender.talkspurt, level, voice, true, rtpSamples, std::move(payload)};
    sender.talkspurt = false;
    SendPacket(sender, out);
  }
  sender.pending.clear();
  sender.pendingBlocks = 0;
}

// Builds the header, lets the sink see the plain payload, then encrypts and sends. Sequence and
// timestamp have moved on by the time encryption can fail, so such a packet looks like a loss to
// the far end and not like a repeated number.
void AudioEngineImpl::SendPacket(Sender& sender, const OutPacket& out) {
  rtp::RtpHeader header;
  header.ssrc = sender.config.ssrc;
  header.sequence = sender.sequence++;
  header.timestamp = sender.timestamp;
  header.payloadType = static_cast<uint8_t>(out.payloadType);
  header.marker = out.marker;
  std::vector<uint8_t> packet;
  packet.reserve(64 + out.payload.size() + rtp::kSrtpMaxTrailer);
  if (out.level >= 0) {
    // The audio level extension in one byte: the top bit is voice, the low seven bits the level. A
    // negative level leaves the extension out.
    const uint8_t element = static_cast<uint8_t>((out.voice ? 0x80 : 0) | (out.level & 0x7F));
    const rtp::ExtensionElement ext{1, &element, 1};
    rtp::WriteRtpHeader(header, std::span(&ext, 1), packet);
  } else {
    rtp::WriteRtpHeader(header, {}, packet);
  }
  packet.insert(packet.end(), out.payload.begin(), out.payload.end());
  if (out.media) {
    sender.lastMedia = Clock::Now();
    sender.sentMedia = true;
    if (m_config.frameSink != nullptr) {
      AudioRecordFrame record{header.payloadType, header.ssrc, header.timestamp, header.sequence, sender.codec.sampleRate,
                              0, out.payload.data(), static_cast<int32_t>(out.payload.size())};
      CallbackScope scope(this);
      m_config.frameSink->OnRecordFrame(record);
    }
  }
  sender.timestamp += out.advance;
  size_t size = packet.size();
  if (m_sendSrtp) {
    // Encryption works in place and appends its trailer, so the buffer grows first; `size` comes
    // back as the true length to send.
    packet.resize(size + rtp::kSrtpMaxTrailer);
    if (!m_sendSrtp->ProtectRtp(packet.data(), &size)) return;
  }
  ++sender.packets;
  // Counts payload bytes without headers, as the octet count of an RTCP sender report requires.
  sender.bytes += static_cast<int64_t>(out.payload.size());
  if (m_config.transport != nullptr) {
    CallbackScope scope(this);
    m_config.transport->SendData(packet.data(), static_cast<int32_t>(size), PacketOptions{sender.config.ssrc});
  }
}

// `ssrc` selects the receiver and may differ from the SSRC in the packet. Checks run from cheap to
// costly, and the source is latched only after authentication and parsing, so a packet that fails
// those cannot take the stream over.
int32_t AudioEngineImpl::InputRtp(uint32_t ssrc, const uint8_t* data, size_t size) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return -1;
  if (data == nullptr || size < rtp::kRtpHeaderSize || size > 2048) {
    m_drops.Add("malformed");
    return -1;
  }
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) {
    m_drops.Add("unknown receiver");
    return -1;
  }
  Receiver& r = **it;
  // Decryption changes the bytes in place, and the caller's buffer is const.
  std::vector<uint8_t> bytes(data, data + size);
  size_t length = size;
  if (m_receiveSrtp && !m_receiveSrtp->UnprotectRtp(bytes.data(), &length)) {
    m_drops.Add("srtp");  // bad tag or replay
    return -1;
  }
  auto parsed = rtp::ParseRtp(bytes.data(), length);
  if (!parsed) {
    m_drops.Add("malformed");
    return -1;
  }
  // Latch the first source that passes.
  if (!r.source) r.source = parsed->header.ssrc;
  if (*r.source != parsed->header.ssrc) {
    // Another source takes over only after the latched one has been quiet for 500 ms; until then
    // its packets are dropped. The take-over clears haveSequence, so numbering starts from its
    // first packet.
    if (Clock::Now() - r.lastPacket < std::chrono::milliseconds(500)) {
      m_drops.Add("other source");
      return -1;
    }
    r.source = parsed->header.ssrc;
    r.haveSequence = false;
    ResetReceiver(r, 0);
  }
  if (r.broken) {
    r.broken = false;
    if (m_config.eventSink != nullptr) {
      const int32_t value = static_cast<int32_t>(r.config.ssrc);
      CallbackScope scope(this);
      m_config.eventSink->OnEvent(kEventAudioResumed, 4, &value);
    }
  }
  // Stamped before the payload type is looked at, so keep-alives and events also count as a sign
  // of life for the broken detection.
  r.lastPacket = Clock::Now();
  const int pt = parsed->header.payloadType;
  const int keepalivePt = ParamInt(m_stream.params, kKeepalivePayloadType, -1);
  if (pt == m_telephoneEventPt || pt == keepalivePt || parsed->payloadSize == 0) {
    ++r.cngPackets;
    return 0;
  }
  const AudioCodecSpec* spec = ReceiveCodec(pt);
  if (spec == nullptr) {
    m_drops.Add("unknown payload type");
    return -1;
  }
  const uint16_t seq = parsed->header.sequence;
  const uint32_t timestamp = parsed->header.timestamp;
  int64_t ext = seq;
  if (!r.haveSequence) {
    r.haveSequence = true;
    ResetReceiver(r, seq);
    r.highestTimestamp = timestamp;
  } else {
    // The signed 16-bit difference carries the number across the wrap: with highest 65534 and a
    // new 2 the difference is 4, so the extended number is 65538.
    const int16_t delta = static_cast<int16_t>(seq - static_cast<uint16_t>(r.highest));
    ext = r.highest + delta;
    const int32_t step = static_cast<int32_t>(timestamp - r.highestTimestamp);
    // Ten seconds of timestamps, for example 80000 at an 8000 Hz clock.
    const int64_t maxStep = static_cast<int64_t>(spec->rtpClock) * 10;
    if (delta > 100 || delta < -100 || step > maxStep || step < -maxStep) {
      // A sequence or timestamp jump: a new stream, the receiver starts over.
      ResetReceiver(r, ext);
      r.highestTimestamp = timestamp;
    }
    // A reordered packet is stored below but does not move the newest mark back.
    if (ext > r.highest) {
      r.highest = ext;
      r.highestTimestamp = timestamp;
    }
  }
  // Its turn has passed or its place is taken; filing it could play sound twice.
  if (ext < r.next || r.buffer.count(ext) != 0) {
    m_drops.Add("late or duplicate");
    return -1;
  }
  r.buffer[ext] = Receiver::Packet{pt, timestamp,
                                   std::vector<uint8_t>(parsed->payload, parsed->payload + parsed->payloadSize)};
  // At most 100 packets or 1 s per receiver: the oldest goes.
  const int64_t packetMs = r.packetMs > 0 ? r.packetMs : spec->ptimeMs;
  // The span is counted in sequence numbers, holes included: at 20 ms per packet 50 numbers fit
  // and the 51st pushes the oldest out. One packet alone is shorter than a second, so the loop
  // does not empty the buffer.
  while (r.buffer.size() > 100 || (r.buffer.rbegin()->first - r.buffer.begin()->first + 1) * packetMs > 1000) {
    r.buffer.erase(r.buffer.begin());
    // Playout jumps to the oldest packet left; otherwise it would conceal the removed ones one
    // after another.
    if (r.playing) r.next = std::max(r.next, r.buffer.begin()->first);
    m_drops.Add("jitter buffer full");
  }
  ++r.packets;
  r.bytes += static_cast<int64_t>(parsed->payloadSize);
  r.statsClock = spec->rtpClock;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Now().time_since_epoch()).count();
  // The arrival time is put in RTP clock units, 48 per millisecond for Opus, so the jitter
  // estimate can compare it with the timestamps. The cut to 32 bits is harmless because
  // differences count.
  r.stats.Update(seq, parsed->header.timestamp, static_cast<uint32_t>(ms * (spec->rtpClock / 1000)));
  return 0;
}

int32_t AudioEngineImpl::InputRtcp(const uint8_t* data, size_t size) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return -1;
  if (data == nullptr || size < 8 || size > 2048) {
    m_drops.Add("malformed rtcp");
    return -1;
  }
  std::vector<uint8_t> bytes(data, data + size);
  size_t length = size;
  if (m_receiveSrtp && !m_receiveSrtp->UnprotectRtcp(bytes.data(), &length)) {
    m_drops.Add("srtcp");
    return -1;
  }
  auto fb = rtp::ParseRtcp(bytes.data(), length, 0);
  if (!fb) {
    m_drops.Add("malformed rtcp");
    return -1;
  }
  const auto now = Clock::Now();
  if (fb->senderReport) {
    // Kept by source: a report may come before the source's first packet.
    if (m_lastSr.size() >= 64 && m_lastSr.count(fb->senderSsrc) == 0) m_lastSr.erase(m_lastSr.begin());
    // Tick echoes both values back: the middle of the sender's NTP time and how long ago it
    // arrived. From these the peer works out its round trip.
    m_lastSr[fb->senderSsrc] = {NtpMiddle(fb->senderReport->ntp), now};
  }
  const uint32_t nowMiddle = NtpMiddle(NtpNow());
  for (const auto& block : fb->reports) {
    auto it = FindBySsrc(m_senders, block.ssrc);
    if (it == m_senders.end()) continue;
    Sender& s = **it;
    // The report gives the fraction in 1/256: 64 is 0.25.
    s.lossFraction = block.fractionLost / 256.0f;
    // Half old, half new: after no loss, a report of 20 % makes 10 %, so one bad interval does not
    // swing the encoder fully.
    s.expectedLoss = 0.5 * s.expectedLoss + 0.5 * s.lossFraction;
    if (s.encoder) s.encoder->SetExpectedLoss(static_cast<int>(std::lround(100 * s.expectedLoss)));
    s.cumulativeLost = block.cumulativeLost;
    // From RTP ticks to milliseconds. Before the first frame the codec has no clock yet, and max
    // keeps the division from being by zero.
    s.jitterMs = static_cast<int32_t>(block.jitter / std::max(1, s.codec.rtpClock / 1000));
    if (block.lastSr != 0) {
      // RTT = arrival - LSR - DLSR, in 1/65536 s (RFC 3550 6.4.1).
      const uint32_t rtt = nowMiddle - block.lastSr - block.delaySinceLastSr;
      // A negative difference wraps to a huge unsigned value, so the bound of 60 s drops it too.
      // 0x8000 is half a second and gives 500.
      if (rtt < (60u << 16)) s.rttMs = static_cast<int32_t>((static_cast<uint64_t>(rtt) * 1000) >> 16);
    }
  }
  for (uint32_t gone : fb->byes) {
    for (auto& r : m_receivers) {
      // After a BYE the next source is latched at once, without the wait of 500 ms.
      if (r->source && *r->source == gone) r->source.reset();
    }
  }
  return 0;
}

// Periodic work on the engine's clock, run by the pushing and pulling calls:
// the reports every 1 s +- 50 %.
void AudioEngineImpl::Tick() {
  const auto now = Clock::Now();
  if (now < m_nextRtcp) return;
  // Set before the check for a configuration, and drawn anew each time so that reports of several
  // parties spread out.
  m_nextRtcp = now + std::chrono::milliseconds(500 + Random32() % 1001);
  if (!m_configured) return;
  std::vector<rtp::ReportBlock> blocks;
  for (auto& r : m_receivers) {
    if (!r->stats.Started()) continue;
    // After a BYE no source is latched, and the configured SSRC stands in.
    const uint32_t source = r->source.value_or(r->config.ssrc);
    rtp::ReportBlock b = r->stats.MakeReport(source);
    auto sr = m_lastSr.find(source);
    if (sr != m_lastSr.end()) {
      b.lastSr = sr->second.first;
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - sr->second.second).count();
      // Microseconds to 1/65536 s: 500000 becomes 32768.
      b.delaySinceLastSr = static_cast<uint32_t>((static_cast<uint64_t>(delay) << 16) / 1000000);
    }
    blocks.push_back(b);
  }
  auto send = [&](uint32_t ssrc, const Sender* sender) {
    std::vector<uint8_t> packet;
    // A sender report needs media that was sent and a stream that is still on; in other cases the
    // same blocks go in a receiver report.
    const bool sending = sender != nullptr && sender->sentMedia && (m_direction & 1) != 0 && !sender->hold;
    if (sending) {
      rtp::SenderInfo info{NtpNow(), sender->timestamp, static_cast<uint32_t>(sender->packets),
                           static_cast<uint32_t>(sender->bytes)};
      rtp::AppendSenderReport(ssrc, info, blocks, packet);
    } else {
      rtp::AppendReceiverReport(ssrc, blocks, packet);
    }
    rtp::AppendSdesCname(ssrc, m_cname, packet);
    SendRtcp(ssrc, packet);
  };
  if (m_senders.empty()) {
    // An engine that only receives still reports, under the local SSRC of the configuration if
    // there is one.
    if (m_stream.localSsrc != 0) send(m_stream.localSsrc, nullptr);
    return;
  }
  for (const auto& s : m_senders) send(s->config.ssrc, s.get());
}

void AudioEngineImpl::SendRtcp(uint32_t ssrc, std::vector<uint8_t>& packet) {
  size_t size = packet.size();
  if (m_sendSrtp) {
    packet.resize(size + rtp::kSrtpMaxTrailer);
    if (!m_sendSrtp->ProtectRtcp(packet.data(), &size)) return;
  }
  if (m_config.transport != nullptr) {
    CallbackScope scope(this);
    m_config.transport->SendSignal(packet.data(), static_cast<int32_t>(size), PacketOptions{ssrc});
  }
}

// Drops waiting packets and makes playout fill up again from `next`. Decoded samples in the fifo
// and the decoders stay.
void AudioEngineImpl::ResetReceiver(Receiver& r, int64_t next) {
  r.buffer.clear();
  r.playing = false;
  r.highest = next;
  r.next = next;
  r.overSince.reset();
  r.underSince.reset();
}

// Decodes or conceals until r.fifo holds `blocks` 10 ms blocks in the format
// of the packets being played. False when playout stops (long gap).
bool AudioEngineImpl::FillReceiver(Receiver& r, size_t blocks) {
  const AudioCodecSpec* codec = r.codec;
  if (codec == nullptr && !r.buffer.empty()) codec = ReceiveCodec(r.buffer.begin()->second.payloadType);
  if (codec == nullptr) return false;
  // Adds up the running concealment. At 200 ms it becomes a freeze, and the whole run so far
  // counts: ten lost 20 ms packets make one freeze of 200 ms, and each later piece adds its own
  // length.
  auto concealed = [&r](int ms) {
    r.concealedMs += ms;
    if (r.concealedMs < 200) return;
    if (r.frozen) {
      r.freezeTimeMs += ms;
    } else {
      r.frozen = true;
      ++r.freezeCount;
      r.freezeTimeMs += r.concealedMs;
    }
  };
  for (;;) {
    // One pass takes one step: decode the next packet, bridge a hole, or add a concealed block.
    // The size test at the top ends the loop.
    auto it = r.buffer.find(r.next);
    const AudioCodecSpec* pc = it != r.buffer.end() ? ReceiveCodec(it->second.payloadType) : nullptr;
    if (pc != nullptr && pc != r.codec) {
      r.codec = pc;
      // Samples left over must divide into whole frames of the new channel count, or left and
      // right would be swapped from here on.
      if (r.fifo.size() % static_cast<size_t>(pc->channels) != 0) r.fifo.clear();
    }
    if (r.codec == nullptr) r.codec = codec;
    codec = r.codec;
    const size_t block = static_cast<size_t>(codec->sampleRate / 100 * codec->channels);
    if (r.fifo.size() >= blocks * block) return true;
    // One decoder per payload type, made on first use, so a stream that switches between codecs
    // keeps the state of each.
    auto& decoder = r.decoders[codec->payloadType];
    if (!decoder) decoder = AudioDecoder::Create(*codec);
    if (!decoder) return false;
    if (it != r.buffer.end()) {
      const int n = decoder->Decode(it->second.payload.data(), it->second.payload.size(), r.decoded);
      // The sink sees the payload as it was received, before the erase below frees it; it is told
      // of packets that fail to decode as well.
      if (m_config.frameSink != nullptr) {
        AudioRecordFrame record{it->second.payloadType, r.config.ssrc, it->second.timestamp, static_cast<uint16_t>(r.next),
                                codec->sampleRate, 1, it->second.payload.data(),
                                static_cast<int32_t>(it->second.payload.size())};
        CallbackScope scope(this);
        m_config.frameSink->OnRecordFrame(record);
      }
      r.lastPlayedTimestamp = it->second.timestamp;
      r.buffer.erase(it);
      ++r.next;
      if (n > 0) {
        r.packetSamples = n;
        r.packetMs = std::max(10, n * 1000 / codec->sampleRate);
        r.fifo.insert(r.fifo.end(), r.decoded.begin(), r.decoded.end());
        // Real audio ends the running concealment and with it a freeze.
        r.concealedMs = 0;
        r.frozen = false;
        r.blocksFromPackets += std::max(1, n / (codec->sampleRate / 100));
        continue;
      }
      // A decoder error conceals that block only.
    } else if (r.buffer.empty()) {
      // Nothing to play: expand by 10 ms; a long gap stops playout until the
      // buffer fills again.
      if (r.concealedMs >= 200) {
        r.playing = false;
        r.fifo.clear();
        return false;
      }
    } else {
      // A hole: the next packet may carry this one in its FEC.
      auto following = r.buffer.find(r.next + 1);
      ++r.next;
      // CELT-only packets (TOC configurations 16-31) carry no FEC.
      const bool mayCarryFec = following != r.buffer.end() && codec->kind == AudioCodecKind::kOpus && codec->fec &&
                               !following->second.payload.empty() && (following->second.payload[0] >> 3) < 16;
      if (mayCarryFec) {
        // FEC restores the real sound at lower quality, so it does not count towards concealment
        // or a freeze.
        if (decoder->Conceal(r.packetSamples, following->second.payload.data(), following->second.payload.size(),
                             r.decoded) > 0) {
          ++r.fecRecovered;
          r.fifo.insert(r.fifo.end(), r.decoded.begin(), r.decoded.end());
          continue;
        }
      }
      // Codecs without concealment of their own answer -1 here and go on to the block below.
      if (decoder->Conceal(r.packetSamples, nullptr, 0, r.decoded) > 0) {
        ++r.plcCount;
        r.fifo.insert(r.fifo.end(), r.decoded.begin(), r.decoded.end());
        concealed(r.packetSamples * 1000 / codec->sampleRate);
        continue;
      }
    }
    ++r.expandCount;
    std::vector<int16_t> conceal(block, 0);
    if (decoder->Conceal(static_cast<int>(block) / codec->channels, nullptr, 0, r.decoded) > 0 && r.decoded.size() == block) {
      conceal = r.decoded;
      ++r.plcCount;
    } else if (r.last10.size() == block && r.concealedMs < 60) {
      // Our own: the last 10 ms again, 6 dB lower each time, silence after 60 ms.
      const int shift = r.concealedMs / 10 + 1;
      for (size_t i = 0; i < block; ++i) conceal[i] = static_cast<int16_t>(r.last10[i] >> shift);
    }
    concealed(10);
    r.fifo.insert(r.fifo.end(), conceal.begin(), conceal.end());
  }
}

// 10 ms of the receiver in the codec format of the packets being played.
// Playout starts once the buffer spans the target delay; while more than the
// target and a packet wait for a second, the quietest of the next three
// blocks is dropped (accelerate), so that a buffer filled deeper (a burst, a
// start whose first packets came at once) comes back to within a packet of
// its target.
bool AudioEngineImpl::PullReceiver(Receiver& r, int16_t* out) {
  const AudioCodecSpec* codec = r.codec;
  if (codec == nullptr && !r.buffer.empty()) codec = ReceiveCodec(r.buffer.begin()->second.payloadType);
  if (codec == nullptr) return false;
  const int packetMs = r.packetMs > 0 ? r.packetMs : codec->ptimeMs;
  const int jitterMs = static_cast<int>(r.stats.Jitter() / static_cast<uint32_t>(std::max(1, r.statsClock / 1000)));
  // The depth aimed at: packets of 20 ms with 5 ms of jitter give 20 + 10, plus one packet, so 50
  // ms. A cache setting of 100 gives 120, and 200 is the ceiling whatever is set.
  const int targetMs = std::clamp(std::max(r.cacheMs, packetMs + 2 * jitterMs) + packetMs, 20, 200);
  if (r.started) r.pulledMs += 10;
  if (!r.playing) {
    // Playout has stopped after a long gap, but the listener still hears nothing, so the freeze
    // runs on.
    if (r.frozen) r.freezeTimeMs += 10;
    if (r.buffer.empty()) return false;
    // Counted by sequence numbers, so missing packets count too. With a target of 50 ms and 20 ms
    // packets, playout starts at the third.
    const int64_t spanMs = (r.highest - r.buffer.begin()->first + 1) * packetMs;
    if (spanMs < targetMs) return false;
    r.playing = true;
    r.started = true;
    r.next = r.buffer.begin()->first;
  }
  const int samplesPerSecond = codec->sampleRate * codec->channels;
  int delayMs = static_cast<int>(static_cast<int64_t>(r.fifo.size()) * 1000 / samplesPerSecond);
  // The delay is what is decoded plus what is buffered from the next packet on.
  if (!r.buffer.empty() && r.highest >= r.next) delayMs += static_cast<int>((r.highest - r.next + 1) * packetMs);
  r.jibDelayCurMs = delayMs;
  r.jibDelayMaxMs = std::max(r.jibDelayMaxMs, delayMs);
  const auto now = Clock::Now();
  // Lost packets at the head of the buffer make its depth dip for as long
  // as they would have played: a dip shorter than kDipMs leaves the second
  // over the bound running.
  const bool over = delayMs > targetMs + packetMs;
  if (over) {
    r.underSince.reset();
    if (!r.overSince) r.overSince = now;
  } else {
    if (!r.underSince) r.underSince = now;
    if (now - *r.underSince >= kDipMs) r.overSince.reset();
  }
  const bool accelerate = over && r.overSince && now - *r.overSince >= std::chrono::seconds(1);
  // Three blocks are needed to choose from when one is to be dropped. A false result leaves this
  // receiver out of the mix for 10 ms.
  if (!FillReceiver(r, accelerate ? 3 : 1)) return false;
  // Worked out only now, because FillReceiver may have moved to another codec.
  const size_t block = static_cast<size_t>(r.codec->sampleRate / 100 * r.codec->channels);
  if (accelerate && r.fifo.size() >= 3 * block) {
    size_t quietest = 0;
    double least = -1;
    for (size_t b = 0; b < 3; ++b) {
      double energy = 0;
      for (size_t i = b * block; i < (b + 1) * block; ++i) energy += static_cast<double>(r.fifo[i]) * r.fifo[i];
      if (least < 0 || energy < least) {
        least = energy;
        quietest = b;
      }
    }
    const auto at = r.fifo.begin() + static_cast<std::ptrdiff_t>(quietest * block);
    // This call plays 10 ms but uses up 20, so the depth falls by 10 ms with each call until it is
    // within the bound.
    r.fifo.erase(at, at + static_cast<std::ptrdiff_t>(block));
    ++r.accelerateCount;
  }
  std::copy(r.fifo.begin(), r.fifo.begin() + static_cast<std::ptrdiff_t>(block), out);
  // The receiver's level, once per block as it is played.
  r.levelSum += BlockEnergy(out, block);
  r.levelCount += static_cast<int64_t>(block);
  // Kept as the source for our own concealment, so it must be saved before the block leaves the
  // fifo.
  r.last10.assign(r.fifo.begin(), r.fifo.begin() + static_cast<std::ptrdiff_t>(block));
  r.fifo.erase(r.fifo.begin(), r.fifo.begin() + static_cast<std::ptrdiff_t>(block));
  ++r.blocks;
  return true;
}

// The caller sets rate, channels and length of `frame`, and the mix is delivered in that format. A
// receiver without sound is left out, and the call succeeds even if none has any.
int32_t AudioEngineImpl::PullPlayout(AudioDataEx& frame) {
  if (!ValidFrame(frame)) return -1;
  std::lock_guard lock(m_mutex);
  if (m_closed) return -1;
  Tick();
  // Broken detection runs with the playout clock.
  const int brokenSeconds = ParamInt(m_stream.params, kBrokenTimeout, 0);
  m_mixInputs.clear();
  for (auto& rp : m_receivers) {
    Receiver& r = *rp;
    // `broken` makes the event fire once per outage; the next packet that passes InputRtp clears
    // it and reports the recovery. The test stands before the direction check, so it also runs
    // while receiving is off.
    if (brokenSeconds > 0 && !r.broken && Clock::Now() - r.lastPacket >= std::chrono::seconds(brokenSeconds)) {
      r.broken = true;
      if (m_config.eventSink != nullptr) {
        const int32_t value = static_cast<int32_t>(r.config.ssrc);
        CallbackScope scope(this);
        m_config.eventSink->OnEvent(kEventAudioBroken, 4, &value);
      }
    }
    if ((m_direction & 2) == 0) continue;
    // Room for the largest format, 480 samples in two channels. m_mixInputs keeps pointers to
    // these blocks until Mix has run, so each receiver needs its own.
    r.block.resize(static_cast<size_t>(48000 / 100 * 2));
    if (!PullReceiver(r, r.block.data()) || r.codec == nullptr) continue;
    m_mixInputs.push_back({r.block.data(), r.codec->sampleRate, r.codec->channels, r.volume, &r.resampler});
  }
  m_mixer.Mix(m_mixInputs, m_speakerVolume, frame);
  m_dump.Add("playout", frame);
  if (m_config.frameSink != nullptr) {
    CallbackScope scope(this);
    m_config.frameSink->OnAudioFrame(frame);
  }
  return 0;
}

int32_t AudioEngineImpl::GetSpeakerLevels(std::vector<SpeakerLevel>& levels) {
  std::lock_guard lock(m_mutex);
  levels.clear();
  for (auto& r : m_receivers) {
    // The RMS of what was played since the last call; reading starts a new measurement, so two
    // callers would take samples from each other.
    const double rms = r->levelCount > 0 ? std::sqrt(r->levelSum / static_cast<double>(r->levelCount)) : 0;
    levels.push_back({r->config.userId, static_cast<int32_t>(std::min(32768.0, std::round(rms)))});
    r->levelSum = 0;
    r->levelCount = 0;
  }
  return 0;
}

int32_t AudioEngineImpl::SetSendMute(bool mute) {
  std::lock_guard lock(m_mutex);
  m_mute = mute;
  return 0;
}
bool AudioEngineImpl::GetSendMute() {
  std::lock_guard lock(m_mutex);
  return m_mute;
}
int32_t AudioEngineImpl::SetSpeakerVolume(int32_t volume) {
  if (volume < 0 || volume > 100) return -1;
  std::lock_guard lock(m_mutex);
  m_speakerVolume = volume;
  return 0;
}
int32_t AudioEngineImpl::GetSpeakerVolume() {
  std::lock_guard lock(m_mutex);
  return m_speakerVolume;
}
int32_t AudioEngineImpl::SetNoiseSuppression(int32_t level) {
  std::lock_guard lock(m_mutex);
  m_noiseSuppression = std::max(0, level);
  return 0;
}
int32_t AudioEngineImpl::GetNoiseSuppression() {
  std::lock_guard lock(m_mutex);
  return m_noiseSuppression;
}
int32_t AudioEngineImpl::SetEchoCancellation(int32_t level) {
  std::lock_guard lock(m_mutex);
  m_echoCancellation = (level == 1 || level == 2) ? level : 0;
  return 0;
}
int32_t AudioEngineImpl::GetEchoCancellation() {
  std::lock_guard lock(m_mutex);
  return m_echoCancellation;
}
int32_t AudioEngineImpl::SetAgc(bool on) {
  std::lock_guard lock(m_mutex);
  m_agc = on;
  return 0;
}
bool AudioEngineImpl::GetAgc() {
  std::lock_guard lock(m_mutex);
  return m_agc;
}
int32_t AudioEngineImpl::SetBypass(bool bypass) {
  std::lock_guard lock(m_mutex);
  m_bypass = bypass;
  return 0;
}
int32_t AudioEngineImpl::SetDirection(int32_t direction) {
  if (direction < 0 || direction > 3) return -1;
  std::lock_guard lock(m_mutex);
  // Switching sending on starts a new talkspurt, as the end of a hold does.
  if ((m_direction & 1) == 0 && (direction & 1) != 0) {
    for (auto& s : m_senders) s->talkspurt = true;
  }
  m_direction = direction;
  return 0;
}
int32_t AudioEngineImpl::SetShareAudio(bool on) {
  std::lock_guard lock(m_mutex);
  m_shareAudio = on;
  return 0;
}
int32_t AudioEngineImpl::SetDump(bool on, const std::string& folder) {
  std::lock_guard lock(m_mutex);
  if (!on) {
    m_dump.Stop();
    return 0;
  }
  return m_dump.Start(folder) ? 0 : -1;
}
int32_t AudioEngineImpl::OnDeviceRestarted(bool capture, bool playout) {
  std::lock_guard lock(m_mutex);
  // After a restart the old timing between speaker and microphone no longer holds: a new capture
  // device resets the echo state, a new playout device clears the stored reference.
  if (capture) m_processor.ResetEcho();
  if (playout) m_processor.ClearReference();
  return 0;
}

// Event 1000: the gain correction towards -20 dBFS speech, with AGC on, at
// most once a second; event 1001: speech in 60 of the last 100 frames while
// muted, at most once per 5 s.
void AudioEngineImpl::VoiceEvents(bool speech) {
  const auto now = Clock::Now();
  if (m_agc && speech && now - m_lastAgcEvent >= std::chrono::seconds(1)) {
    // Speech measured at -30 dB asks for +10. Corrections under 3 dB are not reported and do not
    // start the one-second pause.
    const double correction = -20.0 - m_processor.SpeechLevelDb();
    if (std::abs(correction) >= 3.0) {
      m_lastAgcEvent = now;
      const int32_t db = static_cast<int32_t>(std::lround(std::clamp(correction, -12.0, 12.0)));
      if (m_config.eventSink != nullptr) {
        CallbackScope scope(this);
        m_config.eventSink->OnEvent(kEventAgcLevel, 4, &db);
      }
    }
  }
  // Unmuting empties the window, so speech from before a new mute cannot trigger the event.
  if (!m_mute) {
    m_mutedSpeech.clear();
    return;
  }
  m_mutedSpeech.push_back(speech);
  if (m_mutedSpeech.size() > 100) m_mutedSpeech.pop_front();
  const auto count = std::count(m_mutedSpeech.begin(), m_mutedSpeech.end(), true);
  // The window is one second of 10 ms frames, so 600 ms of it must be speech. The flag lets the
  // first event through without a look at the time of an earlier one.
  if (count >= 60 && (!m_mutedEventSent || now - m_lastMutedEvent >= std::chrono::seconds(5))) {
    m_mutedEventSent = true;
    m_lastMutedEvent = now;
    const int32_t one = 1;
    if (m_config.eventSink != nullptr) {
      CallbackScope scope(this);
      m_config.eventSink->OnEvent(kEventMutedSpeech, 4, &one);
    }
  }
}
int32_t AudioEngineImpl::SetReceiverVolume(uint32_t ssrc, int32_t volume) {
  if (volume < 0 || volume > 100) return -1;
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) return -1;
  (*it)->volume = volume;
  return 0;
}
int32_t AudioEngineImpl::SetMediaCacheMs(uint32_t ssrc, int32_t ms) {
  std::lock_guard lock(m_mutex);
  // SSRC 0 sets all present receivers and the value that later ones start with.
  if (ssrc == 0) {
    m_mediaCacheMs = ms;
    for (auto& r : m_receivers) r->cacheMs = ms;
    return 0;
  }
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) return -1;
  (*it)->cacheMs = ms;
  return 0;
}
int32_t AudioEngineImpl::StartDeliveryStream(int32_t, int32_t) {
  std::lock_guard lock(m_mutex);
  if (!m_warnedDelivery) LogWarning("delivery streams not available");
  m_warnedDelivery = true;
  return -1;
}
int32_t AudioEngineImpl::StopDeliveryStream(int32_t a, int32_t b) { return StartDeliveryStream(a, b); }
int32_t AudioEngineImpl::UpdateMediaTimeStamps(uint32_t ssrc, int64_t value) {
  std::lock_guard lock(m_mutex);
  auto it = FindBySsrc(m_receivers, ssrc);
  if (it == m_receivers.end()) return -1;
  (*it)->storedStamp = value;
  return 0;
}
int32_t AudioEngineImpl::GetMediaTimeStamps(std::vector<MediaTimeStamp>& stamps) {
  std::lock_guard lock(m_mutex);
  stamps.clear();
  for (auto& r : m_receivers) stamps.push_back({r->config.ssrc, r->lastPlayedTimestamp, r->storedStamp});
  return 0;
}

int32_t AudioEngineImpl::GetSendStats(std::vector<AudioSendStats>& stats) {
  std::lock_guard lock(m_mutex);
  stats.clear();
  for (auto& s : m_senders) {
    AudioSendStats st;
    st.ssrc = s->config.ssrc;
    // Before the first encoder exists the negotiated codec gives the name.
    st.codecName = s->encoder ? s->codec.name : (m_sendCodec ? m_sendCodec->name : "");
    st.bitrate = s->codec.bitrate;
    st.packets = s->packets;
    st.bytes = s->bytes;
    st.audioEnergy = s->energy;
    st.audioQuality = 100;
    st.lossFraction = s->lossFraction;
    st.cumulativeLost = s->cumulativeLost;
    st.jitterMs = s->jitterMs;
    st.rttMs = s->rttMs;
    stats.push_back(st);
  }
  return 0;
}

int32_t AudioEngineImpl::GetReceiveStats(std::vector<AudioReceiveStats>& stats, int32_t scope) {
  std::lock_guard lock(m_mutex);
  stats.clear();
  for (auto& r : m_receivers) {
    AudioReceiveStats st;
    st.ssrc = r->config.ssrc;
    st.userId = r->config.userId;
    st.codecName = r->codec != nullptr ? r->codec->name : "";
    st.packets = r->packets;
    st.bytes = r->bytes;
    st.cngPackets = r->cngPackets;
    st.expandCount = r->expandCount;
    st.accelerateCount = r->accelerateCount;
    st.accelerateRate = r->blocks > 0 ? static_cast<int32_t>(100 * r->accelerateCount / r->blocks) : 0;
    st.freezeCount = r->freezeCount;
    st.freezeTimeMs = r->freezeTimeMs;
    // Frozen time as a share of the playout time asked for since the first block; the cap holds it
    // at 100.
    st.frozenRate = r->pulledMs > 0 ? static_cast<int32_t>(std::min<int64_t>(100, 100 * r->freezeTimeMs / r->pulledMs)) : 0;
    st.jibDelayCurMs = r->jibDelayCurMs;
    st.jibDelayMaxMs = r->jibDelayMaxMs;
    st.fecRecovered = r->fecRecovered;
    // Counts blocks as they are decoded, which may be ahead of those played, so the share is
    // capped at 100.
    st.audioQuality = r->blocks > 0 ? static_cast<int32_t>(std::min<int64_t>(100, 100 * r->blocksFromPackets / r->blocks)) : 0;
    st.expandRate = r->blocks > 0 ? static_cast<int32_t>(100 * r->expandCount / r->blocks) : 0;
    st.plcRate = r->blocks > 0 ? static_cast<int32_t>(100 * r->plcCount / r->blocks) : 0;
    st.receiveOption = r->receiveOption;
    const int64_t expected = r->stats.Expected(), received = r->stats.Received();
    // Loss since the marks: what was expected in the interval less what arrived. Late arrivals
    // from an earlier interval can make this negative, hence the floor of zero.
    const int64_t lostInterval = std::max<int64_t>(0, (expected - r->expectedMark) - (received - r->receivedMark));
    st.lostPkts = static_cast<int32_t>(lostInterval);
    // In hundredths of a percent: 5 lost of 200 expected gives 250.
    st.lossRate = expected > r->expectedMark ? static_cast<int32_t>(lostInterval * 10000 / (expected - r->expectedMark)) : 0;
    st.lostPktsTotal = std::max<int64_t>(0, r->stats.CumulativeLost());
    st.lossRateTotal = expected > 0 ? static_cast<int32_t>(st.lostPktsTotal * 10000 / expected) : 0;
    st.lossFraction = static_cast<float>(st.lossRate) / 10000.0f;
    st.jitterMs = static_cast<int32_t>(r->stats.Jitter() / std::max(1, r->statsClock / 1000));
    // Only scope 0 begins a new interval; other scopes read the figures without disturbing it.
    if (scope == 0) {
      r->expectedMark = expected;
      r->receivedMark = received;
    }
    stats.push_back(st);
  }
  return 0;
}

}  // namespace zrtc
