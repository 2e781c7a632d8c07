// The SDK call layer against the stand-in SDK loaded by name.
#include "marl/audio_device/usb_sdk_calls.h"
#include "marl/audio_device/usb_sdk_manager_impl.h"
#include "marl/audio_device/usb_sdk_wrapper.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/fake_usbsdk.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/entry2/entry2.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace {

namespace usbsdk = marl::business::talk::media::audio_device::usbsdk;
namespace entry = usbsdk::entry;
using beamora::testing::FakeUsbSdk;
using beamora::testing::LogCapture;

// The fake of the build this process tests (BEAMORA_FAKE_USBSDK_VARIANT).
std::string FakeFolder() {
  // An unset and an empty variable both select the "full" folder.
  const char* variant = std::getenv("BEAMORA_FAKE_USBSDK_VARIANT");
  return std::string(FAKE_USBSDK_DIR) + "/" + (variant && *variant ? variant : "full");
}

// Tests the free functions with a library handle and executor of their own, without the wrapper
// singleton. The fake's controls act on the same loaded library, so a test can set results and
// devices there and read back what the call layer sent.
class UsbSdkCalls : public ::testing::Test {
 protected:
  // The order matters: the search folder has to be set before Load, and the controls are created
  // after it so that they find the library already in the process. Reset then clears devices,
  // forced results and recorded calls that an earlier test may have left.
  void SetUp() override {
    marl::base::filesystem::Library::SetSearchFolders({FakeFolder()});
    m_library = std::make_shared<marl::base::filesystem::Library>("corvaneusbsdk");
    ASSERT_TRUE(m_library->Load()) << FakeFolder();
    m_fakeControls = std::make_unique<FakeUsbSdk>();  // the library just loaded
    ASSERT_TRUE(Fake().Loaded());
    Fake().Reset();
  }
  void TearDown() override { marl::base::filesystem::Library::SetSearchFolders({}); }

  FakeUsbSdk& Fake() { return *m_fakeControls; }
  // Asks the executor itself for its thread id. With a single worker there is one right answer,
  // which can be compared with the thread the fake recorded for each call.
  uint64_t ExecutorThread() {
    return marl::base::threading::Fiber::Await([] { return static_cast<uint64_t>(pthread_self()); }, m_executor, "t");
  }
  // Fields not set here stay zero, so flags such as aec are false and the firmware text is null
  // until a test fills them in.
  static FakeUsbSdkDevice Device(uint16_t id) {
    FakeUsbSdkDevice device{};
    device.deviceId = id;
    device.vendorId = 0x6993;
    device.name = "Speakerphone";
    device.serialNumber = "SN1";
    return device;
  }

  usbsdk::LibraryHandle m_library;
  // One worker thread is what keeps SDK calls from overlapping; the MaxInFlight check would no
  // longer be guaranteed with a larger pool.
  usbsdk::ExecutorHandle m_executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("usbsdk-test", 1);
  std::unique_ptr<FakeUsbSdk> m_fakeControls;
};

TEST(UsbSdkCallsNoLibrary, EveryCallAnswersItsNoLibraryValueAndCallsNothing) {
  LogCapture log;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("usbsdk-test", 1);
  // A null handle stands for a library that did not load. The fallback depends on the entry point:
  // 35 or 9999 for calls that return a code, false for the yes/no queries and 0 for the device
  // count. A caller can thus treat a failed load like a refusing device.
  const usbsdk::LibraryHandle none;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_SetRing>(none, executor, static_cast<unsigned short>(1), true), 35);
  EXPECT_EQ(usbsdk::Call<entry::Corvane_OutgoingCall>(none, executor, static_cast<unsigned short>(1), 2,
                                                      static_cast<Corvane_Contact*>(nullptr)),
            9999);
  EXPECT_EQ(usbsdk::Call<entry::Corvane_AnswerCall>(none, executor, static_cast<unsigned short>(1), 2), 9999);
  EXPECT_FALSE(usbsdk::Call<entry::Corvane_IsAECSupported>(none, executor, static_cast<unsigned short>(1)));
  EXPECT_FALSE(usbsdk::Call<entry::Corvane_IsFeatureSupported>(none, executor, static_cast<unsigned short>(1), 1020));
  EXPECT_EQ(usbsdk::Call<entry::Corvane_GetAttachedCorvaneDeviceNumber>(none, executor), 0);
  _Corvane_HidState state = HID_STATE_1;
  _Corvane_HidState* stateAt = &state;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_GetHidWorkingState>(none, executor, static_cast<unsigned short>(1), stateAt),
            35);
  EXPECT_EQ(state, HID_STATE_1);  // left unwritten
  // The helper pairs a code with the text, so a missing library differs from a device whose
  // version is empty.
  EXPECT_EQ(usbsdk::GetFirmwareVersion(none, executor, 1), std::make_pair(RC_NO_LIBRARY, std::string()));
  EXPECT_FALSE(usbsdk::Uninitialize(none, executor));
  // These helpers return nothing, so their silence is checked through the log: neither the begin
  // line of the reconnect nor a "Hid set" line may appear.
  usbsdk::ReconnectFromCorvaneConnecter(none, executor);
  usbsdk::SetStateOnResume(none, executor, 1, true, true, true, true);
  int copied = 0;
  usbsdk::ListAttachedDevices(none, executor, [&](const _DeviceInfo&) { ++copied; });
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(log.Count("ReconnectFromCorvaneConnecter"), 0);
  EXPECT_EQ(log.Count("Hid set"), 0);
}

TEST_F(UsbSdkCalls, ResultsPassThroughAndEveryCallRunsOnTheExecutorOneAtATime) {
  auto device = Device(3);
  device.aec = true;
  Fake().AddDevice(device);
  // 7 is neither the usual 0 nor the no-library value 35, so getting it back shows that the result
  // came from the SDK.
  Fake().SetResult("Corvane_SetRing", 7);
  const unsigned short id = 3;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_SetRing>(m_library, m_executor, id, true), 7);
  Corvane_Contact contact{"Ann", "100"};
  Corvane_Contact* contactAt = &contact;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_OutgoingCall>(m_library, m_executor, id, 5, contactAt), 0);
  EXPECT_TRUE(usbsdk::Call<entry::Corvane_IsAECSupported>(m_library, m_executor, id));
  EXPECT_FALSE(usbsdk::Call<entry::Corvane_IsSupportAudioByPass>(m_library, m_executor, id));
  // The recorded text covers both the order and the arguments, including the contact's fields
  // behind the pointer.
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_SetRing(3, true)", "Corvane_OutgoingCall(3, 5, {Ann,100})",
                                                      "Corvane_IsAECSupported(3)", "Corvane_IsSupportAudioByPass(3)"}));
  // Two issuing threads: the SDK sees one call at a time, all on the executor's thread.
  Fake().Reset();
  // Reset removed the device along with the recorded calls, so it has to be added again.
  Fake().AddDevice(device);
  std::vector<std::thread> issuers;
  for (int t = 0; t < 2; ++t) {
    issuers.emplace_back([&] {
      // Two threads with 50 calls each give the 100 trace entries expected below. Their
      // interleaving is open, so only the count, the thread and the overlap are checked.
      for (int i = 0; i < 50; ++i) usbsdk::Call<entry::Corvane_MuteCall>(m_library, m_executor, id, i);
    });
  }
  for (auto& issuer : issuers) issuer.join();
  const uint64_t sdkThread = ExecutorThread();
  const auto trace = Fake().Trace();
  ASSERT_EQ(trace.size(), 100u);
  for (const auto& call : trace) EXPECT_EQ(call.thread, sdkThread) << call.call;
  EXPECT_EQ(Fake().MaxInFlight(), 1);
}

