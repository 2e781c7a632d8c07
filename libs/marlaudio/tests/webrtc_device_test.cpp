// The device wrapper over a scripted audio device module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "fake_adm.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/entry2/entry2.h"
#include "marl/webrtcdevice/webrtc_device.h"
#include "rtckit/rtc_base/logging.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::audio::test::FakeAdm;
using marl::base::threading::Executor;
using marl::base::threading::Fiber;
using marl::business::webrtcdevice::WebRtcDevice;
using DeviceList = std::vector<marl::audio_device::DeviceInfo>;

// The profile store in a folder of its own; the executors stopped at the end.
class ProfileFolder : public ::testing::Environment {
 public:
  // The temporary profile comes first so that later profile reads and writes land in it. The level
  // goes down to trace because the tests count lines of low severity as well, such as the
  // "[debug]" one of the sink test.
  void SetUp() override {
    m_profile = std::make_unique<beamora::testing::TempProfile>();
    marl::base::log::LogManager::SetLevel(marl::base::log::Level::kTrace);
    marl::base::log::LogManager::SetEnableConsole("", false);
  }
  // The executors end before the profile folder goes, since a job still running could otherwise
  // reach for a profile that has been removed.
  void TearDown() override {
    marl::entry2::Entry2::Destroy();
    m_profile.reset();
  }

 private:
  std::unique_ptr<beamora::testing::TempProfile> m_profile;
};
[[maybe_unused]] auto* const kProfileFolder = ::testing::AddGlobalTestEnvironment(new ProfileFolder);
// Suites of this program end the executors (Entry2::Destroy); the others use
// them as a fresh process has them.
[[maybe_unused]] const bool kFreshFramework = (beamora::testing::FreshFrameworkBeforeEachTest(), true);

// A strand that records what is posted to it; while held it keeps the jobs,
// which Release then hands on in posting order.
class CountingExecutor : public Executor {
 public:
  // Jobs run on a strand over the worker executor: one at a time, in posting order and away from
  // the test's thread. The recorded names are therefore also the order in which the jobs run.
  CountingExecutor()
      : Executor("test.counting"),
        m_strand(std::make_shared<marl::base::threading::StrandExecutor>("test.strand", Fiber::GetWorkerExecutor())) {}
  // The name is recorded whether the job is held or passed on, so the list counts posts and not
  // finished jobs. A held job is answered with true, although the strand has not yet seen it.
  bool Post(Job job, const std::string& name, Job dropHandler) override {
    bool posted = true;
    {
      // The lock covers both the record and the hand-over. With two posting threads, releasing it
      // in between could put the names in one order and the jobs in the other.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_names.push_back(name);
      if (m_held) {
        m_kept.push_back({std::move(job), name, std::move(dropHandler)});
      } else {
        posted = m_strand->Post(std::move(job), name, std::move(dropHandler));
      }
    }
    // Notifying after the lock is gone lets a woken WaitPosts take the mutex at once.
    m_changed.notify_all();
    return posted;
  }
  // Held jobs go to the strand before it stops; left in m_kept they would neither run nor reach
  // their drop handlers, and a caller waiting for an answer would hang.
  void Stop() override {
    Release();
    m_strand->Stop();
  }
  bool Stopped() const override { return m_strand->Stopped(); }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
  }
  // The count runs from construction, not from the call: after one earlier choice, the next post
  // is number 2. A false after five seconds lets the test clean up its threads instead of hanging.
  bool WaitPosts(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_names.size() >= count; });
  }
  // Holding affects later posts only; what the strand already has goes on running.
  void Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
  }
  // The mutex stays locked for the whole loop, so a post arriving meanwhile waits and lands behind
  // the kept jobs. That is what keeps the posting order across a release.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    for (auto& kept : m_kept) m_strand->Post(std::move(kept.job), kept.name, std::move(kept.dropHandler));
    m_kept.clear();
  }

 private:
  // The three arguments of a Post, kept together so that the later hand-over is the same call the
  // poster made, drop handler included.
  struct Kept {
    Job job;
    std::string name;
    Job dropHandler;
  };
  std::shared_ptr<Executor> m_strand;
  // Guards the names, the held flag and the kept jobs; the condition variable waits on it too.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_names;
  bool m_held = false;
  std::vector<Kept> m_kept;
};

// What the wrapper's signals delivered, in order, as "name(args)".
class SignalLog {
 public:
  // Each signal is connected on the callback executor, which is what lets Seen and Clear catch up
  // by draining that one executor. The handlers capture this, so the log has to stay where it was
  // built; the tests declare it after the device, so it also goes first.
  explicit SignalLog(WebRtcDevice& device) {
    auto cb = Fiber::GetCallbackExecutor();
    // Builds a handler for signals with id, code and text. It keeps the bare name pointer, which
    // is fine for the string literals passed below. An empty id and code 0 give
    // "onSpkDeviceOpenFailed(,0,set spk device failed)".
    auto three = [this](const char* name) {
      return [this, name](const std::string& id, int32_t code, const std::string& text) {
        Add(std::string(name) + "(" + id + "," + std::to_string(code) + "," + text + ")");
      };
    };
    auto one = [this](const char* name) {
      return [this, name](const std::string& id) { Add(std::string(name) + "(" + id + ")"); };
    };
    auto none = [this](const char* name) {
      return [this, name] { Add(name); };
    };
    m_connections.emplace_back(device.onMicDeviceOpenFailed.Connect(three("onMicDeviceOpenFailed"), cb, "t"));
    m_connections.emplace_back(device.onSpkDeviceOpenFailed.Connect(three("onSpkDeviceOpenFailed"), cb, "t"));
    m_connections.emplace_back(device.onNoMicPermission.Connect(three("onNoMicPermission"), cb, "t"));
    m_connections.emplace_back(device.onMicDeviceError.Connect(one("onMicDeviceError"), cb, "t"));
    m_connections.emplace_back(device.onSpkDeviceError.Connect(one("onSpkDeviceError"), cb, "t"));
    m_connections.emplace_back(device.onAudioRestart.Connect(none("onAudioRestart"), cb, "t"));
    m_connections.emplace_back(device.onAudioRestartCapture.Connect(none("onAudioRestartCapture"), cb, "t"));
    m_connections.emplace_back(device.onAudioRestartPlay.Connect(none("onAudioRestartPlay"), cb, "t"));
    // The enum values are printed as numbers, so the expected strings in the tests show
    // "onAudioDeviceEvent(0)" and not a name.
    m_connections.emplace_back(device.onAudioDeviceEvent.Connect(
        [this](marl::audio_device::AudioDeviceEvent e) { Add("onAudioDeviceEvent(" + std::to_string(e) + ")"); }, cb,
        "t"));
    m_connections.emplace_back(device.onAppStatusChanged.Connect(
        [this](marl::business::webrtcdevice::SystemCallStatus s) { Add("onAppStatusChanged(" + std::to_string(s) + ")"); },
        cb, "t"));
    m_connections.emplace_back(device.onSystemEvent.Connect(
        [this](marl::business::webrtcdevice::SystemEvent s) { Add("onSystemEvent(" + std::to_string(s) + ")"); }, cb,
        "t"));
    m_connections.emplace_back(device.onSystemRingModeChanged.Connect(
        [this](admwrap::SystemRingMode s) { Add("onSystemRingModeChanged(" + std::to_string(s) + ")"); }, cb, "t"));
    m_connections.emplace_back(device.onReportSpkVolumeTooLow.Connect(
        [this](const std::string& id, int32_t percent) {
          Add("onReportSpkVolumeTooLow(" + id + "," + std::to_string(percent) + ")");
        },
        cb, "t"));
  }
  // Everything delivered so far (the callback executor drained first).
  std::vector<std::string> Seen() {
    // The drain has to come before the lock: a handler still queued takes the same mutex in Add,
    // and draining with it held would deadlock.
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // For signals raised from another executor. A drain alone could finish before such a signal has
  // even been posted, so this polls until enough have arrived or WaitUntil gives up.
  bool WaitCount(std::size_t count) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_seen.size() >= count;
    });
  }
  // Draining first keeps a late delivery from the previous step out of the next step's list.
  void Clear() {
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
  }

 private:
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  // Declared last and so destroyed first: the connections are cut while the mutex and the list
  // their handlers use still exist.
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

