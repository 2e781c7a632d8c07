// The cast road end to end over the real RTC engine: the framework started
// with the desktop app type, an AVC share session made and started the way
// the cast library does, frames posted to the module, and the packets the
// module hands out judged by ffmpeg and ffprobe; a key-frame request the
// test protects with libsrtp2 itself forces an IDR.

#include <dlfcn.h>
#include <srtp2/srtp.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/time_figures.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "beamora/os/x11_desktop.h"
#include "acceptance_support.h"
#include "cast_stream_info.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"

namespace marl::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using marl::base::threading::Fiber;
using marl::base::threading::ScopedSignalConnection;
using marlvideo_test::AccessUnits;
using marlvideo_test::KeyedCastInfo;
using marlvideo_test::OnLogic;
using marlvideo_test::RandomKey;
using marlvideo_test::ReceiveWithFfmpeg;
using marlvideo_test::Record;
using marlvideo_test::RegionAverage;
using marlvideo_test::Sent;

constexpr int kTalk = 7;
constexpr int kFrames = 90;
constexpr int kKeyRequestAt = 45;

// A moving bar over a grey ramp, different in every frame.
void Paint(const VideoFrame& frame, int index) {
  auto* y = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame.planes[0].data));
  const int stride = frame.planes[0].stride;
  for (int row = 0; row < frame.height; ++row) {
    for (int col = 0; col < frame.width; ++col) {
      const bool bar = ((col + index * 12) / 64) % 2 == 0;
      y[row * stride + col] = static_cast<uint8_t>(bar ? 220 : (row + col + index) & 0x7f);
    }
  }
  for (int p = 1; p < 3; ++p) {
    auto* plane = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame.planes[p].data));
    std::memset(plane, 96 + p * 40, static_cast<size_t>(frame.planes[p].len));
  }
}

// An RTCP PLI (RFC 4585) for `mediaSsrc`, protected as SRTCP with `key`.
std::vector<uint8_t> ProtectedPli(uint32_t mediaSsrc, const std::vector<uint8_t>& key) {
  std::vector<uint8_t> packet(12 + SRTP_MAX_TRAILER_LEN + 4, 0);
  packet[0] = 0x81;
  packet[1] = 206;
  packet[3] = 2;
  const uint32_t sender = 0x5eed0001;
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(sender >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(mediaSsrc >> (24 - 8 * i));
  }
  srtp_init();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  policy.ssrc.type = ssrc_any_outbound;
  std::vector<uint8_t> master = key;
  policy.key = master.data();
  policy.window_size = 128;
  srtp_t session = nullptr;
  EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  int length = 12;
  EXPECT_EQ(srtp_protect_rtcp(session, packet.data(), &length), srtp_err_status_ok);
  srtp_dealloc(session);
  packet.resize(static_cast<size_t>(length));
  return packet;
}

beamora::testing::H264Probe ReceiveWithFfmpeg(const std::vector<std::vector<uint8_t>>& packets,
                                              const std::vector<uint8_t>& key, int frames) {
  beamora::testing::TempDir dir("marlvideo_cast");
  return ReceiveWithFfmpeg(packets, key, frames, dir.path, (dir.path / "out.h264").string());
}

// ffprobe must find 90 pictures of 1280 × 720, the first a key frame, and
// one within three pictures of `keyRequestAt` (when not negative).
void JudgeWithFfmpeg(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& key,
                     int keyRequestAt) {
  const auto probe = ReceiveWithFfmpeg(packets, key, kFrames);
  EXPECT_EQ(probe.stream, "h264,1280,720," + std::to_string(kFrames) + "\n");
  ASSERT_EQ(probe.frames.size(), static_cast<size_t>(kFrames)) << probe.framesOutput;
  EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput;
  if (keyRequestAt >= 0) {
    const auto first = probe.frames.begin() + keyRequestAt;
    EXPECT_TRUE(std::any_of(first, first + 3, [](const auto& frame) { return frame.key; })) << probe.framesOutput;
  }
}

