#pragma once
// The SDK's entry points as one table (name, function type, the answer when
// no library is loaded) and the call form: each call copies the library
// handle, runs on the SDK executor as "USB.SDK.<name>" and resolves its
// entry point at that moment.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marl/audio_device/corvane_usbsdk.h"
#include "marl/base/filesystem/library.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio_device::usbsdk {

using Library = base::filesystem::Library;
using LibraryHandle = std::shared_ptr<Library>;
using ExecutorHandle = std::shared_ptr<base::threading::Executor>;

// X(name, function type, answer without a library; void entry points: none)
#define MARL_USBSDK_ENTRY_POINTS(X, V)                                                                         \
  V(Corvane_RegisterSdkLogCallBack, void(Corvane_SdkLogCallBack))                                               \
  V(Corvane_SetAppID, void(const char*))                                                                        \
  V(Corvane_ConnectToCorvaneConnecter, void(const char*, const char*))                                          \
  V(Corvane_Initialize, void(Corvane_FirstScanDoneCallBack, Corvane_DeviceConnectedCallBack,                    \
                             Corvane_DeviceDisconnectedCallBack, Corvane_SpareCallBack, Corvane_HidInputCallBack, \
                             const void*))                                                                      \
  V(Corvane_RegisterLogProgressCallBack, void(Corvane_LogProgressCallBack))                                     \
  V(Corvane_SetStdHidEventsFromCorvaneDevices, void(int32_t))                                                   \
  V(Corvane_RegisterCallAction, void(Corvane_CallActionCallBack))                                               \
  V(Corvane_RegisterDialNumChanged, void(Corvane_DialNumChangedCallBack))                                       \
  V(Corvane_DisconnectFromCorvaneConnecter, void())                                                             \
  X(Corvane_Uninitialize, bool(), false)                                                                        \
  X(Corvane_GetFirmwareVersion, _ReturnCode(unsigned short, char*, int), RC_NO_LIBRARY)                         \
  X(Corvane_AnswerCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                               \
  X(Corvane_TerminateCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                            \
  X(Corvane_SetOffHook, _ReturnCode(unsigned short, bool), RC_NO_LIBRARY)                                       \
  X(Corvane_HoldCall, Corvane_CallReturn(unsigned short, int, Corvane_Contact*), CALL_NO_LIBRARY)               \
  X(Corvane_ResumeCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                               \
  X(Corvane_SetHold, _ReturnCode(unsigned short, bool), RC_NO_LIBRARY)                                          \
  X(Corvane_MuteCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                                 \
  X(Corvane_UnmuteCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                               \
  X(Corvane_SetMute, _ReturnCode(unsigned short, bool), RC_NO_LIBRARY)                                          \
  X(Corvane_IncomingCall, Corvane_CallReturn(unsigned short, int, Corvane_Contact*), CALL_NO_LIBRARY)           \
  X(Corvane_SetRing, _ReturnCode(unsigned short, bool), RC_NO_LIBRARY)                                          \
  X(Corvane_RingBackCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                             \
  X(Corvane_EnterDialCall, Corvane_CallReturn(unsigned short, int), CALL_NO_LIBRARY)                            \
  X(Corvane_OutgoingCall, Corvane_CallReturn(unsigned short, int, Corvane_Contact*), CALL_NO_LIBRARY)           \
  X(Corvane_UpdateContact, Corvane_CallReturn(unsigned short, int, Corvane_Contact*), CALL_NO_LIBRARY)          \
  X(Corvane_IsDeviceAttached, bool(unsigned short), false)                                                      \
  X(Corvane_IsAECSupported, bool(unsigned short), false)                                                        \
  X(Corvane_IsSupportAudioByPass, bool(unsigned short), false)                                                  \
  X(Corvane_IsFeatureSupported, bool(unsigned short, int), false)                                               \
  X(Corvane_ExportDevLog, _ReturnCode(unsigned short, const char*), RC_NO_LIBRARY)                              \
  X(Corvane_StartExportAudio, _ReturnCode(unsigned short, const char*), RC_NO_LIBRARY)                          \
  X(Corvane_StopExportAudio, _ReturnCode(unsigned short), RC_NO_LIBRARY)                                        \
  X(Corvane_SetHidWorkingState, _ReturnCode(unsigned short, _Corvane_HidState), RC_NO_LIBRARY)                  \
  X(Corvane_GetHidWorkingState, _ReturnCode(unsigned short, _Corvane_HidState*), RC_NO_LIBRARY)                 \
  X(Corvane_GetAttachedCorvaneDeviceNumber, int(), 0)                                                           \
  V(Corvane_GetAttachedCorvaneDevices, void(int*, _DeviceInfo*))                                                \
  V(Corvane_FreeDeviceInfo, void(_DeviceInfo))

template <typename F>
struct ResultOf;
template <typename R, typename... A>
struct ResultOf<R(A...)> {
  using type = R;
};

namespace entry {
#define MARL_USBSDK_VALUE_ENTRY(NAME, TYPE, NO_LIBRARY)                                       \
  struct NAME {                                                                               \
    static constexpr const char* kName = #NAME;                                               \
    using Function = TYPE;                                                                    \
    static auto NoLibrary() { return static_cast<typename ResultOf<Function>::type>(NO_LIBRARY); } \
  };
#define MARL_USBSDK_VOID_ENTRY(NAME, TYPE)      \
  struct NAME {                                 \
    static constexpr const char* kName = #NAME; \
    using Function = TYPE;                      \
    static void NoLibrary() {}                  \
  };
MARL_USBSDK_ENTRY_POINTS(MARL_USBSDK_VALUE_ENTRY, MARL_USBSDK_VOID_ENTRY)
#undef MARL_USBSDK_VALUE_ENTRY
#undef MARL_USBSDK_VOID_ENTRY
}  // namespace entry

// The entry point of `E` in `library` now; null when absent.
template <typename E>
typename E::Function* Resolve(const Library& library) {
  return reinterpret_cast<typename E::Function*>(library.GetFunction(E::kName));
}

// Calls `E` on this thread: the no-library answer without a loaded library
// (or without the entry point), else the entry point's own result.
template <typename E, typename... A>
auto Invoke(const Library* library, A... args) {
  if (!library) return E::NoLibrary();
  auto* function = Resolve<E>(*library);
  if (!function) return E::NoLibrary();
  return function(args...);
}

// The executor-bound call under "USB.SDK." + name; waits for the answer. An
// exception of the task is thrown here, a dropped task throws 900599.
template <typename E, typename... A>
auto Call(const LibraryHandle& library, const ExecutorHandle& executor, A... args) {
  return base::threading::Fiber::Await([library, args...]() { return Invoke<E>(library.get(), args...); },
                                       executor, std::string("USB.SDK.") + E::kName);
}

// The sequences that run inside one task.

// Disconnect from the connecter, then uninitialise; false without a library.
bool Uninitialize(const LibraryHandle& library, const ExecutorHandle& executor);
// "USB.SDK.ReconnectFromCorvaneConnecter": disconnect, connect with two empty
// texts, between a begin and an end line; nothing without a library.
void ReconnectFromCorvaneConnecter(const LibraryHandle& library, const ExecutorHandle& executor);
// "USB.SDK.SetStateOnResume": ring, off hook (skipped when the entry point is
// absent), mute, hold, each with its line whatever it answered.
void SetStateOnResume(const LibraryHandle& library, const ExecutorHandle& executor, unsigned short deviceId,
                      bool isRing, bool isTalking, bool isMute, bool isHold);
// The version text read from the 128-byte buffer (never past it) and the code.
std::pair<_ReturnCode, std::string> GetFirmwareVersion(const LibraryHandle& library, const ExecutorHandle& executor,
                                                       unsigned short deviceId);
// The attached devices: the number, then as many records as the SDK then
// says (clamped to [0, N]); each is handed to `copy` and then given back with
// "USB.SDK.FreeDeviceInfo". Three kinds of executor-bound call.
void ListAttachedDevices(const LibraryHandle& library, const ExecutorHandle& executor,
                         const std::function<void(const _DeviceInfo&)>& copy);
// Gives one record back ("USB.SDK.FreeDeviceInfo"), waiting.
void FreeDeviceInfo(const LibraryHandle& library, const ExecutorHandle& executor, const _DeviceInfo& info);

}  // namespace marl::business::talk::media::audio_device::usbsdk