// Writes `ids` as records and answers `total`.
auto Records(std::vector<std::string> ids, int16_t total = -1) {
  // The count answered may be larger than the count written. Forty ids with capacity 32 fill 32
  // records and still answer 40, which lets a test check that the wrapper does not trust the
  // answer as a length. The default total of -1 means the number of ids.
  return [ids, total](admwrap::AdmDeviceRecord* records, int capacity) -> int16_t {
    for (int i = 0; i < static_cast<int>(ids.size()) && i < capacity; ++i) {
      // Zeroing the record and copying at most size - 1 characters leaves a terminating zero even
      // for an id that fills the field; strncpy alone would not add one.
      std::memset(&records[i], 0, sizeof(records[i]));
      std::strncpy(records[i].id, ids[i].c_str(), sizeof(records[i].id) - 1);
      std::strncpy(records[i].name, ("name " + ids[i]).c_str(), sizeof(records[i].name) - 1);
    }
    return total >= 0 ? total : static_cast<int16_t>(ids.size());
  };
}

// Each test gets a log capture of its own and builds its wrapper through Make, which leaves the
// fake reachable for expectations added later.
class WrapperTest : public ::testing::Test {
 protected:
  // A wrapper over a fresh fake; `script` sets the fake up before construction.
  std::shared_ptr<WebRtcDevice> Make(const std::function<void(FakeAdm&)>& script = {},
                                     std::shared_ptr<Executor> strand = nullptr) {
    // The wrapper calls this factory while it is being constructed, so m_fake is set by the time
    // Make returns. NiceMock keeps calls without an expectation quiet; only what a test spells out
    // is checked.
    return std::make_shared<WebRtcDevice>(
        [this, script]() -> std::unique_ptr<admwrap::AdmApi> {
          auto fake = std::make_unique<NiceMock<FakeAdm>>();
          // The wrapper owns the fake from here on. This plain pointer is good only until the
          // wrapper is destroyed or releases its module.
          m_fake = fake.get();
          // The script runs before the fake is handed over because the constructor itself already
          // calls Init and the stereo setters.
          if (script) script(*fake);
          return fake;
        },
        std::move(strand));
  }
  FakeAdm* m_fake = nullptr;
  LogCapture m_log;
};

TEST_F(WrapperTest, ConstructionWithoutAModuleThrows902817AndAddsNoKitSink) {
  // The count is compared before and after, because a constructor that throws gets no destructor
  // call: a sink added before the throw would stay registered with the kit for the rest of the
  // program.
  const int sinks = rtc::LogMessage::GetLogToStreamCount();
  try {
    // Built directly and not through Make, since Make's factory cannot return an empty pointer.
    WebRtcDevice device([] { return std::unique_ptr<admwrap::AdmApi>(); });
    FAIL() << "constructed";
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 902817);
    EXPECT_STREQ(e.what(), "WebRtc device init failed");
  }
  EXPECT_EQ(m_log.Count({"[marl.audio.webrtcdevice]", "Create AudioDeviceModule failed."}), 1);
  EXPECT_EQ(rtc::LogMessage::GetLogToStreamCount(), sinks);
}

TEST_F(WrapperTest, ConstructionInitialisesStereoEvenAfterAFailedInitAndAddsTheKitSink) {
  const int sinks = rtc::LogMessage::GetLogToStreamCount();
  auto device = Make([](FakeAdm& fake) {
    // Init fails here and yet both stereo setters are expected once each: a failed initialisation
    // is logged and does not end the construction. The same goes for the failing
    // SetStereoRecording below.
    EXPECT_CALL(fake, Init()).WillOnce(Return(-1));
    EXPECT_CALL(fake, SetStereoPlayout(true)).WillOnce(Return(0));
    EXPECT_CALL(fake, SetStereoRecording(true)).WillOnce(Return(-1));
  });
  // The two log tags differ in the case of one letter, webrtcDevice here and webrtcdevice in the
  // next lines. Each has to be matched as it is written.
  EXPECT_EQ(m_log.Count({"[marl.audio.webrtcDevice]", "Failed to initialize the ADM."}), 1);
  EXPECT_EQ(m_log.Count({"[marl.audio.webrtcdevice]", "Failed to set stereo recording mode."}), 1);
  for (const char* line : {"init begin", "init adm finish", "SetStereoPlayout finish", "SetStereoRecording finish"}) {
    EXPECT_EQ(m_log.Count({"[marl.audio.webrtcdevice]", line}), 1) << line;
  }
  EXPECT_EQ(rtc::LogMessage::GetLogToStreamCount(), sinks + 1);
  // The kit's own debug output is off, so its lines reach the log through the sink alone.
  EXPECT_EQ(rtc::LogMessage::GetLogToDebug(), rtc::LS_NONE);
  // This is the only reference, so the destructor runs now and must take its sink out again.
  device.reset();
  EXPECT_EQ(rtc::LogMessage::GetLogToStreamCount(), sinks);
}

// One row per awaited operation: its task name, a call printing the answer,
// the fallback printed, and the module-gone text.
struct OperationRow {
  // Used twice in the checks: after "WebRtcDevice." as the name of the posted task, and inside the
  // warning about the missing device.
  const char* task;
  std::function<std::string(WebRtcDevice&)> call;
  std::string fallback;
};

// These overloads bring the different return types to one printed form, so a single table can hold
// them. A list is reduced to its size: an empty one reads "list0".
std::string Text(bool b) { return b ? "true" : "false"; }
std::string Text(int32_t v) { return std::to_string(v); }
std::string Text(const DeviceList& list) { return "list" + std::to_string(list.size()); }

