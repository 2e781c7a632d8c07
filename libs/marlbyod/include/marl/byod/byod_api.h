#pragma once

// The asynchronous client of the BYOD module (marl::byod::Byod), one static
// method per module operation, in the interface's order.
//
// Each method copies its arguments (texts and records whole) into a task and
// returns once it is queued; the task runs on the framework's logic
// executor, looks the module up by its interface type and calls the
// operation of the same name. The answer comes once, as a job of its own:
//   900200, "" and the operation's value     when the operation returned;
//   the exception's code and text and a      when the lookup (902001 "module
//   value-initialised value                  not init") or the operation threw.
// StartByod, StopByod, InitDriver, UnInitDriver, SetDebugPlaybackData,
// SetDebugCapData, StartDriver and StopDriver answer on the callback
// executor, every other method on the logic executor. A failure of the
// method's own frame is answered at once on the calling thread (place
// "ByodApi::<Method>", tag "marl.byod"). A task the executor drops is
// answered 900599. An empty callback is allowed: the operation still runs.
// Method monitor and task name "byod<Method>" under "marl.byod", 10 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/byod/byod_observer.h"
#include "marl/byod/byod_types.h"
#include "marl/byod/marlbyod_export.h"

namespace marl::byod {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLBYOD_EXPORT ByodApi {
 public:
  ByodApi() = delete;

  // Takes the module's signal block and connects the observer to it
  // (ByodSignalsRegister_AddObserver) on the calling thread; a failure is
  // logged under "ByodApi::AddObserver" and goes no further.
  static void AddObserver(const std::weak_ptr<ByodObserver>& observer) noexcept;
  // Disconnects every connection of a live observer ("removeObserver,
  // observer=[<address>]"); an expired one clears nothing.
  static void RemoveObserver(const std::weak_ptr<ByodObserver>& observer) noexcept;

  static void InitByod(const ByodParam& param, const ResultCallback& callback) noexcept;
  static void UnInitByod(const ResultCallback& callback) noexcept;
  static void GetByodHostCapability(const ValueCallback<std::vector<ByodHostCapability>>& callback) noexcept;
  static void GetByodAvailable(const ValueCallback<bool>& callback) noexcept;
  static void StartByod(const std::string& hostIp, const ResultCallback& callback) noexcept;
  static void StopByod(const ResultCallback& callback) noexcept;
  static void GetByodType(const ValueCallback<ByodChannelType>& callback) noexcept;
  static void SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host,
                            const ResultCallback& callback) noexcept;
  static void GetByodCapability(const ValueCallback<ByodCapability>& callback) noexcept;
  static void ControlByod(const std::string& hostIp, const ByodStatusInfo& status,
                          const ResultCallback& callback) noexcept;
  static void GetByodState(const ValueCallback<ByodState>& callback) noexcept;
  static void CreateServer(const NetInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void ReleaseServer(const ResultCallback& callback) noexcept;
  static void GetDriverInstalled(const ValueCallback<bool>& callback) noexcept;
  static void StartInstallDriver(const ResultCallback& callback) noexcept;
  static void GetInstallState(const ValueCallback<DriverInstallState>& callback) noexcept;
  static void SetShareAudioEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetAudioTalkId(const ValueCallback<int>& callback) noexcept;
  static void InitDriver(const ResultCallback& callback) noexcept;
  static void UnInitDriver(const ResultCallback& callback) noexcept;
  static void IsSupportByod(const ValueCallback<bool>& callback) noexcept;
  static void SetDebugPlaybackData(bool enable, const ValueCallback<bool>& callback) noexcept;
  static void SetDebugCapData(bool enable, const ValueCallback<bool>& callback) noexcept;
  static void GetAudioDriverInstalled(const ValueCallback<bool>& callback) noexcept;
  static void StartInstallAudioDriver(const ResultCallback& callback) noexcept;
  static void SetAudioDevice(const std::string& name, const ValueCallback<bool>& callback) noexcept;
  static void ConnectByodServer(const ChannelInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void DisconnectByodServer(const ValueCallback<bool>& callback) noexcept;
  static void SetHardAudioEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetHardAudioEnable(const ValueCallback<bool>& callback) noexcept;
  static void HasCameraPermissions(const ValueCallback<bool>& callback) noexcept;
  static void GetCameraInstallResult(const ValueCallback<InstallExtensionError>& callback) noexcept;
  static void GetByodAvailableState(const ValueCallback<ByodAvailableState>& callback) noexcept;
  static void SetHostByodMode(bool enable, const ResultCallback& callback) noexcept;
  static void SetByodConnectingHandle(long long handle, ByodChannelType type, const ResultCallback& callback) noexcept;
  static void StartDriver(const ResultCallback& callback) noexcept;
  static void StopDriver(const ResultCallback& callback) noexcept;
  static void Start(const ResultCallback& callback) noexcept;
  static void Stop(const ResultCallback& callback) noexcept;
  static void IsSupportDriver(const ValueCallback<bool>& callback) noexcept;
};

}  // namespace marl::byod
