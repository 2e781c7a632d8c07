/*
 * Checks how SystemAudioImpl turns plug events of synthetic cameras into its connect and lost
 * signals on the logic executor. A test creates the layer and its connections, starts it, changes
 * the camera registry and then compares the recorded "+id" and "-id" entries. Handlers record on
 * the logic executor while the test reads from its own thread, so the record is locked. To show
 * that something is not raised, a test first drains that executor.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/fake_camera.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/camera_device/system_audio_impl.h"

namespace {

using beamora::os::FakeCameraConfig;
using beamora::os::FakeCameraRegistry;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using marl::base::threading::ScopedSignalConnection;
using marl::business::talk::media::camera_device::SystemAudioImpl;

// Synthetic cameras only, the video nodes watched in a folder of the test's
// own; what SystemAudio raises recorded as "+id" / "-id".
class CameraPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    registry().Clear();
    registry().SetEnabled(true);
    registry().SetHideRealDevices(true);
  }
  void TearDown() override {
    // Connections go first, then the layer, and the drain comes last. Handlers point into this
    // fixture, so none may still be queued when its members are destroyed.
    m_connections.clear();
    m_audio.reset();
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    registry().Clear();
    registry().SetEnabled(false);
  }

  static FakeCameraRegistry& registry() { return FakeCameraRegistry::Instance(); }
  static void Add(const std::string& id) {
    FakeCameraConfig camera;
    camera.unique_id = id;
    camera.name = "Camera " + id;
    ASSERT_TRUE(registry().AddCamera(camera));
  }

  void MakeAudio() {
    // Signals are connected here, before a test calls OnStart, so that not even the first event is
    // missed.
    m_audio = std::make_shared<SystemAudioImpl>(m_nodes.path.string());
    m_connections.emplace_back(m_audio->videoConnect.Connect(
        [this](const std::string& id) { Record("+" + id); }, Fiber::GetLogicExecutor(), "test.connect"));
    m_connections.emplace_back(m_audio->videoLost.Connect(
        [this](const std::string& id) { Record("-" + id); }, Fiber::GetLogicExecutor(), "test.lost"));
  }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // The events up to and including `last`, once it arrived.
  std::vector<std::string> EventsThrough(const std::string& last) {
    // Looks at the newest entry only, so last has to be the final event the test causes; if
    // something else follows it quickly, the wait can fail.
    EXPECT_TRUE(WaitUntil([&] {
      const auto events = Events();
      return !events.empty() && events.back() == last;
    })) << last;
    return Events();
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempDir m_nodes{"camera_platform_nodes"};
  std::shared_ptr<SystemAudioImpl> m_audio;
  std::vector<ScopedSignalConnection> m_connections;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

TEST_F(CameraPlatformTest, PlugEventsReachTheLogicExecutorInOrder) {
  MakeAudio();
  m_audio->OnStart();
  Add("cam-a");
  Add("cam-b");
  ASSERT_TRUE(registry().Replug("cam-a"));
  ASSERT_TRUE(registry().RemoveCamera("cam-b"));
  // A replug shows up as a loss followed by a new connection, which gives five entries for four
  // actions.
  EXPECT_EQ(EventsThrough("-cam-b"), (std::vector<std::string>{"+cam-a", "+cam-b", "-cam-a", "+cam-a", "-cam-b"}));
}

TEST_F(CameraPlatformTest, NothingIsForwardedAfterOnStop) {
  MakeAudio();
  m_audio->OnStart();
  Add("cam-b");
  // Waiting here makes sure the first event was forwarded before OnStop; otherwise it could be
  // dropped and the final comparison would fail.
  EXPECT_EQ(EventsThrough("+cam-b"), std::vector<std::string>{"+cam-b"});
  m_audio->OnStop();
  ASSERT_TRUE(registry().RemoveCamera("cam-b"));
  Add("cam-c");
  // Releasing the layer joins the watcher: whatever it raised since OnStop
  // has been handled once the logic executor is drained.
  m_audio.reset();
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Events(), std::vector<std::string>{"+cam-b"});
}

TEST_F(CameraPlatformTest, EventsPostedForAReleasedLayerAreDropped) {
  MakeAudio();
  m_audio->OnStart();
  // Held while the event is posted, released before the logic executor runs
  // it: the forwarding finds nothing and raises nothing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Keeps the logic executor busy, so the forwarding of the plug event stays queued until release
  // is set below.
  Fiber::GetLogicExecutor()->Post([released] { released.wait(); }, "test.hold");
  Add("cam-a");
  ASSERT_TRUE(WaitUntil([] { return registry().Cameras().size() == 1; }));
  m_connections.clear();
  // The layer goes while the queued forwarding has not run yet. Setting release earlier would let
  // it find the layer alive.
  m_audio.reset();
  release.set_value();
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_TRUE(Events().empty());
}

TEST_F(CameraPlatformTest, TheWatchersIdIsTheEnumerationsId) {
  MakeAudio();
  m_audio->OnStart();
  // The id holds colons, dots and a blank, so cutting or rewriting it on the way from the watcher
  // would show.
  Add("usb-0000:00:14.0-1:Camera X");
  const auto events = EventsThrough("+usb-0000:00:14.0-1:Camera X");
  const auto cameras = beamora::os::EnumerateCameras();
  ASSERT_EQ(cameras.size(), 1u);
  // Users look up a plugged camera in the enumerated list by this id, so the two texts must be
  // equal.
  EXPECT_EQ(events, std::vector<std::string>{"+" + cameras[0].unique_id});
}

}  // namespace
