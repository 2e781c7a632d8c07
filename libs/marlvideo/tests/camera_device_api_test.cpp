// The camera device module's client API and observer registration against a
// recording module filed with the module manager.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/fake_camera_device.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device_api.h"
#include "marl/camera_device/device_sync_api.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/video/api/module_api_frame.h"

namespace marl::camera_device::test {
namespace {

using base::threading::Fiber;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::NoFields;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

constexpr bool kLogic = false;

// The rows get this function itself and decide when to call it. It changes a hook reached without
// any argument, not something a row owns, so a fault left on would also reach the calls of later
// rows.
void SetFault(bool enabled) { video::detail::ModuleApiHooks().SetMethodFrameFault(enabled); }

// Builds one row from a single name: the pieces stringize to, for GetCameras,
// "camera_deviceGetCameras" and "DeviceApi::GetCameras". The same name picks the Device method and
// the DeviceApi function, so a row cannot pair two different methods, and a misspelt one does not
// compile.
#define MARL_CAMERA_ROW(Name, Slot)                                                                     \
  client_api::test::MethodRow<FakeCameraDevice, Device, &Device::Name, NoFields>(                      \
      {#Name, "camera_device" #Name, "marl.camera_device", "DeviceApi::" #Name, Slot, kLogic}, &DeviceApi::Name, \
      SetFault)

TEST(CameraDeviceApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnTheLogicExecutor) {
  // The numbers run without a gap from 7 to 23 and match what the SlotOrder test in
  // camera_device_module_test.cpp expects of the same methods. A change to the order of Device's
  // methods has to be made in both tables.
  const std::vector<TableRow> rows = {
      MARL_CAMERA_ROW(GetCameras, 7),
      MARL_CAMERA_ROW(SetCameras, 8),
      MARL_CAMERA_ROW(SetMainCamera, 9),
      MARL_CAMERA_ROW(GetMainCamera, 10),
      MARL_CAMERA_ROW(GetCamera, 11),
      MARL_CAMERA_ROW(SetCameraName, 12),
      MARL_CAMERA_ROW(SetActiveSpeakerCamera, 13),
      MARL_CAMERA_ROW(GetActiveSpeakerCamera, 14),
      MARL_CAMERA_ROW(GetCurrentUsedCamera, 15),
      MARL_CAMERA_ROW(SetCurrentUsedCamera, 16),
      MARL_CAMERA_ROW(GetCurrentActualUsedCamera, 17),
      MARL_CAMERA_ROW(CleanDevicesOnTalkFinished, 18),
      MARL_CAMERA_ROW(SetRoiEnableCamera, 19),
      MARL_CAMERA_ROW(SetCameraMode, 20),
      MARL_CAMERA_ROW(GetTelepresenceCameraInfos, 21),
      MARL_CAMERA_ROW(SetCurrentTelepresenceCameraInfo, 22),
      MARL_CAMERA_ROW(GetCurrentTelepresenceCameraInfo, 23),
  };
  // Slots 7 to 23 make 23 - 7 + 1 = 17 rows. A row deleted by accident stops the test here, before
  // any row is checked.
  ASSERT_EQ(rows.size(), 17u);
  for (const auto& row : rows) row.check();
}

// Each handler records the event under its own member name, spelled as the event rows below
// stringize it, together with the arguments it received.
struct CameraRecorder : DeviceObserver, client_api::test::EventRecorder {
  using V = std::vector<DeviceInfo>;
  void onCamerasChanged(const V& a) override { Record("onCamerasChanged", a); }
  void onCamerasAdded(const V& a) override { Record("onCamerasAdded", a); }
  void onCamerasRemoved(const V& a) override { Record("onCamerasRemoved", a); }
  void onCurrentUsedCameraChanged(const std::string& a) override { Record("onCurrentUsedCameraChanged", a); }
  void onCurrentUsedCameraLost(const std::string& a) override { Record("onCurrentUsedCameraLost", a); }
  void onMainCameraChanged(const DeviceInfo& a, const DeviceInfo& b) override { Record("onMainCameraChanged", a, b); }
  void onCurrentTelepresenceCameraInfoChanged(const TelepresenceCameraInfo& a, const TelepresenceCameraInfo& b) override {
    Record("onCurrentTelepresenceCameraInfoChanged", a, b);
  }
};

TEST(CameraDeviceObservers, MemberKReachesEventKOnTheCallbackExecutor) {
  auto fake = std::make_shared<FakeCameraDevice>();
  // The module has to be filed before AddObserver runs: an observer added while there is none gets
  // nothing later either, as the test on the missing module shows.
  RegisteredModule<Device> registered(fake);
  auto& s = fake->signals;
// Ties position k to the member of the same name in both DeviceSignals and DeviceObserver. It uses
// the local variable s, so it works only inside this test and is undefined right after the table.
#define MARL_CAMERA_EVENT(k, member) \
  client_api::test::MakeEventRow<NoFields>(#member, k, s, &DeviceSignals::member, &DeviceObserver::member)
  const std::vector<client_api::test::EventRow> rows{
      MARL_CAMERA_EVENT(0, onCamerasChanged),
      MARL_CAMERA_EVENT(1, onCamerasAdded),
      MARL_CAMERA_EVENT(2, onCamerasRemoved),
      MARL_CAMERA_EVENT(3, onCurrentUsedCameraChanged),
      MARL_CAMERA_EVENT(4, onCurrentUsedCameraLost),
      MARL_CAMERA_EVENT(5, onMainCameraChanged),
      MARL_CAMERA_EVENT(6, onCurrentTelepresenceCameraInfoChanged),
  };
#undef MARL_CAMERA_EVENT
  auto observer = std::make_shared<CameraRecorder>();
  LogCapture log;
  DeviceApi::AddObserver(observer);
  // The observer's address changes from run to run, so only its "0x" prefix is matched. Exactly
  // one line is expected, which also rules out a second registration by the same call.
  EXPECT_EQ(log.Count({"[marl.camera_device]", "addObserver, observer=[0x"}), 1);
  client_api::test::ExpectEventsDelivered(rows, *observer, ThreadOf(Fiber::GetCallbackExecutor()));
  DeviceApi::RemoveObserver(observer);
  s.onCurrentUsedCameraChanged(std::string("after"));
  // Delivery is asynchronous. The drain lets an event that was still posted after the removal run
  // first, so the count below would become 8 instead of the 7 events of the table.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Records().size(), rows.size());
}

// The lost camera's event holds the raising thread until the observer ran
// on the callback executor, and hands the observer's exception back to it.
struct LostObserver : DeviceObserver {
  void onCurrentUsedCameraLost(const std::string& deviceId) override {
    // Both fields are plain members written on the callback executor and read by the test without
    // a lock. That works only because the raising thread stays blocked until this handler has
    // returned.
    thread = std::this_thread::get_id();
    seen = deviceId;
    // The throw comes last, so the thread and the id are stored even when the observer fails.
    if (fail) throw std::runtime_error("observer failed");
  }
  std::atomic<bool> fail{false};
  std::thread::id thread;
  std::string seen;
};

TEST(CameraDeviceObservers, TheLostCameraWaitsForTheObserverAndGetsItsFailure) {
  auto fake = std::make_shared<FakeCameraDevice>();
  RegisteredModule<Device> registered(fake);
  auto observer = std::make_shared<LostObserver>();
  DeviceApi::AddObserver(observer);

  // Raised from the logic executor, so the raising thread and the observer's thread differ. Sync
  // waits for the lambda, and the lambda for the observer; an emission that merely posted the
  // event could leave seen empty below.
  Fiber::Sync([&] { fake->signals.onCurrentUsedCameraLost(std::string("cam-1")); }, Fiber::GetLogicExecutor(),
              "test.lost");
  EXPECT_EQ(observer->seen, "cam-1");  // already there when the emission returned
  EXPECT_EQ(observer->thread, ThreadOf(Fiber::GetCallbackExecutor()));

  observer->fail = true;
  bool raised = false;
  Fiber::Sync(
      [&] {
        // The catch sits inside the task, around the emission itself. It shows that the exception
        // arrives where the signal was raised, and does not depend on how Sync treats a task that
        // throws.
        try {
          fake->signals.onCurrentUsedCameraLost(std::string("cam-2"));
        } catch (const std::exception&) {
          raised = true;
        }
      },
      Fiber::GetLogicExecutor(), "test.lost");
  EXPECT_TRUE(raised);
  DeviceApi::RemoveObserver(observer);
}

TEST(CameraDeviceObservers, AnExpiredObserverAndAMissingModule) {
  LogCapture log;
  auto observer = std::make_shared<CameraRecorder>();
  // Added before any module is filed. The call must return normally and log, and the observer is
  // not remembered for the module registered below.
  DeviceApi::AddObserver(observer);
  EXPECT_GE(log.Count({"[marl.camera_device]", "DeviceApi::AddObserver"}), 1);

  auto fake = std::make_shared<FakeCameraDevice>();
  RegisteredModule<Device> registered(fake);
  // Drops the lines of the first AddObserver, so the match below can come only from the second
  // call.
  log.Clear();
  // A default-constructed weak_ptr locks to null, which the log shows as address 0x0. The call
  // still has to get as far as the module's logging.
  DeviceApi::AddObserver(std::weak_ptr<DeviceObserver>());
  EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
  fake->signals.onCamerasChanged(std::vector<DeviceInfo>{});
  // Without the drain the emptiness check could pass simply because a delivery had not run yet.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_TRUE(observer->Records().empty());
}

// Limited is true for functions whose wait has a time limit. GetCurrentTelepresenceCameraInfo is
// such a one and times out in a test below, while GetCameras and GetCurrentUsedCamera are false
// and wait without a bound.
#define MARL_CAMERA_SYNC_ROW(Name, Limited)                                                                 \
  client_api::test::SyncRow<FakeCameraDevice, Device, &Device::Name, NoFields>(#Name, "marl.camera_device", Limited, \
                                                                               &camera_device::Name)

TEST(CameraDeviceSyncFunctions, EachWaitingFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      MARL_CAMERA_SYNC_ROW(GetCameras, false),
      MARL_CAMERA_SYNC_ROW(SetCameras, false),
      MARL_CAMERA_SYNC_ROW(SetMainCamera, false),
      MARL_CAMERA_SYNC_ROW(GetMainCamera, false),
      MARL_CAMERA_SYNC_ROW(GetCamera, false),
      MARL_CAMERA_SYNC_ROW(SetCameraName, false),
      MARL_CAMERA_SYNC_ROW(SetActiveSpeakerCamera, true),
      MARL_CAMERA_SYNC_ROW(GetActiveSpeakerCamera, true),
      MARL_CAMERA_SYNC_ROW(GetCurrentUsedCamera, false),
      MARL_CAMERA_SYNC_ROW(SetCurrentUsedCamera, false),
      MARL_CAMERA_SYNC_ROW(GetCurrentActualUsedCamera, false),
      MARL_CAMERA_SYNC_ROW(SetRoiEnableCamera, false),
      MARL_CAMERA_SYNC_ROW(SetCameraMode, true),
      MARL_CAMERA_SYNC_ROW(GetTelepresenceCameraInfos, true),
      MARL_CAMERA_SYNC_ROW(SetCurrentTelepresenceCameraInfo, true),
      MARL_CAMERA_SYNC_ROW(GetCurrentTelepresenceCameraInfo, true),
  };
  // One fewer than the 17 rows of the API table: CleanDevicesOnTalkFinished has no waiting
  // function here.
  ASSERT_EQ(rows.size(), 16u);
  for (const auto& row : rows) row.check();
}

TEST(CameraDeviceSyncFunctions, ABoundedFunctionGivesUpAfterFiveSecondsWithTheDefaultRecord) {
  using namespace std::chrono_literals;
  auto fake = std::make_shared<FakeCameraDevice>();
  RegisteredModule<Device> registered(fake);
  base::threading::FakeClock clock;
  std::atomic<bool> gaveUp{false};
  TelepresenceCameraInfo late;
  // Differs from a default record in both fields, so a late answer that slipped into the response
  // would show in the comparison below.
  late.mode = 4;
  late.cameras.resize(1);
  // The predicate lets the fake see when the caller has given up. It captures gaveUp by reference,
  // possibly for use on another thread, hence the atomic.
  fake->AnswerLate(clock, 5s, late, [&] { return gaveUp.load(); });
  const auto response = GetCurrentTelepresenceCameraInfo();
  gaveUp = true;
  EXPECT_EQ(response.code, 902007);
  EXPECT_EQ(response.message, "Sync call timeout");
  EXPECT_EQ(response.value, TelepresenceCameraInfo{});
  // The late answer has to finish before the test returns, because it still refers to the local
  // clock and gaveUp.
  fake->WaitFinished(1);
  Drain(Fiber::GetLogicExecutor());
}

TEST(CameraDeviceSyncFunctions, FailuresAnswerCodeTextAndTheDefaultValue) {
  auto fake = std::make_shared<FakeCameraDevice>();
  RegisteredModule<Device> registered(fake);
  fake->Throw(902810, "camera id list empty");
  const auto current = GetCurrentUsedCamera();
  EXPECT_EQ(current.code, 902810);
  EXPECT_EQ(current.message, "camera id list empty");
  // Nothing was produced, so the value is the type's default, here an empty string, and callers
  // must look at the code to tell a failure from an empty answer.
  EXPECT_EQ(current.value, "");
  fake->Throw(902006, "function not support");
  const auto set = SetCameras({});
  EXPECT_EQ(set.code, 902006);
  EXPECT_EQ(set.message, "function not support");
}

TEST(CameraDeviceSyncStopping, ADroppedTaskEndsTheUnboundedWait) {
  auto fake = std::make_shared<FakeCameraDevice>();
  RegisteredModule<Device> registered(fake);
  // Both functions have rows marked false above, so no time limit could end these waits in place
  // of the dropped task.
  client_api::test::ExpectStoppingEndsWaits(
      *fake, [] { return GetCameras(); }, [] { return GetCurrentUsedCamera(); });
}

}  // namespace
}  // namespace marl::camera_device::test
