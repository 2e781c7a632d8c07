/*
 * Plays and records 16-bit 48 kHz audio through PulseAudio and answers device, volume and mute
 * questions. Each direction is a Side: InitSide opens a corked stream, StartSide uncorks it and
 * starts a thread, and RunSide trades 10 ms blocks with the frame observer through a ring that the
 * stream callbacks fill or drain on the main loop thread. Failures seen there are posted to an
 * event thread, which alone calls the feedback observer and retries a lost connection. Streams are
 * created and released under the m_pulse lock; names, stream states and observers have their own
 * mutexes.
 */
#include "pulse_adm.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "adm_log.h"
#include "admwrap/stable_id.h"

namespace admwrap::detail {

namespace {

constexpr uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = kRate / 100;  // 10 ms
// Counted per channel: InitSide multiplies by the channel count, so a stereo ring holds 9600 x 2 =
// 19200 samples.
constexpr std::size_t kRingFrames = kRate / 5;     // 200 ms
constexpr auto kRoundTrip = std::chrono::seconds(2);
constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr auto kConnectLimit = std::chrono::seconds(1);
constexpr const char* kShareDevice = kShareDeviceName;

std::string Described(const char* name, const pa_proplist* properties) {
  const char* description = properties ? pa_proplist_gets(properties, PA_PROP_DEVICE_DESCRIPTION) : nullptr;
  return ListedDeviceName(name ? name : "", description);
}

// Zeroing first and copying at most size - 1 bytes leaves both strings terminated however long the
// source is. The id is the stable id in decimal text, the form SetDevice parses back.
void FillRecord(AdmDeviceRecord& record, const PulseAdm::Device& device) {
  std::memset(&record, 0, sizeof(record));
  const std::string id = std::to_string(StableDeviceId(device.name));
  std::memcpy(record.id, id.data(), std::min(id.size(), sizeof(record.id) - 1));
  std::memcpy(record.name, device.description.data(), std::min(device.description.size(), sizeof(record.name) - 1));
}

// Asks for the lowest round-robin priority, which is enough to run ahead of normal threads. A
// refusal is not an error, and it is logged once per process even though several threads ask.
void AskRealTime() {
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_RR);
  // pthread_setschedparam returns the error number instead of setting errno, hence strerror(rc)
  // below.
  const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &parameters);
  static std::atomic<bool> said{false};
  if (rc != 0 && !said.exchange(true)) {
    Log(kAdmLogInfo, "audio thread real-time priority refused ({}); running at normal priority", std::strerror(rc));
  }
}

// The streams' data passes between the sound server and the rings on the
// context's main loop thread: once it carries a stream it asks the priority
// of the playout and recording threads. At the normal priority a loaded
// machine holds its answers to the server's requests back past what the
// 40 ms playout stream holds, a break in the sound.
void AskRealTimeForTheMainLoop() {
  // The thread_local initializer runs at the first call on each thread, so the stream callbacks
  // can call this every time and the priority is asked for just once.
  static thread_local const bool asked = (AskRealTime(), true);
  (void)asked;
}

// Reads the context's last error, so call it under the m_pulse lock and before another PulseAudio
// call can replace that error.
int32_t StreamError(pa_context* context) {
  const int error = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
  return error == PA_ERR_ACCESS ? kAccessDenied : kFailed;
}

}  // namespace

// The callbacks are set before Connect can be called, so the first connection already has them.
// Server events are subscribed to as well as source events because a change of default source
// alters which microphone the gain belongs to.
PulseAdm::PulseAdm() {
  m_playout.playout = true;
  m_playout.owner = this;
  m_recording.owner = this;
  m_pulse.SetLostCallback([this] {
    if (!m_closing) OnContextLost();
  });
  m_pulse.SetSubscription(
      static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
      [this](pa_context* context, pa_subscription_event_type_t type, uint32_t) { OnSubscription(context, type); });
  m_eventThread = std::thread([this] { RunEvents(); });
}

// The order matters: the audio threads stop first, then the event thread, which might otherwise
// reconnect during the teardown. Jobs still queued when m_quit is set are dropped. m_closing is
// set before the streams and the connection go, so that closing them is not reported as a loss.
PulseAdm::~PulseAdm() {
  Terminate();
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_quit = true;
  }
  m_eventChanged.notify_all();
  if (m_eventThread.joinable()) m_eventThread.join();
  {
    Lock lock(m_pulse);
    m_closing = true;
    ReleaseStream(m_playout);
    ReleaseStream(m_recording);
  }
  m_pulse.Close();
}

