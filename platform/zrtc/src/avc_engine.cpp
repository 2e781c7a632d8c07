/*
 * Runs one video stream in both directions: it sends raw or encoded H.264, takes in the peer's RTP
 * and RTCP, and reports statistics and events. Apply builds the sender, receiver and SRTCP
 * contexts from a stream description and starts a timer, whose Tick computes rates, sends reports
 * and keepalives and notices a silent peer. m_gate keeps start, stop, ticks and posted tasks apart
 * and is taken before m_mutex, which guards configuration and the stream objects; m_statsMutex
 * guards counters and times. The input paths copy shared pointers under m_mutex and work on them
 * after releasing it.
 */
#include "avc_engine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "log.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_caps.h"

namespace zrtc {
namespace {

using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;

// The cast to unsigned char matters because tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The whole text must be a number in range: "30" parses, while "30fps", an empty value or an
// overflow gives the fallback.
int64_t Number(const std::map<std::string, std::string>& params, const char* key, int64_t fallback) {
  auto it = params.find(key);
  if (it == params.end()) return fallback;
  int64_t value = 0;
  const char* b = it->second.data();
  const char* e = b + it->second.size();
  auto [p, ec] = std::from_chars(b, e, value);
  return ec == std::errc() && p == e ? value : fallback;
}

// Setting the low bit makes the seed nonzero, and these xorshift steps never turn a nonzero value
// into zero. Zero must not come out, since it stands for an SSRC that is not set.
uint32_t RandomSsrc() {
  const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
  uint32_t x = static_cast<uint32_t>(t ^ (t >> 32)) | 1u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

// NTP time in 32.32 fixed point. The constant is the seconds from 1900 to 1970; half a second,
// 500000 us, becomes the fraction 0x80000000.
uint64_t NtpNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  const uint64_t seconds = static_cast<uint64_t>(us / 1000000) + 2208988800ULL;
  const uint64_t fraction = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return (seconds << 32) | fraction;
}

std::shared_ptr<marl::base::threading::ThreadPoolExecutor> TimerExecutor() {
  // Never destroyed: engines may outlive static destruction order.
  static auto* mutex = new std::mutex;
  // The mutex guards this shared pointer against replacement; callers get a copy, which keeps
  // their executor alive if a new one takes its place.
  static auto* executor = new std::shared_ptr<marl::base::threading::ThreadPoolExecutor>;
  std::lock_guard lock(*mutex);
  // A fresh one after the framework's Destroy stopped every thread pool.
  if (!*executor || (*executor)->Stopped()) {
    *executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("zrtc.timer", 1);
  }
  return *executor;
}

AvcEngine::AvcEngine(const VideoEngineConfig& config)
    : m_config(config), m_localSsrc(config.ssrc != 0 ? config.ssrc : RandomSsrc()) {}

// The timer's callback needs a weak pointer to the engine, which exists only once a shared pointer
// owns it, so the timer is made here and not in the constructor. It is started by Apply.
std::shared_ptr<AvcEngine> AvcEngine::Create(const VideoEngineConfig& config) {
  if (config.bitrate <= 0) {
    LogWarning("video engine refused: bitrate " + std::to_string(config.bitrate));
    return nullptr;
  }
  std::shared_ptr<AvcEngine> self(new AvcEngine(config));
  self->m_bitrate = static_cast<uint32_t>(config.bitrate);
  // The engine owns the timer; a strong pointer in the callback would be a cycle and keep both
  // alive.
  std::weak_ptr<AvcEngine> weak = self;
  self->m_timer = std::make_unique<SteadyTimer>(
      SimpleTask(
          [weak] {
            if (auto engine = weak.lock()) engine->Tick();
          },
          "zrtc.avc.tick"),
      TimerExecutor(), kRtcpInterval, "zrtc.avc.tick");
  // These settings are logged and do not make creation fail.
  if (config.encodeMode != 0 || config.decodeMode != 0 || config.platformType != 0 || config.i444Send ||
      config.i444Recv || config.hardwareEncodeBuffer || config.yuv444SizeLimit != 0) {
    LogInfo("hardware codec modes, platform type and 4:4:4 settings ignored: software H.264 4:2:0");
  }
  return self;
}

AvcEngine::~AvcEngine() { ReleaseResources(); }

// Hands out a shared copy, so the caller can use the sender without the lock even while Apply or
// ReleaseStreams drops the engine's own.
std::shared_ptr<VideoSender> AvcEngine::Sender() const {
  std::lock_guard lock(m_mutex);
  return m_sender;
}

std::shared_ptr<VideoReceiver> AvcEngine::Receiver() const {
  std::lock_guard lock(m_mutex);
  return m_receiver;
}

// Below the threshold the rate is capped at 15, but a lower maximum stands: with m_maxFps 10 it
// stays 10.
int32_t AvcEngine::TargetFps(uint32_t bitrate) const {
  return bitrate >= kFullRateBitrate ? m_maxFps : std::min(m_maxFps, 15);
}

// A description that the key check refuses returns before the running stream is touched.
int32_t AvcEngine::UpdateStreamDesc(const StreamDesc& desc) {
  std::lock_guard gate(m_gate);
  std::lock_guard lock(m_mutex);
  if (m_keyCheck.Accept(desc) != 0) return -1;
  return Apply(desc);
}

// The caller holds m_gate and m_mutex. The old stream is stopped first, so a failure further down
// leaves the engine stopped until a later description or direction succeeds.
int32_t AvcEngine::Apply(const StreamDesc& desc) {
  StopLocked();
  m_sender.reset();
  m_receiver.reset();
  // Contexts are built in locals and moved in once all three exist, so a refused key leaves the
  // previous contexts and m_desc unchanged. The keys for outgoing RTP go to the sender in its
  // config.
  std::unique_ptr<rtp::SrtpContext> sendRtcp, recvRtp, recvRtcp;
  if (!MakeSrtpContext(desc.sendKeys.rtcpSuite, desc.sendKeys.rtcpKey, sendRtcp) ||
      !MakeSrtpContext(desc.recvKeys.rtpSuite, desc.recvKeys.rtpKey, recvRtp) ||
      !MakeSrtpContext(desc.recvKeys.rtcpSuite, desc.recvKeys.rtcpKey, recvRtcp)) {
    LogWarning("stream description refused: SRTP context not created");
    return -1;
  }
  m_desc = desc;
  m_accepted = true;
  m_sendRtcp = std::move(sendRtcp);
  m_recvRtp = std::move(recvRtp);
  m_recvRtcp = std::move(recvRtcp);

  // A negative payload type turns keepalives off, and so does one beyond the 7 bits RTP has for
  // it.
  m_keepalivePt = static_cast<int32_t>(Number(desc.params, kKeepalivePayloadType, -1));
  if (m_keepalivePt > 127) m_keepalivePt = -1;
  // Zero, also the result of a missing or negative value, turns keepalives off; the broken timeout
  // below works the same way.
  m_keepaliveInterval = std::chrono::seconds(std::max<int64_t>(0, Number(desc.params, kKeepaliveInterval, 0)));
  m_brokenTimeout = std::chrono::seconds(std::max<int64_t>(0, Number(desc.params, kBrokenTimeout, 0)));
  auto method = desc.params.find(kKeyframeRequestMethod);
  // PLI is the default; FIR is used only when the parameter says so, in any letter case.
  m_useFir = method != desc.params.end() && Lower(method->second) == "fir";

  // Only the first codec offered for sending is used. Without one, the empty map makes every
  // parameter take its default.
  const Codec* send = desc.sendCodecs.empty() ? nullptr : &desc.sendCodecs.front();
  const std::map<std::string, std::string> none;
  const auto& params = send ? send->params : none;
  m_maxFps = static_cast<int32_t>(std::clamp<int64_t>(Number(params, kMaxFps, 30), 1, 60));
  // The clamp above would turn 0 or a negative rate into 1, so those go back to 30. A value of 120
  // stays at 60.
  if (Number(params, kMaxFps, 0) <= 0) m_maxFps = 30;
  m_maxBps = static_cast<int32_t>(std::max<int64_t>(0, Number(params, kMaxBps, 0)));
  // Limits already set, by SetMaxEncodeSize or an earlier description, are kept.
  if (m_maxWidth == 0 && m_maxHeight == 0) {
    m_maxWidth = static_cast<int32_t>(std::max<int64_t>(0, Number(params, kMaxWidth, 0)));
    m_maxHeight = static_cast<int32_t>(std::max<int64_t>(0, Number(params, kMaxHeight, 0)));
  }
  auto profile = params.find(kProfile);
  if (profile != params.end() && Lower(profile->second) != "constrainedbaseline" && !m_loggedProfile) {
    m_loggedProfile = true;
    LogInfo("H.264 profile " + profile->second + " asked: encoding Constrained Baseline");
  }
  for (const char* key : {kEnableH265, kEnableH265Yuv444S, kEnableRecvResidual}) {
    if (desc.params.count(key) != 0 && !m_loggedIgnored) {
      m_loggedIgnored = true;
      LogInfo(std::string("stream parameter ") + key + " ignored: software H.264 4:2:0");
    }
  }
  // This can only lower the bitrate; UpdateBandwidth may raise it again, up to the same limit.
  if (m_maxBps > 0) m_bitrate = std::min<uint32_t>(m_bitrate, static_cast<uint32_t>(m_maxBps));
  m_targetFps = TargetFps(m_bitrate);

  // The description's SSRC wins over the engine's own. SendRtcp and InputRtcp make the same
  // choice, so that reports match the media.
  const uint32_t local = desc.localSsrc != 0 ? desc.localSsrc : m_localSsrc;
  // Direction 1 sends, 2 receives and 3 does both; with another value neither object is made.
  if (desc.direction == 1 || desc.direction == 3) {
    VideoSenderConfig sc;
    sc.ssrc = local;
    if (send) sc.payloadType = static_cast<uint8_t>(send->payloadType & 0x7F);
    sc.screenContent = m_config.videoType == 2;
    sc.bitrate = static_cast<int32_t>(m_bitrate);
    sc.fps = static_cast<float>(m_targetFps);
    sc.intraPeriod = static_cast<uint32_t>(std::max<int64_t>(0, Number(params, kKeyframeInterval, 0)));
    auto policy = params.find(kPolicy);
    sc.frameSkip = policy != params.end() && policy->second == kPolicyFrameratePreferred;
    sc.keys = desc.sendKeys;
    sc.transport = m_config.transport;
    sc.events = m_config.eventSink;
    // Without a transport the encoded stream goes to the frame sink. With neither there is no
    // sender, and Apply still succeeds.
    sc.encodedSink = m_config.transport == nullptr ? m_config.frameSink : nullptr;
    if (sc.transport != nullptr || sc.encodedSink != nullptr) {
      m_sender = VideoSender::Create(sc);
      if (!m_sender) return -1;
    }
  }
  if (desc.direction == 2 || desc.direction == 3) {
    VideoReceiverConfig rc;
    rc.ssrc = m_fixedRecvSsrc;
    rc.keepalivePayloadType = m_keepalivePt;
    rc.sink = m_config.frameSink;
    // The engine owns the receiver and the receiver holds this callback, so a strong pointer here
    // would be a cycle.
    std::weak_ptr<AvcEngine> weak = weak_from_this();
    rc.keyFrameNeeded = [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->m_statsMutex);
        const auto now = Clock::Now();
        // Limits requests to one per kPliInterval, however often the receiver asks.
        if (self->m_havePli && now - self->m_lastPliSent < kPliInterval) return;
        self->m_havePli = true;
        self->m_lastPliSent = now;
      }
      // Posted after m_statsMutex is released. Zero lets the task look up the SSRC when it runs.
      self->PostKeyFrameRequest(0);
    };
    m_receiver = VideoReceiver::Create(rc);
    if (!m_receiver) return -1;
  }
  {
    std::lock_guard stats(m_statsMutex);
    const auto now = Clock::Now();
    // Starting the clocks now keeps the time before the start from counting as silence or as idle
    // sending.
    m_lastPeerPacket = m_lastMediaSent = m_lastTick = now;
    m_broken = false;
    // Sender and receiver are new, so the baselines for Tick's differences start at zero with
    // them.
    m_lastSentPackets = m_lastSentFrames = 0;
    m_lastSentBytes = m_lastRecvBytes = m_lastDecoded = 0;
  }
  // The flags go up before the timer starts, because Tick returns at once while m_running is
  // false.
  m_running = true;
  m_live = true;
  m_timer->Start();
  return 0;
}