class marlvideo_acceptance_avc_cast : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_FFMPEG();
    video = marlvideo_test::StartVideoModule(MARLVIDEO_LIBRARY, "");
    ASSERT_TRUE(video);
    OnLogic([&] { video->SetStreamIdEnable(false); });

    key = RandomKey();
    info = KeyedCastInfo(key);
    data = Record(*video, kTalk, VideoType::Share, sent);
    keyRequest = video->GetDataSignals().onRequestKeyFrame.Connect(
        [this](int talk, VideoType, int) {
          if (talk == kTalk) ++keyRequests;
        },
        Fiber::GetCallbackExecutor(), "test.keyRequest");
    OnLogic([&] { video->CreateAvcSession(kTalk, VideoType::Share, info); });
    OnLogic([&] { video->StartShareSession(kTalk, {MediaDirection::Send, ShareMode::Document}); });
    ASSERT_TRUE(video->IsShareSessionStart(kTalk));
  }

  void TearDown() override {
    data = ScopedSignalConnection();
    keyRequest = ScopedSignalConnection();
    if (video) OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Share); });
    video.reset();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
  }

  // A 1280 x 720 Xvfb with a 320 x 240 pattern window over it; `window`
  // stays empty when this fails or the fixture is unavailable. `arguments`
  // go to Xvfb.
  void StartPatternScreen(std::vector<std::string> arguments = {}) {
    beamora::testing::XvfbServer::Options options;
    options.width = 1280;
    options.height = 720;
    options.extra_arguments = std::move(arguments);
    std::string error;
    server = beamora::testing::XvfbServer::Start(options, &error);
    if (!server) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
    setenv("DISPLAY", server->display_name().c_str(), 1);
    std::vector<beamora::os::X11Monitor> monitors;
    ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
    ASSERT_FALSE(monitors.empty());
    monitorId = monitors.front().id;
    beamora::testing::WindowOptions pattern;
    pattern.width = 320;
    pattern.height = 240;
    auto made = beamora::testing::CreateTestWindow(server->display_name(), pattern);
    ASSERT_TRUE(made);
    window = std::move(made);
  }

  // The first-generation road: the pattern screen shared through the
  // module's share capture at 30 frames a second into the share session of
  // the talk, until 90 access units went out, judged by ffmpeg.
  void ShareScreenThroughFirstGenerationCapture() {
    ShareWindow share;
    share.handle = monitorId;
    share.screenWidth = 1280;
    share.screenHeight = 720;
    share.maxSampleRate = 30;
    OnLogic([&] { video->StartShareCapture(kTalk, share); });
    for (int i = 0; sent.accessUnits < kFrames; ++i) {
      const int before = sent.accessUnits;
      ASSERT_TRUE(window->Move((i * 16) % 960, (i * 8) % 480));
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sent.accessUnits > before; }, 10s)) << "picture " << i;
    }
    OnLogic([&] { video->StopShareCapture(kTalk); });
    OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Share); });
    JudgeWithFfmpeg(sent.Packets(), key, -1);
  }

  uint32_t LocalSsrc() {
    std::lock_guard<std::mutex> lock(sent.mutex);
    const auto& first = sent.packets.front();
    return uint32_t{first[8]} << 24 | uint32_t{first[9]} << 16 | uint32_t{first[10]} << 8 | first[11];
  }

  std::shared_ptr<Video> video;
  std::vector<uint8_t> key;
  VideoStreamInfo info;
  Sent sent;
  std::atomic<int> keyRequests{0};
  ScopedSignalConnection data;
  ScopedSignalConnection keyRequest;
  std::unique_ptr<beamora::testing::XvfbServer> server;
  std::unique_ptr<beamora::testing::TestWindow> window;
  long long monitorId = 0;
};

