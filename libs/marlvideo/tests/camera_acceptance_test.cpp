// A user's camera list end to end: the framework of the desktop application
// (app type "") with the real video and camera device modules of
// libmarlvideo.so, synthetic cameras plugged in and out, the choice kept in
// the SQLite profile store as sqlite3 reads it.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/result_code.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/camera_device/device_sync_api.h"
#include "marl/entry2/entry2.h"
#include "marl/video/video.h"
#include "marl/video/video_sync_api.h"
#include "cast_stream_info.h"

namespace {

using beamora::os::FakeCameraRegistry;
using beamora::testing::WaitUntil;
using Events = std::vector<std::string>;

// Flattens the observer callbacks into one ordered list of texts, so a test can compare the
// sequence across different callbacks as well as the values. The mutex is there because callbacks
// may arrive while the test thread is reading.
struct CameraEvents : marl::camera_device::DeviceObserver {
  void onCamerasChanged(const std::vector<marl::camera_device::DeviceInfo>& cameras) override {
    std::string text = "cameras:";
    // The colon at the end of the text marks the first id, which gets no comma: two cameras give
    // "cameras:cam-a,cam-b", and none gives "cameras:".
    for (const auto& c : cameras) text += (text.back() == ':' ? "" : ",") + c.deviceId;
    Record(text);
  }
  void onCurrentUsedCameraChanged(const std::string& id) override { Record("changed:" + id); }
  void onCurrentUsedCameraLost(const std::string& id) override { Record("lost:" + id); }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  // Waits until at least `count` events are there, then hands over the whole list and empties it,
  // so a surplus event shows up in the caller's comparison. On a timeout it records a failure and
  // still returns what has arrived.
  Events Take(size_t count) {
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return events.size() >= count;
    })) << count;
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
  }
  // The loopback test locks this mutex itself, to search the events without taking them out.
  std::mutex mutex;
  Events events;
};

// The averages of a 16 x 16 block of each quarter of an I420 picture,
// where the synthetic camera's pattern has its quarter colours (the moving
// bar crosses only the middle rows), checked against those colours.
bool CornersArePatterns(const marl::video::VideoFrame& frame, std::string& why) {
  if (frame.format != marl::video::PixelFormat::I420 || frame.planes.size() < 3 || frame.width < 64 ||
      frame.height < 64) {
    why = "not an I420 picture";
    return false;
  }
  struct Corner {
    int x, y;
    beamora::os::FakePatternColor colour;
  };
  const int w = frame.width, h = frame.height;
  // The blocks start at fixed fractions of the picture, so the check follows its size: at 640x480
  // they begin at x 40 and 360 and at y 20 and 380.
  const Corner corners[] = {{w / 16, h / 24, beamora::os::kFakePatternTopLeft},
                            {w * 9 / 16, h / 24, beamora::os::kFakePatternTopRight},
                            {w / 16, h * 19 / 24, beamora::os::kFakePatternBottomLeft},
                            {w * 9 / 16, h * 19 / 24, beamora::os::kFakePatternBottomRight}};
  const auto average = [&](int plane, int x, int y, int size) {
    const auto& p = frame.planes[plane];
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(p.data));
    long sum = 0;
    for (int row = y; row < y + size; ++row) {
      for (int col = x; col < x + size; ++col) {
        // Rows are stepped by the stride, since a plane may be padded beyond the picture width. A
        // null plane or an offset past its length gives -1 instead of a read.
        const long at = static_cast<long>(row) * p.stride + col;
        if (data == nullptr || at >= p.len) return -1.0;
        sum += data[at];
      }
    }
    return static_cast<double>(sum) / (size * size);
  };
  for (const auto& c : corners) {
    // I420 halves the colour planes in both directions, so the 16 x 16 brightness block at 360,20
    // corresponds to an 8 x 8 block at 180,10 in the other two.
    const double y = average(0, c.x, c.y, 16), u = average(1, c.x / 2, c.y / 2, 8), v = average(2, c.x / 2, c.y / 2, 8);
    if (std::abs(y - c.colour.y) > 6 || std::abs(u - c.colour.u) > 6 || std::abs(v - c.colour.v) > 6) {
      why = "at " + std::to_string(c.x) + "," + std::to_string(c.y) + ": " + std::to_string(y) + "/" +
            std::to_string(u) + "/" + std::to_string(v);
      return false;
    }
  }
  return true;
}

