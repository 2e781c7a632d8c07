/*
 * Answers a computer's messages as a simulated room: it receives the shared picture and sound on
 * local ports and saves them, and with byod on it also plays a camera, a microphone and a speaker.
 * Observers on the RoomSimulator hand each message and close to one worker, where OnMessage and
 * OnClose change the State; a repeating tick there reports the first media and applies the time
 * limit. StopShare and the destructor post their work to the same worker and wait for it.
 * Receivers start before the message that names their port, and progress goes out as text lines
 * through onEvent.
 */
#include "beamora/testing/accepting_room.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/command.h"
#include "beamora/testing/share_room.h"

namespace beamora::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Used for the keys the room makes itself: the share's, its sound's and the byod audio's. The byod
// camera takes its key from the computer's message instead.
constexpr char kSuite[] = "AES_CM_128_HMAC_SHA1_80";
// The sound the room asks for: L16 at 32 kHz, one channel, 10 ms packets
// (the relay's defaults; payload 107 as the computer sends it).
constexpr int kSoundRate = 32000;
constexpr int kSoundChannels = 1;
// Sets how finely Tick sees time: the first picture may be reported, and stopAfter applied, up to
// about 200 ms late.
constexpr auto kTick = 200ms;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Yields the fallback when the value is not an object, lacks the key or holds something other than
// an integer, so 30 is taken but 30.0 and "30" are not. The is_object test lets callers pass a
// body that failed to parse.
int IntOf(const json& object, const char* key, int fallback) {
  const auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// Works like IntOf with an empty string as the fallback, so a missing text and an empty one look
// the same to callers.
std::string TextOf(const json& object, const char* key) {
  const auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Holds everything the worker changes. It is shared so that observers and queued tasks can keep
// weak references, which lets a late callback find the state gone instead of touching freed
// memory.
struct AcceptingRoom::State : std::enable_shared_from_this<State> {
  // One running share, from the accepted request until End. It is moved out of State::share as a
  // whole when it ends, so a non-null share means that its video receiver has started.
  struct Share {
    int n = 0;
    std::string uuid;
    msglink::Handle handle = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    // Hidden folder for ffmpeg's log and raw recordings while the share runs. End moves or remuxes
    // what is worth keeping out of it and then deletes it.
    fs::path work;
    std::chrono::steady_clock::time_point started;
    std::unique_ptr<ShareVideoReceiver> video;
    std::unique_ptr<ShareVideoReceiver> sound;
    // Stays empty until AskSound has a receiver running, which is how StopAtRoom knows whether a
    // relay has to be stopped.
    std::string relayUuid;
    bool firstPicture = false;
    bool soundStarted = false;
  };

  State(RoomSimulator& r, AcceptingRoomOptions o) : room(r), options(std::move(o)) {}

  // Runs on the worker, so a slow onEvent delays every later message and tick. Calling StopShare
  // from it would wait for a task that cannot start until onEvent returns.
  void Event(const std::string& line) {
    if (options.onEvent) options.onEvent(line);
  }

  // Gives "?" when the room has no peer for the handle. OnMessage keeps the text from the first
  // report so that OnClose can still name the peer.
  std::string PeerText(msglink::Handle handle) const {
    const auto peer = room.PeerOf(handle);
    return peer ? peer->address + ":" + std::to_string(peer->port) : std::string("?");
  }

  // On the worker: every message the room received.
  void OnMessage(msglink::Handle handle, const msglink::Message& message) {
    // Parsing without exceptions turns a malformed body into a discarded value that is not an
    // object. The is_object checks below matter because json::value throws on anything else.
    const json body = json::parse(message.body, nullptr, false);
    if (message.path == kCapabilityReportPath) {
      // The room's own report on the same path ends the computer's resending.
      room.Notify(handle, kCapabilityReportPath,
                  json{{"capability", {"share", "audio"}}, {"devname", options.name}}.dump());
      // emplace adds a handle only once, so a repeated report is answered again but logged a
      // single time per connection.
      if (const auto [at, added] = connected.emplace(handle, PeerText(handle)); added) {
        Event("connected " + at->second + " \"" + TextOf(body, "devname") + "\"");
      }
    } else if (message.path == kShareCapabilityNotify) {
      const json video = body.is_object() ? body.value("video", json()) : json();
      // A missing number is kept as 0, which Start reads as no limit.
      capability[handle] = {IntOf(video, "width", 0), IntOf(video, "height", 0), IntOf(video, "fps", 0)};
    } else if (message.path == kShareIncoming) {
      Start(handle, body);
    } else if (message.path == kShareUpdate) {
      const json audio = body.is_object() ? body.value("audio", json()) : json();
      // A missing mute field counts as muted, so sound is asked for only on an explicit false, and
      // only by the connection that owns the share.
      if (share && share->handle == handle && audio.is_object() && audio.value("mute", true) == false) AskSound();
    } else if (message.path == kShareRelease) {
      // Comparing the uuid keeps a late release for a replaced share from ending the one that took
      // its place.
      if (share && share->handle == handle && TextOf(body, "uuid") == share->uuid) End();
    } else if (options.byod && message.path == kByodCapabilityNotify) {
      // Once a connection: the computer answers the room's capability with its own again.
      if (byodOffered.insert(handle).second) {
        room.Notify(handle, kByodCapability, json{{"display", true}, {"enable", true}}.dump());
        Event("byod offered");
      }
    } else if (options.byod && message.path == kByodStatusControl) {
      // Video and audio are handled independently, so one message can start the camera and stop
      // the audio. A format with a port wins over a switch that says off, and a message with
      // neither leaves things as they are.
      const json video = body.is_object() ? body.value("video_format", json()) : json();
      if (video.is_object() && video.contains("port")) {
        StartCamera(handle, video);
      } else if (TextOf(body, "video_switch") == "off") {
        StopCamera();
      }
      const json audio = body.is_object() ? body.value("audio_format", json()) : json();
      if (audio.is_object() && IntOf(audio, "port", 0) > 0) {
        StartRoomAudio(handle, IntOf(audio, "port", 0));
      } else if (TextOf(body, "audio_switch") == "off") {
        StopRoomAudio();
      }
    }
  }

  // The room's microphone towards the start body's audio port and its
  // speaker at a port of its own, both through the computer's audio relay.
  void StartRoomAudio(msglink::Handle handle, int micPort) {
    // Only one audio session runs at a time; a new start first closes and saves the old one.
    StopRoomAudio();
    const std::string key = NewKeyLine(kSuite);
    auto speaker = std::make_unique<ByodSpeakerReceiver>();
    std::string detail;
    // The speaker has to be listening before the relay is asked for, because its port goes into
    // the request. If the microphone then fails, the local pointer destroys the speaker and no
    // message has been sent.
    if (!speaker->Start(key, &detail)) {
      Event("byod audio refused: " + detail);
      return;
    }
    ByodMicOptions mic;
    mic.keyLine = key;
    mic.port = static_cast<uint16_t>(micPort);
    mic.frequency = options.byodMicHz;
    mic.turnEachSecond = true;
    auto sender = std::make_unique<ByodMicSender>();
    if (!sender->Start(mic, &detail)) {
      Event("byod audio refused: " + detail);
      return;
    }
    // As the shares: past every byod-speaker-N an earlier run left.
    std::error_code error;
    do {
      byodAudio = ++byodAudios;
    } while (fs::exists(fs::path(options.folder) / ("byod-speaker-" + std::to_string(byodAudio) + ".wav"), error));
    // Describes one end of a relay as 16-bit sound in 10 ms packets. Both requests below put the
    // key on their output object, and the two directions share the same key.
    const auto end = [&](const std::string& channel, bool keyed) {
      json object{{"channel", channel}, {"ar", kSoundRate}, {"ac", kSoundChannels}, {"ab", 16}, {"ptime", 10}};
      if (keyed) object["enc_key"] = key;
      return object;
    };
    const std::string n = std::to_string(byodAudio);
    room.Notify(handle, kAudioRelayStart,
                json{{"uuid", "byod-spk-" + n},
                     {"ip", "127.0.0.1"},
                     {"input", end("DEV=0", false)},
                     {"output", end("socket=\"127.0.0.1:" + std::to_string(speaker->Port()) + "\"", true)}}
                    .dump());
    room.Notify(handle, kAudioRelayStart,
                json{{"uuid", "byod-mic-" + n},
                     {"ip", "127.0.0.1"},
                     {"input", end("socket=127.0.0.1:" + std::to_string(micPort), false)},
                     {"output", end("dev=0", true)}}
                    .dump());
    // Speaker and microphone are stored together, and only after both started. StopRoomAudio
    // relies on this when it tests the speaker alone before using both.
    byodSpeaker = std::move(speaker);
    byodMic = std::move(sender);
    byodAudioHandle = handle;
    byodAudioStarted = std::chrono::steady_clock::now();
    char hz[32];
    std::snprintf(hz, sizeof hz, "%g", options.byodMicHz);
    // Given on the steady clock in nanoseconds, the same clock as the speaker's arrival times, so
    // that an observer of the sound on this machine can measure its delay against the tone.
    const auto toneStart = std::chrono::duration_cast<std::chrono::nanoseconds>(
        byodMic->ToneStart().time_since_epoch());
    Event("byod audio started: microphone " + std::string(hz) + " Hz to port " + std::to_string(micPort) +
          ", speaker at port " + std::to_string(byodSpeaker->Port()) + ", the tone from monotonic " +
          std::to_string(toneStart.count()) + " ns, its sign turning each second");
  }

  // Ends the room's relays and writes what its speaker received.
  void StopRoomAudio(bool connected = true) {
    // connected is false when the connection has closed, since there is then nobody to send the
    // stop messages to; the recording is saved either way.
    if (!byodSpeaker) return;
    const std::string n = std::to_string(byodAudio);
    if (connected) {
      for (const char* side : {"byod-spk-", "byod-mic-"}) {
        room.Notify(byodAudioHandle, kAudioRelayStop, json{{"uuid", side + n}}.dump());
      }
    }
    byodMic->Stop();
    byodSpeaker->Stop();
    // Read after Stop has joined the receiving thread, so samples, arrivals and packet count
    // belong together, and before reset destroys them.
    const auto samples = byodSpeaker->Samples();
    const auto arrivals = byodSpeaker->ArrivalTimes();
    const int packets = byodSpeaker->Packets();
    byodMic.reset();
    byodSpeaker.reset();
    std::string saved;
    if (!samples.empty()) {
      std::error_code ignored;
      const fs::path raw = fs::path(options.folder) / (".byod-speaker-" + n + ".raw");
      {
        // The inner scope closes the stream, which flushes the samples to disk before ffmpeg opens
        // the file. Low byte first matches the s16le format named in the command, whatever the
        // byte order of the machine.
        std::ofstream out(raw, std::ios::binary);
        for (const int16_t sample : samples) {
          const char bytes[2] = {static_cast<char>(sample & 0xff), static_cast<char>((sample >> 8) & 0xff)};
          out.write(bytes, 2);
        }
      }
      const auto wav = (fs::path(options.folder) / ("byod-speaker-" + n + ".wav")).string();
      const auto written = RunCommand({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                                       "s16le", "-ar", std::to_string(kSoundRate), "-ac", std::to_string(kSoundChannels),
                                       "-i", raw.string(), wav},
                                      {}, 60s);
      // The path is reported only if ffmpeg succeeded; the raw file is removed in both cases.
      if (written.exitCode == 0) saved = ", saved " + wav;
      fs::remove(raw, ignored);
    }
    Event("byod audio stopped: the speaker received " + std::to_string(packets) + " packets" +
          FirstArrivals(samples, arrivals) + saved);
  }

  // ", the first <ms> ms after the start[, its first sound <ms> ms after it]"
  // for the speaker's packets (10 ms each) and their arrival times; "" without any.
  std::string FirstArrivals(const std::vector<int16_t>& samples, const std::vector<long long>& arrivals) const {
    if (arrivals.empty()) return {};
    const long long start =
        std::chrono::duration_cast<std::chrono::nanoseconds>(byodAudioStarted.time_since_epoch()).count();
    const auto after = [&](long long at) { return std::to_string((at - start) / 1'000'000) + " ms"; };
    std::string text = ", the first " + after(arrivals.front()) + " after the start";
    constexpr std::size_t kPacketSamples = kSoundRate / 100 * kSoundChannels;
    // An amplitude above 1000 counts as sound, which passes over silence and faint noise. With 320
    // samples to a packet, a first loud sample at index 1000 lies in packet 1000 / 320 = 3, so
    // arrivals[3] is its time. This holds only while each packet carries exactly 10 ms.
    const auto loud = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 1000; });
    const auto packet = static_cast<std::size_t>(loud - samples.begin()) / kPacketSamples;
    if (loud != samples.end() && packet < arrivals.size()) text += ", its first sound " + after(arrivals[packet]) + " after it";
    return text;
  }

  // The room's camera towards the start body's video port.
  void StartCamera(msglink::Handle handle, const json& video) {
    // The old sender is stopped first, so a repeated start with another port or size replaces the
    // camera instead of adding one.
    StopCamera();
    ByodCameraOptions camera;
    camera.keyLine = TextOf(video, "enc_key");
    camera.port = static_cast<uint16_t>(IntOf(video, "port", 0));
    camera.width = IntOf(video, "width", 1280);
    camera.height = IntOf(video, "height", 720);
    auto sender = std::make_unique<ByodCameraSender>();
    std::string detail;
    if (!sender->Start(camera, &detail)) {
      Event("byod camera refused: " + detail);
      return;
    }
    byodCamera = std::move(sender);
    byodHandle = handle;
    Event("byod camera started " + std::to_string(camera.width) + "x" + std::to_string(camera.height) + " to port " +
          std::to_string(camera.port));
  }

  void StopCamera() {
    if (!byodCamera) return;
    // Stopping comes before reading Frames, so the reported count is final.
    byodCamera->Stop();
    Event("byod camera stopped " + std::to_string(byodCamera->Frames()) + " frames");
    byodCamera.reset();
  }

  // The peer is gone, so the share ends through End and the audio without stop messages, instead
  // of through StopAtRoom. Entries for the handle are dropped so that a later connection starts
  // fresh.
  void OnClose(msglink::Handle handle) {
    if (share && share->handle == handle) End();
    if (byodCamera && byodHandle == handle) StopCamera();
    if (byodSpeaker && byodAudioHandle == handle) StopRoomAudio(false);
    byodOffered.erase(handle);
    capability.erase(handle);
    if (const auto at = connected.find(handle); at != connected.end()) {
      Event("disconnected " + at->second);
      connected.erase(at);
    }
  }

  // Agrees on a format, opens the video receiver and then tells the computer where to send. If the
  // receiver fails, only an event is raised: share stays empty and the computer gets no start
  // message.
  void Start(msglink::Handle handle, const json& incoming) {
    if (share) {
      // A new request replaces the running share.
      StopAtRoom();
    }
    const json video = incoming.is_object() ? incoming.value("video", json()) : json();
    auto next = std::make_unique<Share>();
    // An earlier run's files in the folder are kept: the next free number.
    const auto taken = [&](int n) {
      std::error_code error;
      // One leftover of any kind reserves the number: a lone share-1.log from an earlier run makes
      // this share number 2. The error code overload reports an unreadable path as absent instead
      // of throwing.
      for (const char* suffix : {".mp4", ".wav", ".log"}) {
        if (fs::exists(fs::path(options.folder) / ("share-" + std::to_string(n) + suffix), error)) return true;
      }
      return false;
    };
    do {
      next->n = ++shares;
    } while (taken(next->n));
    next->uuid = TextOf(incoming, "uuid");
    next->handle = handle;
    // Each value becomes the smallest of the request, the room's maximum and the computer's
    // reported capability. A request for 2560 with a maximum of 1920 and a capability of 1280
    // gives 1280.
    int width = std::min(IntOf(video, "width", options.maxWidth), options.maxWidth);
    int height = std::min(IntOf(video, "height", options.maxHeight), options.maxHeight);
    int fps = std::min(IntOf(video, "fps", options.maxFps), options.maxFps);
    if (const auto it = capability.find(handle); it != capability.end()) {
      const auto& [w, h, f] = it->second;
      if (w > 0) width = std::min(width, w);
      if (h > 0) height = std::min(height, h);
      if (f > 0) fps = std::min(fps, f);
    }
    next->width = width;
    next->height = height;
    // At least 1, because the rate is later given to ffmpeg as the frame rate of the recording.
    next->fps = std::max(fps, 1);
    std::error_code ignored;
    fs::create_directories(options.folder, ignored);
    next->work = fs::path(options.folder) / (".share-" + std::to_string(next->n));
    // Clears what an interrupted run may have left under this number, so that an old log or stream
    // is not taken for this share's.
    fs::remove_all(next->work, ignored);
    fs::create_directories(next->work, ignored);

    ShareStartTemplate start;
    start.uuid = next->uuid;
    start.width = next->width;
    start.height = next->height;
    start.fps = next->fps;
    // The choice goes by area: 1280x720 is 921600 pixels and gets 2 Mbit/s, while 1920x1080 and
    // larger get 4 Mbit/s.
    start.bitrate = next->width * next->height >= 1920 * 1080 ? 4000000 : 2000000;
    start.encKey = NewKeyLine(kSuite);
    ShareReceiverFormat format;
    const std::string latest = (fs::path(options.folder) / "latest.png").string();
    // The picture the room shows: the capture's pixels are converted with the
    // BT.601 matrix into limited-range YUV.
    format.outputs = {"-map", "0:v", "-vf", "showinfo", "-fps_mode", "passthrough", "-f", "null", "-",
                      "-map", "0:v", "-c", "copy", "-flush_packets", "1", "-f", "h264", "{folder}/stream.h264",
                      "-map", "0:v", "-vf",
                      "fps=1,scale=in_color_matrix=bt601:in_range=limited:out_range=full,format=rgb24", "-update", "1",
                      "-atomic_writing", "1", "-y", "-f", "image2", latest};
    next->video = std::make_unique<ShareVideoReceiver>();
    std::string detail;
    if (!next->video->Start(*start.encKey, next->work.string(), format, &detail)) {
      Event("share refused " + next->uuid + ": " + detail);
      fs::remove_all(next->work, ignored);
      return;
    }
    start.port = next->video->Port();
    next->started = std::chrono::steady_clock::now();
    // Stored only now, after everything that can fail, and before the start message goes out.
    share = std::move(next);
    room.Notify(handle, kShareStart, StartBody(start));
    Event("share started " + share->uuid + " H264 " + std::to_string(share->width) + "x" +
          std::to_string(share->height) + " " + std::to_string(share->fps) + " fps");
  }

  // The computer's sound, once per share, at a port of the room's own.
  void AskSound() {
    // Repeated unmuted updates keep the running receiver. After a refusal sound is still null, so
    // the next unmuted update tries again. The caller has already checked that a share exists.
    if (share->sound) return;
    const std::string key = NewKeyLine(kSuite);
    ShareReceiverFormat format;
    // 107 is a dynamic payload number without a fixed meaning, so the rtpmap line has to name the
    // format, here L16/32000/1.
    format.media = "audio 107\r\na=rtpmap:107 L16/" + std::to_string(kSoundRate) + "/" +
                   std::to_string(kSoundChannels) + "\r\n";
    format.outputs = {"-c:a", "pcm_s16le", "-y", "-f", "wav", "{folder}/sound.wav"};
    format.feedback = false;
    auto sound = std::make_unique<ShareVideoReceiver>();
    std::string detail;
    if (!sound->Start(key, share->work.string(), format, &detail)) {
      Event("sound refused: " + detail);
      return;
    }
    share->relayUuid = "relay-" + std::to_string(share->n);
    json output{{"channel", "socket=\"127.0.0.1:" + std::to_string(sound->Port()) + "\""},
                {"enc_key", key},
                {"ar", kSoundRate},
                {"ac", kSoundChannels},
                {"ab", 16},
                {"ptime", 10}};
    json request{{"uuid", share->relayUuid}, {"ip", "127.0.0.1"}, {"input", {{"channel", "dev=2"}}}, {"output", output}};
    share->sound = std::move(sound);
    room.Notify(share->handle, kAudioRelayStart, request.dump());
  }

  void Tick() {
    if (!share) return;
    const auto now = std::chrono::steady_clock::now();
    // The log is read whole on each tick only until the first picture appears; after that the flag
    // spares the reading.
    if (!share->firstPicture) {
      const auto pictures = ParseShowinfo(ReadFile(share->work / "ffmpeg.log"));
      if (!pictures.empty()) {
        share->firstPicture = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - share->started).count();
        Event("first picture " + std::to_string(pictures.front().width) + "x" + std::to_string(pictures.front().height) +
              " " + std::to_string(ms) + " ms after the start");
      }
    }
    if (share->sound && !share->soundStarted && share->sound->Forwarded() > 0) {
      share->soundStarted = true;
      Event("sound started L16 " + std::to_string(kSoundRate) + " Hz " + std::to_string(kSoundChannels) +
            (kSoundChannels == 1 ? " channel" : " channels"));
    }
    // A stopAfter of zero means no limit. This comes last because StopAtRoom empties share, which
    // the lines above still use.
    if (options.stopAfter > 0ms && now - share->started >= options.stopAfter) StopAtRoom();
  }

  // The room's user ends the share.
  bool StopAtRoom() {
    if (!share) return false;
    if (!share->relayUuid.empty()) {
      room.Notify(share->handle, kAudioRelayStop, json{{"uuid", share->relayUuid}}.dump());
    }
    room.Notify(share->handle, kShareStop, StopBody(share->uuid, "Release"));
    End();
    return true;
  }

  // Ends the room's side of the share and writes its files.
  void End() {
    // Needs a running share. Moving it out first leaves the room free for the next one, and the
    // time is taken before the receivers are waited for, so that wait is not counted as sharing.
    std::unique_ptr<Share> ended = std::move(share);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ended->started).count();
    // Both at once: each waits for its ffmpeg to write its file's end.
    std::thread sound([&ended] {
      if (ended->sound) ended->sound->Stop();
    });
    ended->video->Stop();
    sound.join();
    const fs::path folder = options.folder;
    std::error_code ignored;
    // ffmpeg ended mid-picture leaves the atomic write's empty temporary
    // beside latest.png, which stays the last whole picture.
    fs::remove(folder / "latest.png.tmp", ignored);
    const std::string name = "share-" + std::to_string(ended->n);
    const std::string log = ReadFile(ended->work / "ffmpeg.log");
    const int pictures = static_cast<int>(ParseShowinfo(log).size());
    const auto size = [](const fs::path& file) {
      std::error_code error;
      const auto bytes = fs::file_size(file, error);
      return error ? 0 : bytes;
    };
    // The log was read above while still in the work folder; it is kept beside the recording under
    // the share's number.
    fs::rename(ended->work / "ffmpeg.log", folder / (name + ".log"), ignored);
    std::string saved;
    if (size(ended->work / "stream.h264") > 0) {
      const auto mp4 = (folder / (name + ".mp4")).string();
      // A raw H.264 stream carries no times of its own, so the file is paced by the agreed rate:
      // 300 pictures at 30 fps play for 10 s, however long they took to arrive.
      const auto remux = RunCommand({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-framerate", std::to_string(ended->fps), "-i",
                                     (ended->work / "stream.h264").string(), "-c", "copy", mp4},
                                    {}, 60s);
      if (remux.exitCode == 0) saved += " " + mp4;
    }
    // A plain PCM WAV header takes 44 bytes, so a file no longer than that has no sound in it and
    // goes away with the work folder.
    if (size(ended->work / "sound.wav") > 44) {
      fs::rename(ended->work / "sound.wav", folder / (name + ".wav"), ignored);
      if (!ignored) saved += " " + (folder / (name + ".wav")).string();
    }
    fs::remove_all(ended->work, ignored);
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
    Event("share stopped " + ended->uuid + " " + std::to_string(pictures) + " pictures in " + secondsText + " s" +
          (saved.empty() ? std::string() : ", saved" + saved));
    // Raised last, so whoever sees the new count through Stopped can rely on the files being in
    // place and the event delivered.
    ++stopped;
  }

  template <typename F>
  void Post(F task, std::chrono::milliseconds delay = 0ms) {
    std::weak_ptr<State> weak = shared_from_this();
    std::lock_guard lock(postMutex);
    if (closing) return;
    worker->Post(delay, [weak, task = std::move(task)] {
      if (auto self = weak.lock()) task(*self);
    });
  }

  // Queues the next tick only after the current one is done, so a long End delays ticks instead of
  // piling them up. The chain breaks by itself once closing is set.
  void TickLater() {
    Post([](State& self) {
      self.Tick();
      self.TickLater();
    }, kTick);
  }

  // Held by reference, so the simulator has to outlive the AcceptingRoom that uses it.
  RoomSimulator& room;
  AcceptingRoomOptions options;
  std::mutex postMutex;
  bool closing = false;  // no more tasks
  std::unique_ptr<DelayedSender> worker = std::make_unique<DelayedSender>();
  // Worker only:
  std::unique_ptr<Share> share;
  // Counts up to the last number given out; Start skips numbers whose files already exist, so it
  // can exceed the shares of this run.
  int shares = 0;
  std::unique_ptr<ByodCameraSender> byodCamera;
  msglink::Handle byodHandle = 0;
  std::unique_ptr<ByodMicSender> byodMic;
  std::unique_ptr<ByodSpeakerReceiver> byodSpeaker;
  msglink::Handle byodAudioHandle = 0;
  int byodAudio = 0;   // the running audio's number
  std::chrono::steady_clock::time_point byodAudioStarted;
  int byodAudios = 0;  // audio starts so far
  std::set<msglink::Handle> byodOffered;
  std::map<msglink::Handle, std::string> connected;
  std::map<msglink::Handle, std::tuple<int, int, int>> capability;
  std::atomic<int> stopped{0};
};