// The caller holds m_gate and m_mutex. The flags drop first, so new input and posted tasks turn
// back before the objects are stopped. The objects themselves stay, and can still be asked for
// counters.
void AvcEngine::StopLocked() {
  m_live = false;
  m_running = false;
  if (m_timer) m_timer->Stop();
  if (m_sender) m_sender->Stop();
  if (m_receiver) m_receiver->Stop();
}

// The SSRC is remembered as well as applied, so the receiver that a later Apply creates gets it
// too.
int32_t AvcEngine::SetRecvSsrc(uint32_t ssrc, int32_t) {
  std::lock_guard lock(m_mutex);
  m_fixedRecvSsrc = ssrc;
  if (m_receiver) m_receiver->SetSsrc(ssrc);
  return 0;
}

// Keeps sender, receiver and description; UpdateStreamDesc or SetDirection starts the stream again
// with new objects.
int32_t AvcEngine::Stop() {
  std::lock_guard gate(m_gate);
  std::lock_guard lock(m_mutex);
  StopLocked();
  return 0;
}

int32_t AvcEngine::StopTransport() { return Stop(); }

// The accepted description is kept, so SetDirection can still rebuild the stream from it.
void AvcEngine::ReleaseStreams() {
  std::lock_guard gate(m_gate);
  std::lock_guard lock(m_mutex);
  StopLocked();
  m_sender.reset();
  m_receiver.reset();
}