// A failed ASSERT here leaves only this helper: the test is marked as failed but continues after
// the call.
void Plug(const std::string& id) {
  beamora::os::FakeCameraConfig camera;
  camera.unique_id = id;
  camera.name = "Camera " + id;
  ASSERT_TRUE(FakeCameraRegistry::Instance().AddCamera(camera));
}

TEST(marlvideo_acceptance_cameras, PlugAndUnplugReachTheObserverWithTheRightCurrentCamera) {
  beamora::testing::TempProfile profile;
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  // The registry is shared by the whole process, so leftovers are cleared first; hiding the real
  // devices keeps the host's own cameras out of the exact lists expected below.
  registry.Clear();
  registry.SetEnabled(true);
  registry.SetHideRealDevices(true);
  Plug("cam-a");
  Plug("cam-b");

  // RTLD_NOW resolves the symbols at once, so an unresolved one fails here with a readable message
  // and not in the middle of the test.
  ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  marl::entry2::Entry2::Create();
  // Zero means that no answer has come yet; the start callback stores its code here, and the wait
  // ends on any other value, whether success or error.
  std::atomic<int> started{0};
  marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
  ASSERT_TRUE(WaitUntil([&] { return started != 0; }));
  ASSERT_EQ(started, marl::base::result::kSuccess);

  auto observer = std::make_shared<CameraEvents>();
  marl::camera_device::AddObserver(observer);
  // The start-up refresh runs after the start; it raises nothing.
  ASSERT_TRUE(WaitUntil([] { return marl::camera_device::GetCameras().value.size() == 2; }));
  const auto cameras = marl::camera_device::GetCameras();
  EXPECT_EQ(cameras.code, marl::base::result::kSuccess);
  EXPECT_EQ(cameras.value[0].deviceId, "cam-a");
  EXPECT_EQ(cameras.value[1].deviceId, "cam-b");
  EXPECT_EQ(cameras.value[1].friendlyName, "Camera cam-b");

  EXPECT_EQ(marl::camera_device::SetCurrentUsedCamera("cam-b").code, marl::base::result::kSuccess);
  EXPECT_EQ(observer->Take(1), Events{"changed:cam-b"});
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), "cam-b");

  ASSERT_TRUE(registry.RemoveCamera("cam-b"));
  // The order is part of the contract: the loss first, then the replacement, then the new list.
  EXPECT_EQ(observer->Take(3), (Events{"lost:cam-b", "changed:cam-a", "cameras:cam-a"}));
  EXPECT_EQ(marl::camera_device::GetCurrentUsedCamera().value, "cam-a");
  // The fallback to cam-a is not written to the store. The user's choice stays cam-b, which is
  // what allows the replug below to bring it back.
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), "cam-b");

  Plug("cam-b");
  // The returning camera becomes current again without another SetCurrentUsedCamera call, and no
  // loss is reported for cam-a, which is still plugged in.
  EXPECT_EQ(observer->Take(2), (Events{"changed:cam-b", "cameras:cam-a,cam-b"}));
  EXPECT_EQ(marl::camera_device::GetCurrentUsedCamera().value, "cam-b");
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), "cam-b");

  // The current camera's pictures through the real capture road of a talk.
  constexpr int kTalk = 7;
  auto video = marl::base::module::ModuleManager::GetInstance()->Get<marl::video::Video>();
  // Runs a job on the logic executor and waits for it, so the jobs below can capture locals by
  // reference.
  const auto onLogic = [](auto job) {
    using marl::base::threading::Fiber;
    Fiber::Sync(job, Fiber::GetLogicExecutor(), "test.acceptance");
  };
  onLogic([&] { video->SetStreamIdEnable(false); });
  onLogic([&] { video->CreateAvcSession(kTalk, marl::video::VideoType::Video, marlvideo_test::CastInfo('c')); });
  std::mutex framesMutex;
  int patterned = 0;
  std::string why;
  // Connected before the capture starts, so the first pictures are not missed. Counter and reason
  // are shared with the test thread under framesMutex.
  marl::base::threading::ScopedSignalConnection frames = video->GetSignals().onLocalVideoFrame.Connect(
      [&](int talk, marl::video::VideoType, const marl::video::VideoFrame& frame) {
        std::lock_guard<std::mutex> lock(framesMutex);
        // The talk is compared first, so pictures of another talk neither count nor overwrite the
        // reason kept for the failure message.
        if (talk == kTalk && CornersArePatterns(frame, why)) ++patterned;
      });
  beamora::testing::LogCapture log;
  EXPECT_EQ(marl::video::StartVideoCaptureWithCamera(kTalk, {640, 480, 30}).code, marl::base::result::kSuccess);
  // The start call names no camera; this log line shows that the current one, cam-b, was used.
  EXPECT_TRUE(log.Contains("deviceId:cam-b, maxWidth:640"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(framesMutex);
    // Three matching pictures are enough, and they need not be consecutive: a mismatch updates the
    // reason but does not reset the count.
    return patterned >= 3;
  })) << why;
  EXPECT_EQ(marl::video::StopVideoCapture(kTalk).code, marl::base::result::kSuccess);
  // Assigning an empty connection drops the handler before the session goes; releasing the video
  // pointer follows before the framework is destroyed.
  frames = marl::base::threading::ScopedSignalConnection();
  onLogic([&] { video->ReleaseSession(kTalk, marl::video::VideoType::Video); });
  video.reset();

  // The observer goes first and the registry is cleared last, so removing the fake cameras does
  // not reach it.
  marl::camera_device::RemoveObserver(observer);
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  registry.Clear();
  registry.SetEnabled(false);
}

