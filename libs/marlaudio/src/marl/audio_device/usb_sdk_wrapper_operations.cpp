/*
 * Carries out the per-device operations by handing the current library and the executor to the
 * call helpers and waiting for the SDK's answer. Call control first asks IsSupportMultiCall, then
 * uses either an entry point for one talk or a device-wide one that is not given the talkId.
 * Operations with only a per-talk form return false on other devices. The question and the
 * operation are separate executor jobs, so other work may run between them. ExportLog also stores
 * the callback that OnLogProgress looks up later.
 */
#include "marl/audio_device/usb_sdk_wrapper.h"

namespace marl::business::talk::media::audio_device {

namespace {

namespace entry = usbsdk::entry;

constexpr int kFeatureMultiCall = 1020;
constexpr int kFeatureLogExport = 1002;

// Lets result codes and states be logged as unsigned numbers, so a negative code shows as a large
// value: -1 is printed as 4294967295.
uint32_t Code(int32_t code) { return static_cast<uint32_t>(code); }

// The SDK's contact record over the caller's texts (never null).
Corvane_Contact ContactRecord(const marl::audio_device::ContactInfo& contact) {
  // The record borrows the caller's strings, so the contact must stay alive and unchanged until
  // the SDK call has returned.
  return Corvane_Contact{contact.name.c_str(), contact.number.c_str()};
}

}  // namespace

// E picks the SDK entry point at compile time, and the arguments go in the order device, talk,
// extras. Success here is CALL_SUCCESS, whereas the device-wide calls are checked against
// RC_SUCCESS, so the two must not be swapped. The uses are all below in this file, so the
// definition need not be in the header.
template <typename E, typename... A>
bool UsbSdkWrapper::MultiCall(const char* label, unsigned short deviceId, int talkId, A... args) {
  const auto result = usbsdk::Call<E>(Library(), BoundExecutor(), deviceId, talkId, args...);
  m_logger->Info("MultiCall {} result [{}], device [{}],talkId[{}]", label, Code(result), deviceId, talkId);
  return result == CALL_SUCCESS;
}

// The version text is returned whatever the result code is; the code only decides which log line
// is written.
std::string UsbSdkWrapper::GetFirmwareVersion(unsigned short deviceId) {
  const auto [result, version] = usbsdk::GetFirmwareVersion(Library(), BoundExecutor(), deviceId);
  if (result != RC_SUCCESS) {
    m_logger->Warn("GetFirmwareVersion failed,device  = [{}],result = [{}]", deviceId, Code(result));
  } else {
    m_logger->Info("GetFirmwareVersion success,device  = [{}],version = [{}]", deviceId, version);
  }
  return version;
}

bool UsbSdkWrapper::IsSupportMultiCall(unsigned short deviceId) {
  // The job captures the handle by value, which keeps the library object alive while it waits and
  // runs. The answer is asked for on every call and not cached, so it belongs to the device id
  // given now.
  const usbsdk::LibraryHandle library = Library();
  return base::threading::Fiber::Await(
      [library, deviceId] { return usbsdk::Invoke<entry::Corvane_IsFeatureSupported>(library.get(), deviceId, kFeatureMultiCall); },
      BoundExecutor(), "USB.SDK.IsSupportMultiCall");
}

// With multi-call support, true answers the talk and false terminates it. For talkId 7 and
// isOffHook false, such a device gets Corvane_TerminateCall for talk 7, while another device gets
// Corvane_SetOffHook with false and never learns the talk.
bool UsbSdkWrapper::SetOffHook(unsigned short deviceId, bool isOffHook, int talkId) {
  if (IsSupportMultiCall(deviceId)) {
    return isOffHook ? MultiCall<entry::Corvane_AnswerCall>("Corvane_AnswerCall", deviceId, talkId)
                     : MultiCall<entry::Corvane_TerminateCall>("Corvane_TerminateCall", deviceId, talkId);
  }
  const auto result = usbsdk::Call<entry::Corvane_SetOffHook>(Library(), BoundExecutor(), deviceId, isOffHook);
  m_logger->Info("Hid set offhook return [{}], device [{}] isOffHook [{}]", Code(result), deviceId, isOffHook);
  return result == RC_SUCCESS;
}

bool UsbSdkWrapper::SetHold(unsigned short deviceId, bool isHold, int talkId,
                            const marl::audio_device::ContactInfo& contact) {
  if (IsSupportMultiCall(deviceId)) {
    // Resuming sends no contact, so it returns before the record is built.
    if (!isHold) return MultiCall<entry::Corvane_ResumeCall>("Corvane_ResumeCall", deviceId, talkId);
    Corvane_Contact record = ContactRecord(contact);
    // The SDK receives a pointer into this stack frame. It stays valid because MultiCall returns
    // only after the call on the executor has finished.
    Corvane_Contact* recordAt = &record;
    return MultiCall<entry::Corvane_HoldCall>("Corvane_HoldCall", deviceId, talkId, recordAt);
  }
  const auto result = usbsdk::Call<entry::Corvane_SetHold>(Library(), BoundExecutor(), deviceId, isHold);
  m_logger->Info("Hid set hold return [{}], device [{}] ,isHold [{}]", Code(result), deviceId, isHold);
  return result == RC_SUCCESS;
}

// Mute and unmute are two entry points when addressed to one talk, but a single one with a flag
// when addressed to the whole device.
bool UsbSdkWrapper::SetMute(unsigned short deviceId, bool isMute, int talkId) {
  if (IsSupportMultiCall(deviceId)) {
    return isMute ? MultiCall<entry::Corvane_MuteCall>("Corvane_MuteCall", deviceId, talkId)
                  : MultiCall<entry::Corvane_UnmuteCall>("Corvane_UnmuteCall", deviceId, talkId);
  }
  const auto result = usbsdk::Call<entry::Corvane_SetMute>(Library(), BoundExecutor(), deviceId, isMute);
  m_logger->Info("Hid set mute return [{}], device [{}] isMute [{}]", Code(result), deviceId, isMute);
  return result == RC_SUCCESS;
}

bool UsbSdkWrapper::SetRing(unsigned short deviceId, bool isRing, int talkId,
                            const marl::audio_device::ContactInfo& contact) {
  if (IsSupportMultiCall(deviceId)) {
    // On a multi-call device, switching the ring off sends nothing to the SDK and returns false,
    // so callers must not read that false as an SDK error.
    if (!isRing) return false;
    Corvane_Contact record = ContactRecord(contact);
    Corvane_Contact* recordAt = &record;
    return MultiCall<entry::Corvane_IncomingCall>("Corvane_IncomingCall", deviceId, talkId, recordAt);
  }
  const auto result = usbsdk::Call<entry::Corvane_SetRing>(Library(), BoundExecutor(), deviceId, isRing);
  m_logger->Info("Hid set ring return [{}], device [{}] , isRing [{}]", Code(result), deviceId, isRing);
  return result == RC_SUCCESS;
}

bool UsbSdkWrapper::SetRingBack(unsigned short deviceId, int talkId) {
  // There is no device-wide fallback: without multi-call support the result is false and no
  // operation is sent. SetEnterDial, SetOutgoingCall and UpdateContact follow the same rule.
  if (!IsSupportMultiCall(deviceId)) return false;
  return MultiCall<entry::Corvane_RingBackCall>("Corvane_RingBackCall", deviceId, talkId);
}

bool UsbSdkWrapper::SetEnterDial(unsigned short deviceId, int talkId) {
  if (!IsSupportMultiCall(deviceId)) return false;
  return MultiCall<entry::Corvane_EnterDialCall>("Corvane_EnterDialCall", deviceId, talkId);
}

bool UsbSdkWrapper::SetOutgoingCall(unsigned short deviceId, int talkId,
                                    const marl::audio_device::ContactInfo& contact) {
  if (!IsSupportMultiCall(deviceId)) return false;
  Corvane_Contact record = ContactRecord(contact);
  Corvane_Contact* recordAt = &record;
  // Called directly and not through MultiCall, so that the log line can carry the contact; the
  // check against CALL_SUCCESS is the same.
  const auto result = usbsdk::Call<entry::Corvane_OutgoingCall>(Library(), BoundExecutor(), deviceId, talkId, recordAt);
  m_logger->Info("MultiCall Corvane_OutgoingCall result [{}], device [{}],talkId[{}],contact name :[{}],number:[{}]",
                 Code(result), deviceId, talkId, contact.name, contact.number);
  return result == CALL_SUCCESS;
}

bool UsbSdkWrapper::UpdateContact(unsigned short deviceId, int talkId, const marl::audio_device::ContactInfo& contact) {
  if (!IsSupportMultiCall(deviceId)) return false;
  Corvane_Contact record = ContactRecord(contact);
  Corvane_Contact* recordAt = &record;
  return MultiCall<entry::Corvane_UpdateContact>("UpdateContact", deviceId, talkId, recordAt);
}

// Like the two queries after it, this passes on the SDK's answer as it is and remembers nothing
// between calls.
bool UsbSdkWrapper::IsDeviceAttached(unsigned short deviceId) {
  return usbsdk::Call<entry::Corvane_IsDeviceAttached>(Library(), BoundExecutor(), deviceId);
}

bool UsbSdkWrapper::IsSupportAec(unsigned short deviceId) {
  return usbsdk::Call<entry::Corvane_IsAECSupported>(Library(), BoundExecutor(), deviceId);
}

bool UsbSdkWrapper::IsSupportBypass(unsigned short deviceId) {
  return usbsdk::Call<entry::Corvane_IsSupportAudioByPass>(Library(), BoundExecutor(), deviceId);
}

bool UsbSdkWrapper::ExportLog(unsigned short deviceId, const std::string& path, LogExportCallback callback) {
  const usbsdk::LibraryHandle library = Library();
  // The feature check below uses the raw library pointer on the caller's thread, so a missing
  // library ends the export here. Holding the handle also keeps the same library for both SDK
  // calls.
  if (!library) return false;
  if (!usbsdk::Invoke<entry::Corvane_IsFeatureSupported>(library.get(), deviceId, kFeatureLogExport)) {
    m_logger->Warn("Hid not support export log,device [{}]", deviceId);
    return false;
  }
  const std::string destination = path;
  const char* text = destination.c_str();
  const auto result = usbsdk::Call<entry::Corvane_ExportDevLog>(library, BoundExecutor(), deviceId, text);
  m_logger->Info("Hid export log return [{}], device [{}], path [{}]", Code(result), deviceId, path);
  if (result != RC_SUCCESS) return false;
  // Locked only after the bound call has returned. Holding m_mutex across it would block
  // OnLogProgress, and could deadlock if the SDK reports progress from inside the call.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each device has one callback, and a newer export replaces it. A refused export returns
  // earlier, so it leaves the previous callback in place.
  m_logExportCallbacks[deviceId] = std::move(callback);
  return true;
}

bool UsbSdkWrapper::StartExportAudioData(unsigned short deviceId, const std::string& path) {
  // Points into the caller's path, which must not change until the bound call returns.
  const char* text = path.c_str();
  const auto result = usbsdk::Call<entry::Corvane_StartExportAudio>(Library(), BoundExecutor(), deviceId, text);
  if (result == RC_SUCCESS) {
    m_logger->Info("Hid start export audio data success, device = [{}]", deviceId);
    return true;
  }
  m_logger->Info("Hid start export audio data failed, device = [{}], path = [{}], result = [{}]", deviceId, path,
                 Code(result));
  return false;
}

bool UsbSdkWrapper::StopExportAudioData(unsigned short deviceId) {
  const auto result = usbsdk::Call<entry::Corvane_StopExportAudio>(Library(), BoundExecutor(), deviceId);
  if (result == RC_SUCCESS) {
    m_logger->Info("StopExportAudioData success, device = [{}]", deviceId);
    return true;
  }
  m_logger->Info("StopExportAudioData failed, device = [{}], result = [{}]", deviceId, Code(result));
  return false;
}

// Returns the SDK's code unreduced, so callers compare it with RC_SUCCESS themselves.
_ReturnCode UsbSdkWrapper::SetHidMode(unsigned short deviceId, _Corvane_HidState state) {
  m_logger->Info("UsbSdkWrapper SetHidMode start deviceId = [{}] hidState = [{}]", deviceId, Code(state));
  return usbsdk::Call<entry::Corvane_SetHidWorkingState>(Library(), BoundExecutor(), deviceId, state);
}

// The state pointer is used on the executor's thread, so it must stay valid until this returns.
_ReturnCode UsbSdkWrapper::GetHidMode(unsigned short deviceId, _Corvane_HidState* state) {
  m_logger->Info("UsbSdkWrapper GetHidMode start deviceId = [{}]", deviceId);
  return usbsdk::Call<entry::Corvane_GetHidWorkingState>(Library(), BoundExecutor(), deviceId, state);
}

// Takes no talkId, so the four flags describe the device as a whole, and no result is passed back.
void UsbSdkWrapper::SetStateOnResume(unsigned short deviceId, bool isRing, bool isTalking, bool isMute, bool isHold) {
  m_logger->Info("UsbSdkWrapper SetStateOnResume deviceId:{} ,  isRing:{}, isTalking: {},  isMute:{},  isHold:{}",
                 deviceId, isRing, isTalking, isMute, isHold);
  usbsdk::SetStateOnResume(Library(), BoundExecutor(), deviceId, isRing, isTalking, isMute, isHold);
}

// Takes no device id and returns nothing, so a caller cannot tell from here whether the reconnect
// worked.
void UsbSdkWrapper::ReconnectFromCorvaneConnecter() {
  usbsdk::ReconnectFromCorvaneConnecter(Library(), BoundExecutor());
}

}  // namespace marl::business::talk::media::audio_device