void AvcEngine::ReleaseResources() {
  std::lock_guard gate(m_gate);
  // ReleaseStreams takes m_gate a second time on this thread, so the gate has to be re-entrant.
  // m_mutex is taken only after it returns.
  ReleaseStreams();
  std::lock_guard lock(m_mutex);
  m_sendRtcp.reset();
  m_recvRtp.reset();
  m_recvRtcp.reset();
}

// Zero is refused and the old bitrate stays. The sender gets the new bitrate on every call, while
// the frame rate and the capture event follow only when the target rate changes.
int32_t AvcEngine::UpdateBandwidth(uint32_t bitrate, uint32_t) {
  if (bitrate == 0) return -1;
  std::lock_guard lock(m_mutex);
  m_bitrate = m_maxBps > 0 ? std::min<uint32_t>(bitrate, static_cast<uint32_t>(m_maxBps)) : bitrate;
  const int32_t fps = TargetFps(m_bitrate);
  if (m_sender) m_sender->SetBitrate(static_cast<int32_t>(m_bitrate));
  if (fps != m_targetFps) {
    m_targetFps = fps;
    // The size reported is that of the sender's pictures, or the configured limits while it has
    // none.
    int32_t width = m_maxWidth, height = m_maxHeight;
    if (m_sender) {
      m_sender->SetFrameRate(static_cast<float>(fps));
      const auto counters = m_sender->Counters();
      if (counters.width > 0) {
        width = counters.width;
        height = counters.height;
      }
    }
    if (m_live) {
      std::weak_ptr<AvcEngine> weak = weak_from_this();
      // m_mutex is held here, so the event is posted and not raised in place; a sink that calls
      // back into the engine then does not meet this lock.
      TimerExecutor()->Post(
          [weak, width, height, fps] {
            if (auto self = weak.lock()) {
              std::lock_guard gate(self->m_gate);
              // Checked under m_gate, so once Stop has returned no event of this kind goes out. A
              // drop from 30 to 15 frames at 1280x720 sends {1280, 720, 15}.
              if (self->m_running) self->Event(kEventCaptureRequired, {width, height, fps});
            }
          },
          "zrtc.avc.event");
    }
  }
  return 0;
}

