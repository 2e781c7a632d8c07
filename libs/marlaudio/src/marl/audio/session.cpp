/*
 * Carries what the talk session kinds share: do-nothing bodies for optional slots, thin forwards
 * to the engine, the gate for audio frames and the round-trip rating. A frame passes the started
 * flag, a local engine reference, the direction rule and the format check, in that order, before
 * the engine sees it. That path reads atomics and never takes m_stateMutex, which guards the
 * stream info and the rating state. The direction is therefore kept twice, in the stream info and
 * in an atomic, and both are written under the lock. Nothing here sets the engine or the started
 * flag; the derived kinds do that.
 */
#include "marl/audio/session.h"

#include <exception>

#include "marl/audio/ssrc_generator.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/clock.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::base::exception::MarlException;
using marl::base::threading::Clock;

// Counted in samples, not bytes. The largest 10 ms frame CheckFrame admits is 8 * 480 = 3840
// samples, so this buffer covers it twice.
constexpr int kMaxPlayoutSamples = 7680;

// The cast truncates toward zero, so a deadline less than one millisecond ahead already counts as
// reached.
bool Reached(Clock::TimePoint now, Clock::TimePoint deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - deadline).count() >= 0;
}

}  // namespace

Session::Session(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType, const std::string& loggerTag)
    : m_talkId(talkId),
      m_factory(std::move(factory)),
      m_engineType(engineType),
      m_logger(marl::base::log::LogManager::GetCommonLogger(loggerTag)) {
  // Tests the member because the parameter has already been moved from.
  if (!m_factory) throw MarlException("audio codec factory is nullptr", kNoCodecFactoryCode);
  const auto now = Clock::Now();
  // Both deadlines start as already reached, so a first round trip below 1000 ms rates 3 at once.
  m_recoveryDeadline = now;
  m_goodDeadline = now;
  m_streamInfo.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
}

Session::~Session() = default;

void Session::SetMeetingIdInfos(const std::string&, uint32_t, int) {}
marl::audio::AudioStatisticResult Session::GetAudioStatisticResult(const marl::audio::SfuChannelStatistic&) {
  return {};
}
// A static call, so it gives a record even while the session has no engine.
marl::audio::Stats Session::GetStats() { return AudioEngine::DefaultStats(); }
void Session::SetEncodeVad(bool) {}
void Session::UpdateFec(int) {}
void Session::UpdateCodecInfo(const marl::audio::AudioStreamInfo&, const marl::audio::CodecType&) {}
void Session::AddFilterUser(int) {}
void Session::RemoveFilterUser(int) {}
marl::audio::AudioStreamInfo Session::GetAudioStreamInfo() { return {}; }
int Session::Reserved36() { return 0; }
int Session::GetUserId() { return 0; }
std::vector<marl::audio::UserSignalData> Session::GetAudioRemoteSignalLevel() { return {}; }
void Session::StartDeliveryStream(int, int) {}
void Session::StopDeliveryStream(int, int) {}
marl::audio::AudioStatisticResult Session::Reserved42() { return {}; }
int Session::GenerateSsrc() { return SsrcGenerator::Next(); }
int Session::Reserved45() { return 0; }
int Session::Reserved48() { return 0; }
int Session::Reserved53() { return 0; }
int Session::Reserved56() { return 0; }
int Session::Reserved63() { return 0; }
void Session::Reserved64() {}
void Session::UpdateUserInfos(const std::vector<int>&) {}
marl::audio::TotalTimeStampInfo Session::GetMediaTimeStamps(int, int) { return {}; }
void Session::UpdateMediaTimeStamps(const std::vector<marl::audio::TimeStampInfo>&) {}
void Session::UpdateSubscribeRequest(int, bool) {}
void Session::UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic&) {}
void Session::UpdateSfuMediaCacheMs(int) {}
void Session::EnableMarlMicFraming(bool) {}
void Session::EnableMarlSpkFraming(bool) {}
void Session::EnableEngineSpkFraming(bool) {}
void Session::EnableP2pMultiEncoding(bool) {}