TEST_F(UsbSdkCalls, FirmwareVersionIsReadWithinItsBuffer) {
  // 128 characters fill the whole buffer passed to the SDK. The reader has to stop at the buffer's
  // end rather than look for a terminator, while the shorter "1.2.3" must still end at its own.
  const std::string full(128, 'v');  // no room for a NUL
  auto device = Device(1);
  device.firmware = full.c_str();
  Fake().AddDevice(device);
  device = Device(2);
  device.firmware = "1.2.3";
  Fake().AddDevice(device);
  Fake().SetResult("Corvane_GetFirmwareVersion", 0);
  EXPECT_EQ(usbsdk::GetFirmwareVersion(m_library, m_executor, 1).second, full);
  EXPECT_EQ(usbsdk::GetFirmwareVersion(m_library, m_executor, 2), std::make_pair(RC_SUCCESS, std::string("1.2.3")));
  EXPECT_EQ(Fake().Calls().back(), "Corvane_GetFirmwareVersion(2, 128)");
}

TEST_F(UsbSdkCalls, SequencesInsideOneTask) {
  LogCapture log;
  // The first step is made to fail with 4. The steps after it are still expected, so one refused
  // state does not keep the others from being restored.
  Fake().SetResult("Corvane_SetRing", 4);
  // The four flags are ring, off hook, mute and hold, sent in that order. Mixed values make a
  // swapped pair show up in the recorded calls.
  usbsdk::SetStateOnResume(m_library, m_executor, 9, false, true, true, false);
  // A fake variant may lack the off-hook entry point. The sequence then goes from ring straight to
  // mute, and the off-hook log line is absent too.
  const bool offHook = Fake().HasOffHook();
  std::vector<std::string> expected{"Corvane_SetRing(9, false)"};
  if (offHook) expected.push_back("Corvane_SetOffHook(9, true)");
  expected.push_back("Corvane_SetMute(9, true)");
  expected.push_back("Corvane_SetHold(9, false)");
  EXPECT_EQ(Fake().Calls(), expected);
  // Waits for the line of the last step first; once it is there, the lines of the earlier steps
  // can be counted without waiting.
  EXPECT_TRUE(log.WaitFor("Hid set hold return [0], device [9] isHold [false]"));
  EXPECT_EQ(log.Count("Hid set ring return [4], device [9] isRing [false]"), 1);
  EXPECT_EQ(log.Count("Hid set OffHook return [0], device [9] isTalking [true]"), offHook ? 1 : 0);
  EXPECT_EQ(log.Count("Hid set mute return [0], device [9] isMute [true]"), 1);

  Fake().Reset();
  // Disconnect has to come before connect. The connect call is made with two empty strings here,
  // whereas the wrapper's Init passes an application and a product name.
  usbsdk::ReconnectFromCorvaneConnecter(m_library, m_executor);
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_DisconnectFromCorvaneConnecter()",
                                                      "Corvane_ConnectToCorvaneConnecter(, )"}));
  EXPECT_TRUE(log.WaitFor("call ReconnectFromCorvaneConnecter end"));
  EXPECT_EQ(log.Count("call ReconnectFromCorvaneConnecter begin"), 1);

  Fake().Reset();
  // Uninitialize turns the SDK's answer into a bool where 0 means failure, the opposite of the
  // result codes elsewhere in these tests. The disconnect is sent ahead of it in both cases,
  // whatever the answer.
  EXPECT_TRUE(usbsdk::Uninitialize(m_library, m_executor));
  Fake().SetResult("Corvane_Uninitialize", 0);
  EXPECT_FALSE(usbsdk::Uninitialize(m_library, m_executor));
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_DisconnectFromCorvaneConnecter()", "Corvane_Uninitialize()",
                                                      "Corvane_DisconnectFromCorvaneConnecter()", "Corvane_Uninitialize()"}));
}

TEST_F(UsbSdkCalls, ListingTakesWhatTheCountSaysWithinTheNumberAndGivesEachBack) {
  // The listing first asks for the number of devices, then fetches with that number as the limit,
  // and the fetch may report another count. With two devices a report of 1 gives one visit, 5 is
  // cut to 2, and 0 or -3 gives none. Where no count is set, the fetch reports what it filled.
  const struct {
    int devices;
    std::optional<int> reported;  // none: as filled
    int taken;
  } rows[] = {{0, {}, 0}, {2, {}, 2}, {2, 1, 1}, {2, 5, 2}, {2, 0, 0}, {2, -3, 0}};
  for (const auto& row : rows) {
    Fake().Reset();
    for (int i = 0; i < row.devices; ++i) Fake().AddDevice(Device(static_cast<uint16_t>(10 + i)));
    if (row.reported) Fake().SetReportedCount(*row.reported);
    std::vector<std::string> serials;
    usbsdk::ListAttachedDevices(m_library, m_executor, [&](const _DeviceInfo& info) {
      // The serial is a C string from the SDK and may be null; building a std::string from null
      // would be undefined behaviour.
      serials.push_back(info.serialNumber ? info.serialNumber : "(null)");
    });
    EXPECT_EQ(static_cast<int>(serials.size()), row.taken) << row.devices << "/" << row.reported.value_or(-1);
    // One record goes back for each visit. RecordsBadBack must stay 0, so none may be returned in
    // a way the fake rejects.
    EXPECT_EQ(Fake().RecordsBack(), row.taken);
    EXPECT_EQ(Fake().RecordsBadBack(), 0);
    EXPECT_EQ(Fake().RecordsOut(), row.devices);
    const auto calls = Fake().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Corvane_GetAttachedCorvaneDeviceNumber()");
    // The second call is checked only for a non-empty list, as calls[1] need not exist when the
    // count was 0. Its argument is the number that the first call answered.
    if (row.devices > 0) {
      EXPECT_EQ(calls[1], "Corvane_GetAttachedCorvaneDevices(" + std::to_string(row.devices) + ")");
    }
  }
}

}  // namespace