int32_t AvcEngine::SetDirection(int32_t direction) {
  // A value outside 1 to 3 means neither sending nor receiving.
  if (direction < 1 || direction > 3) direction = 0;
  std::lock_guard gate(m_gate);
  std::lock_guard lock(m_mutex);
  if (!m_accepted) {
    m_desc.direction = direction;
    return 0;
  }
  // Changing direction rebuilds the whole stream from a copy of the accepted description, so
  // counters and rates start afresh.
  StreamDesc desc = m_desc;
  desc.direction = direction;
  return Apply(desc);
}

// SendVideoFrame reads the new limits with its next frame. Setting both to 0 lets the next
// description supply them.
int32_t AvcEngine::SetMaxEncodeSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  std::lock_guard lock(m_mutex);
  m_maxWidth = width;
  m_maxHeight = height;
  return 0;
}

int32_t AvcEngine::RequestKeyFrame() {
  auto sender = Sender();
  if (!sender) return -1;
  sender->RequestKeyFrame();
  return 0;
}

// Success means that the request was queued; the task drops it if the stream has stopped by then.
int32_t AvcEngine::RequestRecvKeyFrame(uint32_t ssrc) {
  if (!m_live || m_config.transport == nullptr) return -1;
  PostKeyFrameRequest(ssrc);
  return 0;
}