AcceptingRoom::AcceptingRoom(RoomSimulator& room, AcceptingRoomOptions options)
    : m_state(std::make_shared<State>(room, std::move(options))) {
  ShareReport report;
  report.name = m_state->options.name;
  report.mac = m_state->options.mac;
  report.uuid = "room-simulator-" + m_state->options.mac;
  room.PlayShare(report);
  if (m_state->options.byod) room.PlayByod();
  // The share messages may come as requests: each gets its answer.
  for (const char* path : {kShareIncoming, kShareUpdate, kShareRelease, kShareCapabilityNotify}) {
    room.SetReply(path, 200, "{\"code\":0}");
  }
  std::weak_ptr<State> weak = m_state;
  room.SetMessageObserver([weak](msglink::Handle handle, const msglink::Message& message) {
    // The message is copied into the task, because the reference belongs to the callback and the
    // task runs after it has returned.
    if (auto self = weak.lock()) self->Post([handle, message](State& s) { s.OnMessage(handle, message); });
  });
  room.SetCloseObserver([weak](msglink::Handle handle) {
    if (auto self = weak.lock()) self->Post([handle](State& s) { s.OnClose(handle); });
  });
  m_state->TickLater();
}

// The order matters: observers go first so no new work arrives, then the share ends, then the byod
// media, and only then is posting closed and the worker taken down.
AcceptingRoom::~AcceptingRoom() {
  m_state->room.SetMessageObserver({});
  m_state->room.SetCloseObserver({});
  StopShare();
  {
    auto done = std::make_shared<std::promise<void>>();
    auto stopped = done->get_future();
    m_state->Post([done](State& s) {
      s.StopCamera();
      s.StopRoomAudio();
      done->set_value();
    });
    stopped.wait_for(10s);
  }
  {
    std::lock_guard lock(m_state->postMutex);
    // The lock is released before the worker is reset, since a task still running may call Post
    // and would otherwise wait for the mutex while this thread waits for the task.
    m_state->closing = true;
  }
  // Joined here, not on its own thread where a task may hold the state last.
  m_state->worker.reset();
}

// The promise is shared with the task, so it stays valid if the task finishes after the wait has
// given up. False means either that no share was running or that 90 s were not enough.
bool AcceptingRoom::StopShare() {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  m_state->Post([done](State& s) { done->set_value(s.StopAtRoom()); });
  return result.wait_for(90s) == std::future_status::ready && result.get();
}

int AcceptingRoom::Stopped() const { return m_state->stopped.load(); }

}  // namespace beamora::testing