namespace {

using marl::business::talk::media::audio_device::UsbSdkDeviceInfo;
using marl::business::talk::media::audio_device::UsbSdkWrapper;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

// The one wrapper of the process, initialised over the full fake.
class UsbSdkWrapperTest : public ::testing::Test {
 protected:
  // The wrapper is a process-wide singleton, so Init may find it already initialised and then just
  // answers true. The fake is reset afterwards, which keeps the calls made by a first Init out of
  // the test's own record.
  void SetUp() override {
    if (std::getenv("BEAMORA_FAKE_USBSDK_VARIANT")) GTEST_SKIP() << "the wrapper runs over the full fake";
    marl::base::filesystem::Library::SetSearchFolders({FakeFolder()});
    ASSERT_TRUE(Wrapper().Init());
    m_fake = std::make_unique<FakeUsbSdk>();
    m_fake->Reset();
  }
  // Only the search folders are put back. The wrapper stays initialised for the next test, which
  // is why a test that calls UnInit has to call Init again before it ends.
  void TearDown() override { marl::base::filesystem::Library::SetSearchFolders({}); }
  static UsbSdkWrapper& Wrapper() { return UsbSdkWrapper::GetInstance(); }
  std::unique_ptr<FakeUsbSdk> m_fake;
};

TEST(UsbSdkWrapperLoad, InitLoadsFromTheNamedFolderOnlyAndUnInitOnce) {
  if (std::getenv("BEAMORA_FAKE_USBSDK_VARIANT")) GTEST_SKIP() << "the wrapper runs over the full fake";
  UsbSdkWrapper& wrapper = UsbSdkWrapper::GetInstance();
  // The first load can be seen only once in a process, so this test gives way when another one got
  // there before it.
  if (wrapper.IsInitialised()) GTEST_SKIP() << "another test initialised the wrapper first";
  LogCapture log;
  EXPECT_FALSE(wrapper.UnInit());  // before any Init
  // With no search folder the load has to fail even if the library exists elsewhere. The failed
  // Init leaves the wrapper uninitialised, so the later Init can still do the full start.
  marl::base::filesystem::Library::SetSearchFolders({});
  EXPECT_FALSE(wrapper.Init());
  EXPECT_TRUE(log.WaitFor("load usbsdk failed"));
  EXPECT_EQ(wrapper.GetAttachedCorvaneDeviceNumber(), 0);  // no library: nothing called

  marl::base::filesystem::Library::SetSearchFolders({FakeFolder()});
  {
    FakeUsbSdk fake;
    ASSERT_TRUE(fake.Loaded());
    // Clears whatever the fake has recorded so far, so that the trace below holds nothing but the
    // calls of Init.
    fake.Reset();
  }
  ASSERT_TRUE(wrapper.Init());
  FakeUsbSdk fake;
  const auto trace = fake.Trace();
  // The whole start-up sequence is fixed, not just its members: the log callback is registered
  // before anything else, the application id is set before connecting, and the HID, call action
  // and dial callbacks follow Corvane_Initialize. Moving a step in Init means changing this list.
  const std::vector<std::string> expected{
      "Corvane_RegisterSdkLogCallBack(callback)",
      "Corvane_SetAppID(uc_app)",
      "Corvane_ConnectToCorvaneConnecter(uc_app, " + marl::entry2::Entry2::GetProductName() + ")",
      "Corvane_Initialize(cb, cb, cb, cb, cb, zero16)",
      "Corvane_RegisterLogProgressCallBack(callback)",
      "Corvane_SetStdHidEventsFromCorvaneDevices(1)",
      "Corvane_RegisterCallAction(callback)",
      "Corvane_RegisterDialNumChanged(callback)"};
  // Stops the test on a length mismatch, since the loop indexes both lists with the same position.
  ASSERT_EQ(trace.size(), expected.size());
  for (std::size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].call, expected[i]);
    EXPECT_EQ(trace[i].thread, static_cast<uint64_t>(pthread_self()));  // Init calls on the caller's thread
  }
  EXPECT_TRUE(log.WaitFor("UsbSdkWrapper Start Init success"));
  fake.Reset();
  EXPECT_TRUE(wrapper.Init());  // already: calls nothing
  EXPECT_TRUE(fake.Calls().empty());
  // Only the first UnInit reaches the SDK. The second answers false, and the fake has recorded a
  // single disconnect and uninitialize pair.
  EXPECT_TRUE(wrapper.UnInit());
  EXPECT_FALSE(wrapper.UnInit());
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Corvane_DisconnectFromCorvaneConnecter()", "Corvane_Uninitialize()"}));
  EXPECT_TRUE(wrapper.Init());  // starts over
}

TEST_F(UsbSdkWrapperTest, SdkLogLevelsMapOntoThirdHid) {
  LogCapture log;
  // The logger has to let debug lines through, or the row for level 7 would find no line.
  marl::base::log::LogManager::GetCommonLogger("third.hid")->SetLevel(marl::base::log::Level::kDebug);
  const struct {
    // The rows check the edges of each range: 0 and 3 are errors, 4 a warning, 5 and 6 info, 7
    // debug. 8 and -1 lie just outside and produce no line.
    int level;
    const char* tag;  // null: no line
  } rows[] = {{0, "[error]"}, {3, "[error]"}, {4, "[warning]"}, {5, "[info]"}, {6, "[info]"},
              {7, "[debug]"}, {8, nullptr},   {-1, nullptr}};
  for (const auto& row : rows) {
    const std::string text = "sdk line " + std::to_string(row.level);
    UsbSdkWrapper::SdkLogCallback(row.level, text.c_str());
    if (row.tag) {
      EXPECT_TRUE(log.WaitFor({row.tag, "[third.hid]", text})) << row.level;
    }
  }
  UsbSdkWrapper::SdkLogCallback(5, nullptr);  // an absent text is an empty line, not a crash
  EXPECT_TRUE(log.WaitFor({"[info]", "[third.hid]", "sdk line 6"}));
  EXPECT_EQ(log.Count("sdk line 8"), 0);
  EXPECT_EQ(log.Count("sdk line -1"), 0);
}

