// A user's camera list end to end: the framework of the desktop application
// (app type "") with the real video and camera device modules of
// libmarlvideo.so, synthetic cameras plugged in and out, the choice kept in
// the SQLite profile store as sqlite3 reads it.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/result_code.h"
#include "marl/camera_device/device_sync_api.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::os::FakeCameraRegistry;
using beamora::testing::WaitUntil;
using Events = std::vector<std::string>;

struct CameraEvents : marl::camera_device::DeviceObserver {
  void onCamerasChanged(const std::vector<marl::camera_device::DeviceInfo>& cameras) override {
    std::string text = "cameras:";
    for (const auto& c : cameras) text += (text.back() == ':' ? "" : ",") + c.deviceId;
    Record(text);
  }
  void onCurrentUsedCameraChanged(const std::string& id) override { Record("changed:" + id); }
  void onCurrentUsedCameraLost(const std::string& id) override { Record("lost:" + id); }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  Events Take(size_t count) {
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return events.size() >= count;
    })) << count;
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  Events events;
};

void Plug(const std::string& id) {
  beamora::os::FakeCameraConfig camera;
  camera.unique_id = id;
  camera.name = "Camera " + id;
  ASSERT_TRUE(FakeCameraRegistry::Instance().AddCamera(camera));
}

TEST(marlvideo_acceptance_cameras, PlugAndUnplugReachTheObserverWithTheRightCurrentCamera) {
  beamora::testing::TempProfile profile;
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  registry.Clear();
  registry.SetEnabled(true);
  registry.SetHideRealDevices(true);
  Plug("cam-a");
  Plug("cam-b");

  ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  marl::entry2::Entry2::Create();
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
  EXPECT_EQ(observer->Take(3), (Events{"lost:cam-b", "changed:cam-a", "cameras:cam-a"}));
  EXPECT_EQ(marl::camera_device::GetCurrentUsedCamera().value, "cam-a");
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), "cam-b");

  Plug("cam-b");
  EXPECT_EQ(observer->Take(2), (Events{"changed:cam-b", "cameras:cam-a,cam-b"}));
  EXPECT_EQ(marl::camera_device::GetCurrentUsedCamera().value, "cam-b");
  EXPECT_EQ(profile.StoredValue("device.last_used_camera.id"), "cam-b");

  marl::camera_device::RemoveObserver(observer);
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  registry.Clear();
  registry.SetEnabled(false);
}

}  // namespace
