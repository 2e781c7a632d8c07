/*
 * Talks to the USB SDK through the executor and waits for each answer before going on. Shutdown,
 * reconnection and state restoring each pack several entry points into one task, while listing the
 * devices goes through a separate task for every step. Each task holds its own copy of the library
 * handle, so the library object outlives the wait. Without a library the functions answer false, a
 * no-library code or nothing.
 */
#include "marl/audio_device/usb_sdk_calls.h"

#include <algorithm>
#include <cstring>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_device::usbsdk {

namespace {

using base::threading::Fiber;

std::shared_ptr<base::log::Logger> SdkLogger() { return base::log::LogManager::GetCommonLogger("marl.audio.usbsdk"); }

constexpr int kVersionBufferSize = 128;

}  // namespace

bool Uninitialize(const LibraryHandle& library, const ExecutorHandle& executor) {
  return Fiber::Await(
      [library]() -> bool {
        if (!library) return false;
        // The connecter is left before the SDK is shut down; only the second call decides the
        // result.
        Invoke<entry::Corvane_DisconnectFromCorvaneConnecter>(library.get());
        return Invoke<entry::Corvane_Uninitialize>(library.get());
      },
      executor, "USB.SDK.Corvane_Uninitialize");
}

void ReconnectFromCorvaneConnecter(const LibraryHandle& library, const ExecutorHandle& executor) {
  Fiber::Await(
      [library] {
        // Invoke would accept a null library as well; leaving here also keeps the begin and end
        // lines out of the log.
        if (!library) return;
        const auto logger = SdkLogger();
        logger->Info("call ReconnectFromCorvaneConnecter begin");
        Invoke<entry::Corvane_DisconnectFromCorvaneConnecter>(library.get());
        Invoke<entry::Corvane_ConnectToCorvaneConnecter>(library.get(), "", "");
        logger->Info("call ReconnectFromCorvaneConnecter end");
      },
      executor, "USB.SDK.ReconnectFromCorvaneConnecter");
}

void SetStateOnResume(const LibraryHandle& library, const ExecutorHandle& executor, unsigned short deviceId,
                      bool isRing, bool isTalking, bool isMute, bool isHold) {
  Fiber::Await(
      [=] {
        // Everything is captured by value, flags included, so the task reads nothing from the
        // caller's frame.
        if (!library) return;
        const auto logger = SdkLogger();
        const Library* lib = library.get();
        logger->Info("Hid set ring return [{}], device [{}] isRing [{}]",
                     static_cast<int32_t>(Invoke<entry::Corvane_SetRing>(lib, deviceId, isRing)), deviceId, isRing);
        // Resolved by hand because Invoke would answer RC_NO_LIBRARY for an absent entry point and
        // a line would be logged; the other three steps do log that code.
        if (auto* offHook = Resolve<entry::Corvane_SetOffHook>(*lib)) {
          logger->Info("Hid set OffHook return [{}], device [{}] isTalking [{}]",
                       static_cast<int32_t>(offHook(deviceId, isTalking)), deviceId, isTalking);
        }
        logger->Info("Hid set mute return [{}], device [{}] isMute [{}]",
                     static_cast<int32_t>(Invoke<entry::Corvane_SetMute>(lib, deviceId, isMute)), deviceId, isMute);
        logger->Info("Hid set hold return [{}], device [{}] isHold [{}]",
                     static_cast<int32_t>(Invoke<entry::Corvane_SetHold>(lib, deviceId, isHold)), deviceId, isHold);
      },
      executor, "USB.SDK.SetStateOnResume");
}

std::pair<_ReturnCode, std::string> GetFirmwareVersion(const LibraryHandle& library, const ExecutorHandle& executor,
                                                       unsigned short deviceId) {
  char buffer[kVersionBufferSize];
  // Zeroed first, so the text is empty when the SDK writes nothing, as happens without a library.
  std::memset(buffer, 0, sizeof buffer);
  char* at = buffer;
  // The SDK writes into this stack buffer from the executor's task, which works because Call waits
  // for the task to end.
  const _ReturnCode code = Call<entry::Corvane_GetFirmwareVersion>(library, executor, deviceId, at, kVersionBufferSize);
  // strnlen covers an answer without a terminator: 128 non-zero bytes give a text of 128
  // characters.
  return {code, std::string(buffer, strnlen(buffer, sizeof buffer))};
}

void FreeDeviceInfo(const LibraryHandle& library, const ExecutorHandle& executor, const _DeviceInfo& info) {
  Fiber::Await([library, info] { Invoke<entry::Corvane_FreeDeviceInfo>(library.get(), info); }, executor,
               "USB.SDK.FreeDeviceInfo");
}

void ListAttachedDevices(const LibraryHandle& library, const ExecutorHandle& executor,
                         const std::function<void(const _DeviceInfo&)>& copy) {
  const int n = Call<entry::Corvane_GetAttachedCorvaneDeviceNumber>(library, executor);
  if (n <= 0) return;
  std::vector<_DeviceInfo> records(static_cast<std::size_t>(n));
  // Goes in as the capacity and may come back changed, so n keeps the real length of the array.
  int count = n;
  int* countAt = &count;
  _DeviceInfo* array = records.data();
  Call<entry::Corvane_GetAttachedCorvaneDevices>(library, executor, countAt, array);
  // With n = 3, an answer of 5 is cut to 3 and an answer of -1 becomes 0, so the loop stays inside
  // records.
  const int taken = std::clamp(count, 0, n);
  for (int i = 0; i < taken; ++i) {
    if (copy) copy(records[static_cast<std::size_t>(i)]);
    // Runs even when copy is empty, because each record taken must be given back.
    FreeDeviceInfo(library, executor, records[static_cast<std::size_t>(i)]);
  }
}

}  // namespace marl::business::talk::media::audio_device::usbsdk