// Calls that return nothing use the comma operator to print "-", which shows only that they came
// back. StartPlayOut and StartRecord are left out because a start takes two tasks, and the gain
// readings because they post none. Task names are the posted text, so PlayoutIsAvaliable keeps its
// spelling although the method is PlayoutIsAvailable.
std::vector<OperationRow> Operations() {
  return {
      {"StopPlayOut", [](WebRtcDevice& d) { return (d.StopPlayOut(), std::string("-")); }, "-"},
      {"SetPlayOutDevice", [](WebRtcDevice& d) { return Text(d.SetPlayOutDevice("5", false)); }, "false"},
      {"StopRecord", [](WebRtcDevice& d) { return (d.StopRecord(), std::string("-")); }, "-"},
      {"SetRecordDevice", [](WebRtcDevice& d) { return Text(d.SetRecordDevice("5", false)); }, "false"},
      {"EnumAudioPlayOutDevices", [](WebRtcDevice& d) { return Text(d.EnumAudioPlayOutDevices()); }, "list0"},
      {"EnumAudioRecordDevices", [](WebRtcDevice& d) { return Text(d.EnumAudioRecordDevices()); }, "list0"},
      {"RecordingIsAvailable", [](WebRtcDevice& d) { return Text(d.RecordingIsAvailable()); }, "false"},
      {"PlayoutIsAvaliable", [](WebRtcDevice& d) { return Text(d.PlayoutIsAvailable()); }, "false"},
      {"Recording", [](WebRtcDevice& d) { return Text(d.Recording()); }, "false"},
      {"Playing", [](WebRtcDevice& d) { return Text(d.Playing()); }, "false"},
      {"BuiltInAecIsAvailable", [](WebRtcDevice& d) { return Text(d.BuiltInAecIsAvailable()); }, "false"},
      {"BuiltInAgcIsAvailable", [](WebRtcDevice& d) { return Text(d.BuiltInAgcIsAvailable()); }, "false"},
      {"BuiltInAnsIsAvailable", [](WebRtcDevice& d) { return Text(d.BuiltInAnsIsAvailable()); }, "false"},
      {"EnableBuiltInAec", [](WebRtcDevice& d) { return Text(d.EnableBuiltInAec(true)); }, "-1"},
      {"EnableBuiltInAgc", [](WebRtcDevice& d) { return Text(d.EnableBuiltInAgc(true)); }, "-1"},
      {"EnableBuiltInAns", [](WebRtcDevice& d) { return Text(d.EnableBuiltInAns(false)); }, "-1"},
      {"SetAudioCallBack", [](WebRtcDevice& d) { return (d.SetAudioCallBack(nullptr), std::string("-")); }, "-"},
      {"GetMicrophoneVolume", [](WebRtcDevice& d) { return Text(d.GetMicrophoneVolume()); }, "-1"},
      {"GetMaxMicrophoneVolume", [](WebRtcDevice& d) { return Text(d.GetMaxMicrophoneVolume()); }, "-1"},
      {"GetMinMicrophoneVolume", [](WebRtcDevice& d) { return Text(d.GetMinMicrophoneVolume()); }, "-1"},
      {"SetMicrophoneVolume", [](WebRtcDevice& d) { return Text(d.SetMicrophoneVolume(7)); }, "-1"},
      {"GetMicrophoneMuteState", [](WebRtcDevice& d) { return Text(d.GetMicrophoneMuteState()); }, "false"},
      {"SetMicrophoneMuteState", [](WebRtcDevice& d) { return Text(d.SetMicrophoneMuteState(true)); }, "-1"},
      {"GetSpeakerMuteState", [](WebRtcDevice& d) { return Text(d.GetSpeakerMuteState()); }, "false"},
      {"HasMicPermission", [](WebRtcDevice& d) { return Text(d.HasMicPermission()); }, "true"},
      {"GetPlayoutDeviceList", [](WebRtcDevice& d) { return Text(d.GetPlayoutDeviceList()); }, "list0"},
      {"GetRecordDeviceList", [](WebRtcDevice& d) { return Text(d.GetRecordDeviceList()); }, "list0"},
      {"SetSystemStreamVolume", [](WebRtcDevice& d) { return (d.SetSystemStreamVolume(1, 5), std::string("-")); }, "-"},
      {"GetSystemStreamVolume", [](WebRtcDevice& d) { return Text(d.GetSystemStreamVolume(1)); }, "0"},
      {"GetSystemStreamMaxVolume", [](WebRtcDevice& d) { return Text(d.GetSystemStreamMaxVolume(1)); }, "0"},
      {"GetSystemStreamMinVolume", [](WebRtcDevice& d) { return Text(d.GetSystemStreamMinVolume(1)); }, "0"},
      {"SetAudioMode", [](WebRtcDevice& d) { return (d.SetAudioMode(1), std::string("-")); }, "-"},
      {"GetAudioMode", [](WebRtcDevice& d) { return Text(d.GetAudioMode()); }, "-1"},
      {"StartRingingVibration", [](WebRtcDevice& d) { return (d.StartRingingVibration(), std::string("-")); }, "-"},
      {"StopRingingVibration", [](WebRtcDevice& d) { return (d.StopRingingVibration(), std::string("-")); }, "-"},
      {"RestartBluetoothManager", [](WebRtcDevice& d) { return (d.RestartBluetoothManager(), std::string("-")); }, "-"},
      {"RestartSystemCallManager", [](WebRtcDevice& d) { return (d.RestartSystemCallManager(), std::string("-")); }, "-"},
      {"RequestAudioFocus", [](WebRtcDevice& d) { return Text(d.RequestAudioFocus()); }, "false"},
      {"AbandonAudioFocus", [](WebRtcDevice& d) { return (d.AbandonAudioFocus(), std::string("-")); }, "-"},
      {"GetRingMode", [](WebRtcDevice& d) { return Text(static_cast<int32_t>(d.GetRingMode())); }, "2"},
      {"SetAudioStreamType",
       [](WebRtcDevice& d) { return (d.SetAudioStreamType(marl::business::webrtcdevice::AudioStreamTypeDefault), std::string("-")); },
       "-"},
      {"BluetoothPermission", [](WebRtcDevice& d) { return Text(d.BluetoothPermission()); }, "false"},
      {"SystemCallStatusPermission", [](WebRtcDevice& d) { return Text(d.SystemCallStatusPermission()); }, "false"},
      {"RegisterWebRtcObserver", [](WebRtcDevice& d) { return (d.RegisterWebRtcObserver(nullptr), std::string("-")); }, "-"},
      {"RemoveWebRtcObserver", [](WebRtcDevice& d) { return (d.RemoveWebRtcObserver(), std::string("-")); }, "-"},
  };
}

