/*
 * Gives the BYOD client methods a free-function form built over ByodApi. Each line picks one of
 * three behaviours: a wait with the bound kept in the test hooks, a wait of kind kUnlimited, or a
 * forward that hands the caller's callback to the asynchronous method of the same name. An
 * operation needs its ByodApi method before it can have a line here.
 */
#include "marl/byod/byod_sync_api.h"

#include "api_frame.h"
#include "marl/byod/byod.h"

// The lines below stand outside any namespace, so marl::byod is itself an argument and the other
// names are fully qualified. Parameter types such as ByodParam stay unqualified and have to
// resolve where MARL_API_SYNC places them.
#define MARL_BYOD_WAIT_AS(WaitKind, Name, Params, ...)                                                    \
  MARL_API_SYNC(marl::byod::detail::Hooks(), marl::byod, marl::byod::detail::kByodTag, marl::byod::ByodApi, \
                marl::byod::Byod, WaitKind, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_BYOD_WAIT(Name, Params, ...) MARL_BYOD_WAIT_AS(kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// Takes a name only and supplies the empty parameter list, so an operation with parameters cannot
// use it. The caller's thread has no time limit here.
#define MARL_BYOD_WAIT_UNBOUNDED(Name) MARL_BYOD_WAIT_AS(kUnlimited, Name, ())
// No __VA_OPT__ is needed because the arguments always end with the callback. Its type follows the
// module's result: StartByod returns nothing and takes ResultCallback, SetDebugPlaybackData
// returns a bool and takes ValueCallback<bool>.
#define MARL_BYOD_FORWARD(Name, Params, ...) \
  MARL_API_FORWARD(marl::byod, marl::byod::detail::kByodTag, marl::byod::ByodApi, Name, Params, __VA_ARGS__)

MARL_BYOD_WAIT(InitByod, (const ByodParam& param), param)
MARL_BYOD_WAIT(UnInitByod, ())
MARL_BYOD_WAIT(GetByodHostCapability, ())
MARL_BYOD_WAIT(GetByodAvailable, ())
MARL_BYOD_FORWARD(StartByod, (const std::string& hostIp, const ResultCallback& callback), hostIp, callback)
MARL_BYOD_FORWARD(StopByod, (const ResultCallback& callback), callback)
MARL_BYOD_WAIT(GetByodType, ())
MARL_BYOD_WAIT(SetByodHandle, (long long handle, ByodChannelType type, const HostInfo& host), handle, type, host)
MARL_BYOD_WAIT(GetByodCapability, ())
MARL_BYOD_WAIT(ControlByod, (const std::string& hostIp, const ByodStatusInfo& status), hostIp, status)
MARL_BYOD_WAIT(GetByodState, ())
MARL_BYOD_WAIT_UNBOUNDED(ReleaseServer)
MARL_BYOD_WAIT(GetDriverInstalled, ())
MARL_BYOD_WAIT_UNBOUNDED(StartInstallDriver)
MARL_BYOD_WAIT(GetInstallState, ())
MARL_BYOD_WAIT(SetShareAudioEnable, (bool enable), enable)
MARL_BYOD_WAIT(GetAudioTalkId, ())
MARL_BYOD_FORWARD(InitDriver, (const ResultCallback& callback), callback)
MARL_BYOD_FORWARD(UnInitDriver, (const ResultCallback& callback), callback)
MARL_BYOD_WAIT(IsSupportByod, ())
MARL_BYOD_FORWARD(SetDebugPlaybackData, (bool enable, const ValueCallback<bool>& callback), enable, callback)
MARL_BYOD_FORWARD(SetDebugCapData, (bool enable, const ValueCallback<bool>& callback), enable, callback)
MARL_BYOD_WAIT(GetAudioDriverInstalled, ())
MARL_BYOD_WAIT_UNBOUNDED(StartInstallAudioDriver)
MARL_BYOD_WAIT(SetAudioDevice, (const std::string& name), name)
MARL_BYOD_WAIT(ConnectByodServer, (const ChannelInfo& info), info)
MARL_BYOD_WAIT(DisconnectByodServer, ())
MARL_BYOD_WAIT(SetHardAudioEnable, (bool enable), enable)
MARL_BYOD_WAIT(GetHardAudioEnable, ())
MARL_BYOD_WAIT(HasCameraPermissions, ())
MARL_BYOD_WAIT(GetCameraInstallResult, ())
MARL_BYOD_WAIT(GetByodAvailableState, ())
MARL_BYOD_WAIT(SetHostByodMode, (bool enable), enable)
MARL_BYOD_WAIT(SetByodConnectingHandle, (long long handle, ByodChannelType type), handle, type)
MARL_BYOD_FORWARD(StartDriver, (const ResultCallback& callback), callback)
MARL_BYOD_FORWARD(StopDriver, (const ResultCallback& callback), callback)
MARL_BYOD_WAIT(Start, ())
MARL_BYOD_WAIT(Stop, ())
MARL_BYOD_WAIT(IsSupportDriver, ())

namespace marl::byod {

void AddObserver(const std::weak_ptr<ByodObserver>& observer) noexcept { ByodApi::AddObserver(observer); }

void RemoveObserver(const std::weak_ptr<ByodObserver>& observer) noexcept { ByodApi::RemoveObserver(observer); }

}  // namespace marl::byod