TEST_F(UsbSdkWrapperTest, CallbacksBecomeSignalsAndRecordsGoBackOnce) {
  // Guards both vectors: the handlers run on the callback executor while the test thread polls the
  // contents.
  std::mutex mutex;
  std::vector<UsbSdkDeviceInfo> attached;
  std::vector<std::string> events;
  auto cb = Fiber::GetCallbackExecutor();
  using namespace marl::business::talk::media::audio_device;
  // Declared after the mutex and the vectors, so it is destroyed before them. The handlers capture
  // those by reference and must be disconnected while they still exist.
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
  connections.emplace_back(onSdkDeviceConnected().Connect(
      [&](const UsbSdkDeviceInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        attached.push_back(info);
      },
      cb, "t"));
  connections.emplace_back(onSdkDeviceDisconnected().Connect(
      [&](unsigned short id) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("gone " + std::to_string(id));
      },
      cb, "t"));
  connections.emplace_back(onSdkHidEvent().Connect(
      [&](unsigned short id, Corvane_HidInput input, bool flag) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("hid " + std::to_string(id) + " " + std::to_string(input) + " " + std::to_string(flag));
      },
      cb, "t"));
  connections.emplace_back(onSdkCallAction().Connect(
      [&](unsigned short id, int call, _CallAction action) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("action " + std::to_string(id) + " " + std::to_string(call) + " " + std::to_string(action));
      },
      cb, "t"));
  connections.emplace_back(onSdkFirstScanDone().Connect(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("scanned");
      },
      cb, "t"));
  // Its text fields stay null. The wrapper has to turn the null serial number and extra text into
  // empty strings, as checked for device 4 below.
  FakeUsbSdkDevice bare{};
  bare.deviceId = 4;
  bare.productId = 0xB004;
  m_fake->AddDevice(bare);  // null texts but the name
  FakeUsbSdkDevice full = bare;
  full.deviceId = 5;
  full.name = "Head";
  full.serialNumber = "SN5";
  full.extraText = "x";
  m_fake->AddDevice(full);
  m_fake->FireFromThread({kFakeAttach, 4, 0, 0, false, nullptr});
  // The other notices are fired through FireFromThread; this attach takes the direct path, so the
  // callback is tried both ways.
  m_fake->FireNow({kFakeAttach, 5, 0, 0, false, nullptr});
  m_fake->FireFromThread({kFakeHidInput, 5, 3, 0, true, nullptr});
  // The two numbers change places on the way: the notice holds action 2 and call 77, while the
  // signal passes the call first, giving "action 5 77 2".
  m_fake->FireFromThread({kFakeCallAction, 5, 2, 77, false, nullptr});
  m_fake->FireFromThread({kFakeDetach, 4, 0, 0, false, nullptr});
  m_fake->FireFromThread({kFakeFirstScanDone, 0, 0, 0, false, nullptr});
  // Six notices were fired: two attaches go to one vector and the remaining four to the other. The
  // wait covers both, since signals are delivered on another executor.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return attached.size() == 2 && events.size() == 4;
  }));
  // Waited for separately, because receiving the signal does not tell whether the record has gone
  // back yet. Two attaches must return exactly two records.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->RecordsBack() == 2; }));
  EXPECT_EQ(m_fake->RecordsBadBack(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& info : attached) {
    if (info.deviceID == 4) {
      EXPECT_EQ(info.serialNumber, "");
      EXPECT_EQ(info.extraText, "");
      EXPECT_EQ(info.productID, 0xB004);
    } else {
      EXPECT_EQ(info.serialNumber, "SN5");
      EXPECT_EQ(info.deviceName, "Head");
      EXPECT_EQ(info.extraText, "x");
      EXPECT_EQ(info.connectionId, 1005u);
    }
  }
  // Searched by content rather than by position, so the test does not depend on the order in which
  // the notices arrive.
  EXPECT_NE(std::find(events.begin(), events.end(), "hid 5 3 1"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "action 5 77 2"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "gone 4"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "scanned"), events.end());
}

// An attach inside a bound call, and one while the SDK joins its callback
// thread, both end: the callback never waits for the executor.
TEST_F(UsbSdkWrapperTest, AttachInsideBoundCallsAndDuringUninitializeEnds) {
  FakeUsbSdkDevice device{};
  device.deviceId = 8;
  device.name = "Dock";
  m_fake->AddDevice(device);
  // Arms the fake to raise the attach while the count query is still running. The executor is busy
  // with that query, so a callback that waited for it would block the very call it is waiting on.
  m_fake->FireInside("Corvane_GetAttachedCorvaneDeviceNumber", {kFakeAttach, 8, 0, 0, false, nullptr});
  // Runs on another thread so that the test can require an answer within two seconds. The result 1
  // shows that the nested attach did not disturb the count.
  auto done = std::async(std::launch::async, [] { return Wrapper().GetAttachedCorvaneDeviceNumber(); });
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(done.get(), 1);
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->RecordsBack() == 1; }));

  // The callback thread is busy with an attach when Corvane_Uninitialize joins it.
  m_fake->FireFromThread({kFakeAttach, 8, 0, 0, false, nullptr});
  // The same bound applies to shutdown. If the callback needed the executor while
  // Corvane_Uninitialize was joining the callback thread, neither would finish.
  auto ended = std::async(std::launch::async, [] { return Wrapper().UnInit(); });
  ASSERT_EQ(ended.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  // Compares with RecordsOut instead of a fixed number, so every record the fake has handed out
  // must be back, including one whose attach met the shutdown.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return m_fake->RecordsBack() == m_fake->RecordsOut(); }));
  // Starts the singleton again, because the tests that follow share it.
  EXPECT_TRUE(Wrapper().Init());
}

}  // namespace

