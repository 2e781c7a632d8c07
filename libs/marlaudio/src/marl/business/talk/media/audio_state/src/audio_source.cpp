/*
 * Passes microphone, reference and shared audio on to onFrame handlers. AudioMicSource queues
 * frames and delivers them on its own thread, so slow handlers do not hold up capture;
 * AudioRefSource and AudioShareSource deliver on the caller's thread and also write to the data
 * dump. AudioRecorder only queues frames until GetFrame pulls them. AudioShareSource also holds
 * back echo-control requests until a frame arrives that allows them.
 */
#include "marl/business/talk/media/audio_state/src/audio_source.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "marl/base/module/module_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/business/talk/media/audio_state/src/realtime_thread.h"

namespace marl::business::talk::media::audio_state {

namespace {

using marl::base::log::LogManager;

// Null when the module is not there. The sources look it up once, in their constructors, so a
// module registered later is not picked up.
std::shared_ptr<data_dump::DataDumpWrapper> FindDump() {
  return marl::base::module::ModuleManager::GetInstance()->TryGet<data_dump::DataDumpWrapper>().lock();
}

void Dump(const std::shared_ptr<data_dump::DataDumpWrapper>& dump, const marl::AudioFrame& frame, const char* name,
          int sampleRate, int channels) {
  if (!dump) return;
  data_dump::DumpDataParam param;
  param.name = name;
  param.sampleRate = sampleRate;
  param.channels = channels;
  dump->WriteData(frame.data(), frame.samples(), data_dump::kAudioData, param);
}

// A process-wide frame count logged every 1000 frames.
void CountFrame(std::atomic<uint64_t>& counter, marl::base::log::Logger& logger, const char* text) {
  const uint64_t count = ++counter;
  // The count restarts after each log line, so the line marks another 1000 frames, not a running
  // total.
  if (count % 1000 == 0) {
    logger.Info(fmt::runtime(text), count);
    counter = 0;
  }
}

// Shared by all instances of a source type, so two microphone sources advance the same count.
std::atomic<uint64_t> g_micFrames{0};
std::atomic<uint64_t> g_refFrames{0};
std::atomic<uint64_t> g_shareFrames{0};

}  // namespace

// Level in decibels of the mean square of at most the first 50 samples, less 20, and never below
// 0. Samples of 1000 give a mean of 1000000, so 60 - 20 = 40; samples of 10 give 20 - 20 = 0. Full
// scale, 32768, gives 90 - 20 = 70.
uint16_t LevelOf(const int16_t* samples, size_t count) {
  const size_t n = std::min<size_t>(count, 50);
  if (samples == nullptr || n == 0) return 0;
  int64_t sum = 0;
  // One square is at most 2^30 and fits 32 bits, but two of them already reach 2^31, hence the
  // 64-bit sum.
  for (size_t i = 0; i < n; ++i) sum += int32_t{samples[i]} * int32_t{samples[i]};
  const double mean = static_cast<double>(sum) / static_cast<double>(n);
  // Silence stops here: the logarithm of 0 is minus infinity, which has no int value.
  if (mean <= 0) return 0;
  const auto level = static_cast<int>(std::trunc(10 * std::log10(mean))) - 20;
  return level < 0 ? 0 : static_cast<uint16_t>(level);
}

AudioMicSource::AudioMicSource() : m_logger(LogManager::GetCommonLogger("marl.audio.audio_frame")) {}

AudioMicSource::~AudioMicSource() {
  // Closing comes first: it ends the wait in Run, without which the join below could block
  // forever.
  m_queue.Close();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Reached when a handler dropped the last reference during delivery, so this destructor runs
      // on the delivery thread, which cannot join itself. Run then returns without touching the
      // source again.
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void AudioMicSource::Start() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // A second call while the thread exists does nothing.
  if (m_thread.joinable()) return;
  try {
    // The thread takes a bare pointer, not a reference that keeps the source alive, so releasing
    // the owner's reference is enough to end it.
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

int AudioMicSource::OnFrame(std::unique_ptr<marl::AudioFrame>& frame) {
  // The capture thread never waits: a full queue drops its oldest frames.
  const size_t dropped = m_queue.PushDropOldest(std::move(frame));
  for (size_t i = 0; i < dropped; ++i) {
    auto noted = m_dropped.Note();
    if (noted.log) m_logger->Warn("audio mic source queue full, {} frames dropped", noted.count);
  }
  // The answer is 0 even when older frames had to go to make room.
  return 0;
}

void AudioMicSource::SetBypass(bool bypass) {
  m_logger->Info("audio mic source bypass frame = [{}]", bypass);
  m_bypass = bypass;
}

void AudioMicSource::AddKey(uint64_t key) {
  std::lock_guard<std::mutex> lock(m_keyMutex);
  m_keys.insert(key);
}

void AudioMicSource::RemoveKey(uint64_t key) {
  std::lock_guard<std::mutex> lock(m_keyMutex);
  m_keys.erase(key);
}

void AudioMicSource::Run() {
  // Pulls frames until the queue is closed, discards them during a bypass and passes the others to
  // onFrame.
  RequestRealtime(*m_logger, "audio mic source poller thread");
  marl::base::platform::SetThreadName("marl.audio_sender");
  // A handler may drop the last reference to this source (through its owner),
  // so the source ends on this thread: each frame is delivered under a strong
  // reference, and the loop stops once that was the last one.
  const std::weak_ptr<AudioMicSource> weak = weak_from_this();
  // Tells a source never held by a shared_ptr, whose weak reference is expired from the start,
  // from one whose last owner has gone. Only the latter ends the loop.
  const bool shared = !weak.expired();
  while (true) {
    std::unique_ptr<marl::AudioFrame> frame;
    try {
      if (m_queue.WaitPull(frame) == marl::base::algorithm::SyncQueue<int>::kClosed) break;
      if (m_bypass.load()) {
        const size_t remaining = m_queue.Size();
        m_logger->Info("bypass frame remain nums = [{}]", remaining);
        // The bypass ends by itself once the backlog is gone: with three frames queued, the pulls
        // leave 2, 1 and 0, and the next frame is delivered again. Set on an empty queue, it
        // discards the next frame to arrive.
        if (remaining == 0) m_bypass = false;
        continue;
      }
    } catch (const std::exception& e) {
      m_logger->Warn("audio mic source sync queue error [{}]", e.what());
      // A queue error ends the thread, while a handler's exception below costs only its frame.
      break;
    }
    {
      const auto self = weak.lock();
      if (shared && !self) break;  // being destroyed elsewhere: its destructor joins this thread
      try {
        if (frame) {
          // A muted source still delivers at the same pace and size, with silence as the samples.
          if (mute.load()) frame->Mute();
          CountFrame(g_micFrames, *m_logger, "marl push mic data count = [{}]");
          onFrame(static_cast<int>(frame->num_channels_), frame->sample_rate_hz_, frame->mutable_data(),
                  static_cast<int>(frame->bytes()));
        }
      } catch (const std::exception& e) {
        m_logger->Warn("audio mic source error [{}]", e.what());
      }
    }
    // The strong reference was released at the end of the block above, and if it was the last, the
    // source is already destroyed. Only the local variables may be used here, so the thread
    // returns at once.
    if (shared && weak.expired()) return;
  }
}

int AudioRecorder::OnFrame(std::unique_ptr<marl::AudioFrame>& frame) {
  // Drops the oldest frames when full, without counting or logging them.
  m_queue.PushDropOldest(std::move(frame));
  return 0;
}

std::unique_ptr<marl::AudioFrame> AudioRecorder::GetFrame() {
  std::unique_ptr<marl::AudioFrame> frame;
  // Nothing queued gives null at once; the caller never waits for a frame.
  if (m_queue.TryPull(frame) != 0) return nullptr;
  return frame;
}

void AudioRecorder::Clear() {
  std::unique_ptr<marl::AudioFrame> frame;
  while (m_queue.TryPull(frame) == 0) frame.reset();
}

AudioRefSource::AudioRefSource() : m_dump(FindDump()), m_logger(LogManager::GetCommonLogger("marl.audio.ref_frame")) {}

void AudioRefSource::OnPlayoutFrame(const marl::AudioFrame& frame) {
  // Playout frames serve as the reference only while echo control is on; those given to OnFrame
  // skip this check.
  if (!m_aec.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Handlers run with m_mutex held on this path, so a handler that calls SetPlayoutDeviceId would
  // deadlock.
  ProcessFrame(frame);
}

int AudioRefSource::OnFrame(std::unique_ptr<marl::AudioFrame>& frame) {
  if (frame) ProcessFrame(*frame);
  return 0;
}

void AudioRefSource::ProcessFrame(const marl::AudioFrame& frame) {
  Dump(m_dump, frame, "loopback_quality", 32000, 1);
  CountFrame(g_refFrames, *m_logger, "audio ref data callback count = [{}]");
  onFrame(static_cast<int>(frame.num_channels_), frame.sample_rate_hz_, frame.data(), static_cast<int>(frame.bytes()));
}

void AudioRefSource::SetAec(bool aec) {
  m_logger->Info("audio ref source set aec = [{}]", aec);
  m_aec = aec;
}

void AudioRefSource::UpdatePlayoutStatus(bool playout) {
  m_logger->Info("audio ref source udpate playout status = [{}]", playout);
  m_playout = playout;
}

void AudioRefSource::SetPlayoutDeviceId(const std::string& id) {
  m_logger->Info("audio ref source set playout device id = [{}]", id);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_playoutDeviceId = id;
}

AudioShareSource::AudioShareSource()
    : m_dump(FindDump()), m_logger(LogManager::GetCommonLogger("marl.audio.share_frame")) {}

int AudioShareSource::OnFrame(std::unique_ptr<marl::AudioFrame>& frame) {
  if (!frame) return 0;
  const int channels = static_cast<int>(frame->num_channels_);
  // These two fields have no lock, so frames must come from one thread at a time.
  if (channels != m_channels || frame->sample_rate_hz_ != m_sampleRate) {
    m_logger->Info("audio share source config params, old channles = [{}], new channles = [{}], old sampleRate = "
                   "[{}], new sampleRate = [{}]",
                   m_channels, channels, m_sampleRate, frame->sample_rate_hz_);
    m_channels = channels;
    m_sampleRate = frame->sample_rate_hz_;
  }
  std::optional<bool> request;
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // A request to switch off goes out with the next frame. A request to switch on waits while
    // single-channel mode is set and the stream has more than one channel: with stereo it stays
    // pending until a mono frame arrives or the mode is cleared.
    if (m_pendingAec.has_value() && (!*m_pendingAec || !m_singleChannel.load() || m_channels == 1)) {
      request = m_pendingAec;
      m_pendingAec.reset();
    }
  }
  // Raised after the lock is released, so a handler may call SetAec, and before this frame is
  // delivered.
  if (request) onAecRequest(*request);
  // Muted frames are left out: they are silent in every channel, and mutable_data would unmute
  // them.
  if (m_singleChannel.load() && channels >= 2 && !frame->muted()) {
    int16_t* samples = frame->mutable_data();
    for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
      int16_t* group = samples + i * static_cast<size_t>(channels);
      // Copies the last channel over the others and keeps the channel count: a stereo pair (5, 9)
      // becomes (9, 9).
      for (int c = 0; c + 1 < channels; ++c) group[c] = group[channels - 1];
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept for GetShareEnergy, which may run on another thread; the level is thus that of the
    // delivered samples.
    m_lastFrame.CopyFrom(*frame);
  }
  Dump(m_dump, *frame, "soundshare_quality", m_sampleRate, m_channels);
  CountFrame(g_shareFrames, *m_logger, "audio share data callback count = [{}]");
  onFrame(channels, frame->sample_rate_hz_, frame->data(), static_cast<int>(frame->bytes()));
  return 0;
}

void AudioShareSource::SetAec(bool aec) {
  m_logger->Info("audio share source set aec = [{}]", aec);
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  // Only stored here, for OnFrame to raise; a newer request replaces one still waiting.
  m_pendingAec = aec;
}

void AudioShareSource::SetSingleChannelMode(bool single) {
  m_logger->Info("audio share source set single channle mode = [{}]", single);
  // Switching the mode on asks for echo control off at once, on the calling thread. Switching it
  // off raises nothing here, but lets a waiting request go out with the next frame.
  if (single) onAecRequest(false);
  m_singleChannel = single;
}

uint16_t AudioShareSource::GetShareEnergy() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Covers only the start of the latest frame: 50 interleaved samples are 25 stereo pairs.
  return LevelOf(m_lastFrame.data(), m_lastFrame.samples());
}

}  // namespace marl::business::talk::media::audio_state