// Engine forwards: a counted copy of the engine for the call, nothing without.
void Session::EnableAec(int level) {
  if (auto engine = GetEngine()) engine->EnableAec(static_cast<marl::audio::EchoCancellation>(level));
}
void Session::EnableAgc(bool enable) {
  if (auto engine = GetEngine()) engine->EnableAgc(enable);
}
void Session::EnableAns(int level) {
  if (auto engine = GetEngine()) engine->EnableAns(level, level);
}
void Session::SetAudioBypass(bool on) {
  if (auto engine = GetEngine()) engine->SetAudioBypass(on ? 1 : 0);
}
void Session::EnableShareAudio(bool enable) {
  if (auto engine = GetEngine()) engine->EnableShareAudio(enable);
}
void Session::EnableCni(bool enable) {
  if (auto engine = GetEngine()) engine->EnableCni(enable);
}
void Session::SetMicVolume(int volume) {
  // The second argument picks the volume to change: 2 here, 1 in SetSpkVolume.
  if (auto engine = GetEngine()) engine->SetVolume(volume, 2);
}
void Session::UpdateMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status) {
  if (auto engine = GetEngine()) engine->UpdateMicGainStatus(a, b, c, d, status);
}
void Session::SetSpkVolume(int volume) {
  if (auto engine = GetEngine()) engine->SetVolume(volume, 1);
}
void Session::UpdateSystemSpkVolume(int minimum, int maximum, int volume, bool mute) {
  // The engine takes the volume first and then the range, unlike this slot's own parameter order.
  if (auto engine = GetEngine()) engine->UpdateSpkVolume(volume, minimum, maximum, mute);
}
void Session::Mute(bool mute) {
  if (auto engine = GetEngine()) engine->Mute(mute);
}
void Session::StartEngineDump(const std::string& path) {
  if (auto engine = GetEngine()) engine->StartEngineDump(path, true);
}
void Session::StopEngineDump() {
  if (auto engine = GetEngine()) engine->StopEngineDump();
}

// Only engine type 1 is gated. With the flag clear, the bit for the current direction decides: the
// default mic rule 1 << 3 is 8, so direction 3 passes (8 & 8) and direction 2 does not (8 & 4 =
// 0).
bool Session::FrameAllowed(unsigned rule, bool flag) const {
  if (m_engineType.load() != 1) return true;
  const int direction = m_direction.load();
  // Must come before the shift below, which is undefined for a negative count.
  if (direction < 0 || direction > 3) return false;
  if (flag) return direction != 0;
  return (rule & (1u << direction)) != 0;
}

// Requires at least 10 ms of 16-bit samples: stereo at 48000 Hz needs 2 * 480 * 2 = 1920 bytes.
// Longer frames pass whole. Each rejection is counted, but only those LogThinning selects are
// logged.
bool Session::CheckFrame(int channels, int sampleRate, int bytes) {
  const bool formatOk = channels >= 1 && channels <= 8 && sampleRate >= 8000 && sampleRate <= 48000;
  const bool sizeOk = formatOk && bytes >= 0 &&
                      static_cast<int64_t>(bytes) >= static_cast<int64_t>(channels) * (sampleRate / 100) * 2;
  if (formatOk && sizeOk) return true;
  const auto noted = m_badFrames.Note();
  if (noted.log) {
    m_logger->Warn("talkId[{}] frame dropped: channels {}, sample rate {}, bytes {} ({} dropped)", m_talkId,
                   channels, sampleRate, bytes, noted.count);
  }
  return false;
}

void Session::PutMicFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  if (!started.load()) return;
  // The local shared pointer keeps the engine alive until the call returns, even if the session
  // lets go of it meanwhile on another thread.
  auto engine = GetEngine();
  if (!engine || !FrameAllowed(GetFrameRules().mic, m_micFraming.load())) return;
  // Checked after the gate, so frames the direction blocks are not counted as bad; a null buffer
  // is dropped without being counted either.
  if (samples == nullptr || !CheckFrame(channels, sampleRate, bytes)) return;
  engine->PutMicFrame(channels, sampleRate, samples, bytes);
}

void Session::PutSpkFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  if (!started.load()) return;
  auto engine = GetEngine();
  if (!engine || !FrameAllowed(GetFrameRules().spk, m_spkFraming.load())) return;
  if (samples == nullptr || !CheckFrame(channels, sampleRate, bytes)) return;
  engine->PutSpkFrame(channels, sampleRate, samples, bytes);
}

void Session::PutShareFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  if (!started.load()) return;
  auto engine = GetEngine();
  // No framing flag can widen this slot, so the rule bits alone decide in engine type 1.
  if (!engine || !FrameAllowed(GetFrameRules().share, false)) return;
  if (samples == nullptr || !CheckFrame(channels, sampleRate, bytes)) return;
  engine->PutShareFrame(channels, sampleRate, samples, bytes);
}

