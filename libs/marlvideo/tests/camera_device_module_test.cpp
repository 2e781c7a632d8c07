
/*
 * Runs the real DeviceImpl against a scripted video module, synthetic cameras and a temporary
 * profile, and checks what it signals, stores and audits as cameras come and go. A test first sets
 * the list the video module will answer, then plugs or unplugs a camera to trigger a refresh, and
 * waits for the handling before it reads the recorded events. List and plug events are
 * independent: the plug event says when to look, the list says what is found. Separate tests at
 * the end pin the slot order of Device, the JSON form of TelepresenceCameraInfo and the registered
 * app types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <typeindex>
#include <stdexcept>
#include <string>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/component_modules.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_fields.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device_impl.h"
#include "marl/camera_device/system_audio_impl.h"
#include "marl/sm_audit/sm_audit.h"

namespace {

using beamora::os::FakeCameraRegistry;
using beamora::testing::WaitUntil;
using marl::base::exception::MarlException;
using marl::base::module::ModuleManager;
using marl::base::threading::Fiber;
using marl::base::threading::ScopedSignalConnection;
using marl::business::talk::media::camera_device::DeviceImpl;
using marl::business::talk::media::camera_device::SystemAudioImpl;
using marl::camera_device::CameraMode;
using marl::camera_device::DeviceInfo;
using Events = std::vector<std::string>;

// Sets the id and the friendly name and leaves the rest at its defaults. Tests compare whole
// records against this, so a field filled in here also changes what they expect.
DeviceInfo Camera(const std::string& id) {
  DeviceInfo camera;
  camera.deviceId = id;
  camera.friendlyName = "Camera " + id;
  return camera;
}

// Keeps the order of the ids, which matters because the module falls back to the first camera of
// its list.
std::vector<DeviceInfo> Cameras(const std::vector<std::string>& ids) {
  std::vector<DeviceInfo> cameras;
  for (const std::string& id : ids) cameras.push_back(Camera(id));
  return cameras;
}

std::string Profile(const std::string& key) {
  // The value stays as it is when the key is missing, so "<absent>" tells a key never written from
  // one holding an empty string.
  std::string value = "<absent>";
  marl::base::profile::ProfileGet(key, value);
  return value;
}

// The module in the real framework on a profile of its own, its list
// answered by a recording video module, plug events from synthetic cameras.
// Signals recorded on the logic executor as "lost:id", "changed:id" and
// "cameras:a,b".
class CameraModuleHarness {
 public:
  // The tests call the module through here because it works on the logic executor. Results come
  // back to the caller, and so do exceptions, which codeOf further down relies on.
  template <typename F>
  auto OnLogic(F&& task) {
    return beamora::testing::OnLogic(std::forward<F>(task));
  }

  CameraModuleHarness() {
    // The registry is one instance shared by the whole process, so cameras left by an earlier test
    // go first. Real devices are hidden to keep the host's own cameras out of the results.
    registry().Clear();
    registry().SetEnabled(true);
    registry().SetHideRealDevices(true);
    m_video = std::make_shared<marl::video::test::FakeVideo>();
    // Answers every request alike, with a copy of the current list or with the exception. The lock
    // is needed because the module asks from another thread than the one on which the test changes
    // the list.
    m_video->SetScript([this](const auto&) -> std::any {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_enumerationFails) throw MarlException("enumeration failed", 900001);
      return m_list;
    });
    // Filed under the interface type, not the fake's own, and before Start creates the module that
    // asks for the list.
    ModuleManager::GetInstance()->Add(typeid(marl::video::Video), m_video);
    m_audit = std::make_shared<marl::sm_audit::SmAuditRecorder>();
    ModuleManager::GetInstance()->Add(typeid(marl::sm_audit::SmAudit), m_audit);
  }
  ~CameraModuleHarness() {
    // m_device is null when a test never started the module or has already released it; then there
    // is nothing to stop.
    if (m_device) OnLogic([&] { m_device->OnStop(); });
    m_connections.clear();
    m_device.reset();
    // Tasks still queued may hold handlers that point into this harness, so they have to run out
    // while its members exist.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    registry().Clear();
    registry().SetEnabled(false);
  }

  static FakeCameraRegistry& registry() { return FakeCameraRegistry::Instance(); }

  void SetList(const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes only what the next enumeration answers. The module notices nothing until a plug
    // event makes it ask.
    m_list = Cameras(ids);
  }
  void FailEnumeration(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enumerationFails = fail;
  }

  // Starts the module with `ids` attached and waits for its first refresh.
  void Start(const std::vector<std::string>& ids) {
    // List and cameras are in place before the module exists, so the start-up refresh finds them
    // and their plugging raises no event of its own.
    SetList(ids);
    for (const std::string& id : ids) Plug(id);
    m_device = std::make_shared<DeviceImpl>(std::make_shared<SystemAudioImpl>(m_nodes.path.string()));
    auto& signals = m_device->GetSignals();
    // Connected without an executor, unlike the two below. The event is recorded before the throw,
    // so it counts even when the observer fails.
    m_connections.emplace_back(signals.onCurrentUsedCameraLost.Connect([this](const std::string& id) {
      Record("lost:" + id);
      if (m_lostObserverThrows) throw std::runtime_error("observer failed");
    }));
    m_connections.emplace_back(signals.onCurrentUsedCameraChanged.Connect(
        [this](const std::string& id) { Record("changed:" + id); }, Fiber::GetLogicExecutor(), "test.changed"));
    m_connections.emplace_back(signals.onCamerasChanged.Connect(
        [this](const std::vector<DeviceInfo>& cameras) {
          std::string text = "cameras:";
          // A text still ending in ':' marks the first camera, which gets no comma: a and b give
          // "cameras:a,b", and an empty list stays "cameras:".
          for (const auto& c : cameras) text += (text.back() == ':' ? "" : ",") + c.deviceId;
          Record(text);
        },
        Fiber::GetLogicExecutor(), "test.cameras"));
    OnLogic([&] { m_device->OnStart(); });
    // Lets the work that OnStart left on the logic executor finish, so the start-up refresh is
    // over and counted when Start returns.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  }

  // Plugs or unplugs a synthetic camera: the module's refresh trigger.
  static void Plug(const std::string& id) {
    beamora::os::FakeCameraConfig camera;
    camera.unique_id = id;
    camera.name = "Camera " + id;
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the camera.
    ASSERT_TRUE(registry().AddCamera(camera));
  }
  static void Unplug(const std::string& id) { ASSERT_TRUE(registry().RemoveCamera(id)); }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  Events Recorded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // What was raised up to the change a SetCurrentUsedCamera of `id` raises
  // now: the handlers and recorders run in order on the logic executor.
  Events EventsUntilSet(const std::string& id) {
    // The count keeps an older "changed:" of the same id from ending the wait. With {"changed:a"}
    // recorded, setting b takes 1 here, waits for a second entry that reads "changed:b", and
    // returns {"changed:a"}.
    const size_t before = Recorded().size();
    OnLogic([&] { m_device->SetCurrentUsedCamera(id); });
    EXPECT_TRUE(WaitUntil([&] {
      const Events events = Recorded();
      return events.size() > before && events.back() == "changed:" + id;
    }));
    Events events = Recorded();
    events.pop_back();
    return events;
  }
  // Waits for a plug event's handling (the video module asked once more).
  // The ask is made inside the handling: the first drain lets the handling
  // end, the second runs the signal deliveries it posted meanwhile.
  void AwaitRefreshes(size_t count) {
    // count is the total since the harness was made, not an increase. The start-up refresh is
    // normally call 1, so the first plug event is awaited with 2.
    EXPECT_TRUE(WaitUntil([&] { return m_video->Calls().size() >= count; }));
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  beamora::testing::TempDir m_nodes{"camera_module_nodes"};
  std::shared_ptr<marl::video::test::FakeVideo> m_video;
  std::shared_ptr<marl::sm_audit::SmAuditRecorder> m_audit;
  std::shared_ptr<DeviceImpl> m_device;
  std::vector<ScopedSignalConnection> m_connections;
  bool m_lostObserverThrows = false;
  // The members from here on are destroyed before the connections and the module declared above
  // them. The destructor therefore clears those by hand and drains, so that no late handler locks
  // a dead mutex.
  std::mutex m_mutex;
  std::vector<DeviceInfo> m_list;
  bool m_enumerationFails = false;
  Events m_events;
};

// Gives each TEST_F a harness of its own. The script test below makes its harnesses itself, one
// for each row.
class CameraModuleTest : public testing::Test, public CameraModuleHarness {};

TEST(CameraModuleScriptTest, HotPlugScripts) {
  struct Row {
    const char* name;
    std::string lastUsed;                // profile before the start
    std::vector<std::string> atStart;    // attached at the start
    std::function<void(CameraModuleHarness&)> act;
    Events events;                       // raised, in order
    std::string current;                 // GetCurrentUsedCamera after; "" for 902810
    std::string profile;                 // "device.last_used_camera.id" after
    size_t audits;
    // More than one only when the act itself plugs several times, as in the row where b goes and
    // returns.
    size_t handled = 1;                  // plug events the act causes
  };
  // Losing the current camera raises lost, then changed, then cameras. Falling back to another
  // camera leaves the profile alone, so the stored b is taken again as soon as it returns. An
  // audit is written when a camera disappears, not when one is added. The list alone decides:
  // plugging c while the list holds b and a raises nothing, since the ids are the same in another
  // order. A failed enumeration keeps the old state.
  const Row rows[] = {
      {"the last camera goes", "", {"a"},
       [](CameraModuleHarness& t) { t.SetList({}); t.Unplug("a"); },
       {"lost:a", "changed:", "cameras:"}, "", "<absent>", 1},
      {"the last used camera returns", "b", {"a"},
       [](CameraModuleHarness& t) { t.SetList({"a", "b"}); t.Plug("b"); },
       {"changed:b", "cameras:a,b"}, "b", "b", 0},
      {"the current and last used camera goes and returns", "b", {"a", "b"},
       [](CameraModuleHarness& t) {
         t.SetList({"a"});
         t.Unplug("b");
         // Call 1 was the start-up refresh, call 2 is this unplug. Without the wait, the next
         // SetList could overtake the refresh, and the module would never see b missing.
         t.AwaitRefreshes(2);
         t.SetList({"a", "b"});
         t.Plug("b");
       },
       {"lost:b", "changed:a", "cameras:a", "changed:b", "cameras:a,b"}, "b", "b", 1, 2},
      {"the same ids in another order", "", {"a", "b"},
       [](CameraModuleHarness& t) { t.SetList({"b", "a"}); t.Plug("c"); },
       {}, "a", "<absent>", 0},
      {"one id replaced", "", {"a", "b"},
       [](CameraModuleHarness& t) { t.SetList({"a", "c"}); t.Unplug("b"); },
       {"cameras:a,c"}, "a", "<absent>", 1},
      {"another camera than the current one goes", "", {"a", "b"},
       [](CameraModuleHarness& t) { t.SetList({"a"}); t.Unplug("b"); },
       {"cameras:a"}, "a", "<absent>", 1},
      {"the enumeration fails", "", {"a"},
       [](CameraModuleHarness& t) { t.FailEnumeration(true); t.SetList({}); t.Unplug("a"); },
       {}, "a", "<absent>", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CameraModuleHarness t;
    // Has to come after the harness, which brings the temporary profile, and before Start, because
    // the module picks its first current camera by this id.
    if (!row.lastUsed.empty()) marl::base::profile::ProfileSet("device.last_used_camera.id", row.lastUsed);
    t.Start(row.atStart);
    // Taken after Start, so only the act's events are added: for b going and returning, 1 + 2 = 3.
    // A request that throws must count as well, or the row with the failing enumeration would
    // never finish waiting.
    const size_t refreshes = t.m_video->Calls().size();
    row.act(t);
    t.AwaitRefreshes(refreshes + row.handled);
    t.FailEnumeration(false);
    EXPECT_EQ(t.Recorded(), row.events);
    std::string current;
    int code = 0;
    t.OnLogic([&] {
      try {
        current = t.m_device->GetCurrentUsedCamera();
      } catch (const MarlException& e) {
        code = e.Code();
      }
    });
    EXPECT_EQ(current, row.current);
    if (row.current.empty()) {
      EXPECT_EQ(code, 902810);
    }
    EXPECT_EQ(Profile("device.last_used_camera.id"), row.profile);
    size_t audits = 0;
    // Each audit must have the same event number and exactly one attribute, the subject
    // identifier; how many there are is left to the row.
    for (const auto& [event, attributes] : t.m_audit->Events()) {
      EXPECT_EQ(event, 257);
      EXPECT_EQ(attributes.size(), 1u);
      EXPECT_TRUE(attributes.count("subjectIdentifier"));
      ++audits;
    }
    EXPECT_EQ(audits, row.audits);
  }
}

TEST_F(CameraModuleTest, ChoosingACameraWritesAndSignalsEvenWhenCurrent) {
  Start({"a", "b"});
  EXPECT_EQ(Recorded(), Events{});  // the start-up refresh raises nothing
  // Empty means that nothing came before "changed:a". That the call returned at all shows the
  // signal was raised although a was already current.
  EXPECT_EQ(EventsUntilSet("a"), Events{});
  // Unlike the fallback after a loss, an explicit choice is written to the profile.
  EXPECT_EQ(Profile("device.last_used_camera.id"), "a");
  // The result covers the whole record since the start, so the change from the previous call is
  // still in it.
  EXPECT_EQ(EventsUntilSet("b"), Events{"changed:a"});
  EXPECT_EQ(Profile("device.last_used_camera.id"), "b");
  // An id not attached changes nothing.
  OnLogic([&] { m_device->SetCurrentUsedCamera("zzz"); });
  // The unknown id is ignored without an exception, which would have ended the test at the call
  // before.
  EXPECT_EQ(OnLogic([&] { return m_device->GetCurrentUsedCamera(); }), "b");
  EXPECT_EQ(Profile("device.last_used_camera.id"), "b");
}

TEST_F(CameraModuleTest, CurrentCameraRecordsAndErrors) {
  Start({});
  // Turns a failed call into its code and text, such as "902810 camera id list empty", so one
  // comparison covers both; a call that does not throw gives "none".
  auto codeOf = [&](const std::function<void()>& call) {
    try {
      OnLogic(call);
    } catch (const MarlException& e) {
      return std::to_string(e.Code()) + " " + e.what();
    }
    return std::string("none");
  };
  // The message ends in a blank, and the comparison includes it.
  EXPECT_EQ(codeOf([&] { m_device->GetCurrentActualUsedCamera(); }), "900599 can not find camera info ");
  EXPECT_EQ(codeOf([&] { m_device->GetCurrentUsedCamera(); }), "902810 camera id list empty");
  EXPECT_EQ(codeOf([&] { m_device->SetCameras(Cameras({"a"})); }), "902006 function not support");

  SetList({"a", "b"});
  Plug("a");
  // The refresh with no cameras at start-up was call 1, so this plug event is call 2.
  AwaitRefreshes(2);
  OnLogic([&] { m_device->SetCameraMode("a", static_cast<CameraMode>(3)); });
  // The mode lives in the module's own list entry, which is why the next refresh below wipes it.
  EXPECT_EQ(OnLogic([&] { return m_device->GetCameras(); })[0].mode, static_cast<CameraMode>(3));
  const DeviceInfo actual = OnLogic([&] { return m_device->GetCurrentActualUsedCamera(); });
  EXPECT_EQ(actual, Camera("a"));  // only id and name, not the mode
  // A refresh replaces the list: the mode is gone.
  Plug("b");
  AwaitRefreshes(3);
  EXPECT_EQ(OnLogic([&] { return m_device->GetCameras(); })[0].mode, CameraMode::None);
  EXPECT_EQ(OnLogic([&] { return m_device->GetCamera("a"); }), DeviceInfo{});
  EXPECT_TRUE(OnLogic([&] { return m_device->GetTelepresenceCameraInfos(); }).empty());
}

TEST_F(CameraModuleTest, AnEmptyCurrentIdFallsBackToTheFirstCameraAndKeepsIt) {
  // Must be written before Start, since it decides whether OnStart refreshes at all.
  marl::base::profile::ProfileSet("device.disable_auto_refresh_camera", true);
  Start({"a", "b"});
  // No start-up refresh: empty until the first plug event.
  EXPECT_TRUE(OnLogic([&] { return m_device->GetCameras(); }).empty());
  EXPECT_EQ(m_video->Calls().size(), 0u);
  Plug("c");
  SetList({"a", "b"});
  // With no refresh at start-up, the plug event makes the very first request, so 1 is awaited here
  // where other tests use 2.
  AwaitRefreshes(1);
  // There was no current camera to lose, so the move to the first one raises a change but no lost
  // event.
  EXPECT_EQ(Recorded(), (Events{"changed:a", "cameras:a,b"}));
  EXPECT_EQ(Profile("device.last_used_camera.id"), "<absent>");
  EXPECT_EQ(OnLogic([&] { return m_device->GetCurrentUsedCamera(); }), "a");
}

TEST_F(CameraModuleTest, AThrowingLostObserverDoesNotStopTheRest) {
  // The handler records first and then throws, so "lost:a" is still expected below along with
  // everything that follows it.
  m_lostObserverThrows = true;
  Start({"a", "b"});
  SetList({"b"});
  Unplug("a");
  AwaitRefreshes(2);
  ASSERT_TRUE(WaitUntil([&] { return Recorded().size() >= 3; }));
  EXPECT_EQ(Recorded(), (Events{"lost:a", "changed:b", "cameras:b"}));
  // The audit for the removed camera is written in spite of the failing observer.
  EXPECT_EQ(m_audit->Events().size(), 1u);
}

TEST_F(CameraModuleTest, EventsForADroppedModuleAreDropped) {
  Start({"a"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the logic executor, so whatever the unplug posts has to queue up behind this task. A
  // shared_future can be copied into the task, which a plain future does not allow.
  Fiber::GetLogicExecutor()->Post([released] { released.wait(); }, "test.hold");
  SetList({});
  Unplug("a");
  m_connections.clear();
  // Releases the module while its event is still waiting. OnStop is not called here, and the
  // destructor skips it too because m_device is null.
  m_device.reset();
  // Has to come before the drain, which would otherwise wait forever behind the held task.
  release.set_value();
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(Recorded(), Events{});
  // The one call is the start-up refresh; the queued event must not reach the video module any
  // more.
  EXPECT_EQ(m_video->Calls().size(), 1u);
}

}  // namespace

namespace {

using marl::camera_device::Device;
using marl::camera_device::TelepresenceCameraInfo;
using marl::client_api::test::Slot;

// Pins each method to its place among the virtual functions. A new method put in front of
// GetCamera, for instance, would move it from 11 to 12 and shift everything behind it, breaking
// callers built against the old order.
TEST(CameraDeviceInterface, SlotOrder) {
  const struct {
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
    const char* name;
  } cases[] = {
      {Slot(&Device::OnStart), 2, "OnStart"},
      {Slot(&Device::OnStop), 5, "OnStop"},
      {Slot(&Device::GetSignals), 6, "GetSignals"},
      {Slot(&Device::GetCameras), 7, "GetCameras"},
      {Slot(&Device::SetCameras), 8, "SetCameras"},
      {Slot(&Device::SetMainCamera), 9, "SetMainCamera"},
      {Slot(&Device::GetMainCamera), 10, "GetMainCamera"},
      {Slot(&Device::GetCamera), 11, "GetCamera"},
      {Slot(&Device::SetCameraName), 12, "SetCameraName"},
      {Slot(&Device::SetActiveSpeakerCamera), 13, "SetActiveSpeakerCamera"},
      {Slot(&Device::GetActiveSpeakerCamera), 14, "GetActiveSpeakerCamera"},
      {Slot(&Device::GetCurrentUsedCamera), 15, "GetCurrentUsedCamera"},
      {Slot(&Device::SetCurrentUsedCamera), 16, "SetCurrentUsedCamera"},
      {Slot(&Device::GetCurrentActualUsedCamera), 17, "GetCurrentActualUsedCamera"},
      {Slot(&Device::CleanDevicesOnTalkFinished), 18, "CleanDevicesOnTalkFinished"},
      {Slot(&Device::SetRoiEnableCamera), 19, "SetRoiEnableCamera"},
      {Slot(&Device::SetCameraMode), 20, "SetCameraMode"},
      {Slot(&Device::GetTelepresenceCameraInfos), 21, "GetTelepresenceCameraInfos"},
      {Slot(&Device::SetCurrentTelepresenceCameraInfo), 22, "SetCurrentTelepresenceCameraInfo"},
      {Slot(&Device::GetCurrentTelepresenceCameraInfo), 23, "GetCurrentTelepresenceCameraInfo"},
  };
  // EXPECT with the name attached reports every shifted method in one run, which shows where the
  // order first went wrong.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

}  // namespace

namespace {

TEST(TelepresenceCameraInfoJson, WrittenWithItsCamerasAndReadFromWhatIsPresent) {
  TelepresenceCameraInfo info;
  info.mode = 2;
  info.cameras = {Camera("cam-1")};
  // The whole text is compared, so a field that is added or renamed fails here. Keys come out
  // sorted by name, not in the order of declaration, and default values are written too.
  EXPECT_EQ(marl::base::json::WriteJsonFields(info).dump(),
            R"({"cameras":[{"deviceId":"cam-1","deviceName":"","dispatchType":0,"enableRoi":false,)"
            R"("friendlyName":"Camera cam-1","id":"","isActiveSpeaker":false,"isFrameLayout":false,"isMain":false,)"
            R"("isVirtualCam":false,"mode":0,"position":0,"relateMainDeviceId":"","vId":0}],"mode":2})");

  // Reading succeeds whatever is missing: an absent mode stays 0 and absent cameras stay an empty
  // list, even for an empty object.
  const struct {
    const char* text;
    int mode;
    size_t cameras;
  } cases[] = {
      {R"({"mode":3})", 3, 0},
      {R"({"cameras":[{"deviceId":"x"}]})", 0, 1},
      {R"({})", 0, 0},
  };
  for (const auto& c : cases) {
    // A new record for each case, otherwise the mode 3 of the first case would still be there in
    // the second.
    TelepresenceCameraInfo read;
    EXPECT_TRUE(marl::base::json::ReadJsonFields(nlohmann::json::parse(c.text), read)) << c.text;
    EXPECT_EQ(read.mode, c.mode) << c.text;
    EXPECT_EQ(read.cameras.size(), c.cameras) << c.text;
  }
}

}  // namespace

namespace {

TEST(CameraDeviceRegistration, TheLibraryMakesTheModuleForItsTwelveAppTypes) {
  // The outer list holds a single set, so a second registration of the module fails the test just
  // as a changed app type does. Being a set, it ignores the order of the types.
  EXPECT_EQ(beamora::testing::RegisteredAppTypes(MARLVIDEO_LIBRARY, std::type_index(typeid(Device))),
            (std::vector<std::set<std::string>>{{"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen",
                                                 "osd", "hardware", "agent", "assist", ""}}));
}

}  // namespace