namespace {

using marl::audio_device::ContactInfo;

// Call control: the multi-call query, then the call that fits.
TEST_F(UsbSdkWrapperTest, CallControlPicksTheEntryPointByMultiCallSupport) {
  const ContactInfo ann{"Ann", "100"};
  using Op = std::function<bool(UsbSdkWrapper&, unsigned short)>;
  // Each operation first asks whether the device supports several calls, then takes a
  // call-specific entry point with the talk id or the plain one without it. Ring back, enter dial,
  // outgoing call and contact update have no plain form: on a single-call device they send nothing
  // and answer false. Turning the ring off on a multi-call device does the same. In the texts, #
  // marks the place of the device id.
  const struct {
    const char* what;
    Op op;
    bool multi;
    const char* call;  // null: none after the query
    const char* line;  // null: none
    bool answer;
  } rows[] = {
      {"offhook on", [](UsbSdkWrapper& w, unsigned short d) { return w.SetOffHook(d, true, 7); }, true,
       "Corvane_AnswerCall(#, 7)", "MultiCall Corvane_AnswerCall result [0], device [#],talkId[7]", true},
      {"offhook off", [](UsbSdkWrapper& w, unsigned short d) { return w.SetOffHook(d, false, 7); }, true,
       "Corvane_TerminateCall(#, 7)", "MultiCall Corvane_TerminateCall result [0], device [#],talkId[7]", true},
      {"offhook single", [](UsbSdkWrapper& w, unsigned short d) { return w.SetOffHook(d, true, 7); }, false,
       "Corvane_SetOffHook(#, true)", "Hid set offhook return [0], device [#] isOffHook [true]", true},
      {"hold on", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetHold(d, true, -2, ann); }, true,
       "Corvane_HoldCall(#, -2, {Ann,100})", "MultiCall Corvane_HoldCall result [0], device [#],talkId[-2]", true},
      {"hold off", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetHold(d, false, 3, ann); }, true,
       "Corvane_ResumeCall(#, 3)", "MultiCall Corvane_ResumeCall result [0], device [#],talkId[3]", true},
      {"hold single", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetHold(d, false, 3, ann); }, false,
       "Corvane_SetHold(#, false)", "Hid set hold return [0], device [#] ,isHold [false]", true},
      {"mute on", [](UsbSdkWrapper& w, unsigned short d) { return w.SetMute(d, true, 4); }, true,
       "Corvane_MuteCall(#, 4)", "MultiCall Corvane_MuteCall result [0], device [#],talkId[4]", true},
      {"mute off", [](UsbSdkWrapper& w, unsigned short d) { return w.SetMute(d, false, 4); }, true,
       "Corvane_UnmuteCall(#, 4)", "MultiCall Corvane_UnmuteCall result [0], device [#],talkId[4]", true},
      {"mute single", [](UsbSdkWrapper& w, unsigned short d) { return w.SetMute(d, true, 4); }, false,
       "Corvane_SetMute(#, true)", "Hid set mute return [0], device [#] isMute [true]", true},
      {"ring on", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetRing(d, true, 5, ann); }, true,
       "Corvane_IncomingCall(#, 5, {Ann,100})", "MultiCall Corvane_IncomingCall result [0], device [#],talkId[5]", true},
      {"ring off multi", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetRing(d, false, 5, ann); }, true,
       nullptr, nullptr, false},
      {"ring off single", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetRing(d, false, 5, ann); }, false,
       "Corvane_SetRing(#, false)", "Hid set ring return [0], device [#] , isRing [false]", true},
      {"ring back", [](UsbSdkWrapper& w, unsigned short d) { return w.SetRingBack(d, 6); }, true,
       "Corvane_RingBackCall(#, 6)", "MultiCall Corvane_RingBackCall result [0], device [#],talkId[6]", true},
      {"ring back single", [](UsbSdkWrapper& w, unsigned short d) { return w.SetRingBack(d, 6); }, false, nullptr,
       nullptr, false},
      {"enter dial", [](UsbSdkWrapper& w, unsigned short d) { return w.SetEnterDial(d, 6); }, true,
       "Corvane_EnterDialCall(#, 6)", "MultiCall Corvane_EnterDialCall result [0], device [#],talkId[6]", true},
      {"enter dial single", [](UsbSdkWrapper& w, unsigned short d) { return w.SetEnterDial(d, 6); }, false, nullptr,
       nullptr, false},
      {"outgoing empty contact", [](UsbSdkWrapper& w, unsigned short d) { return w.SetOutgoingCall(d, 8, {}); }, true,
       "Corvane_OutgoingCall(#, 8, {,})",
       "MultiCall Corvane_OutgoingCall result [0], device [#],talkId[8],contact name :[],number:[]", true},
      {"outgoing single", [&](UsbSdkWrapper& w, unsigned short d) { return w.SetOutgoingCall(d, 8, ann); }, false,
       nullptr, nullptr, false},
      {"contact", [&](UsbSdkWrapper& w, unsigned short d) { return w.UpdateContact(d, 9, ann); }, true,
       "Corvane_UpdateContact(#, 9, {Ann,100})", "MultiCall UpdateContact result [0], device [#],talkId[9]", true},
      {"contact single", [&](UsbSdkWrapper& w, unsigned short d) { return w.UpdateContact(d, 9, ann); }, false,
       nullptr, nullptr, false},
  };
  // Replaces the first # only, which is enough because each text in the table holds one. A text
  // without the mark comes back unchanged.
  auto subst = [](std::string text, unsigned short device) {
    const auto at = text.find('#');
    if (at != std::string::npos) text.replace(at, 1, std::to_string(device));
    return text;
  };
  unsigned short next = 100;
  for (const auto& row : rows) {
    // A new id for each row keeps a log line written late by one row from matching the text
    // expected by the next.
    const unsigned short device = next++;
    FakeUsbSdkDevice spec{};
    spec.deviceId = device;
    spec.multiCall = row.multi;
    // Without the reset, calls of earlier rows would still be in the record and break the exact
    // comparison.
    m_fake->Reset();
    m_fake->AddDevice(spec);
    LogCapture log;
    EXPECT_EQ(row.op(Wrapper(), device), row.answer) << row.what;
    // 1020 is the feature number queried for multi-call support. The query must come first and be
    // followed by at most one call, so a second, plain call after the multi-call one would fail
    // the row.
    std::vector<std::string> expected{"Corvane_IsFeatureSupported(" + std::to_string(device) + ", 1020)"};
    if (row.call) expected.push_back(subst(row.call, device));
    EXPECT_EQ(m_fake->Calls(), expected) << row.what;
    if (row.line) {
      EXPECT_TRUE(log.WaitFor(subst(row.line, device))) << row.what;
    } else {
      // Where no call is made, no line naming the device may appear at all.
      EXPECT_EQ(log.Count({"device [" + std::to_string(device) + "]"}), 0) << row.what;
    }
  }
  // Codes pass through: a refusing device answers false and its line shows the code.
  FakeUsbSdkDevice spec{};
  // multiCall stays false, so SetMute ends in the plain Corvane_SetMute, the entry point given the
  // result 12 below.
  spec.deviceId = 200;
  m_fake->Reset();
  m_fake->AddDevice(spec);
  m_fake->SetResult("Corvane_SetMute", 12);
  LogCapture log;
  EXPECT_FALSE(Wrapper().SetMute(200, true, 1));
  EXPECT_TRUE(log.WaitFor("Hid set mute return [12], device [200] isMute [true]"));
}

