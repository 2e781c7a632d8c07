// The SDK call layer against the stand-in SDK loaded by name.
#include "marl/audio_device/usb_sdk_calls.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/fake_usbsdk.h"
#include "beamora/testing/log_capture.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace {

namespace usbsdk = marl::business::talk::media::audio_device::usbsdk;
namespace entry = usbsdk::entry;
using beamora::testing::FakeUsbSdk;
using beamora::testing::LogCapture;

// The fake of the build this process tests (BEAMORA_FAKE_USBSDK_VARIANT).
std::string FakeFolder() {
  const char* variant = std::getenv("BEAMORA_FAKE_USBSDK_VARIANT");
  return std::string(FAKE_USBSDK_DIR) + "/" + (variant && *variant ? variant : "full");
}

class UsbSdkCalls : public ::testing::Test {
 protected:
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
  uint64_t ExecutorThread() {
    return marl::base::threading::Fiber::Await([] { return static_cast<uint64_t>(pthread_self()); }, m_executor, "t");
  }
  static FakeUsbSdkDevice Device(uint16_t id) {
    FakeUsbSdkDevice device{};
    device.deviceId = id;
    device.vendorId = 0x6993;
    device.name = "Speakerphone";
    device.serialNumber = "SN1";
    return device;
  }

  usbsdk::LibraryHandle m_library;
  usbsdk::ExecutorHandle m_executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("usbsdk-test", 1);
  std::unique_ptr<FakeUsbSdk> m_fakeControls;
};

TEST(UsbSdkCallsNoLibrary, EveryCallAnswersItsNoLibraryValueAndCallsNothing) {
  LogCapture log;
  auto executor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("usbsdk-test", 1);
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
  EXPECT_EQ(usbsdk::GetFirmwareVersion(none, executor, 1), std::make_pair(RC_NO_LIBRARY, std::string()));
  EXPECT_FALSE(usbsdk::Uninitialize(none, executor));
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
  Fake().SetResult("Corvane_SetRing", 7);
  const unsigned short id = 3;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_SetRing>(m_library, m_executor, id, true), 7);
  Corvane_Contact contact{"Ann", "100"};
  Corvane_Contact* contactAt = &contact;
  EXPECT_EQ(usbsdk::Call<entry::Corvane_OutgoingCall>(m_library, m_executor, id, 5, contactAt), 0);
  EXPECT_TRUE(usbsdk::Call<entry::Corvane_IsAECSupported>(m_library, m_executor, id));
  EXPECT_FALSE(usbsdk::Call<entry::Corvane_IsSupportAudioByPass>(m_library, m_executor, id));
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_SetRing(3, true)", "Corvane_OutgoingCall(3, 5, {Ann,100})",
                                                      "Corvane_IsAECSupported(3)", "Corvane_IsSupportAudioByPass(3)"}));
  // Two issuing threads: the SDK sees one call at a time, all on the executor's thread.
  Fake().Reset();
  Fake().AddDevice(device);
  std::vector<std::thread> issuers;
  for (int t = 0; t < 2; ++t) {
    issuers.emplace_back([&] {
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
  Fake().SetResult("Corvane_SetRing", 4);
  usbsdk::SetStateOnResume(m_library, m_executor, 9, false, true, true, false);
  const bool offHook = Fake().HasOffHook();
  std::vector<std::string> expected{"Corvane_SetRing(9, false)"};
  if (offHook) expected.push_back("Corvane_SetOffHook(9, true)");
  expected.push_back("Corvane_SetMute(9, true)");
  expected.push_back("Corvane_SetHold(9, false)");
  EXPECT_EQ(Fake().Calls(), expected);
  EXPECT_TRUE(log.WaitFor("Hid set hold return [0], device [9] isHold [false]"));
  EXPECT_EQ(log.Count("Hid set ring return [4], device [9] isRing [false]"), 1);
  EXPECT_EQ(log.Count("Hid set OffHook return [0], device [9] isTalking [true]"), offHook ? 1 : 0);
  EXPECT_EQ(log.Count("Hid set mute return [0], device [9] isMute [true]"), 1);

  Fake().Reset();
  usbsdk::ReconnectFromCorvaneConnecter(m_library, m_executor);
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_DisconnectFromCorvaneConnecter()",
                                                      "Corvane_ConnectToCorvaneConnecter(, )"}));
  EXPECT_TRUE(log.WaitFor("call ReconnectFromCorvaneConnecter end"));
  EXPECT_EQ(log.Count("call ReconnectFromCorvaneConnecter begin"), 1);

  Fake().Reset();
  EXPECT_TRUE(usbsdk::Uninitialize(m_library, m_executor));
  Fake().SetResult("Corvane_Uninitialize", 0);
  EXPECT_FALSE(usbsdk::Uninitialize(m_library, m_executor));
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{"Corvane_DisconnectFromCorvaneConnecter()", "Corvane_Uninitialize()",
                                                      "Corvane_DisconnectFromCorvaneConnecter()", "Corvane_Uninitialize()"}));
}

TEST_F(UsbSdkCalls, ListingTakesWhatTheCountSaysWithinTheNumberAndGivesEachBack) {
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
      serials.push_back(info.serialNumber ? info.serialNumber : "(null)");
    });
    EXPECT_EQ(static_cast<int>(serials.size()), row.taken) << row.devices << "/" << row.reported.value_or(-1);
    EXPECT_EQ(Fake().RecordsBack(), row.taken);
    EXPECT_EQ(Fake().RecordsBadBack(), 0);
    EXPECT_EQ(Fake().RecordsOut(), row.devices);
    const auto calls = Fake().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Corvane_GetAttachedCorvaneDeviceNumber()");
    if (row.devices > 0) EXPECT_EQ(calls[1], "Corvane_GetAttachedCorvaneDevices(" + std::to_string(row.devices) + ")");
  }
}

}  // namespace
