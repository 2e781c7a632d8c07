// The room camera's road through the computer against ffmpeg decoding the
// same stream, in the same run, at 720p30 and 1080p30. The room's camera is
// ByodCameraSender in a room simulator program (its own libsrtp2 and
// openh264, its CPU not counted).
// Measured: the real cast-transfer (UDP, stream-transport reassembly, SRTP
// AES-256), BYOD session (OnRecvStpFrame, OnVideoFrame) and video module
// (openh264 decoding) of this process, up to the driver's PutVideoFrame;
// CPU seconds of this process per picture the driver got, and the time from
// a frame's first packet leaving the camera to its PutVideoFrame (the
// median).
// Anchor: ffmpeg receiving the camera's stream under AES-128 (ffmpeg lacks
// the 256-bit suite) from an SDP file and decoding it into a null sink; its
// CPU seconds per decoded picture.
//
// The speaker's road against the speaker's own period: the driver's 10 ms
// blocks (PostMicFraming) through the real audio module's engine to
// OnSendAudioNetData and the speaker channel, arriving at the room's
// ByodSpeakerReceiver (a room simulator program); measured, the p99 of
// |arrival interval - 10 ms|; anchor, the same of the blocks' own departures
// from the driver's thread.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <any>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/byod_media.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/process.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/byod/byod_api.h"
#include "marl/byod/byod_sync_api.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"