int32_t PulseAdm::Connect(std::chrono::milliseconds limit, std::string* reason) {
  return m_pulse.Connect(limit, reason);
}

// Marks both sides failed at once, so Playing and Recording turn false without waiting for the
// event thread. Observer calls are left to a posted job. It is queued before m_lost is set, so the
// device errors go out ahead of the restart event that follows a successful retry.
void PulseAdm::OnContextLost() {
  for (Side* side : {&m_playout, &m_recording}) side->failed = true;
  Post([this] {
    Log(kAdmLogWarning, "sound server connection lost; retrying every second");
    for (Side* side : {&m_playout, &m_recording}) {
      // The exchange lets one error through per opened stream: OnStreamState tests the same flag,
      // and InitSide clears it when it opens the next stream.
      if (side->running && !side->reported.exchange(true)) {
        Deliver(side->playout ? kPlayoutDeviceError : kRecordingDeviceError);
      }
    }
  });
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_lost = true;
  }
  m_eventChanged.notify_all();
}

// Hands work to the event thread from any thread; jobs run one at a time in the order posted.
void PulseAdm::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.push_back(std::move(job));
  }
  m_eventChanged.notify_all();
}

void PulseAdm::RunEvents() {
  m_eventThreadId = std::this_thread::get_id();
  auto nextRetry = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_eventMutex);
  for (;;) {
    if (m_lost) {
      // m_lost is left out of this predicate because it is already true here and would end each
      // wait at once, turning the one-second pause into a busy loop.
      m_eventChanged.wait_until(lock, nextRetry, [this] { return m_quit || !m_events.empty(); });
    } else {
      m_eventChanged.wait(lock, [this] { return m_quit || !m_events.empty() || m_lost; });
      if (m_lost && m_events.empty()) nextRetry = std::chrono::steady_clock::now() + kRetryPeriod;
    }
    if (m_quit) return;
    while (!m_events.empty()) {
      auto job = std::move(m_events.front());
      m_events.pop_front();
      // Jobs run unlocked, since they call observers that may lead back into Post, and the main
      // loop thread must be able to queue more meanwhile.
      lock.unlock();
      job();
      lock.lock();
      if (m_quit) return;
    }
    if (m_lost && std::chrono::steady_clock::now() >= nextRetry) {
      lock.unlock();
      std::string reason;
      const bool back = Connect(kConnectLimit, &reason) == kOk;
      if (back) {
        Log(kAdmLogInfo, "sound server connection restored");
        // The source may have changed while the connection was down, so the stored gain is read
        // anew before the restart event is delivered.
        RefreshGain();
      }
      lock.lock();
      if (back) {
        m_lost = false;
        lock.unlock();
        Deliver(kAudioDeviceRestart);
        lock.lock();
      } else {
        nextRetry = std::chrono::steady_clock::now() + kRetryPeriod;
      }
    }
  }
}

// Holds the mutex during the observer's call, so a RegisterFeedbackObserver on another thread
// returns only when no call to the old observer is still in progress. It runs on the event thread
// only.
void PulseAdm::Deliver(AudioDeviceEvent event) {
  std::lock_guard<std::mutex> lock(m_feedbackMutex);
  if (AudioDeviceFeedbackObserver* observer = m_feedback.load()) observer->OnDeviceEvent(event);
}

bool PulseAdm::RegisterFeedbackObserver(AudioDeviceFeedbackObserver* observer) {
  // On the event thread the caller is inside an observer call made by Deliver, which already holds
  // this non-recursive mutex; locking again would deadlock.
  if (std::this_thread::get_id() == m_eventThreadId.load()) {
    m_feedback = observer;
    return true;
  }
  std::lock_guard<std::mutex> lock(m_feedbackMutex);
  m_feedback = observer;
  return true;
}

// Takes both callback mutexes so that no other audio thread is inside the old observer when this
// returns. An audio thread calling from its own callback already holds its side's mutex, so that
// one is skipped; threadId tells which.
int32_t PulseAdm::SetAudioCallback(AudioFrameObserver* observer) {
  std::unique_lock<std::mutex> playout(m_playout.callbackMutex, std::defer_lock);
  std::unique_lock<std::mutex> recording(m_recording.callbackMutex, std::defer_lock);
  const auto self = std::this_thread::get_id();
  if (self != m_playout.threadId.load()) playout.lock();
  if (self != m_recording.threadId.load()) recording.lock();
  m_frameObserver = observer;
  return kOk;
}