TEST_F(marlvideo_acceptance_avc_cast, PostedFramesReachFfmpegAndAKeyFrameRequestForcesAnIdr) {
  for (int i = 0; i < kFrames; ++i) {
    if (i == kKeyRequestAt) {
      auto pli = ProtectedPli(LocalSsrc(), key);
      OnLogic([&] { video->PushVideoNetData(kTalk, VideoType::Share, pli, NetStreamType::Signal); });
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return keyRequests == 1; }));
    }
    auto frame = OnLogic([&] { return video->AllocVideoFrame(PixelFormat::I420, 1280, 720); });
    ASSERT_EQ(frame.planes.size(), 3u);
    Paint(frame, i);
    video->PostVideoFrame(kTalk, -1, VideoFrameProperties{VideoType::Share, 0, false}, frame);
    // One frame in the engine at a time: the next is posted once this one left.
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sent.accessUnits >= i + 1; }, 10s)) << "frame " << i;
  }
  EXPECT_EQ(keyRequests, 1);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    auto stats = OnLogic([&] { return video->GetVideoStats(kTalk, VideoType::Share); });
    return stats.send.width == 1280 && stats.send.bitRate > 0;
  }));
  OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Share); });

  // A receiving session of another talk decodes the same packets.
  std::atomic<int> decoded{0};
  std::atomic<int> wrongSize{0};
  ScopedSignalConnection frames = video->GetSignals().onVideoFrame.Connect(
      [&](int talk, int, const VideoFrameProperties&, const VideoFrame& frame) {
        if (talk != kTalk + 1) return;
        ++decoded;
        if (frame.width != 1280 || frame.height != 720) ++wrongSize;
      });
  OnLogic([&] { video->CreateAvcSession(kTalk + 1, VideoType::Share, info); });
  OnLogic([&] { video->StartShareSession(kTalk + 1, {MediaDirection::Recv, ShareMode::Document}); });
  // Pushed as the cast library does, from its own thread, one access unit
  // after the other as the decoder takes them.
  int units = 0;
  for (const auto& packet : sent.packets) {
    video->PushVideoNetData(kTalk + 1, VideoType::Share, packet, NetStreamType::Data);
    if (packet[1] & 0x80) {
      ++units;
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return decoded >= units; }, 10s)) << "unit " << units;
    }
  }
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return decoded >= kFrames; }, 20s)) << decoded;
  EXPECT_EQ(decoded, kFrames);
  EXPECT_EQ(wrongSize, 0);
  frames = ScopedSignalConnection();
  OnLogic([&] { video->ReleaseSession(kTalk + 1, VideoType::Share); });

  JudgeWithFfmpeg(sent.packets, key, kKeyRequestAt);
}

// With external-transport mode 2 the engine hands out whole access units
// (type 2); their concatenation is an H.264 stream ffprobe reads.
TEST_F(marlvideo_acceptance_avc_cast, EncodedFramesOfTransportModeTwoFormAStream) {
  std::mutex mutex;
  std::vector<uint8_t> stream;
  std::atomic<int> units{0};
  ScopedSignalConnection encoded = video->GetDataSignals().onSendAvcNetData.Connect(
      [&](int talk, VideoType, const std::vector<unsigned char>& bytes, NetStreamType type) {
        if (talk != kTalk + 2 || type != NetStreamType::EncodedFrame) return;
        std::lock_guard<std::mutex> lock(mutex);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        ++units;
      });
  auto modeTwo = info;
  modeTwo.transportMode = 2;
  OnLogic([&] { video->CreateAvcSession(kTalk + 2, VideoType::Share, modeTwo); });
  OnLogic([&] { video->StartShareSession(kTalk + 2, {MediaDirection::Send, ShareMode::Document}); });
  for (int i = 0; i < kFrames; ++i) {
    auto frame = OnLogic([&] { return video->AllocVideoFrame(PixelFormat::I420, 1280, 720); });
    Paint(frame, i);
    video->PostVideoFrame(kTalk + 2, -1, VideoFrameProperties{VideoType::Share, 0, false}, frame);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return units >= i + 1; }, 10s)) << "frame " << i;
  }
  OnLogic([&] { video->ReleaseSession(kTalk + 2, VideoType::Share); });
  encoded = ScopedSignalConnection();
  const fs::path file = fs::temp_directory_path() / ("marlvideo_mode2_" + std::to_string(getpid()) + ".h264");
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  EXPECT_EQ(beamora::testing::ProbeH264(file.string()).stream, "h264,1280,720," + std::to_string(kFrames) + "\n");
  fs::remove(file);
}