// Once the module is destroyed, a task still to run gives its fallback value
// and a warning and touches no freed memory; each runs under its own task
// name.
TEST_F(WrapperTest, EveryOperationAnswersItsFallbackWhenTheModuleIsGone) {
  for (const auto& row : Operations()) {
    SCOPED_TRACE(row.task);
    auto strand = std::make_shared<CountingExecutor>();
    auto device = Make({}, strand);
    // The gate occupies the strand, so the operation's task stays queued behind it until the
    // device is gone. Without it the task could run first and give a real answer.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    strand->Post([opened] { opened.wait(); }, "test.gate", {});
    // The thread gets a plain pointer; a captured shared_ptr would keep the device alive and the
    // reset below would destroy nothing.
    WebRtcDevice* raw = device.get();
    std::string answer;
    std::thread caller([&] { answer = row.call(*raw); });
    // Post one is the gate, post two the operation. Dropping the device before the second post
    // would have the caller enter a destroyed object.
    ASSERT_TRUE(strand->WaitPosts(2));
    // The destructor runs here while the strand is still blocked, so it must not wait for the
    // strand: the gate opens only on the next line.
    device.reset();
    gate.set_value();
    caller.join();
    EXPECT_EQ(answer, row.fallback);
    // Index 0 is the gate's own name, so the operation is at index 1.
    EXPECT_EQ(strand->Names().at(1), std::string("WebRtcDevice.") + row.task);
    // One log serves all rows, and the count is still 1 per row because the comma ends the name:
    // "failed to Recording," does not match the line of RecordingIsAvailable.
    EXPECT_EQ(m_log.Count({"[marl.audio.webrtcDevice]", std::string("failed to ") + row.task + ", WebRtcDevice is null."}), 1);
  }
}

TEST_F(WrapperTest, EveryOperationAnswersItsFallbackWithoutAModuleHandle) {
  auto device = Make();
  // Here the device lives on and only its module is gone, so the tasks do run and have to notice
  // the empty handle themselves.
  device->ReleaseAdmForTesting();
  for (const auto& row : Operations()) {
    SCOPED_TRACE(row.task);
    if (std::string(row.task) == "HasMicPermission") {
      EXPECT_EQ(row.call(*device), "true");
    } else {
      EXPECT_EQ(row.call(*device), row.fallback);
    }
  }
  // The gain readings are not in the table, so their answer without a module is checked here.
  EXPECT_EQ(device->GetMicrophoneGain(), -1);
  EXPECT_EQ(device->GetMaxMicrophoneGain(), -1);
  EXPECT_EQ(device->GetMinMicrophoneGain(), -1);
  EXPECT_EQ(device->GetCurrentMicrophoneGain(), -1);
}

// Platform pass-throughs without a module: the trace line, then the warning.
TEST_F(WrapperTest, PlatformOperationsWithoutAModuleWriteTheirTwoLines) {
  auto device = Make();
  device->ReleaseAdmForTesting();
  m_log.Clear();
  struct Row {
    std::function<void()> call;
    const char* trace;
    const char* empty;
  };
  // The arguments also check how numbers are printed. Negative types keep their sign, and
  // 4000000000 has to come out unsigned; read as a signed 32-bit value it would print as
  // -294967296.
  const std::vector<Row> rows = {
      {[&] { device->GetSystemStreamVolume(3); }, "WebRtcDevice::GetSystemStreamVolume type = [3]", "Get system stream volume failed, adm is nullptr"},
      {[&] { device->GetSystemStreamMaxVolume(3); }, "WebRtcDevice::GetSystemStreamMaxVolume type = [3]", "Get system stream max volume failed, adm is nullptr"},
      {[&] { device->GetSystemStreamMinVolume(-2); }, "WebRtcDevice::GetSystemStreamMinVolume type = [-2]", "Get system stream min volume failed, adm is nullptr"},
      {[&] { device->SetAudioMode(-4); }, "WebRtcDevice::SetAudioMode = [-4]", "set audio mode failed, adm is nullptr"},
      {[&] { device->GetAudioMode(); }, "WebRtcDevice::GetAudioMode", "get audio mode failed, adm is nullptr"},
      {[&] { device->StartRingingVibration(); }, "WebRtcDevice::StartRingingVibration", "start ring vibration failed, adm is nullptr"},
      {[&] { device->StopRingingVibration(); }, "WebRtcDevice::StopRingingVibration", "stop ring vibration failed, adm is nullptr"},
      {[&] { device->RestartBluetoothManager(); }, "WebRtcDevice::RestartBluetoothManager", "restart bluetooth manager failed, adm is nullptr"},
      {[&] { device->RestartSystemCallManager(); }, "WebRtcDevice::RestartSystemCallManager", "restart system call manager failed, adm is nullptr"},
      {[&] { device->RequestAudioFocus(); }, "WebRtcDevice::RequestAudioFocus", "request audio focus failed, adm is nullptr"},
      {[&] { device->AbandonAudioFocus(); }, "WebRtcDevice::AbandonAudioFocus", "abandon audio focus failed, adm is nullptr"},
      {[&] { device->GetRingMode(); }, "WebRtcDevice::GetRingMode", "get ring mode failed, adm is nullptr"},
      {[&] { device->SetAudioStreamType(static_cast<marl::business::webrtcdevice::AudioStreamType>(4000000000u)); }, "WebRtcDevice::SetAudioStreamType = [4000000000]", "set audio stream type failed, adm is nullptr"},
      {[&] { device->BluetoothPermission(); }, "WebRtcDevice::BluetoothPermission", "get bluetooth permission failed, adm is nullptr"},
      {[&] { device->SystemCallStatusPermission(); }, "WebRtcDevice::SystemCallStatusPermission", "get systemcall status permission failed, adm is nullptr"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.trace);
    // Cleared for each row, so the counts of 1 below belong to this one call.
    m_log.Clear();
    row.call();
    EXPECT_EQ(m_log.Count({"[info]", "[marl.audio.webrtcDevice]", row.trace}), 1);
    EXPECT_EQ(m_log.Count({"[warning]", "[marl.audio.webrtcDevice]", row.empty}), 1);
  }
  m_log.Clear();
  // Tested apart from the table because it behaves differently: without a module it writes the
  // warning alone. Its trace line with type and volume shows up only when there is a module, as
  // the next test checks.
  device->SetSystemStreamVolume(1, 5);
  EXPECT_EQ(m_log.Count("SetSystemStreamVolume type"), 0);
  EXPECT_EQ(m_log.Count("Set system stream volume failed, adm is nullptr"), 1);
}