// Asks the server for its sinks or sources and waits for the answer. PulseAudio calls the lambda
// once per device with eol 0, then once with a positive eol at the end or a negative one on error.
// The caller's vector is replaced only when the whole list arrived.
int32_t PulseAdm::ListDevices(bool playout, std::vector<Device>* devices) {
  struct Collected {
    std::vector<Device> devices;
    bool failed = false;
  } collected;
  int32_t rc;
  if (playout) {
    rc = m_pulse.Ask("PlayoutDeviceList", [&](pa_context* context, Completion& completion) {
      completion.data = &collected;
      return pa_context_get_sink_info_list(
          context,
          [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* c = static_cast<Collected*>(static_cast<Completion*>(data)->data);
            if (eol < 0) c->failed = true;
            if (eol != 0 || !info) return;
            c->devices.push_back({info->name, Described(info->name, info->proplist)});
          },
          &completion);
    });
  } else {
    rc = m_pulse.Ask("RecordingDeviceList", [&](pa_context* context, Completion& completion) {
      completion.data = &collected;
      return pa_context_get_source_info_list(
          context,
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* c = static_cast<Collected*>(static_cast<Completion*>(data)->data);
            if (eol < 0) c->failed = true;
            if (eol != 0 || !info) return;
            // A monitor source records what a sink plays. Just the share device's monitor passes,
            // shown under the share name but keeping its own source name, which is what the stream
            // must connect to.
            if (info->monitor_of_sink != PA_INVALID_INDEX) {
              if (!info->monitor_of_sink_name || std::strcmp(info->monitor_of_sink_name, kShareDevice) != 0) return;
              c->devices.push_back({info->name, kShareDevice});
              return;
            }
            c->devices.push_back({info->name, Described(info->name, info->proplist)});
          },
          &completion);
    });
  }
  if (rc != kOk) return rc;
  if (collected.failed) return kFailed;
  *devices = std::move(collected.devices);
  return kOk;
}

// Returns how many devices exist, not how many were written: with 5 devices and a capacity of 3,
// three records are filled and 5 is returned. A null array or a capacity of 0 or less just counts.
// Errors other than a timeout become kFailed.
int16_t PulseAdm::FillList(bool playout, AdmDeviceRecord* records, int capacity) {
  std::vector<Device> devices;
  const int32_t rc = ListDevices(playout, &devices);
  if (rc != kOk) return static_cast<int16_t>(rc == kTimedOut ? kTimedOut : kFailed);
  const std::size_t room = records && capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  for (std::size_t i = 0; i < devices.size() && i < room; ++i) FillRecord(records[i], devices[i]);
  return static_cast<int16_t>(std::min<std::size_t>(devices.size(), INT16_MAX));
}

int16_t PulseAdm::PlayoutDeviceList(AdmDeviceRecord* records, int capacity) {
  return FillList(true, records, capacity);
}
int16_t PulseAdm::RecordingDeviceList(AdmDeviceRecord* records, int capacity) {
  return FillList(false, records, capacity);
}

// Empty means the server named no default, which is answered as kFailed.
int32_t PulseAdm::DefaultName(bool playout, std::string* name) {
  struct Names {
    std::string sink;
    std::string source;
  } names;
  const int32_t rc = m_pulse.Ask("DefaultDevice", [&](pa_context* context, Completion& completion) {
    completion.data = &names;
    return pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* n = static_cast<Names*>(static_cast<Completion*>(data)->data);
          if (!info) return;
          if (info->default_sink_name) n->sink = info->default_sink_name;
          if (info->default_source_name) n->source = info->default_source_name;
        },
        &completion);
  });
  if (rc != kOk) return rc;
  *name = playout ? names.sink : names.source;
  return name->empty() ? kFailed : kOk;
}

// Looks the default's name up in the same list the callers see. A default that the list leaves
// out, such as the monitor of an ordinary sink, therefore gives kFailed.
int32_t PulseAdm::FillDefault(bool playout, AdmDeviceRecord* record) {
  if (!record) return kFailed;
  std::string name;
  if (int32_t rc = DefaultName(playout, &name); rc != kOk) return rc;
  std::vector<Device> devices;
  if (int32_t rc = ListDevices(playout, &devices); rc != kOk) return rc;
  for (const auto& device : devices) {
    if (device.name == name) {
      FillRecord(*record, device);
      return kOk;
    }
  }
  return kFailed;
}