namespace {

using namespace std::chrono_literals;
using marl::base::threading::Fiber;

// Leaves session start and the first pictures out of the counts. The speaker run feeds for kWarmUp
// + kMeasured, 5 s or about 500 blocks of 10 ms, and drops its first 100 intervals instead.
constexpr auto kWarmUp = 1s;
constexpr auto kMeasured = 4s;

// Nanoseconds on the steady clock. BM_CameraRoad subtracts the camera program's send times from
// these, so both sides must stamp with the same clock and unit.
long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the task on the logic executor, waits for it and hands back its result. The benches make
// their direct calls on the module objects through here, so don't call it from a task that already
// runs on that executor.
template <typename F>
auto OnLogic(F&& task) {
  return Fiber::Sync(std::forward<F>(task), Fiber::GetLogicExecutor(), "bench");
}

// The computer with the real modules and a room on its type-4 client
// channel, BYOD started: the start body's video port and key.
struct Computer {
  // Brings the computer up step by step, and each step relies on the one before. A failed step
  // records its reason and returns instead of throwing, so the object still counts as constructed
  // and its destructor runs over whatever was set up. Callers must check `ready` before using the
  // key or the port.
  Computer(int width, int height, bool withAudio = false) {
    driver->Answer(true);
    // Stands in for the driver's answers, with an empty value for calls that need none. It
    // captures `this`, so the Computer has to stay at one address while the driver can still be
    // called.
    driver->SetScript([this, width, height](const beamora::testing::FakeDriver::Call& call) -> std::any {
      if (call.name == "GetCameraInfo") return marl::byod::CameraInfo{width, height, 1, 3};
      if (call.name == "GetSpkVol" || call.name == "GetMicVol") return 50;
      if (call.name == "IsSupportByod") return true;
      // The talk id is kept because a value above 0 is how BM_SpeakerRoad learns that the audio
      // session has started.
      if (call.name == "SetCurrentAudioTalkId") audioTalk = std::get<0>(std::any_cast<std::tuple<int>>(call.arguments));
      if (call.name == "PutVideoFrame") {
        const auto arguments = std::any_cast<std::tuple<marl::video::VideoFrame>>(call.arguments);
        const auto& frame = std::get<0>(arguments);
        // The reference is given back at once, as nothing here shows the picture, and before the
        // size check, so that pictures of another size are released too.
        video->ReleaseFrameReference(frame.frameId, marl::video::UserSource::Unknown);
        std::lock_guard lock(mutex);
        // Only pictures of the camera's size are counted. A picture of another size would shift
        // the pairing of puts with sends.
        if (frame.width == width && frame.height == height) putTimes.push_back(NowNs());
      }
      return {};
    });
    // Loaded before the framework starts, which makes their modules.
    if (!dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) { Fail("the video library did not load"); return; }
    // The daemon and its default null sink come up before the audio library is loaded. A null sink
    // discards what is played, so the run needs no sound hardware.
    if (withAudio) {
      if (!pulse.Start() || pulse.LoadNullSink("byod_desk") < 0 || !pulse.SetDefaultSink("byod_desk")) {
        Fail("no PulseAudio daemon");
        return;
      }
      if (!dlopen(MARLAUDIO_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) { Fail("the audio library did not load"); return; }
    }
    marl::entry2::Entry2::Create();
    // Added between Create and Start, under the Driver type, so that it is already registered when
    // the framework starts.
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::byod::Driver), driver);
    std::atomic<int> started{0};
    marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
    // 0 means that no answer has come yet. A timeout and any code other than 900200 both count as
    // failure.
    if (!beamora::testing::WaitUntil([&] { return started != 0; }) || started != 900200) { Fail("no framework"); return; }
    if (marl::byod::Start().code != 900200) { Fail("the BYOD module did not start"); return; }
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    byod = modules->Get<marl::byod::Byod>();
    video = modules->Get<marl::video::Video>();
    transfer = modules->Get<marl::cast_transfer::CastTransfer>();
    OnLogic([&] { video->SetStreamIdEnable(false); });
    room = std::make_unique<beamora::testing::RoomSimulator>(beamora::testing::RoomSimulatorOptions{});
    room->PlayByod();
    if (!room->Start()) { Fail("the room did not start"); return; }
    marl::cast_transfer::NetInfo client;
    client.enableSsl = false;
    client.ip = "127.0.0.1";
    client.port = room->Port();
    // The result is the handle of the computer's side, kept for SetByodHandle and the final
    // StopUcpClient. The handle from WaitForClient belongs to the room's side and serves only to
    // send the notification.
    channel = OnLogic([&] { return transfer->StartUcpClient(client); });
    const auto handle = room->WaitForClient(5s);
    if (channel <= 0 || !handle) { Fail("no client channel to the room"); return; }
    OnLogic([&] {
      byod->SetByodHandle(channel, marl::byod::ChannelUcpClient, marl::byod::HostInfo{"127.0.0.1", room->Port()});
    });
    // The room waits for the computer's capability notice before it announces its own. Only when
    // the module then reports Available is StartByod called.
    if (!room->WaitForMessage("/byod/v1/capability_notify", 5s)) { Fail("no capability notify"); return; }
    room->Notify(*handle, "/byod/v1/capability", R"({"display":true,"enable":true})");
    if (!beamora::testing::WaitUntil(
            [&] { return OnLogic([&] { return byod->GetByodAvailableState(); }) == marl::byod::Available; })) {
      { Fail("not available"); return; }
    }
    std::atomic<int> code{0};
    marl::byod::ByodApi::StartByod("127.0.0.1", [&](int c, const std::string&) { code = c; });
    // The start is judged by what reaches the room: the control body carries the port and key that
    // the camera needs.
    const auto control = room->WaitForMessage("/byod/v1/status/control", 5s);
    if (!control) { Fail("no start body"); return; }
    const auto start = nlohmann::json::parse(control->message.body);
    videoPort = start["video_format"]["port"];
    key = start["video_format"]["enc_key"];
    // Set last, so it implies that the modules, the channel, the port and the key are all in
    // place.
    ready = true;
  }
  // Takes things down in reverse: the session first, then its channel and the module, while the
  // framework still runs, and after them the room. `byod` is null if the constructor failed before
  // fetching it, and the session steps are then skipped.
  ~Computer() {
    if (byod) {
      std::atomic<int> code{0};
      marl::byod::ByodApi::StopByod([&](int c, const std::string&) { code = c; });
      beamora::testing::WaitUntil([&] { return code != 0; });
      if (channel > 0) OnLogic([&] { transfer->StopUcpClient(channel); });
      OnLogic([&] { byod->Stop(); });
    }
    if (room) room->Stop();
    // These references are dropped before Stop and Destroy, so that this struct doesn't keep
    // modules alive past the framework.
    byod.reset();
    video.reset();
    transfer.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
  }
  void Fail(const char* what) { why = what; }
  // Returns a copy taken under the lock, because pictures may still be arriving while the caller
  // counts them.
  std::vector<long long> PutTimes() {
    std::lock_guard lock(mutex);
    return putTimes;
  }

  beamora::testing::TempProfile profile;
  beamora::testing::PulseServer pulse;
  std::atomic<int> audioTalk{0};
  std::shared_ptr<beamora::testing::FakeDriver> driver = std::make_shared<beamora::testing::FakeDriver>();
  std::shared_ptr<marl::byod::Byod> byod;
  std::shared_ptr<marl::video::Video> video;
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  // Stays 0 until the client channel is opened; only a positive value is used or stopped.
  int channel = 0;
  int videoPort = 0;
  std::string key;
  bool ready = false;
  std::string why;
  std::mutex mutex;
  // NowNs stamps in order of arrival, warm-up included, guarded by `mutex`.
  std::vector<long long> putTimes;
};