TEST_F(WrapperTest, PlatformOperationsPassValuesThrough) {
  auto device = Make([](FakeAdm& fake) {
    // The volume is cut to 16 signed bits on its way to the module: 70000 - 65536 = 4464, and
    // 40000 - 65536 = -25536. The log line keeps the caller's 70000.
    EXPECT_CALL(fake, SetSystemStreamVolume(1, 4464));
    EXPECT_CALL(fake, SetSystemStreamVolume(1, -25536));
    EXPECT_CALL(fake, GetRingMode()).WillOnce(Return(admwrap::kRingModeVibrate));
    EXPECT_CALL(fake, GetAudioMode()).WillOnce(Return(7));
    EXPECT_CALL(fake, GetSystemStreamMaxVolume(2)).WillOnce(Return(15));
    // After each restart the call status is signalled again, even when it is the same as before;
    // two restarts with status 3 therefore give two signals.
    EXPECT_CALL(fake, RestartSystemCallManager()).Times(2);
    EXPECT_CALL(fake, GetSystemCallStatus()).WillRepeatedly(Return(3));
  });
  SignalLog signals(*device);
  device->SetSystemStreamVolume(1, 70000);
  EXPECT_EQ(m_log.Count("WebRtcDevice::SetSystemStreamVolume type = [1], volume = [70000]"), 1);
  device->SetSystemStreamVolume(1, 40000);
  EXPECT_EQ(device->GetRingMode(), admwrap::kRingModeVibrate);
  EXPECT_EQ(device->GetAudioMode(), 7);
  EXPECT_EQ(device->GetSystemStreamMaxVolume(2), 15);
  device->RestartSystemCallManager();
  device->RestartSystemCallManager();
  EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onAppStatusChanged(3)", "onAppStatusChanged(3)"}));
  EXPECT_EQ(device->CurrentSystemCallStatus(), 3);
  EXPECT_EQ(device->GetMicCaptureMode(), 0);
  EXPECT_FALSE(device->GetCaptureRawMode());
}

TEST_F(WrapperTest, StartPlayOutWithoutASpeakerPostsNothingAndReports) {
  auto strand = std::make_shared<CountingExecutor>();
  auto device = Make({}, strand);
  SignalLog signals(*device);
  // With no speaker remembered the start fails on the caller's own thread, before anything is
  // posted, which is why the strand's list stays empty.
  EXPECT_FALSE(device->StartPlayOut());
  EXPECT_TRUE(strand->Names().empty());
  EXPECT_EQ(m_log.Count("set audio playout device [] failed"), 1);
  EXPECT_EQ(m_log.Count("Device set failed, start playOut stop"), 1);
  // The id is empty and the code 0 because no device was named and no module call supplied an
  // error.
  EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onSpkDeviceOpenFailed(,0,set spk device failed)"}));
  EXPECT_FALSE(device->StartRecord());
  // Only the last entry is compared, since the log still holds the speaker's report from above.
  EXPECT_EQ(signals.Seen().back(), "onMicDeviceOpenFailed(,0,set record device failed)");
}