int32_t PulseAdm::DefaultPlayoutDevice(AdmDeviceRecord* record) { return FillDefault(true, record); }
int32_t PulseAdm::DefaultRecordingDevice(AdmDeviceRecord* record) { return FillDefault(false, record); }

int32_t PulseAdm::SetDevice(Side& side, const char* id) {
  if (m_pulse.Denied()) return kAccessDenied;
  {
    Lock lock(m_pulse);
    // The target is fixed when the stream connects, so the device can be changed only while the
    // side has no stream; stop it first.
    if (side.stream) return kFailed;
  }
  uint32_t wanted = 0;
  const std::size_t length = id ? strnlen(id, sizeof(AdmDeviceRecord::id)) : 0;
  const auto parsed = std::from_chars(id, id + length, wanted);
  // The whole text must be one decimal number that fits 32 bits. "12x" stops the parse early and
  // 4294967296 is out of range, so both answer kNoSuchDevice, as does a null or empty id.
  if (length == 0 || parsed.ec != std::errc() || parsed.ptr != id + length) return kNoSuchDevice;
  std::vector<Device> devices;
  if (int32_t rc = ListDevices(side.playout, &devices); rc != kOk) return rc;
  for (const auto& device : devices) {
    if (StableDeviceId(device.name) == wanted) {
      std::lock_guard<std::mutex> names(m_namesMutex);
      // The name is kept rather than the id because the server's calls take names. The mutex is
      // needed since OnSubscription reads it on the main loop thread.
      side.deviceName = device.name;
      return kOk;
    }
  }
  return kNoSuchDevice;
}

int32_t PulseAdm::SetPlayoutDevice(const char* id) { return SetDevice(m_playout, id); }
int32_t PulseAdm::SetRecordingDevice(const char* id) { return SetDevice(m_recording, id); }

bool PulseAdm::PlayoutIsAvailable() {
  std::vector<Device> devices;
  return ListDevices(true, &devices) == kOk && !devices.empty();
}
bool PulseAdm::RecordingIsAvailable() {
  std::vector<Device> devices;
  return ListDevices(false, &devices) == kOk && !devices.empty();
}

// Set this before InitSide: the stream format and ring size are taken from channels there, and
// RunSide takes its block size from it, so the two must see the same value.
int32_t PulseAdm::SetStereoPlayout(bool stereo) {
  m_playout.channels = stereo ? 2 : 1;
  return kOk;
}
int32_t PulseAdm::SetStereoRecording(bool stereo) {
  m_recording.channels = stereo ? 2 : 1;
  return kOk;
}

// With no device chosen it returns the server's own alias, resolved at each request, so volume
// calls follow a change of default.
std::string PulseAdm::TargetName(const Side& side, bool sink) const {
  std::lock_guard<std::mutex> names(m_namesMutex);
  if (!side.deviceName.empty()) return side.deviceName;
  return sink ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
}

// Call with the m_pulse lock held. The callbacks are cleared before the disconnect, or
// OnStreamState would take our own disconnect for a failure. Does nothing when there is no stream.
void PulseAdm::ReleaseStream(Side& side) {
  if (!side.stream) return;
  pa_stream_set_state_callback(side.stream, nullptr, nullptr);
  pa_stream_set_read_callback(side.stream, nullptr, nullptr);
  pa_stream_set_write_callback(side.stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(side.stream))) pa_stream_disconnect(side.stream);
  pa_stream_unref(side.stream);
  side.stream = nullptr;
  std::lock_guard<std::mutex> state(side.stateMutex);
  side.state = PA_STREAM_UNCONNECTED;
}