// Shared by the road and its anchor so that both ask the camera program for the same picture size;
// only the key line and the port differ.
std::vector<std::string> CameraArguments(const std::string& key, int port, int width, int height) {
  return {"--camera-key", key, "--camera-port", std::to_string(port), "--width", std::to_string(width), "--height",
          std::to_string(height)};
}

// Reports CPU time as the benchmark's time, not elapsed time. With 120 pictures in the 4 s window
// (30 per second) and 2.4 CPU seconds, an iteration is 2.4 / 120 = 0.02 s, shown as 20 ms.
void BM_CameraRoad(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Computer computer(width, height);
    if (!computer.ready) {
      state.SkipWithError(("the computer's BYOD session did not start: " + computer.why).c_str());
      return;
    }
    beamora::testing::ByodMediaPeer camera;
    std::string detail;
    if (!camera.Start(ROOM_SIMULATOR_PROGRAM, CameraArguments(computer.key, computer.videoPort, width, height),
                      &detail)) {
      state.SkipWithError(detail.c_str());
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const std::size_t before = computer.PutTimes().size();
    // Without an argument this reads the bench's own process, which runs the modules. The camera
    // is a separate program and stays out of the figure.
    const double cpuBefore = beamora::testing::CpuSeconds();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = beamora::testing::CpuSeconds() - cpuBefore;
    const std::size_t pictures = computer.PutTimes().size() - before;
    camera.Stop();
    if (pictures == 0) {
      state.SkipWithError("no pictures reached the driver");
      return;
    }
    // The k-th picture is the camera's k-th frame while none is lost.
    const auto sends = camera.CameraSendTimes();
    // The full lists are used, not just the measured window, since index k matches only when both
    // start at the stream's first frame.
    const auto puts = computer.PutTimes();
    std::vector<double> latencies;
    // Frames still under way when the camera stopped have a send time but no put time. With 152
    // sends and 150 puts, 150 latencies are computed.
    for (std::size_t k = 0; k < std::min(sends.size(), puts.size()); ++k) {
      latencies.push_back(static_cast<double>(puts[k] - sends[k]) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    const double perPicture = cpu / static_cast<double>(pictures);
    state.SetIterationTime(perPicture);
    state.counters["pictures_per_s"] = static_cast<double>(pictures) / std::chrono::duration<double>(kMeasured).count();
    // The upper middle for an even count: of 150 sorted values, index 75. -1 marks a run without
    // any pair.
    state.counters["latency_p50_ms"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    // Compare this with pictures_kept when reading the latency: a frame lost midway pairs each
    // later picture with too early a send, which inflates the median.
    state.counters["frames_sent"] = static_cast<double>(sends.size());
    state.counters["pictures_kept"] = static_cast<double>(puts.size());
  }
}
// Iterations(1) and UseManualTime become part of the benchmark's name, and main looks results up
// by that name. Change the sizes or these options together with main and the anchor's
// registration.
BENCHMARK(BM_CameraRoad)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Follows the same steps as BM_CameraRoad, but the CPU time is that of the ffmpeg child. The child
// isn't tied to any object here, so each exit after a successful spawn has to stop it.
void BM_AnchorFfmpegDecode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  for (auto _ : state) {
    if (!beamora::testing::HaveFfmpeg()) {
      state.SkipWithError("ffmpeg is missing");
      return;
    }
    beamora::testing::TempDir folder("byod_camera_anchor");
    // AES-128 SRTP keying material: a 16-byte master key followed by a 14-byte salt.
    std::vector<uint8_t> master(30);
    RAND_bytes(master.data(), static_cast<int>(master.size()));
    // Room for the base64 text and the terminating NUL that EVP_EncodeBlock writes: 30 bytes give
    // 4 * 10 + 1 = 41. The resize then keeps the returned length, 40, and drops the NUL.
    std::string base64(4 * ((master.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                                           master.data(), static_cast<int>(master.size()))));
    const uint16_t port = beamora::testing::FreePortPair();
    const auto sdp = folder.path / "stream.sdp";
    beamora::testing::WriteRtpSdp(sdp, "video 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
                                  port, master);
    const auto progress = folder.path / "progress.txt";
    // The whitelist is needed because the input is a local file that leads ffmpeg on to udp and
    // rtp. The 4 MiB socket buffer helps it ride out bursts of packets, and the null output
    // discards the decoded pictures.
    const pid_t ffmpeg = beamora::testing::SpawnLogged(
        {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
         "-buffer_size", "4194304", "-i", sdp.string(), "-progress", progress.string(), "-f", "null", "-"},
        (folder.path / "ffmpeg.log").string());
    // The camera must not start before the port is bound, or the stream's first packets, which the
    // decoder needs to begin, would be lost.
    if (ffmpeg <= 0 || !beamora::testing::WaitUntil([&] { return beamora::testing::UdpPortBound(port); }, 10s)) {
      state.SkipWithError("ffmpeg did not open its port");
      if (ffmpeg > 0) beamora::testing::StopChild(ffmpeg, 2s);
      return;
    }
    // The last "frame=" of ffmpeg's progress report.
    auto decoded = [&] {
      // ffmpeg keeps appending reports, so the whole file is read again and the last match wins:
      // "frame=151" gives 151. A file that isn't there yet gives 0.
      std::ifstream in(progress);
      std::string line;
      long long frames = 0;
      while (std::getline(in, line)) {
        if (line.rfind("frame=", 0) == 0) frames = std::atoll(line.c_str() + 6);
      }
      return frames;
    };
    beamora::testing::ByodMediaPeer camera;
    std::string detail;
    // The same master bytes as in the SDP file, written as a key line with tag, suite and inline
    // key, so that ffmpeg can decrypt what the camera sends.
    if (!camera.Start(ROOM_SIMULATOR_PROGRAM,
                      CameraArguments("1 AES_CM_128_HMAC_SHA1_80 inline:" + base64, port, width, height), &detail)) {
      beamora::testing::StopChild(ffmpeg, 2s);
      state.SkipWithError(detail.c_str());
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    // ffmpeg writes its progress at intervals, so both counts can trail the true number a little;
    // the difference over 4 s is what matters.
    const long long before = decoded();
    const double cpuBefore = beamora::testing::CpuSeconds(ffmpeg);
    std::this_thread::sleep_for(kMeasured);
    // Read while the child is still running, before StopChild ends it.
    const double cpu = beamora::testing::CpuSeconds(ffmpeg) - cpuBefore;
    const long long pictures = decoded() - before;
    camera.Stop();
    beamora::testing::StopChild(ffmpeg, 2s);
    if (pictures <= 0) {
      state.SkipWithError("ffmpeg decoded nothing");
      return;
    }
    state.SetIterationTime(cpu / static_cast<double>(pictures));
    state.counters["pictures_per_s"] = static_cast<double>(pictures) / std::chrono::duration<double>(kMeasured).count();
  }
}
BENCHMARK(BM_AnchorFfmpegDecode)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// p99 of |interval - 10 ms| over `times` (ns) after the first `skip`, in ms.
double JitterP99Ms(const std::vector<long long>& times, std::size_t skip) {
  std::vector<double> deviations;
  // The first interval used lies between times[skip] and times[skip + 1]: 500 stamps with a skip
  // of 100 leave 399 intervals. Early and late count alike, so 10.4 ms and 9.6 ms both deviate by
  // 0.4.
  for (std::size_t i = skip + 1; i < times.size(); ++i) {
    deviations.push_back(std::abs(static_cast<double>(times[i] - times[i - 1]) / 1e6 - 10.0));
  }
  // Reached when there are fewer than skip + 2 stamps; -1 can't be mistaken for a real deviation.
  if (deviations.empty()) return -1;
  std::sort(deviations.begin(), deviations.end());
  // For 399 deviations the index is 399 * 99 / 100 = 395, the fourth largest.
  return deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
}

// Both figures come from a single run: the feeder's departures show how steady the source was, and
// the room's arrivals show what the road made of it.
void BM_SpeakerRoad(benchmark::State& state) {
  for (auto _ : state) {
    Computer computer(1280, 720, true);
    if (!computer.ready) {
      state.SkipWithError(("the computer's BYOD session did not start: " + computer.why).c_str());
      return;
    }
    auto relays = marl::base::module::ModuleManager::GetInstance()->Get<marl::audio_relay::AudioRelay>();
    marl::cast_transfer::NetInfo server;
    server.enableSsl = false;
    server.ip = "127.0.0.1";
    server.port = beamora::testing::FreeTcpPort();
    if (!OnLogic([&] { return relays->CreateUcpServer(server); })) {
      state.SkipWithError("no audio relay server");
      return;
    }
    // One key line goes to both ends, the receiving program here and the relay's start request
    // below.
    const std::string key = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
    beamora::testing::ByodMediaPeer speaker;
    std::string detail;
    // The receiver starts first because the relay request has to name its port.
    if (!speaker.Start(ROOM_SIMULATOR_PROGRAM, {"--speaker-key", key}, &detail)) {
      state.SkipWithError(detail.c_str());
      return;
    }
    beamora::testing::AudioRelayClient relay;
    // The steps short-circuit in order: connect, ask for the speaker relay towards the room's
    // socket, then wait for the driver to be given a talk id. Feeding blocks earlier would put
    // them ahead of the audio session.
    if (!relay.Connect("127.0.0.1", static_cast<uint16_t>(server.port), &detail) ||
        relay.Start("spk", "127.0.0.1", {"dev=0", ""},
                    {"socket=127.0.0.1:" + std::to_string(speaker.SpeakerPort()), key})
                .status != 200 ||
        !beamora::testing::WaitUntil([&] { return computer.audioTalk > 0; })) {
      state.SkipWithError("the speaker relay did not start the audio session");
      return;
    }
    // The driver's speaker thread: a 10 ms block per period of its clock.
    std::vector<long long> departures;
    std::atomic<bool> running{true};
    std::thread feeder([&] {
      auto next = std::chrono::steady_clock::now();
      // 320 samples at 32000 Hz last exactly 10 ms, the period of the loop.
      std::vector<int16_t> block(320);
      for (long long n = 0; running; ++n) {
        for (std::size_t i = 0; i < block.size(); ++i) {
          // Block n begins at sample n * 320, so the 440 Hz tone runs on without a jump between
          // blocks. Its peak of 8000 fits well within 16 bits.
          block[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(n * 320 + i) / 32000));
        }
        // Stamped before the handover, so the time spent in the callback counts towards the road.
        departures.push_back(NowNs());
        computer.driver->onDriverSpkData(1, 32000, block);
        // The deadline advances by a fixed step instead of starting from the current time, so
        // delays don't add up: if a block takes 2 ms, the sleep lasts about 8.
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    std::this_thread::sleep_for(kWarmUp + kMeasured);
    running = false;
    // `departures` has no lock; it may be read only once the feeder thread has been joined.
    feeder.join();
    speaker.Stop();
    const auto arrivals = speaker.SpeakerArrivalTimes();
    // After the skip of 100, 200 arrivals leave 99 intervals, and their p99 is then simply the
    // largest (index 98). Fewer would say even less.
    if (arrivals.size() < 200) {
      state.SkipWithError("the room's speaker heard too little");
      return;
    }
    // The skip of 100 is about one second of blocks, the same length as kWarmUp.
    const double road = JitterP99Ms(arrivals, 100);
    const double own = JitterP99Ms(departures, 100);
    // The manual time is in seconds, so a p99 of 1.5 ms is passed as 0.0015 and shown as 1.5 ms
    // again.
    state.SetIterationTime(road / 1e3);
    state.counters["p99_jitter_ms"] = road;
    state.counters["driver_p99_jitter_ms"] = own;
    state.counters["packets"] = static_cast<double>(arrivals.size());
    // Stored by hand under names of their own, because one benchmark yields both sides of the
    // comparison that main prints.
    beamora::testing::RatioReporter::Times()["speaker_road"] = road;
    beamora::testing::RatioReporter::Times()["speaker_driver"] = own;
  }
}
BENCHMARK(BM_SpeakerRoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Only the variable's presence counts; even an empty value switches to info logging.
  marl::base::log::LogManager::SetLevel(std::getenv("BYOD_BENCH_LOG") ? marl::base::log::Level::kInfo : marl::base::log::Level::kWarn);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"1280/720", "1920/1080"}) {
    // Rebuilds the names under which the results were registered, for example
    // "BM_CameraRoad/1280/720/iterations:1/manual_time".
    const std::string suffix = std::string("/") + size + "/iterations:1/manual_time";
    beamora::testing::PrintRatio((std::string("Camera road CPU per picture at ") + size).c_str(),
                                 "BM_CameraRoad" + suffix, "BM_AnchorFfmpegDecode" + suffix, 1.3);
  }
  auto& times = beamora::testing::RatioReporter::Times();
  // The entry is missing if the speaker benchmark was filtered out or ended early. Checking first
  // keeps operator[] from inserting zeros and printing them as results.
  if (times.count("speaker_road")) {
    std::printf("Speaker road departure jitter p99: %.2f ms at the room, %.2f ms at the driver (goal <= 2 ms)\n",
                times["speaker_road"], times["speaker_driver"]);
  }
  beamora::testing::PrintRatio("Speaker road p99 jitter against the driver's own", "speaker_road", "speaker_driver",
                               "p99 <= 2 ms");
  benchmark::Shutdown();
  return 0;
}
