// The audio device module over the real wrapper, the real system-audio object
// and the program's private PulseAudio daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "admwrap/stable_id.h"
#include "beamora/os/audio_devices.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/wait.h"
#include "device_test_support.h"
#include "marl/audio_device/device_impl.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using beamora::testing::LogCapture;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using marl::base::module::ModuleManager;
using marl::base::threading::Fiber;
using marl::business::talk::media::audio_device::DeviceImpl;
using marl::business::webrtcdevice::WebRtcDevice;
using namespace std::chrono_literals;

// The wrapper's id for a device follows from its PulseAudio name alone, so expected ids can be
// computed here without asking the server.
std::string Id(const std::string& name) { return std::to_string(admwrap::StableDeviceId(name)); }

// Runs a real wrapper and device module against the test daemon. Start and Stop can be repeated
// within one test, which the selection table relies on.
class DevicePulse : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    // These values outlive a test in the profile. A stored id would steer the next selection, and
    // a filter list could hide devices.
    for (const char* key : {"device.last_used_mic.id", "device.last_used_spk.id", "device.filter_list"}) {
      marl::base::profile::ProfileDelete(key);
    }
  }
  // The module is stopped before the base class tears down, so that it is not running while the
  // test devices are removed.
  void TearDown() override {
    Stop();
    ModuleManager::GetInstance()->Clear();
    PulseTest::TearDown();
  }
  // A USB headset (speaker and the microphone over its monitor on one bus
  // path), built-ins, and the sound-sharing sink.
  void LoadDevices() {
    // The shared bus_path ties a speaker to its microphone. The bus and the internal form factor
    // separate the headset from the built-ins.
    const std::string usb = "device.bus=usb device.bus_path=usb-fake-1";
    const std::string pci = "device.bus=pci device.form_factor=internal device.bus_path=pci-fake-0";
    // Each sink is loaded before its microphone, because the remapped source names that sink's
    // monitor as its master.
    Load(TestPulseServer().LoadNullSink("hs-spk", "device.description=Headset " + usb));
    Load(TestPulseServer().LoadRemapSource("hs-mic", "hs-spk.monitor", "device.description=HeadsetMic " + usb));
    Load(TestPulseServer().LoadNullSink("bi-spk", "device.description=Speakers " + pci));
    Load(TestPulseServer().LoadRemapSource("bi-mic", "bi-spk.monitor", "device.description=InternalMic " + pci));
    // Loaded without a bus or description: the module has to leave it out by its name.
    Load(TestPulseServer().LoadNullSink("CorvaneAudioDevice"));
  }
  // The wrapper is registered before DeviceImpl is built, since the constructor needs it. The
  // signals are connected before OnStart, so nothing raised during start-up is lost.
  void Start() {
    m_wrapper = std::make_shared<WebRtcDevice>();
    ModuleManager::GetInstance()->Add(std::type_index(typeid(WebRtcDevice)), m_wrapper);
    m_device = std::make_shared<DeviceImpl>();
    auto cb = Fiber::GetCallbackExecutor();
    auto& s = m_device->GetSignals();
    m_connections.emplace_back(s.onMicrophoneSet.Connect(
        [this](const std::string& id, marl::audio_device::Reason r) { Seen("mic(" + id + "," + std::to_string(r) + ")"); },
        cb, "t"));
    m_connections.emplace_back(s.onSpeakerSet.Connect(
        [this](const std::string& id, marl::audio_device::Reason r) { Seen("spk(" + id + "," + std::to_string(r) + ")"); },
        cb, "t"));
    // The log capture lives as long as the fixture, so a second start already finds the first
    // one's line. Only a count above this one proves that the new refresh is done.
    const int before = Refreshes();
    Fiber::Sync([this] { m_device->OnStart(); }, Fiber::GetLogicExecutor(), "test.start");
    ASSERT_TRUE(WaitUntil([&] { return Refreshes() > before; }, 10s));
  }
  // Takes things down in dependency order: stop the module, let queued logic tasks and then their
  // callbacks run, drop the connections and the module, and stop the wrapper it sits on last. The
  // null checks let TearDown call it again after a test already has.
  void Stop() {
    if (m_device) Fiber::Sync([this] { m_device->OnStop(); }, Fiber::GetLogicExecutor(), "test.stop");
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    m_connections.clear();
    m_device.reset();
    if (m_wrapper) m_wrapper->OnStop();
    m_wrapper.reset();
    ModuleManager::GetInstance()->Clear();
  }
  int Refreshes() const { return m_log.Count({"[marl.audio.device]", "RefreshDone"}); }
  // Selected microphone, selected speaker, used microphone, used speaker.
  std::tuple<std::string, std::string, std::string, std::string> State() {
    std::tuple<std::string, std::string, std::string, std::string> state;
    // The four values are read in one task on the logic executor, so they describe one moment and
    // cannot straddle a refresh running there.
    Fiber::Sync(
        [&] {
          state = {m_device->GetCurrentUsedMicrophone(), m_device->GetCurrentUsedSpeaker(),
                   m_device->GetCurrentActualUsedMicrophone().deviceId, m_device->GetCurrentActualUsedSpeaker().deviceId};
        },
        Fiber::GetLogicExecutor(), "test.state");
    return state;
  }
  // Called from the callback executor while the test thread reads the list, hence the lock.
  void Seen(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(text);
  }
  // Searches the whole history without regard to order or repeats, so an entry left from an
  // earlier start would satisfy it too.
  bool WaitSeen(const std::string& text) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return std::find(m_seen.begin(), m_seen.end(), text) != m_seen.end();
    }, 10s);
  }

  std::shared_ptr<WebRtcDevice> m_wrapper;
  std::shared_ptr<DeviceImpl> m_device;
  LogCapture m_log;
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  // Declared last and so destroyed first: the handlers capture this and write to m_seen under
  // m_mutex.
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