// A share whose pictures grow from 1280 × 720 to 1920 × 1080, over a
// session whose codecs allow 1920 × 1080 (the engine scales pictures down to
// the remote codec's size): ffprobe sees both sizes, the new one starting
// with a key frame.
TEST_F(marlvideo_acceptance_avc_cast, PostedFramesSwitchFrom720pTo1080p) {
  constexpr int kTalkHd = kTalk + 3;
  constexpr int kEach = 30;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  std::atomic<int> units{0};
  ScopedSignalConnection hd = video->GetDataSignals().onSendAvcNetData.Connect(
      [&](int talk, VideoType, const std::vector<unsigned char>& bytes, NetStreamType type) {
        if (talk != kTalkHd || type != NetStreamType::Data || bytes.size() < 12) return;
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(bytes);
        if (bytes[1] & 0x80) ++units;
      });
  auto fullHd = info;
  for (auto* codec : {&fullHd.localCodec, &fullHd.remoteCodec}) {
    codec->width = 1920;
    codec->height = 1080;
  }
  OnLogic([&] { video->CreateAvcSession(kTalkHd, VideoType::Share, fullHd); });
  OnLogic([&] { video->StartShareSession(kTalkHd, {MediaDirection::Send, ShareMode::Document}); });
  for (int i = 0; i < 2 * kEach; ++i) {
    const bool large = i >= kEach;
    auto frame = OnLogic([&] { return video->AllocVideoFrame(PixelFormat::I420, large ? 1920 : 1280, large ? 1080 : 720); });
    ASSERT_EQ(frame.planes.size(), 3u);
    Paint(frame, i);
    video->PostVideoFrame(kTalkHd, -1, VideoFrameProperties{VideoType::Share, 0, false}, frame);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return units >= i + 1; }, 10s)) << "frame " << i;
  }
  OnLogic([&] { video->ReleaseSession(kTalkHd, VideoType::Share); });
  hd = ScopedSignalConnection();
  std::lock_guard<std::mutex> lock(mutex);
  const auto probe = ReceiveWithFfmpeg(packets, key, 2 * kEach);
  ASSERT_EQ(probe.frames.size(), static_cast<size_t>(2 * kEach)) << probe.framesOutput;
  for (int i = 0; i < 2 * kEach; ++i) {
    const bool large = i >= kEach;
    EXPECT_EQ(probe.frames[i].width, large ? 1920 : 1280) << "frame " << i;
    EXPECT_EQ(probe.frames[i].height, large ? 1080 : 720) << "frame " << i;
  }
  EXPECT_TRUE(probe.frames[0].key);
  EXPECT_TRUE(probe.frames[kEach].key) << probe.framesOutput;
}

// A share whose remote codec is MJPEG: ffmpeg sends its test pattern as
// RTP/JPEG under the receive channel's SRTP key, and the session's MJPEG
// decoder hands on every picture at the size ffmpeg sent.
TEST_F(marlvideo_acceptance_avc_cast, MjpegShareFromFfmpegIsDecoded) {
  constexpr int kTalkMjpeg = kTalk + 4;
  constexpr int kPictures = 8;
  auto sent = beamora::testing::FfmpegSendMjpeg(key, kPictures);
  ASSERT_EQ(sent.ffmpeg.exitCode, 0) << sent.ffmpeg.output;
  ASSERT_EQ(sent.markers, kPictures);

  std::atomic<int> decoded{0};
  std::atomic<int> wrongSize{0};
  ScopedSignalConnection frames = video->GetSignals().onVideoFrame.Connect(
      [&](int talk, int, const VideoFrameProperties&, const VideoFrame& frame) {
        if (talk != kTalkMjpeg) return;
        ++decoded;
        if (frame.width != 320 || frame.height != 240) ++wrongSize;
      });
  auto mjpeg = info;
  mjpeg.remoteCodec.name = "MJPEG";
  mjpeg.remoteCodec.payload = 26;
  OnLogic([&] { video->CreateAvcSession(kTalkMjpeg, VideoType::Share, mjpeg); });
  OnLogic([&] { video->StartShareSession(kTalkMjpeg, {MediaDirection::Recv, ShareMode::Document}); });
  ASSERT_TRUE(video->IsShareSessionStart(kTalkMjpeg));
  // Picture by picture, as the decoder takes them.
  int pictures = 0;
  for (const auto& packet : sent.packets) {
    video->PushVideoNetData(kTalkMjpeg, VideoType::Share, packet, NetStreamType::Data);
    if (packet[1] & 0x80) {
      ++pictures;
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return decoded >= pictures; }, 10s)) << "picture " << pictures;
    }
  }
  EXPECT_EQ(decoded, kPictures);
  EXPECT_EQ(wrongSize, 0);
  frames = ScopedSignalConnection();
  OnLogic([&] { video->ReleaseSession(kTalkMjpeg, VideoType::Share); });
}

