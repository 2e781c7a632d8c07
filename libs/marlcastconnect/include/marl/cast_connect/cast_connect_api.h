#pragma once

// The asynchronous client facade of the cast-connect module
// (marl::cast_connect::CastConnect).
//
// Each method copies its arguments (records and lists whole) into a task and
// returns once it is queued; the task runs on the framework's logic
// executor, looks the module up by its interface type and calls the
// operation of the same name. The answer comes once, as a job of its own, on
// the logic executor (on the callback executor for SetWifiConnectResult):
//   900200, "" and the operation's value     when the operation returned;
//   the exception's code and text and a      when the lookup (902001 "module
//   value-initialised value                  not init") or the operation threw.
// A failure of the method's own frame is answered at once on the calling
// thread. A task the executor drops is answered 900599. An empty callback is
// allowed: the operation still runs. Method monitor and job name
// "cast_connect<Method>" under "marl.cast_connect", 10 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_connect/cast_connect_observer.h"
#include "marl/cast_connect/cast_connect_types.h"
#include "marl/cast_connect/marlcastconnect_export.h"

namespace marl::cast_connect {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLCASTCONNECT_EXPORT CastConnectApi {
 public:
  CastConnectApi() = delete;

  static void InitModule(const ValueCallback<bool>& callback) noexcept;
  static void UnInitModule(const ValueCallback<bool>& callback) noexcept;
  // Answered once the module has started connecting; the outcome comes only
  // through the observer.
  static void ConnectTarget(const ConnectInfo& info, const ResultCallback& callback) noexcept;
  static void DisconnectTarget(const ValueCallback<bool>& callback) noexcept;
  // Answered on the callback executor.
  static void SetWifiConnectResult(bool connected, const ResultCallback& callback) noexcept;
  static void SetHostConfigInfo(const HostDevConfigInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxBaseInfo(const DpxDevBaseInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxHidConnectState(bool bConnect, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports,
                                      const ValueCallback<bool>& callback) noexcept;
  static void SetDpxUcpHandle(long long handle, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxDpSupportState(bool support, const ValueCallback<bool>& callback) noexcept;
  static void SetHostTlsSupportState(bool support, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxAudioDeviceInfo(const AudioInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxByodSupportState(bool support, const ValueCallback<bool>& callback) noexcept;
  static void GetHostBaseInfo(const ValueCallback<HostDevBaseInfo>& callback) noexcept;
  static void SetDpxMonitorInfo(long long handle, const ScreenRect& rect, const ValueCallback<bool>& callback) noexcept;
  static void StartProxyConnect(const ResultCallback& callback) noexcept;
  static void StopProxyConnect(const ResultCallback& callback) noexcept;
  static void GetNeedPatentByPass(const ValueCallback<bool>& callback) noexcept;
  static void Start(const ResultCallback& callback) noexcept;
  static void Stop(const ResultCallback& callback) noexcept;

  // Takes the module's signal block and connects the observer to it; a
  // failure is logged under "CastConnectApi::AddCastConnectEventObserver"
  // and goes no further.
  static void AddCastConnectEventObserver(const std::weak_ptr<CastConnectEventObserver>& observer) noexcept;
  static void RemoveCastConnectEventObserver(const std::weak_ptr<CastConnectEventObserver>& observer) noexcept;
};

}  // namespace marl::cast_connect