// Runs on the main loop thread. It records the state and wakes the wait in InitSide, and for a
// stream that ended it also sets failed and posts the error event, since the observer must not run
// on this thread.
void PulseAdm::OnStreamState(pa_stream* stream, void* data) {
  auto* side = static_cast<Side*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  {
    std::lock_guard<std::mutex> lock(side->stateMutex);
    side->state = state;
  }
  side->stateChanged.notify_all();
  if (PA_STREAM_IS_GOOD(state)) return;
  side->failed = true;
  PulseAdm* adm = side->owner;
  // A lost context reports its running sides itself.
  pa_context* context = pa_stream_get_context(stream);
  // Skipped when the context itself is down, because OnContextLost already reports that.
  if (adm->m_closing || !context || pa_context_get_state(context) != PA_CONTEXT_READY) return;
  if (!side->running) return;
  adm->Post([adm, side] {
    // Checked again on the event thread: the side may have been stopped, or the error already
    // reported, while the job was queued.
    if (side->running && !side->reported.exchange(true)) {
      Log(kAdmLogWarning, "{} stream failed or lost its device", side->playout ? "playout" : "recording");
      adm->Deliver(side->playout ? kPlayoutDeviceError : kRecordingDeviceError);
    }
  });
}

void PulseAdm::OnStreamRead(pa_stream* stream, size_t, void* data) {
  AskRealTimeForTheMainLoop();
  auto* side = static_cast<Side*>(data);
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0) {
    // A zero length means the buffer is empty, and then there is nothing to drop. After a
    // successful peek with data, pa_stream_drop must follow, or the next peek returns the same
    // fragment.
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
    const uint64_t overflows = side->ring.Push(static_cast<const int16_t*>(bytes), length / sizeof(int16_t));
    // Thinned to one line in 100: a stalled observer overruns at every read.
    if (overflows % 100 == 1) {
      Log(kAdmLogWarning, "recording ring full: oldest samples dropped ({} times)", overflows);
    }
    pa_stream_drop(stream);
  }
}

// Answers the server's request in full, whatever the ring holds. A stereo request of 1920 bytes is
// 960 samples; if the ring gives 700, the last 260 are zeros.
void PulseAdm::OnStreamWrite(pa_stream* stream, size_t bytes, void* data) {
  AskRealTimeForTheMainLoop();
  auto* side = static_cast<Side*>(data);
  const std::size_t count = bytes / sizeof(int16_t);
  if (side->scratch.size() < count) side->scratch.resize(count);
  const std::size_t taken = side->ring.Take(side->scratch.data(), count);
  // Short of samples (start, a slow observer): the rest is silence.
  std::fill(side->scratch.begin() + static_cast<std::ptrdiff_t>(taken),
            side->scratch.begin() + static_cast<std::ptrdiff_t>(count), int16_t{0});
  // With no free function given, PulseAudio copies the data, so scratch can be reused at the next
  // request.
  pa_stream_write(stream, side->scratch.data(), count * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
}

// Opens the side's stream and waits until the server accepts it. The stream starts corked, so no
// audio flows until StartSide. Calling it again on a healthy stream is a no-op, while a failed
// stream is released and replaced.
int32_t PulseAdm::InitSide(Side& side) {
  if (m_pulse.Denied()) return kAccessDenied;
  const std::string device = [&] {
    std::lock_guard<std::mutex> names(m_namesMutex);
    return side.deviceName;
  }();
  {
    Lock lock(m_pulse);
    if (side.stream && !side.failed) return kOk;
    ReleaseStream(side);
    if (!m_pulse.Context() || pa_context_get_state(m_pulse.Context()) != PA_CONTEXT_READY) return kFailed;
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, static_cast<uint8_t>(side.channels)};
    side.stream = pa_stream_new(m_pulse.Context(), side.playout ? "beamora playout" : "beamora recording", &spec, nullptr);
    if (!side.stream) return StreamError(m_pulse.Context());
    // Cleared before the state callback is attached, so a failure during this connection is not
    // wiped out afterwards.
    side.failed = false;
    side.reported = false;
    side.ring.Reset(kRingFrames * static_cast<std::size_t>(side.channels));
    side.scratch.assign(kBlockFrames * 8 * static_cast<std::size_t>(side.channels), 0);
    pa_stream_set_state_callback(side.stream, &PulseAdm::OnStreamState, &side);
    // One 10 ms block in bytes: 480 frames x 2 bytes x 2 channels = 1920 for stereo, which makes
    // the playout target 7680. The value -1 leaves an attribute to the server.
    const uint32_t block = static_cast<uint32_t>(kBlockFrames * sizeof(int16_t) * static_cast<std::size_t>(side.channels));
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.tlength = side.playout ? block * 4 : static_cast<uint32_t>(-1);  // 40 ms playout target
    attributes.minreq = side.playout ? block : static_cast<uint32_t>(-1);
    attributes.fragsize = side.playout ? static_cast<uint32_t>(-1) : block;
    int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY;
    // A chosen device must not be swapped silently: with DONT_MOVE the stream ends when its device
    // goes, and OnStreamState reports it. Without a choice the server may move the stream.
    if (!device.empty()) flags |= PA_STREAM_DONT_MOVE;
    const char* target = device.empty() ? nullptr : device.c_str();
    int rc;
    if (side.playout) {
      pa_stream_set_write_callback(side.stream, &PulseAdm::OnStreamWrite, &side);
      rc = pa_stream_connect_playback(side.stream, target, &attributes, static_cast<pa_stream_flags_t>(flags), nullptr,
                                      nullptr);
    } else {
      pa_stream_set_read_callback(side.stream, &PulseAdm::OnStreamRead, &side);
      rc = pa_stream_connect_record(side.stream, target, &attributes, static_cast<pa_stream_flags_t>(flags));
    }
    if (rc < 0) {
      const int32_t error = StreamError(m_pulse.Context());
      ReleaseStream(side);
      return error;
    }
  }
  pa_stream_state_t state;
  {
    std::unique_lock<std::mutex> lock(side.stateMutex);
    // Waited for without the m_pulse lock, since the main loop thread needs it to deliver the
    // state. The connect call has already moved the stream to CREATING, so the predicate does not
    // mistake the initial UNCONNECTED for a refusal.
    side.stateChanged.wait_for(lock, kRoundTrip, [&] {
      return side.state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(side.state);
    });
    state = side.state;
  }
  if (state == PA_STREAM_READY) return kOk;
  Lock lock(m_pulse);
  // A state that is still good here means CREATING, so the wait ran out; otherwise the context's
  // error tells a denial from a plain failure. It is read before ReleaseStream makes further
  // calls.
  const int32_t error = PA_STREAM_IS_GOOD(state) ? kTimedOut : StreamError(m_pulse.Context());
  if (error == kTimedOut) {
    Log(kAdmLogWarning, "{}: no answer from the sound server within 2 s", side.playout ? "InitPlayout" : "InitRecording");
  } else {
    Log(kAdmLogWarning, "{} stream refused: {}", side.playout ? "playout" : "recording",
        pa_strerror(pa_context_errno(m_pulse.Context())));
  }
  ReleaseStream(side);
  return error;
}

