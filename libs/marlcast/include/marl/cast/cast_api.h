#pragma once

// The asynchronous client facade of the cast module (marl::cast::Cast).
//
// Each method copies its arguments (records whole) into a task and returns
// once it is queued; the task runs on the framework's logic executor, looks
// the module up by its interface type and calls the operation of the same
// name. The callback runs on the logic executor as a job of its own:
//   900200, "" and the operation's value     when the operation returned;
//   the exception's code and text and a      when the lookup (902001 "module
//   value-initialised value                  not init") or the operation threw.
// A failure of the method's own frame is answered at once on the calling
// thread. A task the executor drops is answered 900599. An empty callback is
// allowed: the operation still runs. Method monitor and job name
// "cast<Method>" under "marl.cast", 10 ms; the callback under
// "marl.api.callback", same name, 10 ms. Most operations answer 900200 with
// false or 0 when the module has nothing to act on: read the code first.

#include <functional>
#include <memory>
#include <string>

#include "marl/cast/cast_observer.h"
#include "marl/cast/cast_types.h"
#include "marl/cast/marlcast_export.h"

namespace marl::cast {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLCAST_EXPORT CastApi {
 public:
  CastApi() = delete;

  static void GetConnectionState(const ValueCallback<ConnectionState>& callback) noexcept;
  static void CreateConnection(const ConnectionParams& params, const ValueCallback<bool>& callback) noexcept;
  static void DestroyConnection(const ValueCallback<bool>& callback) noexcept;
  static void SetDpxDeviceComHandle(long long handle, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxDpSupportState(bool support, const ValueCallback<bool>& callback) noexcept;
  static void SetHostTlsSupportState(bool support, const ValueCallback<bool>& callback) noexcept;
  static void SetCastVideoInfo(const VideoCastInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void StartCast(const ValueCallback<int>& callback) noexcept;
  static void StopCast(int castId, const ValueCallback<bool>& callback) noexcept;
  static void IsCastWorking(int castId, const ValueCallback<bool>& callback) noexcept;
  static void SetEnableCastVoice(bool enable, const ValueCallback<bool>& callback) noexcept;
  static void GetEnableCastVoice(const ValueCallback<bool>& callback) noexcept;
  static void GetCastStateInfo(const ValueCallback<CastStateInfo>& callback) noexcept;
  static void SetDpxAudioDeviceInfo(const AudioInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void GetHostBaseInfo(const ValueCallback<HostDevBaseInfo>& callback) noexcept;
  static void SetAudioTalkId(int talkId, const ResultCallback& callback) noexcept;
  static void StopCast2(int castId, bool notify, const ValueCallback<bool>& callback) noexcept;
  static void SetUcpClient(long long handle, NetType netType, const ResultCallback& callback) noexcept;
  static void SetHostConfigInfo(const HostDevConfigInfo& info, const ValueCallback<bool>& callback) noexcept;
  static void Start(const ResultCallback& callback) noexcept;
  static void Stop(const ResultCallback& callback) noexcept;

  // Takes the module's signal block and connects the observer to it; a
  // failure is logged under "CastApi::AddCastEventObserver" and the caller is
  // not told.
  static void AddCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept;
  // Clears every connection made for a live observer; logs
  // "removeObserver, observer=[<address>]".
  static void RemoveCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept;
};

}  // namespace marl::cast
