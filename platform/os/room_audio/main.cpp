// beamora-room-audio: the room's audio device for the BYOD audio bridge. It
// records the room speaker's monitor ("Corvane Room Audio") in 10 ms blocks
// for the bridge, asks the bridge every 10 ms for 320 microphone samples and
// plays them into the room microphone's feed, and reports application
// streams, mutes and volumes of the room devices; the bridge's mute and
// volume requests are applied to them. Its two streams live only on the room
// devices: they are bound there (never moved to another device when the room
// devices go) and made anew when the devices come again.
//   beamora-room-audio [--version]
// It serves "$XDG_RUNTIME_DIR/beamora/room-audio.sock" (this user only) and
// ends on SIGTERM or SIGINT.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "admwrap/pulse_context.h"
#include "beamora/os/room_audio_devices.h"
#include "beamora/sockets/local_socket.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bridge's message kinds.
enum : std::uint32_t {
  kPlayback = 0, kCaptureRequest = 1, kCaptureData = 2, kStartCall = 4, kEndCall = 5, kSpeakerMute = 6,
  kMicMute = 7, kSetSpeakerMute = 8, kSetMicMute = 9, kSpeakerVolume = 10, kMicVolume = 11,
  kSetSpeakerVolume = 12, kDataSwitch = 14,
};
constexpr std::size_t kHeader = 16;
constexpr std::size_t kBlockBytes = 640;  // 10 ms, s16 mono 32000 Hz
constexpr std::uint32_t kMicSamples = 320;
// Ticks a late wake-up makes up for at once; a longer stall is not made up.
constexpr std::uint64_t kMaxCatchUpTicks = 10;
// The room microphone's feed: 120 ms in the server, playing from 60 ms on.
// What stays queued carries the microphone through a stall of this program
// (a busy desktop keeps a program of ordinary priority waiting for tens of
// milliseconds), and the ticks made up after it fill the queue again; with
// 20 ms queued such a stall played as silence and left the queue deeper.
// The room's sound reaches a reader about 80 ms after the room sent it.
constexpr std::uint32_t kMicTargetBytes = 12 * kBlockBytes;
constexpr std::uint32_t kMicStartBytes = 6 * kBlockBytes;
// A length below the header or above this from the bridge is a broken
// stream: it would stall the parse or grow the buffer without bound.
constexpr std::size_t kMaxMessage = 1u << 20;

std::atomic<bool> g_stop{false};

void Log(const std::string& text) { std::fprintf(stderr, "room audio: %s\n", text.c_str()); }

std::uint64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1'000'000;
}