int32_t PulseAdm::InitPlayout() { return InitSide(m_playout); }
int32_t PulseAdm::InitRecording() { return InitSide(m_recording); }

// Needs a stream from InitSide. A side that is already running returns at once without uncorking,
// so after a failure the order is stop, init, start.
int32_t PulseAdm::StartSide(Side& side) {
  if (side.running) return kOk;
  {
    Lock lock(m_pulse);
    if (!side.stream || side.failed) return kFailed;
  }
  const int32_t rc = m_pulse.Ask(side.playout ? "StartPlayout" : "StartRecording", [&](pa_context*, Completion& completion) {
    // Stream operations report through a callback with a pa_stream argument, so the lambda adapts
    // it to the shared completion handler.
    return pa_stream_cork(side.stream, 0, [](pa_stream*, int success, void* c) {
      Completion::OnSuccess(nullptr, success, c);
    }, &completion);
  });
  if (rc != kOk) return rc;
  // Set before the thread exists, because RunSide leaves its loop as soon as it sees running
  // false.
  side.running = true;
  side.thread = std::thread([this, &side] { RunSide(side); });
  return kOk;
}

// Playout asks the observer for a block and pushes it to the ring; recording takes a block from
// the ring and hands it over. The 100 ms limits on both waits let the loop look at running again
// even when the server moves no data.
void PulseAdm::RunSide(Side& side) {
  side.threadId = std::this_thread::get_id();
  AskRealTime();
  const std::size_t channels = static_cast<std::size_t>(side.channels);
  const std::size_t block = kBlockFrames * channels;
  std::vector<int16_t> buffer(block, 0);
  while (side.running) {
    if (side.playout) {
      // Keep 20 ms ahead of the server's requests.
      if (!side.ring.WaitBelow(block * 2, std::chrono::milliseconds(100))) continue;
      if (!side.running) break;
      // Cleared for each block, so an observer that writes little or nothing, or no observer at
      // all, gives silence instead of the previous block. The written count is not used: a full
      // block is always pushed.
      std::fill(buffer.begin(), buffer.end(), int16_t{0});
      {
        std::lock_guard<std::mutex> lock(side.callbackMutex);
        if (AudioFrameObserver* observer = m_frameObserver.load()) {
          AdmFrame frame{buffer.data(), kBlockFrames, channels, kRate};
          std::size_t written = 0;
          int64_t elapsed = 0;
          int64_t ntp = 0;
          observer->OnPlayoutRequest(frame, &written, &elapsed, &ntp);
        }
      }
      side.ring.Push(buffer.data(), block);
    } else {
      if (!side.ring.TakeBlock(buffer.data(), block, std::chrono::milliseconds(100))) continue;
      std::lock_guard<std::mutex> lock(side.callbackMutex);
      // Tested again after the lock, which may have been waited for while the side was stopped.
      if (!side.running) break;
      if (AudioFrameObserver* observer = m_frameObserver.load()) {
        observer->OnRecordedFrame(AdmFrame{buffer.data(), kBlockFrames, channels, kRate});
      }
    }
  }
  side.threadId = std::thread::id();
}