// Runs on the timer's executor under m_gate, as Tick does, so key frame requests and periodic
// reports do not overlap.
void AvcEngine::PostKeyFrameRequest(uint32_t mediaSsrc) {
  std::weak_ptr<AvcEngine> weak = weak_from_this();
  TimerExecutor()->Post(
      [weak, mediaSsrc] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard gate(self->m_gate);
        if (!self->m_running) return;
        uint32_t media = mediaSsrc;
        // The SSRC is the one asked for, else the receiver's current one, else the description's
        // remote SSRC.
        if (media == 0) {
          if (auto receiver = self->Receiver()) media = receiver->Ssrc();
        }
        bool fir;
        {
          std::lock_guard lock(self->m_mutex);
          if (media == 0) media = self->m_desc.remoteSsrc;
          fir = self->m_useFir;
        }
        self->SendRtcp(false, !fir, fir, media);
      },
      "zrtc.avc.keyframe");
}

// Builds one compound packet. Callers hold m_gate and neither of the other mutexes, since both are
// taken here.
void AvcEngine::SendRtcp(bool reports, bool pli, bool fir, uint32_t mediaSsrc) {
  if (m_config.transport == nullptr) return;
  auto sender = Sender();
  auto receiver = Receiver();
  std::shared_ptr<rtp::SrtpContext> srtp;
  uint32_t local;
  {
    std::lock_guard lock(m_mutex);
    srtp = m_sendRtcp;
    local = m_desc.localSsrc != 0 ? m_desc.localSsrc : m_localSsrc;
  }
  std::vector<uint8_t> out;
  std::optional<rtp::ReportBlock> block;
  // The block needs a receiver and may be absent; a sender report then goes out without one.
  if (reports && receiver) block = receiver->MakeReportBlock();
  if (reports && sender) {
    const auto c = sender->Counters();
    rtp::SenderInfo info{NtpNow(), VideoSender::Timestamp90k(), c.packets, c.octets};
    rtp::AppendSenderReport(local, info, block ? std::span<const rtp::ReportBlock>(&*block, 1)
                                                  : std::span<const rtp::ReportBlock>{}, out);
  } else if (block || pli || fir) {
    // A compound packet must begin with a report, so a PLI or FIR gets a receiver report in front
    // of it even with no block to carry.
    rtp::AppendReceiverReport(local, block, out);
  }
  // Nothing to report, for example a receiver alone that has no block yet.
  if (out.empty()) return;
  if (pli) rtp::AppendPli(local, mediaSsrc, out);
  if (fir) {
    uint8_t sequence;
    {
      std::lock_guard lock(m_statsMutex);
      // Each new FIR needs a new sequence number; the peer takes a repeated one for a
      // retransmission of the same request.
      sequence = ++m_firSequence;
    }
    rtp::AppendFir(local, mediaSsrc, sequence, out);
  }
  size_t size = out.size();
  // Encryption works in place and appends its trailer, so the room is added first; `size` then
  // tells how much of the buffer to send.
  out.resize(size + rtp::kSrtpMaxTrailer);
  if (srtp && !srtp->ProtectRtcp(out.data(), &size)) return;
  m_config.transport->SendSignal(out.data(), static_cast<int32_t>(size));
}