// The capture variant: the screen of a 1280 × 720 Xvfb with a window moving
// over it, shared through the module's share capture at 30 frames a second.
TEST_F(marlvideo_acceptance_avc_cast, ScreenCaptureReachesFfmpeg) {
  StartPatternScreen();
  if (!window) return;
  ShareScreenThroughFirstGenerationCapture();
}

// ffmpeg's psnr filter between picture `index` of the H.264 file `h264` and
// the picture file `grab`: the average over the planes in dB (infinity for
// equal pictures), -1 when ffmpeg printed none.
double Psnr(const std::string& h264, int index, const std::string& grab) {
  const std::string filter = "[0:v]select=eq(n\\," + std::to_string(index) +
                             "),setpts=0,format=yuv420p[a];[1:v]setpts=0,format=yuv420p[b];[a][b]psnr";
  const auto run = beamora::testing::RunCommand(
      {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-i", h264, "-i", grab, "-lavfi", filter, "-f", "null", "-"}, {},
      60s);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return beamora::testing::PsnrAverage(run.output);
}

// The stream graph beside the first-generation road, over the same real
// engine and capture module: the screen of a 1280 x 720 Xvfb through the
// graph's share capture into the share streams of two talks, a synthetic
// camera into its preview and the camera stream of one of them, the stop of
// all of it, and then the first-generation screen share in the same process.
// What the sessions send is judged by ffmpeg and ffprobe.
class marlvideo_acceptance_stream_graph : public marlvideo_acceptance_avc_cast {
 protected:
  static constexpr const char* kCamera = marlvideo_test::kSyntheticCamera;

  void SetUp() override {
    marlvideo_acceptance_avc_cast::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/bin/xwd", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("xwd is missing (scripts/setup installs x11-apps)");
    ASSERT_TRUE(marlvideo_test::AddSyntheticCamera());
  }

  void TearDown() override {
    marlvideo_acceptance_avc_cast::TearDown();
    marlvideo_test::RemoveSyntheticCamera();
  }

  // Frames the module handed out per stream id, and those of a wrong size.
  struct Incoming {
    std::mutex mutex;
    std::map<std::string, int> frames;
    int wrongSize = 0;

    int Of(const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex);
      return frames[id];
    }
  };

  // The screen keeps changing for `span` (a capture of changes sends a
  // picture only for a changed screen): the window moves every 10 ms, on
  // this thread, so nothing else drives its X connection meanwhile.
  void MoveWindowFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      ASSERT_TRUE(window->Move((i * 16) % 960, (i * 8) % 480));
      std::this_thread::sleep_for(10ms);  // paces the moves, waits for nothing
    }
  }
};