// A start is two tasks: the remembered device's choice, then the start.
TEST_F(WrapperTest, AStartRunsTheDeviceChoiceThenTheStartUnderTheirNames) {
  struct Row {
    bool playout;
    std::vector<std::string> tasks;
  };
  // The first name in each row is the test's own choice of device. The start adds the other two:
  // the choice applied once more, then the start itself.
  const std::vector<Row> rows = {
      {true, {"WebRtcDevice.SetPlayOutDevice", "WebRtcDevice.SetPlayOutDevice", "WebRtcDevice.StartPlayOut"}},
      {false, {"WebRtcDevice.SetRecordDevice", "WebRtcDevice.SetRecordDevice", "WebRtcDevice.StartRecord"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.playout ? "playout" : "record");
    auto strand = std::make_shared<CountingExecutor>();
    auto device = Make(
        [](FakeAdm& fake) {
          // Zero is the module's success code; a non-zero answer from any of these would end the
          // start early and change the list of tasks.
          ON_CALL(fake, SetPlayoutDevice(::testing::_)).WillByDefault(Return(0));
          ON_CALL(fake, SetRecordingDevice(::testing::_)).WillByDefault(Return(0));
          ON_CALL(fake, InitPlayout()).WillByDefault(Return(0));
          ON_CALL(fake, StartPlayout()).WillByDefault(Return(0));
          ON_CALL(fake, InitRecording()).WillByDefault(Return(0));
          ON_CALL(fake, StartRecording()).WillByDefault(Return(0));
        },
        strand);
    if (row.playout) {
      ASSERT_TRUE(device->SetPlayOutDevice("7", false));
      EXPECT_TRUE(device->StartPlayOut());
    } else {
      ASSERT_TRUE(device->SetRecordDevice("7", false));
      EXPECT_TRUE(device->StartRecord());
    }
    // The whole list is compared, so an extra task posted by a start would fail here too.
    EXPECT_EQ(strand->Names(), row.tasks);
  }
}

TEST_F(WrapperTest, StartPlayOutWhilePlayingRestartsOnTheRememberedSpeaker) {
  auto device = Make([](FakeAdm& fake) {
    ::testing::InSequence order;
    // One device choice is a StopPlayout followed by SetPlayoutDevice. The first pair comes from
    // the test's choice, the second from the start, which thereby ends a running playout before it
    // asks Playing and initialises again.
    EXPECT_CALL(fake, StopPlayout());
    EXPECT_CALL(fake, SetPlayoutDevice(::testing::StrEq("7"))).WillOnce(Return(0));
    EXPECT_CALL(fake, StopPlayout());
    EXPECT_CALL(fake, SetPlayoutDevice(::testing::StrEq("7"))).WillOnce(Return(0));
    EXPECT_CALL(fake, Playing()).WillOnce(Return(false));
    EXPECT_CALL(fake, InitPlayout()).WillOnce(Return(0));
    EXPECT_CALL(fake, StartPlayout()).WillOnce(Return(0));
  });
  ASSERT_TRUE(device->SetPlayOutDevice("7", false));
  EXPECT_TRUE(device->StartPlayOut());
  EXPECT_EQ(m_log.Count("start playout success"), 1);
}

// A device choice still queued on the strand when a start copies the
// remembered device (the audio module's handler of a changed microphone
// while a recording starts) is the device the start applies, not the copy.
TEST_F(WrapperTest, AStartAppliesTheChoiceQueuedBeforeItsDeviceStep) {
  for (const bool playout : {true, false}) {
    SCOPED_TRACE(playout ? "playout" : "record");
    auto strand = std::make_shared<CountingExecutor>();
    std::mutex mutex;
    std::vector<std::string> applied;
    // Stands in for both device setters and notes the ids in the order the module receives them.
    // The calls come from the strand's thread, hence the mutex.
    auto record = [&](const char* id) {
      std::lock_guard lock(mutex);
      applied.emplace_back(id);
      return 0;
    };
    auto device = Make(
        [&](FakeAdm& fake) {
          ON_CALL(fake, SetPlayoutDevice(_)).WillByDefault(record);
          ON_CALL(fake, SetRecordingDevice(_)).WillByDefault(record);
        },
        strand);
    auto choose = [&](const char* id) {
      return playout ? device->SetPlayOutDevice(id, false) : device->SetRecordDevice(id, false);
    };
    // Runs to completion before the hold, so "old" is the remembered device when the two threads
    // begin.
    ASSERT_TRUE(choose("old"));
    // From here both the new choice and the start's device step are queued without running. The
    // start is thus certain to look at the remembered device while it is still "old".
    strand->Hold();
    std::thread choice([&] { EXPECT_TRUE(choose("new")); });
    // Post 1 was the choice of "old". Waiting for post 2 before starting the second thread fixes
    // the order: first the choice, then the start.
    const bool choicePosted = strand->WaitPosts(2);
    std::atomic<bool> started{false};
    std::thread start([&] { started = playout ? device->StartPlayOut() : device->StartRecord(); });
    const bool startPosted = strand->WaitPosts(3);
    // Released even if a wait failed, since both threads are blocked on held jobs and could not be
    // joined otherwise.
    strand->Release();
    choice.join();
    start.join();
    // Checked only after both joins. An ASSERT returns from the test, and destroying a thread that
    // is still joinable would end the whole program.
    ASSERT_TRUE(choicePosted && startPosted);
    EXPECT_TRUE(started);
    // "old" is the set-up, the first "new" the queued choice, the second "new" the start's device
    // step. A start that applied its copy would put "old" last.
    EXPECT_EQ(applied, (std::vector<std::string>{"old", "new", "new"}));
    EXPECT_EQ(m_log.Count(playout ? "start playout device_id = [new]" : "start record device_id = [new]"), 1);
    EXPECT_EQ(m_log.Count(playout ? "start playout device_id = [old]" : "start record device_id = [old]"), 0);
  }
}

// A start that found no microphone remembered while the first one was being
// chosen keeps that choice: the next start opens it. Before, the start now
// and then wrote its empty copy back over the choice just stored, and every
// later start failed (4 of 4 runs of this test, each within a third of a
// second; once in a whole run).
TEST_F(WrapperTest, AStartWithNothingRememberedKeepsAChoiceMadeMeanwhile) {
  auto device = Make([](FakeAdm& fake) {
    ON_CALL(fake, SetRecordingDevice(_)).WillByDefault(Return(0));
    ON_CALL(fake, InitRecording()).WillByDefault(Return(0));
    ON_CALL(fake, StartRecording()).WillByDefault(Return(0));
  });
  int lost = 0;
  // The overlap depends on thread timing, so it is tried up to 2000 times; the first lost choice
  // ends the loop.
  for (int i = 0; i < 2000 && lost == 0; ++i) {
    // Each round begins again with no microphone remembered, the state in which a start has
    // nothing of its own to apply.
    device->SetRecordDevice("", false);
    // Both threads spin to the same moment; the start follows the choice's
    // post by a few microseconds more each round.
    std::atomic<int> ready{0};
    // The thread reports itself ready and then spins instead of sleeping, so that it gets going
    // within a very short time of the main thread.
    std::thread choice([&] {
      ++ready;
      while (ready < 2) {
      }
      device->SetRecordDevice("7", false);
    });
    while (ready < 1) {
    }
    for (volatile int k = 0; k < (i % 64) * 20; ++k) {
    }
    ++ready;
    // The result is ignored on purpose: this start may come before or after the choice, and both
    // outcomes are right.
    device->StartRecord();
    choice.join();
    // The choice has finished by now, so this start must find microphone 7. A failure means the
    // start before it overwrote the stored choice.
    lost += device->StartRecord() ? 0 : 1;
  }
  EXPECT_EQ(lost, 0);
}

// The retry allowance: a restart request first, then the report; only a
// choice from outside (fromStart false) re-arms it.
TEST_F(WrapperTest, FailedOpensAskForOneRestartThenReport) {
  struct Row {
    const char* name;
    int32_t initCode;
    int32_t startCode;
    const char* report;
    int stopsAfterStart;
  };
  // A failed init leaves nothing to stop, so only the device step's stop is counted. A failed
  // start comes after a good init and needs a second stop. The code in the report is the module's
  // own, -5 or -9.
  const std::vector<Row> rows = {
      {"init", -5, 0, "onSpkDeviceOpenFailed(7,-5,init playout failed)", 0},
      {"start", 0, -9, "onSpkDeviceOpenFailed(7,-9,start playout failed)", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared ahead of the device because the fake's action refers to it for as long as the
    // device lives.
    int stops = 0;
    auto device = Make([&](FakeAdm& fake) {
      ON_CALL(fake, InitPlayout()).WillByDefault(Return(row.initCode));
      ON_CALL(fake, StartPlayout()).WillByDefault(Return(row.startCode));
      ON_CALL(fake, StopPlayout()).WillByDefault([&] { return ++stops, 0; });
    });
    SignalLog signals(*device);
    ASSERT_TRUE(device->SetPlayOutDevice("7", false));
    // The choice on the line before has already stopped playout once; the count restarts so that
    // it covers the start alone.
    stops = 0;
    EXPECT_FALSE(device->StartPlayOut());
    EXPECT_EQ(stops, 1 + row.stopsAfterStart);  // the set step stops playout; a failed start stops it again
    EXPECT_FALSE(device->StartPlayOut());
    // Two failed starts give one request and one report: the first uses up the allowance, the
    // second names the device, the code and the step that failed.
    EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onAudioRestartPlay", row.report}));
    signals.Clear();
    // Choosing the same speaker again is enough to re-arm, so the next failure is a restart
    // request and not a second report. The device step inside the starts above did not have this
    // effect.
    ASSERT_TRUE(device->SetPlayOutDevice("7", false));
    EXPECT_FALSE(device->StartPlayOut());
    EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onAudioRestartPlay"}));
  }
}

TEST_F(WrapperTest, DeniedRecordingRestartsThenReportsNoPermission) {
  struct Row {
    int32_t code;
    const char* report;
  };
  // As a signed 32-bit value 0x80070005 is 2147942405 - 4294967296 = -2147024891. That code alone
  // is turned into the permission signal; -4 is reported as an ordinary failed open. The space
  // after the last comma belongs to the record side's message text.
  for (const Row& row : {Row{static_cast<int32_t>(0x80070005u), "onNoMicPermission(3,-2147024891, init record failed)"},
                         Row{-4, "onMicDeviceOpenFailed(3,-4, init record failed)"}}) {
    auto device = Make([&](FakeAdm& fake) { ON_CALL(fake, InitRecording()).WillByDefault(Return(row.code)); });
    SignalLog signals(*device);
    ASSERT_TRUE(device->SetRecordDevice("3", false));
    EXPECT_FALSE(device->StartRecord());
    EXPECT_FALSE(device->StartRecord());
    // The first failure asks for a restart even when access was denied; the permission report
    // waits for the second.
    EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onAudioRestartCapture", row.report}));
  }
}

TEST_F(WrapperTest, SpeakerVolumeCheckAfterAStart) {
  struct Row {
    int32_t current;
    int32_t maximum;
    int expected;  // -1: no report
  };
  // The report is a whole percentage and is sent below 10. 9 of 100 gives 9 and is sent, 10 of 100
  // is not, and 5 of 255 gives 500 / 255 = 1. A maximum of 0 or less, or a negative reading, gives
  // no percentage and so no report; the 0 would also be a division by zero.
  const std::vector<Row> rows = {{9, 100, 9}, {10, 100, -1}, {0, 100, 0}, {5, 255, 1},
                                 {5, 0, -1},  {5, -1, -1},  {-1, 100, -1}};
  // The check runs only with this profile value on; the last part of the test shows that the
  // volume is not even read without it.
  ASSERT_TRUE(marl::base::profile::ProfileSet("audio.spkvolume.check", true));
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.current) + "/" + std::to_string(row.maximum));
    auto device = Make([&](FakeAdm& fake) {
      ON_CALL(fake, SpeakerVolume()).WillByDefault(Return(row.current));
      ON_CALL(fake, MaxSpeakerVolume()).WillByDefault(Return(row.maximum));
    });
    SignalLog signals(*device);
    ASSERT_TRUE(device->SetPlayOutDevice("8", false));
    EXPECT_TRUE(device->StartPlayOut());
    const auto seen = signals.Seen();
    if (row.expected < 0) {
      EXPECT_TRUE(seen.empty());
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"onReportSpkVolumeTooLow(8," + std::to_string(row.expected) + ")"}));
    }
  }
  // The profile is shared by the whole program, so the value is removed both for the case below
  // and for the tests that follow.
  ASSERT_TRUE(marl::base::profile::ProfileDelete("audio.spkvolume.check"));
  auto device = Make([](FakeAdm& fake) { EXPECT_CALL(fake, SpeakerVolume()).Times(0); });
  ASSERT_TRUE(device->SetPlayOutDevice("8", false));
  EXPECT_TRUE(device->StartPlayOut());
}