void Session::GetPlayoutData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames) {
  if (!started.load()) return;
  auto engine = GetEngine();
  if (!engine || !FrameAllowed(GetFrameRules().playout, m_spkFraming.load())) return;
  const int count = channels * (sampleRate / 100);
  // The byte count passed is exactly the required one, so in effect this checks only the channels
  // and the sample rate.
  if (!CheckFrame(channels, sampleRate, count * 2)) return;
  marl::audio::AudioFrameData frame;
  frame.channels = channels;
  frame.sampleRate = sampleRate;
  const bool exact = m_engineType.load() != 1 || GetFrameRules().exactPlayoutBuffer;
  // Zero-filled, so whatever the engine leaves unwritten is silence. For mono at 16000 Hz count is
  // 160; engine type 1 without the exact rule offers 7680 samples (15360 bytes) instead, and the
  // resize below trims the result back to 160.
  frame.data.assign(exact ? count : std::max(count, kMaxPlayoutSamples), 0);
  engine->GetPlayoutData(channels, sampleRate, frame.data.data(), static_cast<int>(frame.data.size() * 2));
  frame.data.resize(count);
  frames.push_back(std::move(frame));
}

int Session::CalculateSignalLevel(int, int) { return -1; }

// Round trips are remembered per talk, but the two deadlines are shared by all talks rated through
// this session. Example: 1500 ms, then 80 ms at time 0, rates 1 and sets the deadlines to 1500 and
// 3000; further 80 ms readings rate 2 from 1500 and 3 from 3000.
int Session::RateSignalLevel(int talkId, int rttMs) {
  m_logger->Debug("talk[{}] calculate instantaneous signal rtt = [{}]", talkId, rttMs);
  std::lock_guard<std::mutex> lock(m_stateMutex);
  int previous = rttMs;
  auto found = m_lastRoundTrips.find(talkId);
  if (found == m_lastRoundTrips.end()) {
    m_lastRoundTrips[talkId] = rttMs;
  } else {
    previous = found->second;
  }
  if (rttMs >= 1000) {
    m_lastRoundTrips[talkId] = rttMs;
    return 1;
  }
  const auto now = Clock::Now();
  // First good reading after a bad one: the wait grows with the last bad round trip. Storing the
  // new value afterwards keeps the next reading from starting the wait again.
  if (previous >= 1000) {
    const auto recovery = now + std::chrono::milliseconds(previous);
    const auto good = now + std::chrono::milliseconds(2LL * previous);
    // Deadlines only move later, so a milder spike cannot shorten a wait already running.
    if (Reached(recovery, m_recoveryDeadline)) m_recoveryDeadline = recovery;
    if (Reached(good, m_goodDeadline)) m_goodDeadline = good;
    m_lastRoundTrips[talkId] = rttMs;
    return 1;
  }
  // The good deadline is never earlier than the recovery one, so it has to be tested first or 3
  // would never be returned.
  if (Reached(now, m_goodDeadline)) return 3;
  if (Reached(now, m_recoveryDeadline)) return 2;
  return 1;
}

// Has to run from the derived destructor: StopSession is pure virtual here, and the derived
// override is gone once the base destructor runs. Exceptions end here because one leaving a
// noexcept function terminates the process.
void Session::StopInDestructor() noexcept {
  try {
    if (started.load()) StopSession();
  } catch (const std::exception& error) {
    m_logger->Warn("StopSession fail, what = [{}]", error.what());
  } catch (...) {
    m_logger->Warn("StopSession fail, what = [{}]", "unknown exception");
  }
}

// Replaces the type given to the constructor. The result also decides whether frames are gated by
// direction, which applies to type 1 only.
int Session::ReadEngineType() {
  bool zrtc = false;
  marl::base::profile::ProfileGet("media.zrtc_enable", zrtc);
  m_logger->Info(zrtc ? "use zrtc mode" : "use vexo mode");
  m_engineType = zrtc ? 1 : 0;
  return m_engineType.load();
}

void Session::StoreDirection(marl::audio::MediaDirection direction) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_streamInfo.stream.mediaDirection = direction;
  m_direction = static_cast<int>(direction);
}

marl::audio::AudioStreamInfo Session::StreamInfo() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_streamInfo;
}

// Replaces the whole record, including a direction set earlier through StoreDirection.
void Session::StoreStreamInfo(const marl::audio::AudioStreamInfo& info) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_streamInfo = info;
  m_direction = static_cast<int>(info.stream.mediaDirection);
}

// Leaves the deadlines alone, so a recovery wait already running still holds the rating down.
void Session::ClearRoundTrips() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_lastRoundTrips.clear();
}

void Session::ThrowRestart() { throw MarlException("audio session can't restart", kSessionRestartCode); }
void Session::ThrowStopBeforeStart() {
  throw MarlException("audio session can't stop before start", kSessionStopBeforeStartCode);
}
void Session::ThrowInvalidInterface() { throw MarlException("Invalid interface", kInvalidInterfaceCode); }
void Session::Throw(const std::string& text, int code) { throw MarlException(text, code); }

}  // namespace marl::business::talk::media::audio
