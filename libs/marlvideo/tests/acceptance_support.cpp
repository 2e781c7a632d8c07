/*
 * Helpers that bring up the video module, tap its outgoing packets and measure them with ffmpeg.
 * The flow starts at StartVideoModule; a session is then keyed through RandomKey and
 * KeyedCastInfo, and Record fills a Sent from the module's send signal. Tests read that Sent
 * through locked copies and pass them with the same key to ReceiveWithFfmpeg, whose H.264 file
 * RegionAverage can then sample. The camera helpers wrap a synthetic device whose pattern has
 * known colours to compare against.
 */
#include "acceptance_support.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "capture_harness.h"
#include "cast_stream_info.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/module/module_manager.h"
#include "marl/camera_device/device.h"
#include "marl/entry2/entry2.h"

namespace marlvideo_test {

using namespace std::chrono_literals;
using marl::video::NetStreamType;
using marl::video::VideoType;

// Returns a copy, so a caller can walk the packets while the signal handler keeps appending.
std::vector<std::vector<uint8_t>> Sent::Packets() {
  std::lock_guard<std::mutex> lock(mutex);
  return packets;
}

std::size_t Sent::Count() {
  std::lock_guard<std::mutex> lock(mutex);
  return packets.size();
}

// The handler in Record changes both members under this same lock, so list and counter restart
// together.
void Sent::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  packets.clear();
  accessUnits = 0;
}

std::shared_ptr<marl::video::Video> StartVideoModule(const char* library, const std::string& appType) {
  // RTLD_NOW makes an unresolved symbol fail here with a dlerror text instead of at a later call.
  // The handle is not kept, so the library stays loaded for the rest of the process.
  if (dlopen(library, RTLD_NOW | RTLD_LOCAL) == nullptr) {
    ADD_FAILURE() << dlerror();
    return nullptr;
  }
  marl::entry2::Entry2::Create();
  std::atomic<int> started{0};
  marl::entry2::Entry2::Start(appType, [&](int code, const std::string&) { started = code; });
  // Zero means no answer yet. Any other code ends the wait, and only 900200 counts as started.
  if (!beamora::testing::WaitUntil([&] { return started != 0; }) || started != 900200) {
    ADD_FAILURE() << "the framework did not start: " << started;
    return nullptr;
  }
  return marl::base::module::ModuleManager::GetInstance()->Get<marl::video::Video>();
}

// The handler holds `sent` by reference, so `sent` must outlive the returned connection.
marl::base::threading::ScopedSignalConnection Record(marl::video::Video& video, int talk, VideoType type, Sent& sent) {
  return video.GetDataSignals().onSendAvcNetData.Connect(
      [&sent, talk, type](int from, VideoType kind, const std::vector<unsigned char>& bytes, NetStreamType net) {
        // 12 bytes is the fixed RTP header, which SRTP leaves unencrypted, so the test below can
        // read it without the key.
        if (from != talk || kind != type || net != NetStreamType::Data || bytes.size() < 12) return;
        std::lock_guard<std::mutex> lock(sent.mutex);
        sent.packets.push_back(bytes);
        // The top bit of byte 1 is the RTP marker, set on the last packet of a picture: 0xE0 is
        // marker plus payload type 96, 0x60 the same type without it.
        if (bytes[1] & 0x80) ++sent.accessUnits;
      });
}

std::vector<uint8_t> RandomKey() {
  std::vector<uint8_t> key(30);
  EXPECT_EQ(getrandom(key.data(), key.size(), 0), 30);
  return key;
}

marl::video::VideoStreamInfo KeyedCastInfo(const std::vector<uint8_t>& key) {
  auto info = CastInfo('x');
  const auto inlineKey = marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end()));
  // Both directions get one key, so a receiving session made from the same info can decrypt what a
  // sending one produced.
  for (auto* channel : {&info.stream.channelSend, &info.stream.channelReceive}) {
    channel->rtpKey = channel->rtcpKey = "AES_CM_128_HMAC_SHA1_80 inline:" + inlineKey;
  }
  return info;
}

