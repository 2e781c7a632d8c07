#include "marl/cast/cast_api.h"

#include "api_frame.h"
#include "marl/cast/cast.h"
#include "marl/cast/cast_sync_api.h"

#define MARL_CAST_ASYNC(Name, Params, ...) \
  MARL_CAST_METHOD(CastApi, cast, detail::kCastTag, Cast, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_CAST_WAIT(Name, Params, ...)                                                                      \
  MARL_CAST_SYNC(marl::cast, marl::cast::detail::kCastTag, marl::cast::CastApi, marl::cast::Cast, kLimited, Name, \
                 Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::cast {

MARL_CAST_ASYNC(GetConnectionState, ())
MARL_CAST_ASYNC(CreateConnection, (const ConnectionParams& params), params)
MARL_CAST_ASYNC(DestroyConnection, ())
MARL_CAST_ASYNC(SetDpxDeviceComHandle, (long long handle), handle)
MARL_CAST_ASYNC(SetDpxDpSupportState, (bool support), support)
MARL_CAST_ASYNC(SetHostTlsSupportState, (bool support), support)
MARL_CAST_ASYNC(SetCastVideoInfo, (const VideoCastInfo& info), info)
MARL_CAST_ASYNC(StartCast, ())
MARL_CAST_ASYNC(StopCast, (int castId), castId)
MARL_CAST_ASYNC(IsCastWorking, (int castId), castId)
MARL_CAST_ASYNC(SetEnableCastVoice, (bool enable), enable)
MARL_CAST_ASYNC(GetEnableCastVoice, ())
MARL_CAST_ASYNC(GetCastStateInfo, ())
MARL_CAST_ASYNC(SetDpxAudioDeviceInfo, (const AudioInfo& info), info)
MARL_CAST_ASYNC(GetHostBaseInfo, ())
MARL_CAST_ASYNC(SetAudioTalkId, (int talkId), talkId)
MARL_CAST_ASYNC(StopCast2, (int castId, bool notify), castId, notify)
MARL_CAST_ASYNC(SetUcpClient, (long long handle, NetType netType), handle, netType)
MARL_CAST_ASYNC(SetHostConfigInfo, (const HostDevConfigInfo& info), info)
MARL_CAST_ASYNC(Start, ())
MARL_CAST_ASYNC(Stop, ())

void CastSignalsRegister_AddObserver(CastSignals& signals, const std::weak_ptr<CastEventObserver>& observer) {
  marl::detail::ObserverRegistration<CastEventObserver> registration(observer, detail::kCastTag);
  if (!registration) return;
#define MARL_CAST_OBSERVE(member) \
  registration.Async(signals.member, &CastEventObserver::member, "CastEventObserver." #member)
  MARL_CAST_OBSERVE(onCastStateChanged);
  MARL_CAST_OBSERVE(onConnectionStateChanged);
  MARL_CAST_OBSERVE(onCastActionRequest);
  MARL_CAST_OBSERVE(onCastStartVideoCapture);
  MARL_CAST_OBSERVE(onCastRestartVideoCapture);
  MARL_CAST_OBSERVE(onCastAudioShareStateChanged);
  MARL_CAST_OBSERVE(onCastReject);
  MARL_CAST_OBSERVE(onCastStopVideoCapture);
  MARL_CAST_OBSERVE(onCastRequest);
  MARL_CAST_OBSERVE(onHostInfoChanged);
  MARL_CAST_OBSERVE(onConnectionStateChanged2);
#undef MARL_CAST_OBSERVE
}

void CastApi::AddCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept {
  detail::WithSignals<Cast>(detail::kCastTag, "CastApi::AddCastEventObserver",
                            [&](CastSignals& signals) { CastSignalsRegister_AddObserver(signals, observer); });
}

void CastApi::RemoveCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kCastTag, "CastApi::RemoveCastEventObserver");
}

void AddCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept {
  CastApi::AddCastEventObserver(observer);
}

void RemoveCastEventObserver(const std::weak_ptr<CastEventObserver>& observer) noexcept {
  CastApi::RemoveCastEventObserver(observer);
}

}  // namespace marl::cast

MARL_CAST_WAIT(GetConnectionState, ())
MARL_CAST_WAIT(CreateConnection, (const ConnectionParams& params), params)
MARL_CAST_WAIT(DestroyConnection, ())
MARL_CAST_WAIT(SetDpxDeviceComHandle, (long long handle), handle)
MARL_CAST_WAIT(SetDpxDpSupportState, (bool support), support)
MARL_CAST_WAIT(SetHostTlsSupportState, (bool support), support)
MARL_CAST_WAIT(SetCastVideoInfo, (const VideoCastInfo& info), info)
MARL_CAST_WAIT(StartCast, ())
MARL_CAST_WAIT(StopCast, (int castId), castId)
MARL_CAST_WAIT(IsCastWorking, (int castId), castId)
MARL_CAST_WAIT(SetEnableCastVoice, (bool enable), enable)
MARL_CAST_WAIT(GetEnableCastVoice, ())
MARL_CAST_WAIT(GetCastStateInfo, ())
MARL_CAST_WAIT(SetDpxAudioDeviceInfo, (const AudioInfo& info), info)
MARL_CAST_WAIT(GetHostBaseInfo, ())
MARL_CAST_WAIT(SetAudioTalkId, (int talkId), talkId)
MARL_CAST_WAIT(StopCast2, (int castId, bool notify), castId, notify)
MARL_CAST_WAIT(SetUcpClient, (long long handle, NetType netType), handle, netType)
MARL_CAST_WAIT(SetHostConfigInfo, (const HostDevConfigInfo& info), info)
MARL_CAST_WAIT(Start, ())
MARL_CAST_WAIT(Stop, ())