// Gathers everything under the two mutexes in turn, then sends and raises events with only m_gate
// held.
void AvcEngine::Tick() {
  std::lock_guard gate(m_gate);
  if (!m_running) return;
  auto sender = Sender();
  auto receiver = Receiver();
  const auto now = Clock::Now();
  bool keepalive = false, broken = false;
  int32_t keepalivePt;
  std::chrono::seconds keepaliveInterval, brokenTimeout;
  {
    std::lock_guard lock(m_mutex);
    keepalivePt = m_keepalivePt;
    keepaliveInterval = m_keepaliveInterval;
    brokenTimeout = m_brokenTimeout;
  }
  {
    std::lock_guard lock(m_statsMutex);
    // Rates use the measured time since the last tick, so a late tick does not inflate them:
    // 125000 bytes in one second are 1000 kbps.
    const double seconds = std::chrono::duration<double>(now - m_lastTick).count();
    m_lastTick = now;
    if (sender) {
      const auto c = sender->Counters();
      if (seconds > 0) {
        m_sendKbps = static_cast<int32_t>(static_cast<double>(c.bytes - m_lastSentBytes) * 8 / seconds / 1000);
        m_sendFps = static_cast<int32_t>(static_cast<double>(c.frames - m_lastSentFrames) / seconds + 0.5);
      }
      // A changed packet count is the sign that media went out; it postpones the next keepalive.
      if (c.packets != m_lastSentPackets) m_lastMediaSent = now;
      m_lastSentPackets = c.packets;
      m_lastSentBytes = c.bytes;
      m_lastSentFrames = c.frames;
      keepalive = keepalivePt >= 0 && keepaliveInterval.count() > 0 && now - m_lastMediaSent >= keepaliveInterval;
    }
    if (receiver) {
      const auto c = receiver->Counters();
      if (seconds > 0) {
        m_recvKbps = static_cast<int32_t>(static_cast<double>(c.bytes - m_lastRecvBytes) * 8 / seconds / 1000);
        m_recvFps = static_cast<int32_t>(static_cast<double>(c.decoded - m_lastDecoded) / seconds + 0.5);
      }
      m_lastRecvBytes = c.bytes;
      m_lastDecoded = c.decoded;
    }
    // m_broken lets one silence raise one event. A packet accepted by InputRtp or InputRtcp clears
    // it, and a later silence is reported again.
    if (brokenTimeout.count() > 0 && !m_broken && now - m_lastPeerPacket >= brokenTimeout) {
      m_broken = true;
      broken = true;
    }
  }
  SendRtcp(true, false, false, 0);
  if (keepalive && sender) {
    sender->SendKeepalive(static_cast<uint8_t>(keepalivePt));
    std::lock_guard lock(m_statsMutex);
    m_lastMediaSent = now;
    // Takes the count after the keepalive, so the next tick does not mistake that packet for
    // media; setting the time spaces keepalives by the full interval.
    m_lastSentPackets = sender->Counters().packets;
  }
  if (broken) {
    LogWarning("video stream broken: nothing from the peer for " + std::to_string(brokenTimeout.count()) + " s");
    Event(kEventBroken, {});
  }
}