beamora::testing::H264Probe ReceiveWithFfmpeg(const std::vector<std::vector<uint8_t>>& packets,
                                              const std::vector<uint8_t>& key, int frames,
                                              const std::filesystem::path& dir, const std::string& h264) {
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(packets, key, frames, dir, h264, 60s);
  EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  return beamora::testing::ProbeH264(h264);
}

YuvAverage RegionAverage(const std::string& h264, int index, int x, int y, int width, int height,
                         const std::string& filters) {
  // The comma inside eq() is escaped because a bare one would end the filter. Picture 89 at (40,
  // 20), 240 x 80, gives "select=eq(n\,89),crop=240:80:40:20,...". `filters` runs before the crop,
  // so x and y count in the filtered picture.
  const std::string filter = "select=eq(n\\," + std::to_string(index) + ")," + filters + "crop=" +
                             std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(x) + ":" +
                             std::to_string(y) + ",signalstats,metadata=print:file=-";
  const auto run = beamora::testing::RunCommand(
      {"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", h264, "-vf", filter, "-f", "null", "-"}, {},
      60s);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const auto read = [&](const std::string& name) {
    const std::string key = "lavfi.signalstats." + name + "=";
    const auto at = run.output.find(key);
    // -1 lies outside the range of an 8-bit average, so a missing figure cannot pass for a
    // measured one.
    return at == std::string::npos ? -1.0 : std::strtod(run.output.c_str() + at + key.size(), nullptr);
  };
  return {read("YAVG"), read("UAVG"), read("VAVG")};
}

// Reads byte 1 unchecked: each packet needs at least two bytes, which Record's 12-byte minimum
// ensures.
int AccessUnits(const std::vector<std::vector<uint8_t>>& packets) {
  return static_cast<int>(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p[1] & 0x80; }));
}

const std::vector<PatternQuarter>& CameraPatternQuarters() {
  // Each region stays inside its quarter: columns 40 to 279 or 360 to 599, rows 20 to 99 or 380 to
  // 459.
  static const std::vector<PatternQuarter> quarters{{40, 20, beamora::os::kFakePatternTopLeft},
                                                    {360, 20, beamora::os::kFakePatternTopRight},
                                                    {40, 380, beamora::os::kFakePatternBottomLeft},
                                                    {360, 380, beamora::os::kFakePatternBottomRight}};
  return quarters;
}

bool AddSyntheticCamera(int queryDelayMs) {
  beamora::os::FakeCameraConfig camera;
  camera.unique_id = kSyntheticCamera;
  camera.name = "Synthetic Camera 0";
  return UseOnlySyntheticCamera(camera, queryDelayMs);
}

bool AwaitCameraListed(const std::string& id) {
  auto device = marl::base::module::ModuleManager::GetInstance()->Get<marl::camera_device::Device>();
  return beamora::testing::WaitUntil([&] {
    const auto cameras = OnLogic([&] { return device->GetCameras(); });
    return std::any_of(cameras.begin(), cameras.end(), [&](const auto& camera) { return camera.deviceId == id; });
  });
}

void RemoveSyntheticCamera() { ClearSyntheticCameras(); }

marl::video::SubscribeItem ShownItem(int id, int width, int height, int fps) {
  marl::video::SubscribeItem item;
  item.videoId = id;
  item.width = width;
  item.height = height;
  item.fps = fps;
  item.displayWidth = width;
  item.displayHeight = height;
  return item;
}

void ReleaseTalks(marl::video::Video& video, const std::vector<int>& talks, marl::video::VideoType type) {
  for (int talk : talks) {
    OnLogic([&] {
      // An exception from the stop is swallowed so that the session is still released and the
      // remaining talks get their turn.
      try {
        video.StopVideoCapture(talk);
      } catch (...) {
      }
      video.ReleaseSession(talk, type);
    });
  }
}

}  // namespace marlvideo_test