TEST_F(WrapperTest, ListsTakeAtMost32RecordsAndThePlayoutListEndsWithNone) {
  // Ids 100 to 139. With room for 32 records the last one that fits is 100 + 31 = 131.
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(std::to_string(100 + i));
  auto device = Make([&](FakeAdm& fake) {
    // The module answers 40 with only 32 records written. Taking that answer as the length would
    // read beyond the array, so the wrapper has to cap it at 32.
    EXPECT_CALL(fake, PlayoutDeviceList(_, 32)).WillRepeatedly(Records(forty, 40));
    EXPECT_CALL(fake, RecordingDeviceList(_, 32)).WillRepeatedly(Records({"4", "4"}));
  });
  const auto speakers = device->EnumAudioPlayOutDevices();
  ASSERT_EQ(speakers.size(), 32u);
  EXPECT_EQ(speakers[31].deviceId, "131");
  EXPECT_EQ(speakers[31].friendlyName, "name 131");
  // Only deviceId and friendlyName come from the record; the other fields keep their defaults.
  EXPECT_EQ(speakers[0].id, "");
  EXPECT_EQ(speakers[0].sampleRate, 0);
  const auto mobile = device->GetPlayoutDeviceList();
  // The 32 real speakers plus the closing "None" entry, which is added after the cap and so does
  // not push out a device. The recording lists get no such entry.
  ASSERT_EQ(mobile.size(), 33u);
  EXPECT_EQ(mobile.back().deviceId, "None");
  EXPECT_EQ(mobile.back().friendlyName, "None");
  EXPECT_EQ(device->EnumAudioRecordDevices().size(), 2u);  // both duplicates listed
  EXPECT_EQ(device->GetRecordDeviceList().size(), 2u);
  // The log gives the module's own answer, not the 32 entries kept.
  EXPECT_EQ(m_log.Count("get playout device list size = [40]"), 1);
}

TEST_F(WrapperTest, MicrophonePermissionLeavesRecordingStopped) {
  auto device = Make([](FakeAdm& fake) {
    ::testing::InSequence order;
    // One check is stop, try to initialise, stop again, and the six expectations are two such
    // checks. The second stop also comes after a failed init, so the microphone is not left open
    // either way.
    EXPECT_CALL(fake, StopRecording());
    EXPECT_CALL(fake, InitRecording()).WillOnce(Return(static_cast<int32_t>(0x80070005u)));
    EXPECT_CALL(fake, StopRecording());
    EXPECT_CALL(fake, StopRecording());
    EXPECT_CALL(fake, InitRecording()).WillOnce(Return(-7));
    EXPECT_CALL(fake, StopRecording());
  });
  // Only the access-denied code counts as a missing permission. The second check fails with -7,
  // which says nothing about permission, and therefore answers true.
  EXPECT_FALSE(device->HasMicPermission());
  EXPECT_EQ(m_log.Count({"[warning]", "mic permission check start"}), 1);
  EXPECT_EQ(m_log.Count({"[warning]", "mic permission check end, no mic permission"}), 1);
  EXPECT_EQ(m_log.Count({"[warning]", "mic permission check end, result = [false]"}), 1);
  EXPECT_TRUE(device->HasMicPermission());
}

TEST_F(WrapperTest, GainReadingsAreDirectAndTruncated) {
  auto device = Make([](FakeAdm& fake) {
    ON_CALL(fake, MicrophoneGain()).WillByDefault(Return(0.99f));
    ON_CALL(fake, MaxMicrophoneGain()).WillByDefault(Return(0.0f));
    ON_CALL(fake, MinMicrophoneGain()).WillByDefault(Return(-96.0f));
  });
  // The conversion cuts towards zero: 0.99 becomes 0, and -1.5 further down becomes -1, where
  // rounding down would give -2.
  EXPECT_EQ(device->GetMicrophoneGain(), 0);
  EXPECT_EQ(device->GetCurrentMicrophoneGain(), 0);
  EXPECT_EQ(device->GetMinMicrophoneGain(), -96);
  // A later ON_CALL takes precedence over the one from the script, so the same device now reads
  // the new gain.
  ON_CALL(*m_fake, MicrophoneGain()).WillByDefault(Return(-1.5f));
  EXPECT_EQ(device->GetMicrophoneGain(), -1);
}

// Events 0-12 through the feedback observer, with a listed speaker and
// microphone and the microphone refused.
TEST_F(WrapperTest, DeviceEventsBecomeSignals) {
  auto device = Make([](FakeAdm& fake) {
    ON_CALL(fake, PlayoutDeviceList(_, _)).WillByDefault(Records({"11"}));
    ON_CALL(fake, RecordingDeviceList(_, _)).WillByDefault(Records({"21"}));
    // The refusal gives event 3 its second signal: a microphone error makes the wrapper test the
    // permission as well.
    ON_CALL(fake, InitRecording()).WillByDefault(Return(static_cast<int32_t>(0x80070005u)));
  });
  ASSERT_TRUE(device->SetPlayOutDevice("11", false));
  ASSERT_TRUE(device->SetRecordDevice("21", false));
  // Connected after the two choices, so that only the events below can appear in the log.
  SignalLog signals(*device);
  // The index is the event number. 0, 2 and 12 stay silent, 1 and 3 name the remembered device, 4
  // to 6 ask for restarts, and 7 to 11 are passed on as 0 to 4, that is, less 7.
  const std::vector<std::vector<std::string>> expected = {
      {},
      {"onSpkDeviceError(11)"},
      {},
      {"onMicDeviceError(21)", "onNoMicPermission(21,-2147024891,no mic permission)"},
      {"onAudioRestart"},
      {"onAudioRestartCapture"},
      {"onAudioRestartPlay"},
      {"onAudioDeviceEvent(0)"},
      {"onAudioDeviceEvent(1)"},
      {"onAudioDeviceEvent(2)"},
      {"onAudioDeviceEvent(3)"},
      {"onAudioDeviceEvent(4)"},
      {},
  };
  for (int event = 0; event < static_cast<int>(expected.size()); ++event) {
    SCOPED_TRACE(event);
    signals.Clear();
    device->WebRtcAudioDeviceEvent(static_cast<admwrap::AudioDeviceEvent>(event));
    // Some events are handled on another executor, so the expected signals are awaited first. A
    // silent event has nothing to wait for and relies on the drain below.
    if (!expected[event].empty()) {
      ASSERT_TRUE(signals.WaitCount(expected[event].size()));
    }
    // Lets handling still queued on the logic executor finish, so a signal too many would be in
    // the list before it is compared.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(signals.Seen(), expected[event]);
  }
  // A speaker no longer listed: nothing.
  ON_CALL(*m_fake, PlayoutDeviceList(_, _)).WillByDefault(Records({"12"}));
  signals.Clear();
  device->WebRtcAudioDeviceEvent(admwrap::kPlayoutDeviceError);
  ASSERT_TRUE(m_log.WaitFor("enum audio playout devices end"));
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_TRUE(signals.Seen().empty());
}