// Clears running before waking the ring, so the woken thread sees it. The thread is joined before
// the m_pulse lock is taken, as its observer may be in a call that needs that lock. The stream is
// released even if the side never started.
void PulseAdm::StopSide(Side& side) {
  side.running = false;
  side.ring.Wake();
  if (side.thread.joinable()) {
    if (side.thread.get_id() == std::this_thread::get_id()) {
      // A stop from inside the side's own observer call cannot join itself; the loop ends once
      // that call returns and running is read as false.
      side.thread.detach();
    } else {
      side.thread.join();
    }
  }
  Lock lock(m_pulse);
  ReleaseStream(side);
}

int32_t PulseAdm::StartPlayout() { return StartSide(m_playout); }
int32_t PulseAdm::StartRecording() { return StartSide(m_recording); }
int32_t PulseAdm::StopPlayout() {
  StopSide(m_playout);
  return kOk;
}
int32_t PulseAdm::StopRecording() {
  StopSide(m_recording);
  return kOk;
}
bool PulseAdm::Playing() { return m_playout.running && !m_playout.failed; }
bool PulseAdm::Recording() { return m_recording.running && !m_recording.failed; }

// The factory has usually connected already, so this connects only when the context is not ready.
// A gain that cannot be read does not make Init fail.
int32_t PulseAdm::Init() {
  bool ready;
  {
    Lock lock(m_pulse);
    ready = m_pulse.Context() && pa_context_get_state(m_pulse.Context()) == PA_CONTEXT_READY;
  }
  if (!ready) {
    std::string reason;
    const int32_t rc = Connect(kConnectLimit, &reason);
    if (rc != kOk) {
      Log(kAdmLogWarning, "cannot reach the sound server: {}", reason);
      return rc;
    }
  }
  RefreshGain();
  return kOk;
}

// Stops both sides but keeps the server connection and the event thread, so Init can be called
// again; the destructor closes those.
int32_t PulseAdm::Terminate() {
  StopSide(m_playout);
  StopSide(m_recording);
  return kOk;
}

namespace {
// Keeps the volume and mute of a sink or source info answer.
template <typename Info>
void KeepVolume(pa_context*, const Info* info, int eol, void* completion);
}  // namespace

// Asks for the sink or source by name and waits. KeepVolume fills the reading, and a failed
// request clears ok even if some answer was stored.
PulseAdm::VolumeReading PulseAdm::ReadVolume(bool sink) {
  VolumeReading reading;
  const std::string name = TargetName(sink ? m_playout : m_recording, sink);
  const int32_t rc = m_pulse.Ask(sink ? "SpeakerVolume" : "MicrophoneVolume", [&](pa_context* context, Completion& completion) {
    completion.data = &reading;
    return sink ? pa_context_get_sink_info_by_name(context, name.c_str(), &KeepVolume<pa_sink_info>, &completion)
                : pa_context_get_source_info_by_name(context, name.c_str(), &KeepVolume<pa_source_info>, &completion);
  });
  if (rc != kOk) reading.ok = false;
  return reading;
}

