// A process of app type "zmk" keeps its share settings in another process:
// the exported video setting functions reach testing/app_peer, serving as
// the main application, through the real framework, the forwarding module
// and the app-communication module, and the peer's notification reaches an
// observer. Nothing of this process's profile store changes.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_helper.h"
#include "marl/entry2/entry2.h"
#include "marl/video_setting/video_setting_sync_api.h"

namespace {

using beamora::testing::WaitUntil;

// The trailing slash lets an operation name be appended directly, so the same constant names the
// paths the peer serves, the requests looked up and the signal path.
const std::string kPrefix = "/marl/video_setting/VideoSetting/";

struct SmoothObserver : marl::video_setting::VideoSettingObserver {
  void onShareSmoothConfigChanged(bool enable) override {
    // The test body polls Heard() while a notification may be arriving on another thread, so
    // writer and reader take the same mutex and Heard() returns a copy.
    std::lock_guard lock(mutex);
    heard.push_back(enable);
  }
  std::vector<bool> Heard() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<bool> heard;
};

TEST(marlvideo_acceptance_video_setting_ipc, SettingsLiveInTheMainApplication) {
  beamora::testing::IpcFolder runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  // The folder is derived from XDG_RUNTIME_DIR, so the variable has to be set before this call and
  // before the framework starts.
  const std::string folder = marl::app_communication::detail::DefaultIpcFolder();
  ASSERT_EQ(folder, runtime.Path() + "/beamora/ipc");
  beamora::testing::AppPeer peer({folder, "", {kPrefix}, {{kPrefix + "GetShareResolution", "3"}}});
  ASSERT_TRUE(peer.Started());
  beamora::testing::TempProfile profile;

  // The handle is not kept, so the library stays loaded for the rest of the process.
  ASSERT_NE(dlopen(MARLVIDEO_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  marl::entry2::Entry2::Destroy();
  marl::entry2::Entry2::Create();
  std::atomic<int> started{0};
  // The code arrives through a callback, with 0 standing for "no answer yet". Waiting for any
  // other value first tells a timeout from a failed start.
  marl::entry2::Entry2::Start("zmk", [&](int code, const std::string&) { started = code; });
  ASSERT_TRUE(WaitUntil([&] { return started != 0; }));
  ASSERT_EQ(started, 900200);

  auto observer = std::make_shared<SmoothObserver>();
  marl::video_setting::AddObserver(observer);
  EXPECT_EQ(marl::video_setting::SetShareModeConfig(marl::video::ShareMode::Intelligent).code, 900200);
  // Intelligent has the value 2, hence the body {"mode":2}.
  EXPECT_EQ(peer.Requests(kPrefix + "SetShareModeConfig", 1), std::vector<std::string>{R"({"mode":2})"});
  const auto resolution = marl::video_setting::GetShareResolution();
  EXPECT_EQ(resolution.code, 900200);
  EXPECT_EQ(static_cast<int>(resolution.value), 3);

  // A notification published before the subscription would have no receiver, so the peer must
  // report the subscription first.
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  ASSERT_TRUE(peer.Publish(kPrefix + "GetSignals", R"({"signal":"onShareSmoothConfigChanged","data":{"enable":true}})"));
  EXPECT_TRUE(WaitUntil([&] { return observer->Heard() == std::vector<bool>{true}; }));

  for (const char* key : {"video.share_mode", "video.share_resolution"}) {
    // An empty value and a store that does not exist both count as nothing written.
    const std::string stored = profile.StoredValue(key);
    EXPECT_TRUE(stored == "" || stored == "<no store>") << key << " = " << stored;
  }
  marl::video_setting::RemoveObserver(observer);
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
  ::unsetenv("XDG_RUNTIME_DIR");
  marl::client_api::test::RecreateFramework();
}

}  // namespace
