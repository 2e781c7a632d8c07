#pragma once

// What the module's acceptance tests share: module calls on the logic
// executor, the packets a session hands out, keyed test casts, and ffmpeg's
// reading of what was sent.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/video/video.h"

namespace marlvideo_test {

template <typename F>
auto OnLogic(F&& job) {
  using marl::base::threading::Fiber;
  return Fiber::Sync(std::forward<F>(job), Fiber::GetLogicExecutor(), "test.acceptance");
}

// Loads the video library `library`, starts the framework with `appType`
// and answers its video module; empty (with a test failure) when that fails.
std::shared_ptr<marl::video::Video> StartVideoModule(const char* library, const std::string& appType);

// A subscription of `id` at `width` x `height` and `fps`, shown at that size.
marl::video::SubscribeItem ShownItem(int id, int width, int height, int fps);

// Stops each talk's capture (if any) and releases its session of `type`.
void ReleaseTalks(marl::video::Video& video, const std::vector<int>& talks, marl::video::VideoType type);

// What one session hands out: its SRTP packets and the access units they end.
struct Sent {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  std::atomic<int> accessUnits{0};

  std::vector<std::vector<uint8_t>> Packets();
  std::size_t Count();
  void Clear();
};

// Keeps in `sent` the data packets of the session of `talk` and `type`.
marl::base::threading::ScopedSignalConnection Record(marl::video::Video& video, int talk, marl::video::VideoType type,
                                                     Sent& sent);

// 30 random bytes of SRTP master key and salt, and the test cast keyed with them.
std::vector<uint8_t> RandomKey();
marl::video::VideoStreamInfo KeyedCastInfo(const std::vector<uint8_t>& key);

// ffmpeg receives `packets` (SRTP under `key`) from a loopback socket and
// copies `frames` pictures into the H.264 file `h264` in `dir`; what ffprobe
// reads in it.
beamora::testing::H264Probe ReceiveWithFfmpeg(const std::vector<std::vector<uint8_t>>& packets,
                                              const std::vector<uint8_t>& key, int frames,
                                              const std::filesystem::path& dir, const std::string& h264);

struct YuvAverage {
  double y = -1;
  double u = -1;
  double v = -1;
};

// ffmpeg's signalstats of the `width` x `height` region at (`x`, `y`) of
// picture `index` of the H.264 file `h264`, after the ffmpeg filters
// `filters` (a comma-ended chain, or empty).
YuvAverage RegionAverage(const std::string& h264, int index, int x, int y, int width, int height,
                         const std::string& filters = "");

int AccessUnits(const std::vector<std::vector<uint8_t>>& packets);

// The four 240 x 80 regions of the synthetic camera's 640 x 480 pattern that
// its moving bar never crosses, each with its quarter's colour.
struct PatternQuarter {
  int x;
  int y;
  beamora::os::FakePatternColor colour;
};
const std::vector<PatternQuarter>& CameraPatternQuarters();

// The synthetic camera "synthetic0" as the only camera of the process, until
// RemoveSyntheticCamera; false when it cannot be added. Each of its queries
// first waits `queryDelayMs` (a slow camera stack).
constexpr const char* kSyntheticCamera = "synthetic0";
bool AddSyntheticCamera(int queryDelayMs = 0);
// Waits until the camera device module lists camera `id`; false when it did
// not within the wait's limit. The module lists cameras on its own: once
// after its start and again on each plug event, each listing a job of its
// own, so a camera plugged or present at the start is chosen as the current
// one only after that (before, the choice fails with 902810 "camera id list
// empty").
bool AwaitCameraListed(const std::string& id);
void RemoveSyntheticCamera();

}  // namespace marlvideo_test
