// Initialises the USB SDK wrapper over the stand-in SDK, starts a storm of
// callbacks from the SDK's own thread and returns from main while they flow:
// the process must end cleanly.
#include <string>

#include "beamora/testing/fake_usbsdk.h"
#include "marl/audio_device/usb_sdk_wrapper.h"
#include "marl/base/threading/fiber.h"

int main() {
  using marl::business::talk::media::audio_device::UsbSdkWrapper;
  marl::base::filesystem::Library::SetSearchFolders({std::string(FAKE_USBSDK_DIR) + "/full"});
  if (!UsbSdkWrapper::GetInstance().Init()) return 2;
  beamora::testing::FakeUsbSdk fake;
  if (!fake.Loaded()) return 3;
  FakeUsbSdkDevice device{};
  device.deviceId = 1;
  device.name = "Storm";
  device.serialNumber = "SN-STORM";
  fake.AddDevice(device);
  auto connection = marl::business::talk::media::audio_device::onSdkHidEvent().Connect(
      [](unsigned short, Corvane_HidInput, bool) {}, marl::base::threading::Fiber::GetCallbackExecutor(), "probe");
  for (int i = 0; i < 2000; ++i) {
    fake.FireFromThread({i % 2 ? kFakeAttach : kFakeHidInput, 1, i, 0, true, nullptr});
    fake.FireFromThread({kFakeLog, 0, 5, 0, false, "storm"});
  }
  return 0;
}