Bytes Message(std::uint32_t kind, const void* payload, std::size_t size) {
  Bytes out(kHeader + size);
  const std::uint64_t now = NowMs();
  const auto length = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(now >> (8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(kind >> (8 * i));
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  if (size) std::memcpy(out.data() + kHeader, payload, size);
  return out;
}
Bytes Control(std::uint32_t kind, std::int32_t value) { return Message(kind, &value, 4); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

int Percent(const pa_cvolume& volume) {
  return static_cast<int>(std::lround(100.0 * pa_cvolume_avg(&volume) / PA_VOLUME_NORM));
}

class RoomAudio {
 public:
  RoomAudio() : m_pulse("beamora-room-audio") {}

  bool Start(std::string& error) {
    std::string reason;
    if (m_pulse.Connect(std::chrono::seconds(2), &reason) != 0) {
      error = "PulseAudio not available";
      return false;
    }
    m_pulse.SetLostCallback([] {
      Log("PulseAudio went away");
      g_stop = true;
    });
    m_pulse.SetSubscription(static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                                PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                                PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
                            [this](pa_context*, pa_subscription_event_type_t event, uint32_t) {
                              const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                              if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
                                // Devices came or went: the main loop looks at the streams at once.
                                m_devicesChanged = true;
                                Wake();
                              }
                              Refresh();
                            });
    // The subscription applies at a connection: connect once more with it.
    if (m_pulse.Connect(std::chrono::seconds(2), &reason) != 0) {
      error = "PulseAudio not available";
      return false;
    }
    const auto folder = beamora::sockets::RuntimeFolder("beamora");
    if (!folder) {
      error = "no private runtime folder (XDG_RUNTIME_DIR)";
      return false;
    }
    m_path = *folder + "/room-audio.sock";
    beamora::sockets::ListenError listenError;
    m_listen = beamora::sockets::ListenLocal(m_path, 4, &listenError);
    if (m_listen < 0) {
      error = listenError == beamora::sockets::ListenError::kInUse ? "room audio already running"
                                                                   : "cannot listen on " + m_path;
      return false;
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_tick = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec spec{};
    spec.it_value.tv_nsec = 10'000'000;
    spec.it_interval.tv_nsec = 10'000'000;
    ::timerfd_settime(m_tick, 0, &spec, nullptr);
    return true;
  }

  ~RoomAudio() {
    {
      admwrap::PulseContext::Lock lock(m_pulse);
      DropStreams();
    }
    m_pulse.Close();
    if (m_client >= 0) ::close(m_client);
    if (m_pending >= 0) ::close(m_pending);
    if (m_listen >= 0) {
      ::close(m_listen);
      ::unlink(m_path.c_str());
    }
    for (int fd : {m_wake, m_tick}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Run() {
    std::vector<std::uint8_t> chunk(1 << 16);
    int ticks = 0;
    while (!g_stop) {
      pollfd fds[5] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}, {m_tick, POLLIN, 0}, {m_pending, POLLIN, 0},
                       {m_client, POLLIN, 0}};
      const int ready = ::poll(fds, 5, 200);  // a negative descriptor is not polled
      if (ready < 0 && errno != EINTR) break;
      if (m_pending >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
        char byte;
        const ssize_t n = ::recv(m_pending, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const int fd = m_pending;
        m_pending = -1;
        if (n > 0) {
          Promote(fd);
          continue;
        }
        ::close(fd);
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        [[maybe_unused]] const ssize_t r = ::read(m_wake, &n, sizeof(n));
      }
      if (fds[2].revents & POLLIN) {
        std::uint64_t n = 0;
        if (::read(m_tick, &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) n = 0;
        // A wake-up that came late asks for every tick it missed: the room
        // microphone is fed as fast as it plays.
        n = std::min(n, kMaxCatchUpTicks);
        if (n > 0 && m_client >= 0 && m_capture) {
          Send(Control(kCaptureRequest, static_cast<std::int32_t>(kMicSamples * n)));
        }
        ticks += static_cast<int>(n);
        if (ticks >= 50) {
          ticks = 0;
          EnsureStreams();  // the room devices may come and go
        }
      }
      if (m_devicesChanged.exchange(false)) EnsureStreams();
      if (fds[0].revents & POLLIN) Accept();
      if (m_client >= 0 && (fds[4].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(m_client, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          Log("bridge disconnected");
          CloseClient();
        } else if (n > 0) {
          m_in.insert(m_in.end(), chunk.begin(), chunk.begin() + n);
          if (!Parse()) {
            Log("bridge sent a malformed message, closed");
            CloseClient();
          }
        }
      }
      Flush();
    }
  }

 private:
  void Accept() {
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!beamora::sockets::PeerIsThisUser(fd)) {
      Log("room audio peer of another user refused");
      ::close(fd);
      return;
    }
    if (m_client >= 0) {
      // A second connection replaces the bridge only once it speaks, so a
      // probe that connects and leaves does not cut the bridge off.
      if (m_pending >= 0) ::close(m_pending);
      m_pending = fd;
      return;
    }
    Promote(fd);
  }

  void Promote(int fd) {
    if (m_client >= 0) CloseClient();
    m_client = fd;
    Log("bridge connected");
    EnsureStreams();
    // A new bridge hears the room devices' volumes (and mutes that are on).
    admwrap::PulseContext::Lock lock(m_pulse);
    m_speakerVolume = m_micVolume = -1;
    m_speakerMute = m_micMute = false;
    m_active = false;
    Refresh();
  }

  void CloseClient() {
    ::close(m_client);
    m_client = -1;
    m_in.clear();
    std::lock_guard lock(m_outMutex);
    m_out.clear();
  }

  void Send(Bytes message) {
    std::lock_guard lock(m_outMutex);
    if (m_out.size() > 400) m_out.pop_front();  // a bridge that reads nothing loses the oldest
    m_out.push_back(std::move(message));
  }
  // From PulseAudio's thread: queued, written by the main loop.
  void Post(Bytes message) {
    Send(std::move(message));
    Wake();
  }
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(m_wake, &one, sizeof(one));
  }

  void Flush() {
    if (m_client < 0) return;
    std::deque<Bytes> out;
    {
      std::lock_guard lock(m_outMutex);
      out.swap(m_out);
    }
    for (const auto& message : out) {
      std::size_t done = 0;
      while (done < message.size()) {
        const ssize_t n = ::send(m_client, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          pollfd p{m_client, POLLOUT, 0};
          if (::poll(&p, 1, 100) <= 0) return;  // dropped; the bridge is stuck
          continue;
        }
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  }

  bool Parse() {
    std::size_t at = 0;
    while (m_in.size() - at >= kHeader) {
      const std::uint8_t* m = m_in.data() + at;
      const std::uint32_t kind = Get32(m + 8);
      const std::uint32_t length = Get32(m + 12);
      if (length < kHeader || length > kMaxMessage) return false;
      if (m_in.size() - at < length) break;
      Handle(kind, m + kHeader, length - kHeader);
      at += length;
    }
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  void Handle(std::uint32_t kind, const std::uint8_t* payload, std::size_t size) {
    const std::int32_t value = size >= 4 ? static_cast<std::int32_t>(Get32(payload)) : 0;
    admwrap::PulseContext::Lock lock(m_pulse);
    pa_context* context = m_pulse.Context();
    if (!context) return;
    switch (kind) {
      case kCaptureData: {
        std::vector<std::int16_t> pcm(size / 4);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
          float f;
          std::memcpy(&f, payload + 4 * i, 4);
          pcm[i] = static_cast<std::int16_t>(std::clamp(std::lround(f * 32768.0f), -32768L, 32767L));
        }
        if (m_playback && pa_stream_get_state(m_playback) == PA_STREAM_READY && !pcm.empty()) {
          pa_stream_write(m_playback, pcm.data(), pcm.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
        }
        break;
      }
      case kSetSpeakerMute:
        m_speakerMute = value != 0;
        pa_operation_unref(pa_context_set_sink_mute_by_name(context, beamora::os::kRoomSinkName, value != 0, nullptr, nullptr));
        break;
      case kSetMicMute:
        m_micMute = value != 0;
        pa_operation_unref(pa_context_set_source_mute_by_name(context, beamora::os::kRoomSourceName, value != 0, nullptr, nullptr));
        break;
      case kSetSpeakerVolume: {
        m_speakerVolume = std::clamp(value, 0, 100);
        pa_cvolume volume;
        pa_cvolume_set(&volume, 1, static_cast<pa_volume_t>(PA_VOLUME_NORM * m_speakerVolume / 100));
        pa_operation_unref(pa_context_set_sink_volume_by_name(context, beamora::os::kRoomSinkName, &volume, nullptr, nullptr));
        break;
      }
      case kDataSwitch:
        m_capture = value != 0;
        break;
      default:
        break;
    }
  }

  // Under the main loop lock.
  void DropStreams() {
    for (pa_stream** stream : {&m_record, &m_playback}) {
      if (*stream) {
        pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = nullptr;
      }
    }
  }

  // A stream being made, or ready on `device`. A stream on any other
  // device is not ours to keep: the room's speaker never records, and its
  // microphone never plays into, a device of the user's.
  static bool Usable(pa_stream* stream, const std::string& device, const char* role) {
    if (!stream) return false;
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING) return true;
    if (state != PA_STREAM_READY) return false;
    const char* on = pa_stream_get_device_name(stream);
    if (on && device == on) return true;
    Log(std::string("the ") + role + " stream was on " + (on ? on : "no device") + ", not " + device + ": closed");
    pa_stream_disconnect(stream);
    return false;
  }

  // Under the main loop lock or not: takes it. Both streams are bound to the
  // room devices (PA_STREAM_DONT_MOVE): when the devices are unloaded the
  // server ends the streams instead of moving them to the user's devices,
  // and they are made anew here once the devices are back.
  void EnsureStreams() {
    admwrap::PulseContext::Lock lock(m_pulse);
    pa_context* context = m_pulse.Context();
    if (!context) return;
    pa_sample_spec spec{PA_SAMPLE_S16LE, 32000, 1};
    const std::string monitor = std::string(beamora::os::kRoomSinkName) + ".monitor";
    if (!Usable(m_record, monitor, "room speaker")) {
      if (m_record) pa_stream_unref(m_record);
      m_record = pa_stream_new(context, "room speaker", &spec, nullptr);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.fragsize = kBlockBytes;
      pa_stream_set_read_callback(m_record, &RoomAudio::OnRecord, this);
      pa_stream_set_state_callback(m_record, &RoomAudio::OnStreamState, this);
      pa_stream_connect_record(m_record, monitor.c_str(), &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    }
    if (!Usable(m_playback, beamora::os::kRoomMicFeedName, "room microphone")) {
      if (m_playback) pa_stream_unref(m_playback);
      m_playback = pa_stream_new(context, "room microphone", &spec, nullptr);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = kMicTargetBytes;
      attr.prebuf = kMicStartBytes;
      attr.minreq = static_cast<uint32_t>(-1);
      pa_stream_set_state_callback(m_playback, &RoomAudio::OnStreamState, this);
      pa_stream_connect_playback(m_playback, beamora::os::kRoomMicFeedName, &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr,
                                 nullptr);
    }
  }

  // A null sink that nobody has asked for a low latency renders two
  // seconds at once when it is loaded, and renders nothing more until they
  // have passed: a stream's low latency counts only from then on. Meanwhile
  // a player into the room speaker waited, and what this program played
  // into the microphone's feed queued up and stayed queued. Suspended and
  // resumed once our stream is on it, the sink starts its clock anew at the
  // stream's pace.
  static void OnStreamState(pa_stream* stream, void* self) {
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
    auto* room = static_cast<RoomAudio*>(self);
    const char* sink = stream == room->m_record ? beamora::os::kRoomSinkName : beamora::os::kRoomMicFeedName;
    pa_context* context = pa_stream_get_context(stream);
    for (const int suspend : {1, 0}) {
      pa_operation* operation = pa_context_suspend_sink_by_name(context, sink, suspend, nullptr, nullptr);
      if (operation) pa_operation_unref(operation);
    }
  }

  static void OnRecord(pa_stream* stream, size_t, void* self) {
    auto* room = static_cast<RoomAudio*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
      if (bytes == 0) break;
      if (data) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        room->m_recorded.insert(room->m_recorded.end(), p, p + bytes);
      } else {
        room->m_recorded.insert(room->m_recorded.end(), bytes, 0);  // a hole: silence
      }
      pa_stream_drop(stream);
    }
    std::size_t at = 0;
    while (room->m_recorded.size() - at >= kBlockBytes) {
      room->Post(Message(kPlayback, room->m_recorded.data() + at, kBlockBytes));
      at += kBlockBytes;
    }
    room->m_recorded.erase(room->m_recorded.begin(), room->m_recorded.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Asks for the room devices' state anew; on PulseAudio's thread or under its lock.
  void Refresh() {
    pa_context* context = m_pulse.Context();
    if (!context) return;
    pa_operation_unref(pa_context_get_sink_info_by_name(context, beamora::os::kRoomSinkName, &RoomAudio::OnSink, this));
    pa_operation_unref(pa_context_get_source_info_by_name(context, beamora::os::kRoomSourceName, &RoomAudio::OnSource, this));
  }

  static void OnSink(pa_context* context, const pa_sink_info* info, int eol, void* self) {
    auto* room = static_cast<RoomAudio*>(self);
    if (eol != 0 || !info) return;
    room->m_sinkIndex = info->index;
    const int volume = Percent(info->volume);
    if (info->mute != room->m_speakerMute) {
      room->m_speakerMute = info->mute;
      room->Post(Control(kSpeakerMute, info->mute ? 1 : 0));
    }
    if (volume != room->m_speakerVolume) {
      room->m_speakerVolume = volume;
      room->Post(Control(kSpeakerVolume, volume));
    }
    room->m_streams = 0;
    pa_operation_unref(pa_context_get_sink_input_info_list(context, &RoomAudio::OnSinkInput, self));
  }

  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* room = static_cast<RoomAudio*>(self);
    if (eol != 0 || !info) return;
    room->m_sourceIndex = info->index;
    const int volume = Percent(info->volume);
    if (info->mute != room->m_micMute) {
      room->m_micMute = info->mute;
      room->Post(Control(kMicMute, info->mute ? 1 : 0));
    }
    if (volume != room->m_micVolume) {
      room->m_micVolume = volume;
      room->Post(Control(kMicVolume, volume));
    }
  }

  // Counts the applications' streams on the room devices: sink inputs of the
  // room sink, then source outputs of the room microphone.
  static void OnSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self) {
    auto* room = static_cast<RoomAudio*>(self);
    if (eol == 0 && info) {
      if (info->sink == room->m_sinkIndex) ++room->m_streams;
      return;
    }
    pa_operation_unref(pa_context_get_source_output_info_list(context, &RoomAudio::OnSourceOutput, self));
  }

  static void OnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* self) {
    auto* room = static_cast<RoomAudio*>(self);
    if (eol == 0 && info) {
      if (info->source == room->m_sourceIndex) ++room->m_streams;
      return;
    }
    const bool active = room->m_streams > 0;
    if (active != room->m_active) {
      room->m_active = active;
      room->Post(Message(active ? kStartCall : kEndCall, nullptr, 0));
    }
  }

  admwrap::PulseContext m_pulse;
  std::string m_path;
  int m_listen = -1, m_client = -1, m_pending = -1, m_wake = -1, m_tick = -1;
  std::vector<std::uint8_t> m_in;
  std::mutex m_outMutex;
  std::deque<Bytes> m_out;
  std::atomic<bool> m_capture{true};
  std::atomic<bool> m_devicesChanged{false};
  // On PulseAudio's thread (or under its lock):
  pa_stream* m_record = nullptr;
  pa_stream* m_playback = nullptr;
  std::vector<std::uint8_t> m_recorded;
  uint32_t m_sinkIndex = PA_INVALID_INDEX, m_sourceIndex = PA_INVALID_INDEX;
  int m_streams = 0;
  bool m_active = false;
  bool m_speakerMute = false, m_micMute = false;
  int m_speakerVolume = -1, m_micVolume = -1;
};

void OnSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", BEAMORA_VERSION);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--version]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  RoomAudio room;
  std::string error;
  if (!room.Start(error)) {
    Log(error);
    return 1;
  }
  room.Run();
  return 0;
}