TEST_F(UsbSdkWrapperTest, ExportsQueriesAndHidMode) {
  FakeUsbSdkDevice spec{};
  spec.deviceId = 30;
  spec.logExport = true;
  spec.aec = true;
  spec.hidState = 2;
  spec.firmware = "9.1";
  m_fake->AddDevice(spec);
  spec.deviceId = 31;
  spec.logExport = false;
  m_fake->AddDevice(spec);
  LogCapture log;
  // Without feature 1002: one warning, nothing posted, the stored callback unchanged.
  std::atomic<int> firstCalls{0}, secondCalls{0};
  // This export succeeds, so its callback is the one stored for device 30. The later steps show
  // what does and does not replace it.
  ASSERT_TRUE(Wrapper().ExportLog(30, "/tmp/hid", [&](const unsigned short&, const _LogEventType&, bool) { ++firstCalls; }));
  m_fake->Reset();
  // At this point spec describes device 31 without export support. Device 30 went with the reset
  // and is added again further down.
  m_fake->AddDevice(spec);
  EXPECT_FALSE(Wrapper().ExportLog(31, "/tmp/hid", [&](const unsigned short&, const _LogEventType&, bool) { ++secondCalls; }));
  EXPECT_EQ(log.Count("Hid not support export log,device [31]"), 1);
  const auto calls = m_fake->Trace();
  // A single recorded call means that the feature query alone was made and the export itself was
  // never sent.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, "Corvane_IsFeatureSupported(31, 1002)");
  EXPECT_EQ(calls[0].thread, static_cast<uint64_t>(pthread_self()));  // on the calling thread
  // A progress event while the next export waits reaches the previous callback.
  spec.deviceId = 30;
  spec.logExport = true;
  m_fake->AddDevice(spec);
  // The event arrives inside the export call, before its result is known. The new callback must
  // not be installed yet, so firstCalls goes to 1.
  m_fake->FireInside("Corvane_ExportDevLog", {kFakeLogProgress, 30, 1, 0, true, nullptr});
  m_fake->SetResult("Corvane_ExportDevLog", 5);
  EXPECT_FALSE(Wrapper().ExportLog(30, "/tmp/hid2", [&](const unsigned short&, const _LogEventType&, bool) { ++secondCalls; }));
  EXPECT_EQ(firstCalls, 1);
  EXPECT_TRUE(log.WaitFor("Hid export log return [5], device [30], path [/tmp/hid2]"));
  // A failed export keeps the earlier callback.
  m_fake->FireNow({kFakeLogProgress, 30, 2, 0, false, nullptr});
  EXPECT_EQ(firstCalls, 2);
  // Neither of the two refused exports stored its callback: one stopped at the feature query, the
  // other came back with 5. Had either done so, the progress event just fired would have counted
  // here.
  EXPECT_EQ(secondCalls, 0);
  m_fake->FireNow({kFakeLogProgress, 77, 2, 0, false, nullptr});  // no export on that device: nothing

  EXPECT_TRUE(Wrapper().IsSupportAec(30));
  EXPECT_FALSE(Wrapper().IsSupportBypass(30));
  EXPECT_TRUE(Wrapper().IsDeviceAttached(30));
  EXPECT_FALSE(Wrapper().IsDeviceAttached(99));
  EXPECT_EQ(Wrapper().GetFirmwareVersion(30), "9.1");
  EXPECT_TRUE(log.WaitFor("GetFirmwareVersion success,device  = [30],version = [9.1]"));
  m_fake->SetResult("Corvane_GetFirmwareVersion", 3);
  EXPECT_EQ(Wrapper().GetFirmwareVersion(30), "9.1");  // what the SDK wrote, after a failure too
  EXPECT_TRUE(log.WaitFor("GetFirmwareVersion failed,device  = [30],result = [3]"));
  _Corvane_HidState state = HID_STATE_0;
  // The working state comes back through the pointer, and the return value is the SDK's code.
  EXPECT_EQ(Wrapper().GetHidMode(30, &state), RC_SUCCESS);
  EXPECT_EQ(state, HID_STATE_2);
  m_fake->SetResult("Corvane_SetHidWorkingState", 6);
  // SetHidMode hands the code on as it is, here 6, unlike the call controls above, which reduce
  // theirs to a bool.
  EXPECT_EQ(Wrapper().SetHidMode(30, HID_STATE_1), 6);
  EXPECT_TRUE(log.WaitFor("UsbSdkWrapper SetHidMode start deviceId = [30] hidState = [1]"));
  EXPECT_TRUE(Wrapper().StartExportAudioData(30, "/tmp/a"));
  // For the audio export any code other than success becomes false, and the code itself is found
  // only in the log.
  m_fake->SetResult("Corvane_StopExportAudio", 2);
  EXPECT_FALSE(Wrapper().StopExportAudioData(30));
  EXPECT_TRUE(log.WaitFor("StopExportAudioData failed, device = [30], result = [2]"));
  EXPECT_TRUE(log.WaitFor("Hid start export audio data success, device = [30]"));
}

}  // namespace

namespace {

using marl::business::talk::media::audio_device::HidEvent;
using marl::business::talk::media::audio_device::UsbSdkManagerImpl;

// hidState 1 matters to the manager tests: the manager reads it and, when it wants state 2, sends
// a change. With a device already in state 2 those expected calls could differ. The firmware "2.0"
// is what turns up as the client version.
FakeUsbSdkDevice Headset(uint16_t id, const char* serial, bool multi = false) {
  FakeUsbSdkDevice device{};
  device.deviceId = id;
  device.name = "Headset";
  device.serialNumber = serial;
  device.firmware = "2.0";
  device.multiCall = multi;
  device.hidState = 1;
  return device;
}

// The content of an attach notice, as the manager receives it. The fake needs a matching Headset
// with the same id, since the manager asks the SDK for the rest, such as the firmware version.
UsbSdkDeviceInfo Info(uint16_t id, const char* serial) {
  UsbSdkDeviceInfo info;
  info.deviceID = id;
  info.deviceName = "Headset";
  info.serialNumber = serial;
  return info;
}

// Adds a manager that is built but not started by the fixture, so the tests call FirstScan,
// OnDeviceAttached and OnHidEvent themselves. Its signals are written as short texts into one
// list: "-1:5" is event 5 for talk -1, "connect SN3 2.0" a serial number and a version.
class UsbSdkManagerTest : public UsbSdkWrapperTest {
 protected:
  void SetUp() override {
    UsbSdkWrapperTest::SetUp();
    // A skip in the base SetUp returns from that function only, so this one has to stop by itself
    // before it creates a manager.
    if (IsSkipped()) return;
    m_manager = std::make_shared<UsbSdkManagerImpl>();
    m_connections.emplace_back(m_manager->onHidEvent.Connect(
        [this](int talkId, HidEvent event) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_events.push_back(std::to_string(talkId) + ":" + std::to_string(event));
        },
        Fiber::GetCallbackExecutor(), "t"));
    m_connections.emplace_back(m_manager->onUsbConnect.Connect(
        [this](const marl::audio_device::UsbInfo& usb) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_events.push_back("connect " + usb.sn + " " + usb.clientVersion);
        },
        Fiber::GetCallbackExecutor(), "t"));
    m_connections.emplace_back(m_manager->onUsbDisconnect.Connect(
        [this](const std::string& serial) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_events.push_back("disconnect " + serial);
        },
        Fiber::GetCallbackExecutor(), "t"));
    // Connected without an executor, unlike the others, so the handler runs during the emit. This
    // is why an "aec" entry can be expected ahead of the "connect" one.
    m_aec = m_manager->onAecSupport->Connect([this](bool on) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::string("aec ") + (on ? "1" : "0"));
    });
  }
  void TearDown() override {
    // The handlers capture this fixture and its mutex, so they are disconnected before anything
    // else goes. Assigning an empty connection drops the separate one. After a skipped SetUp there
    // is nothing to release and these steps do nothing.
    m_connections.clear();
    m_aec = marl::base::threading::ScopedSignalConnection();
    m_manager.reset();
    UsbSdkWrapperTest::TearDown();
  }
  // Polls, because most signals arrive on another executor. Entries are not removed, so an equal
  // event from earlier in the test satisfies it as well.
  bool Saw(const std::string& event) {
    return beamora::testing::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // The fake's calls but the queries.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (auto& call : m_fake->Calls()) {
      // rfind with position 0 is a prefix test. It removes the support queries and firmware reads,
      // whose number is of no interest here; Corvane_GetHidWorkingState does not match and stays
      // in the expected lists.
      if (call.rfind("Corvane_Is", 0) == 0 || call.rfind("Corvane_GetFirmwareVersion", 0) == 0) continue;
      out.push_back(call);
    }
    return out;
  }

  std::shared_ptr<UsbSdkManagerImpl> m_manager;
  std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
  marl::base::threading::ScopedSignalConnection m_aec;
};