TEST_F(WrapperTest, StartRegistersTheFeedbackObserverAndStopRemovesItBeforeFreeingIt) {
  // The fake stores here whatever observer it was last given, so the test can call it as the
  // module would and can see it being taken away.
  admwrap::AudioDeviceFeedbackObserver* registered = nullptr;
  auto device = Make([&](FakeAdm& fake) {
    ON_CALL(fake, RegisterFeedbackObserver(_)).WillByDefault([&](admwrap::AudioDeviceFeedbackObserver* o) {
      registered = o;
      return true;
    });
  });
  SignalLog signals(*device);
  device->OnStart();
  // An ASSERT, because the next lines call through this pointer.
  ASSERT_NE(registered, nullptr);
  registered->OnSystemCallStatus(1);
  registered->OnSystemEvent(6);
  registered->OnSystemRingMode(0);
  ASSERT_TRUE(signals.WaitCount(3));
  EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"onAppStatusChanged(1)", "onSystemEvent(6)",
                                                       "onSystemRingModeChanged(0)"}));
  EXPECT_CALL(*m_fake, StopRecording());
  EXPECT_CALL(*m_fake, StopPlayout());
  device->OnStop();
  // Stopping registers a null observer, so the module no longer holds a pointer to the one the
  // wrapper is about to free.
  EXPECT_EQ(registered, nullptr);
  // The value in brackets is what the fake's registration call returned. The spelling is that of
  // the log line.
  EXPECT_EQ(m_log.Count("WebRtcDevice remove oberver [true]"), 1);
}

TEST_F(WrapperTest, StopWithoutStartStopsBothSides) {
  auto device = Make([](FakeAdm& fake) {
    ::testing::InSequence order;
    // Recording is stopped before playout, and each exactly once although nothing was started; a
    // further stop from the destructor would break the expectation.
    EXPECT_CALL(fake, StopRecording());
    EXPECT_CALL(fake, StopPlayout());
  });
  device->OnStop();
}

TEST_F(WrapperTest, FrameObserverIsKeptWhileInstalled) {
  auto device = Make();
  struct Observer : admwrap::AudioFrameObserver {
    int32_t OnRecordedFrame(const admwrap::AdmFrame&) override { return 0; }
    int32_t OnPlayoutRequest(admwrap::AdmFrame&, std::size_t*, int64_t*, int64_t*) override { return 0; }
  };
  auto observer = std::make_shared<Observer>();
  // Watches the observer's lifetime without prolonging it.
  std::weak_ptr<Observer> weak = observer;
  // The module is handed a bare pointer, so the wrapper has to hold the shared one for as long as
  // the observer is installed.
  EXPECT_CALL(*m_fake, SetAudioCallback(observer.get()));
  device->SetAudioCallBack(observer);
  // The test gives up its reference; what keeps the observer alive now is the wrapper.
  observer.reset();
  EXPECT_FALSE(weak.expired());
  // At least once and not exactly once, as the wrapper may clear the callback again when it is
  // destroyed.
  EXPECT_CALL(*m_fake, SetAudioCallback(nullptr)).Times(::testing::AtLeast(1));
  device->SetAudioCallBack(nullptr);
  // Holds as soon as the call returns, so neither the wrapper nor its finished task may still have
  // a reference.
  EXPECT_TRUE(weak.expired());
}

TEST(RtcLogSinkTest, SeveritiesMapToLevelsAndTextIsKept) {
  LogCapture log;
  marl::business::webrtcdevice::RtcLogSink sink;
  // Severities 3 and 4 both become errors, and a number outside the kit's range, here 7, falls
  // back to info.
  const std::vector<std::pair<int, const char*>> rows = {{0, "[debug]"}, {1, "[info]"},  {2, "[warning]"},
                                                         {3, "[error]"}, {4, "[error]"}, {7, "[info]"}};
  for (const auto& [severity, level] : rows) {
    // The braces check that the kit's text is logged as it stands and is not taken for a format
    // string.
    const std::string text = "kit line {} " + std::to_string(severity);
    sink.OnLogMessage(text, static_cast<rtc::LoggingSeverity>(severity));
    EXPECT_EQ(log.Count({level, "[marl.third.webrtc]", text}), 1) << severity;
  }
  // The overload without a severity writes nothing at all.
  sink.OnLogMessage(std::string("no severity"));
  EXPECT_FALSE(log.Contains("no severity"));
  // The test does not add the sink to the kit itself; being alive is enough for it to receive what
  // RTC_LOG writes.
  RTC_LOG(LS_WARNING) << "through the kit";
  EXPECT_EQ(log.Count({"[warning]", "[marl.third.webrtc]", "through the kit"}), 1);
}

TEST(AdmLogLineTest, LengthsAndLevels) {
  LogCapture log;
  const char text[] = "abcdef";
  // The length decides, not the terminating zero: 3 of the 6 characters are written, and "abcd"
  // must not appear.
  marl::business::webrtcdevice::AdmLogLine(admwrap::kAdmLogError, text, 3);
  EXPECT_EQ(log.Count({"[error]", "[third.admwrap]", "abc"}), 1);
  EXPECT_FALSE(log.Contains("abcd"));
  // Taken after the first line, so that the two calls with a negative length and a null text can
  // be shown to add nothing.
  const auto before = log.Lines().size();
  marl::business::webrtcdevice::AdmLogLine(admwrap::kAdmLogInfo, text, -1);
  marl::business::webrtcdevice::AdmLogLine(admwrap::kAdmLogInfo, nullptr, 3);
  EXPECT_EQ(log.Lines().size(), before);
  // Two edge cases in one call: the unknown level 9 falls back to info, and length 0 still writes
  // a line, with empty text. Zero is thus treated differently from a negative length.
  marl::business::webrtcdevice::AdmLogLine(static_cast<admwrap::AdmLogLevel>(9), text, 0);
  EXPECT_EQ(log.Lines().size(), before + 1);
  EXPECT_EQ(log.Count({"[info]", "[third.admwrap]"}), 1);
}

}  // namespace