// The same plug script on a v4l2loopback device, where the kernel module is
// loaded and a device can be added: the real nodes under /dev, the real
// enumeration and the watcher's inotify.
TEST(marlvideo_acceptance_cameras, AV4l2LoopbackDevicePlugsAndUnplugsTheSameWay) {
  if (!std::filesystem::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "v4l2loopback not loaded";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a loopback device";
  int status = 0;
  beamora::testing::ShellOutput("command -v v4l2loopback-ctl", &status);
  if (status != 0) GTEST_SKIP() << "v4l2loopback-ctl not installed";

  beamora::testing::TempProfile profile;
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  registry.Clear();
  // With the fake registry off, the cameras come from the system's own devices.
  registry.SetEnabled(false);
  ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  marl::entry2::Entry2::Create();
  std::atomic<int> started{0};
  marl::entry2::Entry2::Start("", [&](int code, const std::string&) { started = code; });
  ASSERT_TRUE(WaitUntil([&] { return started != 0; }));
  ASSERT_EQ(started, marl::base::result::kSuccess);
  auto observer = std::make_shared<CameraEvents>();
  marl::camera_device::AddObserver(observer);

  // The id is not known in advance, and the host may have other cameras, so the new device is
  // found by this name.
  constexpr const char* kName = "Beamora Loopback";
  // The timeout keeps a stuck tool from hanging the test; the tool's output gives the node, which
  // the delete command needs later.
  std::string node = beamora::testing::ShellOutput(std::string("timeout 10 v4l2loopback-ctl add -n '") + kName + "'", &status);
  ASSERT_EQ(status, 0) << node;
  // Keeps the first line only; without a line break, find returns npos and substr keeps the whole
  // text.
  node = node.substr(0, node.find('\n'));
  std::string id;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& camera : marl::camera_device::GetCameras().value) {
      if (camera.friendlyName == kName) id = camera.deviceId;
    }
    return !id.empty();
  })) << node;
  EXPECT_EQ(marl::camera_device::SetCurrentUsedCamera(id).code, marl::base::result::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return marl::camera_device::GetCurrentUsedCamera().value == id; }));
  beamora::testing::ShellOutput("timeout 10 v4l2loopback-ctl delete " + node, &status);
  EXPECT_EQ(status, 0);
  // The plug's own events may still be arriving: what follows the loss counts.
  Events after;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(observer->mutex);
    // Until the loss has arrived, find returns the end and the copy is empty, so the polling goes
    // on. Then three entries are needed: the loss, the change and the new list.
    const auto lost = std::find(observer->events.begin(), observer->events.end(), "lost:" + id);
    after.assign(lost, observer->events.end());
    return after.size() >= 3;
  }));
  // Only the prefixes are compared, because the replacement and the remaining list depend on the
  // cameras the host has; the removed id must be absent from that list.
  EXPECT_EQ(after[1].rfind("changed:", 0), 0u) << after[1];
  EXPECT_EQ(after[2].rfind("cameras:", 0), 0u) << after[2];
  EXPECT_EQ(after[2].find(id), std::string::npos) << after[2];
  EXPECT_NE(marl::camera_device::GetCurrentUsedCamera().value, id);
  // As with the synthetic cameras, the stored choice outlives the unplugging even though the
  // current camera has moved on.
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), id);

  marl::camera_device::RemoveObserver(observer);
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
}

}  // namespace