TEST_F(UsbSdkManagerTest, FirstScansListOnlyAfterAScanThatFoundDevices) {
  // No device at the first scan: the list stays empty for good.
  m_manager->FirstScan();
  // The manager is told about device 1 after a scan that found nothing. The attach is processed,
  // as the disconnect signal at the end shows, yet GetAllDevices remains empty.
  m_fake->AddDevice(Headset(1, "SN1"));
  m_manager->OnDeviceAttached(Info(1, "SN1"));
  EXPECT_TRUE(m_manager->GetAllDevices().empty());

  auto second = std::make_shared<UsbSdkManagerImpl>();
  m_fake->AddDevice(Headset(2, "SN2"));
  // The fake now holds SN1 and SN2, but the fetch reports one, so the second manager lists only
  // SN1 and gives one record back.
  m_fake->SetReportedCount(1);  // the SDK lowers the count
  second->FirstScan();
  EXPECT_EQ(m_fake->RecordsBack(), 1);
  auto listed = second->GetAllDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].sn, "SN1");
  // The client id is the serial number again, and no MAC address is filled in.
  EXPECT_EQ(listed[0].usbClientId, "SN1");
  EXPECT_EQ(listed[0].clientModel, "Headset");
  EXPECT_EQ(listed[0].clientVersion, "2.0");
  EXPECT_EQ(listed[0].mac, "");
  m_fake->Reset();
  m_fake->AddDevice(Headset(1, "SN1"));
  // Two listings cause two firmware reads and no new scan: the devices come from the manager's own
  // list, the version from the SDK each time.
  second->GetAllDevices();
  second->GetAllDevices();
  EXPECT_EQ(m_fake->Calls(), (std::vector<std::string>{"Corvane_GetFirmwareVersion(1, 128)",
                                                       "Corvane_GetFirmwareVersion(1, 128)"}));
  // Removal: the serial for a listed device, nothing for an unknown id.
  m_manager->OnDeviceRemoved(1);
  m_manager->OnDeviceRemoved(77);
  EXPECT_TRUE(Saw("disconnect SN1"));
  // The list is read after the signal has arrived, and the serial must occur once even though two
  // removals were reported.
  const auto events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect SN1"), 1);
}

TEST_F(UsbSdkManagerTest, AttachingTheCurrentDeviceIdleSendsNothingAMultiCallDeviceGetsState2) {
  m_fake->AddDevice(Headset(3, "SN3"));
  // Chosen before the device attaches, so the attach itself makes it the current one. The next
  // test does these steps the other way round.
  m_manager->SetSerialNumber("SN3");
  m_fake->Reset();
  // The reset took the device away; without it the queries made during the attach would find
  // nothing.
  m_fake->AddDevice(Headset(3, "SN3"));
  m_manager->OnDeviceAttached(Info(3, "SN3"));
  EXPECT_TRUE(Saw("connect SN3 2.0"));
  EXPECT_EQ(Events().front(), "aec 0");  // the support signals come first, synchronously
  EXPECT_TRUE(Sent().empty());

  m_fake->AddDevice(Headset(4, "SN4", true));
  m_manager->OnDeviceAttached(Info(4, "SN4"));
  // SN3 is still the current device, so the state change does not depend on being chosen. The
  // manager reads state 1 from device 4 and raises it to 2; the plain headset before it got
  // neither call.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Corvane_GetHidWorkingState(4)", "Corvane_SetHidWorkingState(4, 2)"}));
}

TEST_F(UsbSdkManagerTest, IncomingCallOnASingleCallDeviceThenTheLastTalkEnds) {
  m_fake->AddDevice(Headset(5, "SN5"));
  // Attached before it is chosen, and the calls of both steps are then cleared, so the list below
  // starts with SetRing.
  m_manager->OnDeviceAttached(Info(5, "SN5"));
  m_manager->SetSerialNumber("SN5");
  m_fake->Reset();
  m_fake->AddDevice(Headset(5, "SN5"));
  EXPECT_TRUE(m_manager->SetRing(1, true, {"Bob", "200"}));
  // The working state is read and moved from 1 to 2 before the ring is sent. As a single-call
  // device it gets the plain Corvane_SetRing, without talk id or contact.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Corvane_GetHidWorkingState(5)", "Corvane_SetHidWorkingState(5, 2)",
                                              "Corvane_SetRing(5, true)"}));
  m_manager->OnHidEvent(5, static_cast<Corvane_HidInput>(1), true);  // off hook
  EXPECT_TRUE(Saw("-1:0"));                                          // Accept
  m_fake->Reset();
  m_fake->AddDevice(Headset(5, "SN5"));
  EXPECT_TRUE(m_manager->SetRing(1, false, {}));
  EXPECT_TRUE(m_manager->SetTalking(1, true));
  // Ending the only talk clears the whole device, not just the hook: off hook, hold, ring and mute
  // are all set to false in this order, then the working state is read. The ring is therefore sent
  // as false twice in the list, once for the explicit SetRing and once here.
  EXPECT_TRUE(m_manager->SetTalking(1, false));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Corvane_SetRing(5, false)", "Corvane_SetOffHook(5, true)",
                                              "Corvane_SetOffHook(5, false)", "Corvane_SetHold(5, false)",
                                              "Corvane_SetRing(5, false)", "Corvane_SetMute(5, false)",
                                              "Corvane_GetHidWorkingState(5)"}));
  EXPECT_FALSE(m_manager->IsMute());  // the share memory was released
}