TEST_F(marlvideo_acceptance_stream_graph, ShareStreamsCameraAndStopBesideTheFirstGenerationRoad) {
  // A black root, so the picture ffmpeg compares is the screen, not a stipple.
  StartPatternScreen({"-br"});
  if (!window) return;
  beamora::testing::LogCapture memory(64, "current unreleased FrameId List");
  beamora::testing::TempDir dir("marlvideo_graph");
  const std::string shareId = "Share,TalkId=7";
  const std::string secondId = "Share,TalkId=8";
  const std::string previewId = "Camera=synthetic0,Use=Preview";
  Incoming incoming;
  ScopedSignalConnection frames = video->GetSignals().onFrameIncoming.Connect(
      [&](const std::string& id, const VideoFrame& frame) {
        std::lock_guard<std::mutex> lock(incoming.mutex);
        ++incoming.frames[id];
        const bool camera = id.rfind("Camera=", 0) == 0;
        if (frame.width != (camera ? 640 : 1280) || frame.height != (camera ? 480 : 720)) ++incoming.wrongSize;
      });

  // Share stream: the screen through the graph's share capture to talk 7.
  ShareInfo share;
  share.handle = monitorId;
  share.screenWidth = 1280;
  share.screenHeight = 720;
  share.maxSampleRate = 30;
  EXPECT_EQ(OnLogic([&] { return video->StartShareStream(kTalk); }), "") << "no share capture yet";
  OnLogic([&] { video->StartShareCapture2(share); });
  ASSERT_TRUE(OnLogic([&] { return video->IsShareCaptureStarted(); }));
  ASSERT_EQ(OnLogic([&] { return video->StartShareStream(kTalk); }), shareId);
  // The rate: the packets sent before and after three seconds of a changing
  // screen, counted by ffprobe below.
  ASSERT_NO_FATAL_FAILURE(MoveWindowFor(500ms));
  const size_t rateFrom = sent.Count();
  ASSERT_NO_FATAL_FAILURE(MoveWindowFor(3s));
  const size_t rateTo = sent.Count();

  // Second branch: talk 8 with its own session and key on the same capture.
  const auto secondKey = RandomKey();
  Sent second;
  ScopedSignalConnection secondData = Record(*video, kTalk + 1, VideoType::Share, second);
  OnLogic([&] { video->CreateAvcSession(kTalk + 1, VideoType::Share, KeyedCastInfo(secondKey)); });
  OnLogic([&] { video->StartShareSession(kTalk + 1, {MediaDirection::Send, ShareMode::Document}); });
  ASSERT_EQ(OnLogic([&] { return video->StartShareStream(kTalk + 1); }), secondId);
  for (int i = 0; sent.accessUnits < kFrames || second.accessUnits < kFrames; ++i) {
    const int before = sent.accessUnits;
    const int beforeSecond = second.accessUnits;
    ASSERT_TRUE(window->Move((i * 16) % 960, (i * 8) % 480));
    ASSERT_TRUE(beamora::testing::WaitUntil(
        [&] { return sent.accessUnits > before && second.accessUnits > beforeSecond; }, 10s))
        << "picture " << i;
  }
  // The screen holds still from here: a capture of changes sends nothing
  // more, a steady one sends this picture, so the last picture sent is the
  // screen xwd grabs.
  const int moved = sent.accessUnits;
  beamora::testing::WaitUntil([&] { return sent.accessUnits >= moved + 5; }, 1s);
  const std::string grab = (dir.path / "screen.xwd").string();
  const auto xwd = beamora::testing::RunCommand(
      {"/usr/bin/xwd", "-root", "-silent", "-display", server->display_name(), "-out", grab});
  ASSERT_EQ(xwd.exitCode, 0) << xwd.output;

  // Camera: the synthetic camera's preview and its stream for talk 7.
  Sent camera;
  ScopedSignalConnection cameraData = Record(*video, kTalk, VideoType::Video, camera);
  OnLogic([&] { video->CreateAvcSession(kTalk, VideoType::Video, info); });
  OnLogic([&] { video->StartVideoSession(kTalk, MediaDirection::Send); });
  OnLogic([&] { video->StartCameraCapture(kCamera, {640, 480, 30}); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return video->IsCameraCaptureStarted(kCamera); }); }));
  ASSERT_EQ(OnLogic([&] { return video->StartCameraPreview2(kCamera); }), previewId);
  ASSERT_EQ(OnLogic([&] { return video->StartCameraStream(kTalk, kCamera); }), "Camera=synthetic0,Use=Stream,TalkId=7");
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return camera.accessUnits >= 30 && incoming.Of(previewId) >= 30; }, 20s))
      << camera.accessUnits << " camera pictures, " << incoming.Of(previewId) << " previews";

  // Stop: nothing is sent afterwards and the frame manager holds no frame.
  OnLogic([&] { video->StopShareStream(kTalk); });
  OnLogic([&] { video->StopShareCapture2(); });
  OnLogic([&] { video->StopCameraCapture(kCamera); });
  EXPECT_FALSE(OnLogic([&] { return video->IsShareCaptureStarted(); }));
  EXPECT_FALSE(OnLogic([&] { return video->IsCameraCaptureStarted(kCamera); }));
  const auto sentCount = [&] { return sent.Count() + second.Count() + camera.Count(); };
  // Frames the encoders already hold may still leave on a loaded machine;
  // then the sessions fall silent for good.
  EXPECT_TRUE(beamora::testing::WaitUntil(
      [&] {
        const auto before = sentCount();
        return beamora::testing::StaysFalse([&] { return sentCount() != before; }, 500ms);
      },
      10s));
  frames = ScopedSignalConnection();
  memory.Clear();
  // The module's dump lists the frames still held every ten seconds.
  EXPECT_TRUE(beamora::testing::WaitUntil(
      [&] {
        for (const auto& line : memory.Lines()) {
          const auto at = line.find("current unreleased FrameId List =");
          if (at != std::string::npos &&
              line.find_first_not_of(" \r\n", at + std::strlen("current unreleased FrameId List =")) == std::string::npos) {
            return true;
          }
        }
        return false;
      },
      25s))
      << memory.All();
  EXPECT_GE(incoming.Of(shareId), kFrames);
  EXPECT_GE(incoming.Of(secondId), kFrames);
  EXPECT_EQ(incoming.wrongSize, 0);

  OnLogic([&] { video->ReleaseSession(kTalk + 1, VideoType::Share); });
  OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Video); });
  secondData = ScopedSignalConnection();
  cameraData = ScopedSignalConnection();

  // Judged by ffmpeg: the share decodes at 1280 x 720 from a key frame and its
  // last picture is the screen xwd grabbed.
  {
    const auto packets = sent.Packets();
    const int units = AccessUnits(packets);
    const std::string h264 = (dir.path / "share.h264").string();
    const auto probe = ReceiveWithFfmpeg(packets, key, units, dir.path, h264);
    EXPECT_EQ(probe.stream, "h264,1280,720," + std::to_string(units) + "\n");
    EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput;
    EXPECT_GE(Psnr(h264, units - 1, grab), 30.0);
    // Pictures ffprobe reads in the stream up to each end of the three seconds.
    const auto upTo = [&](size_t count, const char* name) {
      const std::vector<std::vector<uint8_t>> prefix(packets.begin(), packets.begin() + static_cast<long>(count));
      return ReceiveWithFfmpeg(prefix, key, AccessUnits(prefix), dir.path, (dir.path / name).string()).frames.size();
    };
    const size_t before = upTo(rateFrom, "rate_from.h264");
    const size_t after = upTo(rateTo, "rate_to.h264");
    RecordProperty("share_pictures_in_3s", static_cast<int>(after - before));
    if (beamora::testing::kTimeFigures) {  // pictures a second: recorded, judged only at full speed
      EXPECT_GE(after - before, 85u) << before << " pictures before the three seconds, " << after << " after";
    }
  }
  {
    const auto packets = second.Packets();
    const int units = AccessUnits(packets);
    const auto probe = ReceiveWithFfmpeg(packets, secondKey, units, dir.path, (dir.path / "second.h264").string());
    EXPECT_EQ(probe.stream, "h264,1280,720," + std::to_string(units) + "\n");
    EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput;
  }
  {
    // The quarters' colours away from the moving bar's rows.
    const auto packets = camera.Packets();
    const int units = AccessUnits(packets);
    const std::string h264 = (dir.path / "camera.h264").string();
    const auto probe = ReceiveWithFfmpeg(packets, key, units, dir.path, h264);
    EXPECT_EQ(probe.stream, "h264,640,480," + std::to_string(units) + "\n");
    for (const auto& q : marlvideo_test::CameraPatternQuarters()) {
      const auto got = RegionAverage(h264, units - 1, q.x, q.y, 240, 80);
      SCOPED_TRACE("quarter at " + std::to_string(q.x) + "," + std::to_string(q.y));
      EXPECT_NEAR(got.y, q.colour.y, 8);
      EXPECT_NEAR(got.u, q.colour.u, 8);
      EXPECT_NEAR(got.v, q.colour.v, 8);
    }
  }

  // Legacy beside: the first-generation share on a fresh session of talk 7.
  OnLogic([&] { video->ReleaseSession(kTalk, VideoType::Share); });
  sent.Clear();
  OnLogic([&] { video->CreateAvcSession(kTalk, VideoType::Share, info); });
  OnLogic([&] { video->StartShareSession(kTalk, {MediaDirection::Send, ShareMode::Document}); });
  ShareScreenThroughFirstGenerationCapture();
}

}  // namespace
}  // namespace marl::video