// The length is in bytes, so three values give 12; an empty payload is passed as null. The data
// belongs to the caller's vector and lasts only for the call.
void AvcEngine::Event(uint32_t id, const std::vector<int32_t>& payload) {
  if (m_config.eventSink == nullptr) return;
  m_config.eventSink->OnEvent(id, static_cast<int>(payload.size() * sizeof(int32_t)),
                              payload.empty() ? nullptr : payload.data());
}

int32_t AvcEngine::InputRtp(const uint8_t* data, int32_t length) {
  if (!m_live || data == nullptr || length < static_cast<int32_t>(rtp::kRtpHeaderSize)) return -1;
  std::shared_ptr<VideoReceiver> receiver;
  std::shared_ptr<rtp::SrtpContext> srtp;
  {
    std::lock_guard lock(m_mutex);
    receiver = m_receiver;
    srtp = m_recvRtp;
  }
  // Decryption changes the bytes in place and may shorten them, so it works on a copy of the
  // caller's const data.
  std::vector<uint8_t> packet(data, data + length);
  size_t size = packet.size();
  if (srtp && !srtp->UnprotectRtp(packet.data(), &size)) return -1;
  {
    std::lock_guard lock(m_statsMutex);
    // Reached only after decryption succeeded, so a packet that fails it does not count as a sign
    // of life. One that arrives without a receiver does count, though the call returns -1.
    m_lastPeerPacket = Clock::Now();
    m_broken = false;
  }
  if (!receiver) return -1;
  return receiver->InputRtp(packet.data(), size) ? 0 : -1;
}

int32_t AvcEngine::InputRtcp(const uint8_t* data, int32_t length) {
  // Eight bytes are an RTCP header and the sender's SSRC.
  if (!m_live || data == nullptr || length < 8) return -1;
  std::shared_ptr<VideoSender> sender;
  std::shared_ptr<VideoReceiver> receiver;
  std::shared_ptr<rtp::SrtpContext> srtp;
  uint32_t local;
  {
    std::lock_guard lock(m_mutex);
    sender = m_sender;
    receiver = m_receiver;
    srtp = m_recvRtcp;
    local = m_desc.localSsrc != 0 ? m_desc.localSsrc : m_localSsrc;
  }
  std::vector<uint8_t> packet(data, data + length);
  size_t size = packet.size();
  if (srtp && !srtp->UnprotectRtcp(packet.data(), &size)) return -1;
  auto fb = rtp::ParseRtcp(packet.data(), size, local);
  if (!fb) return -1;
  {
    std::lock_guard lock(m_statsMutex);
    m_lastPeerPacket = Clock::Now();
    m_broken = false;
    for (const auto& r : fb->reports) {
      // A peer may report on several sources; only the blocks about this engine's own stream
      // matter here.
      if (r.ssrc != local) continue;
      m_peerReport = r;
      m_havePeerReport = true;
      // Zero means that the peer had not yet received a sender report, so there is no round trip
      // to measure.
      if (r.lastSr != 0) {
        const uint32_t middle = static_cast<uint32_t>(NtpNow() >> 16);
        // All three terms are in units of 1/65536 s, and unsigned subtraction survives the wrap of
        // the middle bits. A negative result, as after a clock step, is skipped. 6553 units round
        // up to 100 ms, and the minimum is 1.
        const int32_t units = static_cast<int32_t>(middle - r.lastSr - r.delaySinceLastSr);
        if (units >= 0) m_rttMs = std::max(1, static_cast<int32_t>((static_cast<int64_t>(units) * 1000 + 65535) / 65536));
      }
    }
  }
  // Sender and receiver are called with no engine mutex held.
  if (fb->senderReport && receiver) receiver->OnSenderReport(*fb->senderReport);
  if (sender) sender->OnFeedback(*fb);
  return 0;
}