TEST_F(UsbSdkManagerTest, KeysDigitsAndTheSenderCheck) {
  LogCapture log;
  m_fake->AddDevice(Headset(6, "SN6"));
  m_manager->OnDeviceAttached(Info(6, "SN6"));
  // No current device: dropped as another device's, with 0 for the current one.
  m_manager->OnHidEvent(6, static_cast<Corvane_HidInput>(15), false);
  EXPECT_TRUE(log.WaitFor("recv device [6] notify, but not current used device [0]"));
  // The key was dropped along with its notice, so no digit is left over for the device chosen
  // next.
  EXPECT_EQ(m_manager->GetDialNumber(), "");
  m_manager->SetSerialNumber("SN6");
  // The first pass has the flag false and must add nothing; the second has it true and adds one
  // character per key. 15, 16 and 17 give 1, 2 and 3, and 25 gives #. Digits taken in both passes
  // would read "123#123#".
  for (int key : {15, 16, 17, 25}) m_manager->OnHidEvent(6, static_cast<Corvane_HidInput>(key), false);
  for (int key : {15, 16, 17, 25}) m_manager->OnHidEvent(6, static_cast<Corvane_HidInput>(key), true);
  EXPECT_EQ(m_manager->GetDialNumber(), "123#");
  m_manager->OnHidEvent(6, static_cast<Corvane_HidInput>(5), true);  // redial while idle
  EXPECT_TRUE(Saw("-1:5"));
  m_manager->OnHidEvent(6, static_cast<Corvane_HidInput>(1), true);  // hook while idle: clears the number
  EXPECT_EQ(m_manager->GetDialNumber(), "");
  // Device 7 was never attached. It is refused by the same check as before, this time with 6 as
  // the current device.
  m_manager->OnHidEvent(7, static_cast<Corvane_HidInput>(5), true);
  EXPECT_TRUE(log.WaitFor("recv device [7] notify, but not current used device [6]"));
}

TEST_F(UsbSdkManagerTest, LogExportSettlesOnceAndLateNoticesStillEmit) {
  auto device = Headset(9, "SN9");
  // Without this flag the export would end at the feature query, before any notice could matter.
  device.logExport = true;
  m_fake->AddDevice(device);
  m_manager->OnDeviceAttached(Info(9, "SN9"));
  m_manager->SetSerialNumber("SN9");
  std::atomic<int> results{0};
  auto connection = m_manager->onLogExportResult.Connect([&](bool) { ++results; }, Fiber::GetCallbackExecutor(), "t");
  // ExportDevLog blocks until an end notice or the time-out, so it needs its own thread while this
  // one fires the notices.
  auto exported = std::async(std::launch::async, [this] { return m_manager->ExportDevLog("/tmp/hid"); });
  // End notices until the export answers; the later ones hit a settled export.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    // A notice fired before the export has stored its callback is lost, so one is sent on each
    // poll until the export answers.
    m_fake->FireNow({kFakeLogProgress, 9, 1, 0, true, nullptr});
    return exported.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_TRUE(exported.get());
  m_fake->FireNow({kFakeLogProgress, 9, 1, 0, false, nullptr});  // a duplicate end notice
  m_fake->FireNow({kFakeLogProgress, 9, 0, 0, true, nullptr});   // not an end notice
  // At least two results: one from a notice up to the point where the export settled, and one from
  // the duplicate after it. The exact number depends on how many polls were needed.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return results >= 2; }));
  // A refusing device answers at once.
  m_fake->SetResult("Corvane_ExportDevLog", 4);
  // The refusal comes straight from the SDK call, so no end notice is fired and none is needed for
  // the answer.
  EXPECT_FALSE(m_manager->ExportDevLog("/tmp/hid"));
}

TEST_F(UsbSdkManagerTest, LogExportTimesOutAfterFiveSecondsOfFrameworkTime) {
  LogCapture log;
  auto device = Headset(9, "SN9");
  device.logExport = true;
  m_fake->AddDevice(device);
  m_manager->OnDeviceAttached(Info(9, "SN9"));
  m_manager->SetSerialNumber("SN9");
  std::atomic<int> results{0};
  auto connection = m_manager->onLogExportResult.Connect([&](bool) { ++results; }, Fiber::GetCallbackExecutor(), "t");
  // Created before the export starts, so that the export's wait is measured on this clock and the
  // test need not spend five real seconds.
  marl::base::threading::FakeClock clock;
  auto exported = std::async(std::launch::async, [this] { return m_manager->ExportDevLog("/tmp/hid"); });
  // The clock may move only once the export is waiting. An earlier Advance would not count towards
  // its time-out, and the steps below would come out short.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; }));
  // 4999 ms is one short of the limit, so the export must still be pending; the 50 ms are real
  // time that a too early answer would have to show itself. The next millisecond makes 5000 and
  // ends the wait with false.
  clock.Advance(4999ms);
  EXPECT_EQ(exported.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1ms);
  EXPECT_FALSE(exported.get());
  EXPECT_TRUE(log.Contains("UsbHidManager ExportDevLog timeout"));
  // The end notice after the time-out settles nothing and is still emitted.
  m_fake->FireNow({kFakeLogProgress, 9, 1, 0, true, nullptr});
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return results == 1; }));
}

TEST(UsbSdkManagerAppMode, EmptyAppModeConnectsTheHandlersAndNeverLoadsTheSdk) {
  if (std::getenv("BEAMORA_FAKE_USBSDK_VARIANT")) GTEST_SKIP() << "the manager runs over the full fake";
  marl::base::module::ModuleManager::GetInstance()->Clear();  // the application's empty app type
  // The fake can be found from here on, so a library that stays unloaded is the manager's decision
  // and not a failed search.
  marl::base::filesystem::Library::SetSearchFolders({FakeFolder()});
  LogCapture log;
  auto manager = std::make_shared<UsbSdkManagerImpl>();
  manager->OnStart();
  const std::string fake = FakeFolder() + "/libcorvaneusbsdk.so";
  // RTLD_NOLOAD never loads anything: it returns a handle only if the library is already in the
  // process, so null means it is not. This requires a process in which no other test has loaded
  // the fake.
  EXPECT_EQ(::dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The handlers are connected all the same: a first-scan notice reaches the scan.
  marl::business::talk::media::audio_device::onSdkFirstScanDone()();
  EXPECT_TRUE(log.WaitFor("First scan has not attach device"));
  EXPECT_TRUE(manager->GetAllDevices().empty());
  // Stopping answers false here, where the SDK was never initialised, and the check after it shows
  // that OnStop does not load the library either.
  EXPECT_FALSE(manager->OnStop());
  EXPECT_EQ(::dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  marl::base::filesystem::Library::SetSearchFolders({});
}

}  // namespace
