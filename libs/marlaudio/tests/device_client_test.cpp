// The audio device module's exported functions and observer registration
// against a recording device module filed with the module manager.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/event_recorder.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/wait.h"
#include "device_fields.h"
#include "marl/audio/api/api_frame.h"
#include "marl/audio/audio_api.h"
#include "marl/audio_device/device_api.h"
#include "marl/audio_device/device_sync_api.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"

namespace marl::audio::test {
namespace {

using namespace std::chrono_literals;
using audio_device::Device;
using audio_device::DeviceApi;
using audio_device::DeviceInfo;
using audio_device::DeviceObserver;
using audio_device::DeviceSignals;
using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeDevice;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

// A plain function so that it can be handed by name to ExpectForwarded, which then decides when
// the switch goes on and off. The setting is reached through a global accessor and belongs to no
// fixture, so it must be off again when a test ends.
void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

// One name supplies the row's label, the pointer to the Device member and the pointer to the
// exported function. Stringizing needs a macro, and because the three come from one token a row
// cannot pair a function with another member. DeviceFields lets a row compare device records field
// by field.
#define MARL_DEVICE_SYNC_ROW(Name)                                                                         \
  client_api::test::SyncRow<FakeDevice, Device, &Device::Name, DeviceFields>(#Name, "marl.audio_device", false, \
                                                                             &audio_device::Name)

// Holds no checks of its own beyond the row count: each row carries its own check, and the loop
// below just runs them one after another.
TEST(DeviceSyncFunctions, EachWaitingFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  const std::vector<TableRow> rows{
      MARL_DEVICE_SYNC_ROW(GetMicrophones),
      MARL_DEVICE_SYNC_ROW(GetSpeakers),
      MARL_DEVICE_SYNC_ROW(SetMicrophones),
      MARL_DEVICE_SYNC_ROW(SetSpeakers),
      MARL_DEVICE_SYNC_ROW(GetCurrentUsedMicrophone),
      MARL_DEVICE_SYNC_ROW(GetCurrentUsedSpeaker),
      MARL_DEVICE_SYNC_ROW(GetSystemUsedMic),
      MARL_DEVICE_SYNC_ROW(GetSystemUsedSpk),
      MARL_DEVICE_SYNC_ROW(SetCurrentUsedMicrophone),
      MARL_DEVICE_SYNC_ROW(SetCurrentUsedMicrophoneDevice),
      MARL_DEVICE_SYNC_ROW(SetCurrentUsedSpeaker),
      MARL_DEVICE_SYNC_ROW(GetMatchedMicrophone),
      MARL_DEVICE_SYNC_ROW(GetMatchedSpeaker),
      MARL_DEVICE_SYNC_ROW(IsBuiltInAecAvailable),
      MARL_DEVICE_SYNC_ROW(IsBuiltInAgcAvailable),
      MARL_DEVICE_SYNC_ROW(IsBuiltInAnsAvailable),
      MARL_DEVICE_SYNC_ROW(EnableBuiltInAec),
      MARL_DEVICE_SYNC_ROW(EnableBuiltInAgc),
      MARL_DEVICE_SYNC_ROW(EnableBuiltInAns),
      MARL_DEVICE_SYNC_ROW(GetCurrentActualUsedMicrophone),
      MARL_DEVICE_SYNC_ROW(GetCurrentActualUsedSpeaker),
      MARL_DEVICE_SYNC_ROW(IsActualSpeakerDefault),
      MARL_DEVICE_SYNC_ROW(IsAecAvailable),
      MARL_DEVICE_SYNC_ROW(GetSystemStreamVolume),
      MARL_DEVICE_SYNC_ROW(GetSystemStreamMaxVolume),
      MARL_DEVICE_SYNC_ROW(GetSystemStreamMinVolume),
      MARL_DEVICE_SYNC_ROW(GetOutputDeviceConnectStatus),
      MARL_DEVICE_SYNC_ROW(GetCurrentMicSampleRate),
      MARL_DEVICE_SYNC_ROW(GetMicSampleRate),
  };
  // Guards against a row getting lost in an edit. A new waiting function needs its row and this
  // number changed together.
  ASSERT_EQ(rows.size(), 29u);
  for (const auto& row : rows) row.check();
}

// These four take a callback instead of waiting, which is why they are absent from the table of
// waiting functions above.
TEST(DeviceSyncFunctions, ForwardersHandTheCallbackOnAndAnswerOnTheCallbackExecutor) {
  using client_api::test::Forwarded;
  // Here the name is typed by hand beside the function, unlike in the macro table, so the two must
  // be kept in step when one is renamed.
  const std::vector<client_api::test::ForwardRow> rows{
      Forwarded("SetSystemStreamVolume", &audio_device::SetSystemStreamVolume),
      Forwarded("UpdateBluetoothPermissionStatus", &audio_device::UpdateBluetoothPermissionStatus),
      Forwarded("UpdateMicrophonePermissionStatus", &audio_device::UpdateMicrophonePermissionStatus),
      Forwarded("UpdateSystemCallPermissionStatus", &audio_device::UpdateSystemCallPermissionStatus),
  };
  // SetFault goes along as a function so that the helper can turn the method frame fault on and
  // off around its own calls.
  client_api::test::ExpectForwarded<FakeDevice, Device>(rows, "marl.audio_device", "DeviceApi", SetFault);
}

// Keeps one recording device module registered for the length of a test, so that the exported
// functions called in the bodies find it.
class DeviceSyncTest : public ::testing::Test {
 protected:
  // Runs while the fake and its registration still exist, so tasks left in the queues finish
  // against live objects. The logic executor goes first because its tasks may still post to the
  // callback executor.
  void TearDown() override {
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  // Must stay declared before m_registered, whose initializer reads it. Destruction runs the other
  // way round, so the registration ends before the fixture lets go of the fake.
  std::shared_ptr<FakeDevice> m_fake = std::make_shared<FakeDevice>();
  RegisteredModule<Device> m_registered{m_fake};
};

// An exception thrown in the module does not reach the caller of a waiting function. It comes back
// as the result's code and message, with a default value beside them.
TEST_F(DeviceSyncTest, FailuresAnswerCodeTextAndTheDefaultValue) {
  m_fake->Throw(902006, "function not support");
  const auto microphones = audio_device::GetMicrophones();
  EXPECT_EQ(microphones.code, 902006);
  EXPECT_EQ(microphones.message, "function not support");
  EXPECT_TRUE(microphones.value.empty());
  // The script set above is not used up by the first call: the calls from here on meet the same
  // exception, as the code checked for GetSystemUsedMic shows.
  EXPECT_EQ(audio_device::GetSystemStreamVolume(3).value, 0);
  EXPECT_FALSE(audio_device::IsAecAvailable().value);
  const auto used = audio_device::GetSystemUsedMic();
  EXPECT_EQ(used.code, 902006);
  // Compares friendlyName, deviceId, id and sampleRate through DeviceFields, so a record filled in
  // part would show.
  EXPECT_TRUE(client_api::test::Same(used.value, DeviceInfo{}, DeviceFields{}));
  // For this enum the default has a name of its own, unlike the plain 0 and false checked above.
  EXPECT_EQ(audio_device::GetOutputDeviceConnectStatus().value, audio_device::AudioDeviceStatusUnknown);
}

// Two rules of waiting: a slow module is waited for however long it takes, and a caller on a
// framework executor is turned away before any wait begins.
TEST_F(DeviceSyncTest, NoDeviceFunctionGivesUpAndExecutorThreadsAreRefused) {
  base::threading::FakeClock clock;
  // The 60 seconds run on the fake clock. A time limit inside the wait would show as a code other
  // than kSuccess or as a value other than mic-9.
  m_fake->AnswerAfter(clock, 60s, std::string("mic-9"));
  const auto used = audio_device::GetCurrentUsedMicrophone();
  EXPECT_EQ(used.code, base::result::kSuccess);
  EXPECT_EQ(used.value, "mic-9");

  // Taken after the first call has finished, so that an unchanged count at the end shows the
  // refused call did not get as far as the module.
  const auto before = m_fake->Calls().size();
  LogCapture log;
  // Runs the exported function on the logic executor itself. Waiting there would block a thread
  // the framework needs for its own tasks, so the call has to return at once with kBadRequest.
  const auto refused =
      Fiber::Sync([] { return audio_device::GetSpeakers(); }, Fiber::GetLogicExecutor(), "test.sync");
  EXPECT_EQ(refused.code, base::result::kBadRequest);
  EXPECT_EQ(refused.message, "Sync call on framework executor thread");
  EXPECT_EQ(m_fake->Calls().size(), before);
}

// The two calls differ only in their argument and the answers depend on it, so answers swapped
// between callers would be seen.
TEST_F(DeviceSyncTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  // The script returns 48000 for "a" and 16000 for anything else. The cast must name the exact
  // tuple type the fake stores, here one std::string, or std::any_cast throws.
  m_fake->SetScript([](const FakeDevice::Call& call) -> std::any {
    return std::any(std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments)) == "a" ? 48000 : 16000);
  });
  // std::launch::async forces a thread for each call. The default policy may defer the work to
  // get(), which would run the two calls one after the other.
  auto first = std::async(std::launch::async, [] { return audio_device::GetMicSampleRate("a"); });
  auto second = std::async(std::launch::async, [] { return audio_device::GetMicSampleRate("b"); });
  EXPECT_EQ(first.get().value, 48000);
  EXPECT_EQ(second.get().value, 16000);
}

// Counterpart of the 60 second case above: as these waits have no time limit, stopping has to end
// them. The two calls return different value types, a list and a number.
TEST(DeviceSyncStopping, ADroppedTaskEndsTheUnboundedWait) {
  auto fake = std::make_shared<FakeDevice>();
  RegisteredModule<Device> registered(fake);
  client_api::test::ExpectStoppingEndsWaits(
      *fake, [] { return audio_device::GetMicrophones(); }, [] { return audio_device::GetCurrentMicSampleRate(); });
}

// Observers.
struct DeviceRecorder : DeviceObserver, client_api::test::EventRecorder {
  using V = std::vector<DeviceInfo>;
  // The text given to Record must equal the member's name, because the event table takes its names
  // from the same identifiers by stringizing.
  void onMicrophonesChanged(const V& a) override { Record("onMicrophonesChanged", a); }
  void onSpeakersChanged(const V& a) override { Record("onSpeakersChanged", a); }
  void onCurrentUsedMicrophoneChanged(const std::string& a) override { Record("onCurrentUsedMicrophoneChanged", a); }
  void onMicrophoneSet(const std::string& a, audio_device::Reason b) override { Record("onMicrophoneSet", a, b); }
  void onCurrentUsedSpeakerChanged(const std::string& a) override { Record("onCurrentUsedSpeakerChanged", a); }
  void onSpeakerSet(const std::string& a, audio_device::Reason b) override { Record("onSpeakerSet", a, b); }
  void onSelectSpeakerChanged(const std::string& a) override { Record("onSelectSpeakerChanged", a); }
  void onSelectMicrophoneChanged(const std::string& a) override { Record("onSelectMicrophoneChanged", a); }
  void onOutputDeviceListChanged(const std::vector<audio_device::MobileAudioDevice>& a) override {
    Record("onOutputDeviceListChanged", a);
  }
  void onOutputDeviceChanged(audio_device::MobileAudioDevice a) override { Record("onOutputDeviceChanged", a); }
  void onOutputDeviceStatusChanged(audio_device::AudioDeviceStatus a) override {
    Record("onOutputDeviceStatusChanged", a);
  }
  void onBluetoothDeviceConnectFailed() override { Record("onBluetoothDeviceConnectFailed"); }
};

// Members 12 to 33: nothing of them reaches a device observer.
void RaiseUnobserved(DeviceSignals& s) {
  // Each raise here must leave no record. The caller later compares the number of records with its
  // twelve rows, so a forwarder added for one of these signals makes that check fail.
  s.onCurrentActualUsedSpeakerChanged(std::string("s"));
  s.onCurrentActualUsedMicrophoneChanged(std::string("m"));
  s.onRestartDevice();
  s.onSystemDefaultSpeakerChanged(std::string("d"));
  s.onDeviceAecEnable(true);
  s.onDeviceSupportBypass(true);
  s.onHidAccept(1);
  s.onHidReject(1);
  s.onHidMute(1);
  s.onHidUnMute(1);
  s.onHidTerminate(1);
  s.onHidHold(1);
  s.onHidResume(1);
  s.onHidRedial();
  s.onHidCallOut(std::string("123"), 1);
  s.onHidLogExportResult(true);
  s.onReserved();
  s.onCorvaneUsbRefresh();
  s.onCorvaneUsbConnect(audio_device::UsbInfo{});
  s.onCorvaneUsbDisconnect(std::string("u"));
  s.onSystemSpkVolumeChange(1.0, 0.0, 2.0, false);
  s.onSystemMicVolumeChange(1.0, 0.0, 2.0, true);
}

// Raises signals on the fake module and follows them to one registered recorder, then checks that
// removal ends the delivery.
TEST(DeviceObservers, MemberKReachesEventKOnTheCallbackExecutorAndTheRestReachNobody) {
  auto fake = std::make_shared<FakeDevice>();
  RegisteredModule<Device> registered(fake);
  auto& s = fake->signals;
// Works because a signal and its observer method share one name. k is the position the test's
// title speaks of, running from 0 to 11. The macro uses the local s, so it is undefined again
// right after the table.
#define MARL_DEVICE_EVENT(k, member) \
  client_api::test::MakeEventRow<DeviceFields>(#member, k, s, &DeviceSignals::member, &DeviceObserver::member)
  const std::vector<client_api::test::EventRow> rows{
      MARL_DEVICE_EVENT(0, onMicrophonesChanged),           MARL_DEVICE_EVENT(1, onSpeakersChanged),
      MARL_DEVICE_EVENT(2, onCurrentUsedMicrophoneChanged), MARL_DEVICE_EVENT(3, onMicrophoneSet),
      MARL_DEVICE_EVENT(4, onCurrentUsedSpeakerChanged),    MARL_DEVICE_EVENT(5, onSpeakerSet),
      MARL_DEVICE_EVENT(6, onSelectSpeakerChanged),         MARL_DEVICE_EVENT(7, onSelectMicrophoneChanged),
      MARL_DEVICE_EVENT(8, onOutputDeviceListChanged),      MARL_DEVICE_EVENT(9, onOutputDeviceChanged),
      MARL_DEVICE_EVENT(10, onOutputDeviceStatusChanged),   MARL_DEVICE_EVENT(11, onBluetoothDeviceConnectFailed),
  };
#undef MARL_DEVICE_EVENT
  auto observer = std::make_shared<DeviceRecorder>();
  // The level is shared by the whole process. It is set before the observer is added, so that the
  // lines awaited below are written, and put back afterwards so that later tests do not inherit
  // it.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  audio_device::AddObserver(observer);
  // Only the start of the address is matched, since the pointer differs from run to run.
  EXPECT_EQ(log.Count({"[marl.audio_device]", "addObserver, observer=[0x"}), 1);
  // Raised before the expected events and counted only after the final drain, so even a late stray
  // delivery would be found.
  RaiseUnobserved(s);
  client_api::test::ExpectEventsDelivered(rows, *observer, ThreadOf(Fiber::GetCallbackExecutor()));
  // Waits instead of checking at once, because the finish line may follow the recorded event by a
  // moment.
  for (const auto& row : rows) {
    EXPECT_TRUE(log.WaitFor("Observer finish async call:[DeviceObserver." + row.event + "]")) << row.event;
  }
  base::log::LogManager::SetLevel(base::log::Level::kTrace);  // the program's level (ProfileFolder)
  audio_device::RemoveObserver(observer);
  s.onMicrophoneSet(std::string("m"), audio_device::ReasonUserSet);
  // A signal that should not arrive cannot be waited for. Draining gives a delivery still queued
  // its chance before the count is compared.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->Records().size(), rows.size());
}

// One object behind two unrelated observer interfaces, counting one event of each. The counters
// are atomic because callbacks write them on an executor while the test thread polls them.
struct Both : DeviceObserver, AudioObserver {
  void onMicrophoneSet(const std::string&, audio_device::Reason) override { ++device; }
  void onMute(bool) override { ++audio; }
  std::atomic<int> device{0};
  std::atomic<int> audio{0};
};

TEST(DeviceObservers, TwiceTwoInterfacesAndAnExpiredObserver) {
  auto device = std::make_shared<FakeDevice>();
  auto audio = std::make_shared<FakeAudio>();
  RegisteredModule<Device> registeredDevice(device);
  RegisteredModule<Audio> registeredAudio(audio);
  auto both = std::make_shared<Both>();
  // Adding the same observer twice is not merged: it makes two connections, so the single
  // onMicrophoneSet raised below counts 2.
  DeviceApi::AddObserver(std::weak_ptr<DeviceObserver>(both));
  DeviceApi::AddObserver(std::weak_ptr<DeviceObserver>(both));
  AudioApi::AddObserver(std::weak_ptr<AudioObserver>(both));
  device->signals.onMicrophoneSet(std::string("m"), audio_device::ReasonSelected);
  audio->signals.onMute(true);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return both->device == 2 && both->audio == 1; }));

  // One removal ends both device registrations; the audio one stays.
  DeviceApi::RemoveObserver(std::weak_ptr<DeviceObserver>(both));
  device->signals.onMicrophoneSet(std::string("m"), audio_device::ReasonSelected);
  audio->signals.onMute(true);
  // The audio event serves as a marker that callbacks still arrive. After the drain the device
  // count must still be 2; one surviving registration would make it 3, two would make it 4.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return both->audio == 2; }));
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(both->device, 2);
  AudioApi::RemoveObserver(std::weak_ptr<AudioObserver>(both));

  // Destroyed without removal: its connections stay and only log.
  base::log::LogManager::SetLevel(base::log::Level::kDebug);
  LogCapture log;
  auto gone = std::make_shared<DeviceRecorder>();
  // Taken while the recorder still lives. After the reset it is expired, so the removal below sees
  // a null pointer and cannot tell which connections to end.
  std::weak_ptr<DeviceObserver> weak(gone);
  DeviceApi::AddObserver(weak);
  gone.reset();
  DeviceApi::RemoveObserver(weak);
  EXPECT_TRUE(log.Contains("removeObserver, observer=[0x0]"));
  device->signals.onSpeakerSet(std::string("s"), audio_device::ReasonSelected);
  device->signals.onBluetoothDeviceConnectFailed();
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[DeviceObserver.onSpeakerSet]"));
  EXPECT_TRUE(log.WaitFor("Async observer nullptr:[DeviceObserver.onBluetoothDeviceConnectFailed]"));
  base::log::LogManager::SetLevel(base::log::Level::kTrace);  // the program's level (ProfileFolder)

  log.Clear();
  DeviceApi::AddObserver(std::weak_ptr<DeviceObserver>());
  EXPECT_TRUE(log.Contains("addObserver, observer=[0x0]"));
}

// No device module is registered here, so adding and removing must both return normally to the
// caller. At least one line is asked for, since several may carry both texts.
TEST(DeviceObservers, WithoutModuleNothingIsConnectedAndTheFailureIsLogged) {
  auto observer = std::make_shared<DeviceRecorder>();
  LogCapture log;
  DeviceApi::AddObserver(observer);
  EXPECT_GE(log.Count({"[marl.audio_device]", "DeviceApi::AddObserver"}), 1);
  DeviceApi::RemoveObserver(observer);
}

}  // namespace
}  // namespace marl::audio::test