// Accepts one encoded H.264 unit, up to the receiver's size limit, and copies it so the caller
// keeps its frame. The first argument is not used.
int32_t AvcEngine::InputEncodedFrame(uint32_t, IVideoEncodedFrame* frame) {
  if (!m_live || frame == nullptr || frame->GetData() == nullptr || frame->GetDataSize() <= 0) return -1;
  if (frame->GetCodecType() != kCodecH264) return -1;
  if (static_cast<size_t>(frame->GetDataSize()) > VideoReceiver::kMaxUnitBytes) return -1;
  std::vector<uint8_t> unit(frame->GetData(), frame->GetData() + frame->GetDataSize());
  int32_t direction;
  std::shared_ptr<VideoSender> sender;
  std::shared_ptr<VideoReceiver> receiver;
  {
    std::lock_guard lock(m_mutex);
    direction = m_desc.direction;
    sender = m_sender;
    receiver = m_receiver;
  }
  const uint32_t timestamp = VideoSender::Timestamp90k();
  // When the stream receives, the unit goes to the receiver as if it had arrived from the peer,
  // even if the stream also sends. Only with direction 1 does it go to the sender.
  if (direction == 2 || direction == 3) {
    return receiver && receiver->InputAccessUnit(std::move(unit), timestamp) ? 0 : -1;
  }
  if (direction == 1) return sender && sender->SubmitEncoded(std::move(unit), timestamp) ? 0 : -1;
  return -1;
}

int32_t AvcEngine::SendVideoFrame(IVideoFrame* frame) {
  if (!m_live || frame == nullptr) return -1;
  // Taken before the conversion, so the time spent scaling or converting does not shift the
  // frame's timestamp.
  const uint32_t timestamp = VideoSender::Timestamp90k();
  std::shared_ptr<VideoSender> sender;
  int32_t maxWidth, maxHeight;
  {
    std::lock_guard lock(m_mutex);
    sender = m_sender;
    maxWidth = m_maxWidth;
    maxHeight = m_maxHeight;
  }
  if (!sender) return -1;
  // The size limits were copied under m_mutex; the conversion runs without it and does not hold up
  // other calls.
  FrameRef picture = ToEncodable(frame, maxWidth, maxHeight, m_pool);
  if (!picture) return -1;
  return sender->SubmitFrame(std::move(picture), timestamp) ? 0 : -1;
}

// The exchange makes the message appear once, even with several threads calling.
int32_t AvcEngine::SendCursorFrame(ICursorFrame* cursor) {
  if (cursor == nullptr) return -1;
  ++m_cursorFrames;
  if (!m_loggedCursor.exchange(true)) LogInfo("cursor frames are counted and dropped: the picture carries the cursor");
  return 0;
}

// Rates are those of the last Tick. Loss and jitter are what the peer reported about this stream,
// and stay zero until its first report arrives.
int32_t AvcEngine::GetSendChannelStats(ChannelStats& stats) {
  auto sender = Sender();
  if (!sender) return -1;
  const auto c = sender->Counters();
  std::lock_guard lock(m_statsMutex);
  stats = ChannelStats{};
  stats.codec = 0;
  stats.width = c.width;
  stats.height = c.height;
  stats.frameRate = m_sendFps;
  stats.kbps = m_sendKbps;
  stats.rttMs = m_rttMs;
  if (m_havePeerReport) {
    stats.lossFraction = m_peerReport.fractionLost;
    stats.cumulativeLost = m_peerReport.cumulativeLost;
    stats.jitter = m_peerReport.jitter;
  }
  return 0;
}

// Loss and jitter are measured by the local receiver here, while the round trip is the one
// InputRtcp derived from the peer's reports on what this engine sends.
int32_t AvcEngine::GetRecvChannelStats(int32_t, ChannelStats& stats) {
  auto receiver = Receiver();
  if (!receiver) return -1;
  const auto c = receiver->Counters();
  std::lock_guard lock(m_statsMutex);
  stats = ChannelStats{};
  stats.codec = 0;
  stats.width = c.width;
  stats.height = c.height;
  stats.frameRate = m_recvFps;
  stats.kbps = m_recvKbps;
  stats.rttMs = m_rttMs;
  stats.lossFraction = c.lossFraction;
  stats.cumulativeLost = static_cast<int32_t>(c.lost);
  stats.jitter = c.jitter;
  return 0;
}

}  // namespace zrtc