// Stored ids and server defaults -> selected and used devices.
TEST_F(DevicePulse, SelectionOnRealDevices) {
  BEAMORA_REQUIRE_PULSE();
  LoadDevices();
  // An empty stored id means that nothing was stored, while "1" stands for a stored device that is
  // no longer there. The two lead to different choices, as the first and third rows show.
  struct Row {
    const char* what;
    std::string storedMic, storedSpk, defaultSource, defaultSink;
    std::string selectMic, selectSpk, usedMic, usedSpk;
  };
  // Selecting one of these means following the system. The selected id then stays the pseudo id
  // while the used id names the real device behind it.
  const std::string pseudoMic = "SystemUsedMicrophoneDeviceId", pseudoSpk = "SystemUsedSpeakerDeviceId";
  // In the third row the default source is bi-mic, yet hs-mic is chosen: the default sink hs-spk
  // is a USB device, and its partner microphone comes with it.
  const std::vector<Row> rows = {
      {"fresh start follows the server", "", "", "bi-mic", "bi-spk", pseudoMic, pseudoSpk, Id("bi-mic"), Id("bi-spk")},
      {"stored microphone only -> its related speaker", Id("hs-mic"), "1", "bi-mic", "bi-spk", Id("hs-mic"),
       Id("hs-spk"), Id("hs-mic"), Id("hs-spk")},
      {"neither stored -> the USB default speaker and its microphone", "1", "1", "bi-mic", "hs-spk", Id("hs-mic"),
       Id("hs-spk"), Id("hs-mic"), Id("hs-spk")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Stored ids and server defaults have to be in place before Start, whose first refresh makes
    // the selection from them.
    marl::audio::test::StoreLastUsedIds(row.storedMic, row.storedSpk);
    ASSERT_TRUE(TestPulseServer().SetDefaultSource(row.defaultSource));
    ASSERT_TRUE(TestPulseServer().SetDefaultSink(row.defaultSink));
    Start();
    EXPECT_EQ(State(), std::make_tuple(row.selectMic, row.selectSpk, row.usedMic, row.usedSpk));
    // Reason 1 accompanies a choice made by the module itself, and the id is that of the used
    // device, not the pseudo id.
    EXPECT_TRUE(WaitSeen("mic(" + row.usedMic + ",1)"));
    EXPECT_TRUE(WaitSeen("spk(" + row.usedSpk + ",1)"));
    Fiber::Sync(
        [this] {
          for (const auto& list : {m_device->GetMicrophones(), m_device->GetSpeakers()}) {
            // Three entries: the one that follows the system, the headset and the built-in device.
            // A fourth would be the sharing sink.
            ASSERT_EQ(list.size(), 3u);
            for (const auto& device : list) {
              EXPECT_NE(device.deviceId, Id("CorvaneAudioDevice"));
              EXPECT_NE(device.friendlyName, "CorvaneAudioDevice");
            }
          }
        },
        Fiber::GetLogicExecutor(), "test.lists");
    Stop();
    // Needed because WaitSeen searches the whole history: the second and third rows expect the
    // same headset ids, so old entries would let the third pass unseen.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
  }
}

TEST_F(DevicePulse, UnloadingTheUsedHeadsetReselects) {
  BEAMORA_REQUIRE_PULSE();
  const std::string usb = "device.bus=usb device.bus_path=usb-fake-2";
  // The module numbers are kept because the test itself unloads this pair later; the pair that
  // stays goes through Load.
  const int spk = TestPulseServer().LoadNullSink("gone-spk", "device.description=Gone " + usb);
  ASSERT_GE(spk, 0);
  const int mic = TestPulseServer().LoadRemapSource("gone-mic", "gone-spk.monitor", "device.description=GoneMic " + usb);
  ASSERT_GE(mic, 0);
  const std::string pci = "device.bus=pci device.form_factor=internal device.bus_path=pci-fake-3";
  Load(TestPulseServer().LoadNullSink("stay-spk", "device.description=Stay " + pci));
  Load(TestPulseServer().LoadRemapSource("stay-mic", "stay-spk.monitor", "device.description=StayMic " + pci));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("gone-spk"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("gone-mic"));
  Start();
  EXPECT_EQ(std::get<2>(State()), Id("gone-mic"));
  // The microphone goes first, as it is built on the monitor of the sink unloaded next.
  EXPECT_TRUE(TestPulseServer().UnloadModule(mic));
  EXPECT_TRUE(TestPulseServer().UnloadModule(spk));
  EXPECT_TRUE(WaitSeen("mic(" + Id("stay-mic") + ",1)"));
  EXPECT_TRUE(WaitSeen("spk(" + Id("stay-spk") + ",1)"));
  // The selection still follows the system; only the devices behind it have moved from the lost
  // headset to the built-in pair.
  EXPECT_EQ(State(), std::make_tuple(std::string("SystemUsedMicrophoneDeviceId"), std::string("SystemUsedSpeakerDeviceId"),
                                     Id("stay-mic"), Id("stay-spk")));
}

// No server: the null module below, empty lists and ids, and a playout start
// that reports the speaker it could not set.
TEST(DeviceNoServer, EmptyListsAndAReportedPlayoutStart) {
  const std::string saved = std::getenv("PULSE_SERVER") ?: "";
  const std::string dead = "unix:/nonexistent/beamora/native";
  ::setenv("PULSE_SERVER", dead.c_str(), 1);
  beamora::os::SetPulseServerForTesting(dead);
  // Built while PULSE_SERVER names a socket that does not exist. The variable is put back right
  // after, so the wrapper has to meet the dead address during construction.
  auto wrapper = std::make_shared<WebRtcDevice>();
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  ModuleManager::GetInstance()->Add(std::type_index(typeid(WebRtcDevice)), wrapper);
  LogCapture log;
  // Tells an unreachable server apart from a server that merely has no devices.
  EXPECT_FALSE(beamora::os::ListAudioDevices().available);
  auto device = std::make_shared<DeviceImpl>();
  std::mutex mutex;
  std::vector<std::tuple<std::string, int32_t, std::string>> failures;
  // Declared after the mutex and the list its handler refers to, so the connection ends before
  // they are destroyed.
  marl::base::threading::ScopedSignalConnection connection = wrapper->onSpkDeviceOpenFailed.Connect(
      [&](const std::string& id, int32_t code, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.emplace_back(id, code, text);
      },
      Fiber::GetCallbackExecutor(), "t");
  Fiber::Sync([&] { device->OnStart(); }, Fiber::GetLogicExecutor(), "test.start");
  ASSERT_TRUE(WaitUntil([&] { return log.Count({"[marl.audio.device]", "RefreshDone"}) >= 1; }));
  Fiber::Sync(
      [&] {
        EXPECT_TRUE(device->GetMicrophones().empty());
        EXPECT_TRUE(device->GetSpeakers().empty());
        EXPECT_EQ(device->GetCurrentActualUsedMicrophone().deviceId, "");
        EXPECT_EQ(device->GetCurrentActualUsedSpeaker().deviceId, "");
      },
      Fiber::GetLogicExecutor(), "test.lists");
  EXPECT_FALSE(wrapper->StartPlayOut());
  // The false result returns directly, but the failure signal travels through the callback
  // executor and has to be waited for.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !failures.empty();
  }));
  // The id is empty because no speaker was ever chosen, and the code is 0, so only the text says
  // what went wrong.
  EXPECT_EQ(failures[0], std::make_tuple(std::string(), 0, std::string("set spk device failed")));
  Fiber::Sync([&] { device->OnStop(); }, Fiber::GetLogicExecutor(), "test.stop");
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  device.reset();
  ModuleManager::GetInstance()->Clear();
  beamora::os::SetPulseServerForTesting("");
}

}  // namespace