namespace {
template <typename Info>
void KeepVolume(pa_context*, const Info* info, int eol, void* completion) {
  auto* reading = static_cast<PulseAdm::VolumeReading*>(static_cast<PulseAdm::Completion*>(completion)->data);
  // The server sends the device with eol 0 and then an end marker without info, which must not be
  // read.
  if (eol != 0 || !info) return;
  reading->ok = true;
  reading->volume = info->volume;
  reading->mute = info->mute != 0;
}
}  // namespace

namespace {
// Averages the channels and maps PA_VOLUME_NORM (65536, or 100%) to 255. An average of 32768 gives
// 127.5, rounded to 128; a volume boosted to 150% gives 382.5 and is held at 255.
int32_t ToLinear255(const pa_cvolume& volume) {
  const double value = static_cast<double>(pa_cvolume_avg(&volume)) * 255.0 / PA_VOLUME_NORM;
  return static_cast<int32_t>(std::clamp(std::lround(value), 0L, 255L));
}
}  // namespace

void PulseAdm::StoreGain(const pa_cvolume& volume) {
  double db = pa_sw_volume_to_dB(pa_cvolume_avg(&volume));
  // Zero volume is minus infinity in decibels, so anything not finite or below the floor is stored
  // as the floor.
  if (!std::isfinite(db) || db < kGainFloorDb) db = kGainFloorDb;
  m_micGainDb = static_cast<float>(db);
}

void PulseAdm::RefreshGain() {
  const VolumeReading reading = ReadVolume(false);
  if (reading.ok) StoreGain(reading.volume);
}

// Runs on the main loop thread, where a blocking Ask would wait for an answer that this same
// thread has to deliver. Events of any source lead here; asking by target name still yields the
// right microphone's gain.
void PulseAdm::OnSubscription(pa_context* context, pa_subscription_event_type_t type) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
  PulseAdm* adm = this;
  const std::string name = TargetName(m_recording, false);
  // On the main loop thread: ask and return; the answer updates the gain.
  if (pa_operation* op = pa_context_get_source_info_by_name(
          context, name.c_str(),
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (eol == 0 && info) static_cast<PulseAdm*>(data)->StoreGain(info->volume);
          },
          adm)) {
    // Gives up just our reference; the request goes on and its answer reaches StoreGain.
    pa_operation_unref(op);
  }
}

int32_t PulseAdm::SpeakerVolume() {
  const VolumeReading reading = ReadVolume(true);
  return reading.ok ? ToLinear255(reading.volume) : kFailed;
}

int32_t PulseAdm::MicrophoneVolume() {
  const VolumeReading reading = ReadVolume(false);
  return reading.ok ? ToLinear255(reading.volume) : kFailed;
}

bool PulseAdm::SpeakerMute() { return ReadVolume(true).mute; }
bool PulseAdm::MicrophoneMute() { return ReadVolume(false).mute; }

// Takes 0 to 255, the reverse of ToLinear255: 128 becomes 128 x 65536 / 255 = 32897, which reads
// back as 128. The current volume is read first because the new one needs the source's channel
// count; each channel gets the same value, so a left-right balance is lost.
int32_t PulseAdm::SetMicrophoneVolume(uint32_t volume) {
  if (volume > 255) return kFailed;
  const VolumeReading reading = ReadVolume(false);
  if (!reading.ok) return kFailed;
  pa_cvolume target;
  const auto value = static_cast<pa_volume_t>(std::lround(static_cast<double>(volume) * PA_VOLUME_NORM / 255.0));
  pa_cvolume_set(&target, reading.volume.channels, value);
  const std::string name = TargetName(m_recording, false);
  const int32_t rc = m_pulse.Ask("SetMicrophoneVolume", [&](pa_context* context, Completion& completion) {
    return pa_context_set_source_volume_by_name(context, name.c_str(), &target, &Completion::OnSuccess, &completion);
  });
  // Stored right away, so the gain is current on return without waiting for the subscription
  // event.
  if (rc == kOk) StoreGain(target);
  return rc;
}

// Mutes the source on the server, so other programs recording from it are muted too.
int32_t PulseAdm::SetMicrophoneMute(bool mute) {
  const std::string name = TargetName(m_recording, false);
  return m_pulse.Ask("SetMicrophoneMute", [&](pa_context* context, Completion& completion) {
    return pa_context_set_source_mute_by_name(context, name.c_str(), mute ? 1 : 0, &Completion::OnSuccess,
                                              &completion);
  });
}

}  // namespace admwrap::detail
