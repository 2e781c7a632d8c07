/*
 * Builds the public calls of the ultrasound module out of shared API macros and wires observers to
 * its signals. Inside the namespace each call is defined once on UltrasoundApi, bound to the
 * module type Ultrasound and to an executor. After the namespace the same calls get a second form
 * at global scope: the four placed on kCallbackExecutor are forwarded with a callback, the other
 * nine go through MARL_API_SYNC. Observers take a separate path, in which AddObserver reaches the
 * module's signals and connects four of them, while RemoveObserver works from the observer and the
 * module tag alone.
 */
#include "marl/ultrasound/ultrasound_api.h"

#include "marl/cast_connect/api/api_frame.h"
#include "marl/client_api/api_rows.h"
#include "marl/ultrasound/ultrasound_sync_api.h"

// `__VA_OPT__(, )` emits its comma only when arguments follow, so a call without parameters such
// as `GetDetectInfo, ()` expands without a stray trailing comma.
#define MARL_US_ASYNC_ON(Where, Name, Params, ...)                                                          \
  MARL_API_METHOD(::marl::cast_connect::detail::Hooks(), UltrasoundApi, ultrasound,                         \
                  ::marl::cast_connect::detail::kUltrasoundTag, Ultrasound, Where, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)
// The usual case: the call runs on the logic executor. Use the _ON form above to choose another
// one.
#define MARL_US_ASYNC(Name, Params, ...) MARL_US_ASYNC_ON(kLogicExecutor, Name, Params __VA_OPT__(, ) __VA_ARGS__)
#define MARL_US_WAIT(Name, Params, ...)                                                                    \
  MARL_API_SYNC(::marl::cast_connect::detail::Hooks(), marl::ultrasound,                                   \
                ::marl::cast_connect::detail::kUltrasoundTag, marl::ultrasound::UltrasoundApi,             \
                marl::ultrasound::Ultrasound, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)
// Parameters are written out with their types, then the bare names are repeated as the arguments
// to pass on. Both lists must agree in order, with the callback last.
#define MARL_US_FORWARD(Name, Params, ...)                                                                  \
  MARL_API_FORWARD(marl::ultrasound, ::marl::cast_connect::detail::kUltrasoundTag,                          \
                   marl::ultrasound::UltrasoundApi, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::ultrasound {

// The executor chosen here and the second form at the end of the file go together: a call moved to
// or from kCallbackExecutor also changes between MARL_US_FORWARD and MARL_US_WAIT there.
MARL_US_ASYNC_ON(kCallbackExecutor, SetUltrasoundSendEnable, (bool enable), enable)
MARL_US_ASYNC(SetUltrasoundRecvEnable, (bool enable), enable)
MARL_US_ASYNC(SetShareConfirmEnable, (bool enable), enable)
MARL_US_ASYNC_ON(kCallbackExecutor, GetUltrasoundSendEnable, ())
MARL_US_ASYNC(GetUltrasoundRecvEnable, ())
MARL_US_ASYNC(GetShareConfirmEnable, ())
MARL_US_ASYNC_ON(kCallbackExecutor, StartUltrasoundDetect, ())
MARL_US_ASYNC_ON(kCallbackExecutor, StopUltrasoundDetect, ())
MARL_US_ASYNC(GetShareDeviceInfo, ())
MARL_US_ASYNC(ClearShareDeviceInfo, ())
MARL_US_ASYNC(GetDetectInfo, ())
MARL_US_ASYNC(ClearDetectInfo, ())
MARL_US_ASYNC(InitDetector, ())

void UltrasoundSignalsRegister_AddObserver(UltrasoundSignals& signals,
                                           const std::weak_ptr<UltrasoundObserver>& observer) {
  // Holds the observer and the tag for the four connections below. The string given with each is
  // its label, so keep it equal to the member it names.
  marl::detail::ObserverRegistration<UltrasoundObserver> registration(observer,
                                                                      cast_connect::detail::kUltrasoundTag);
  // A registration that tests false connects nothing, so none of the four signals is bound.
  if (!registration) return;
  registration.Async(signals.onUltrasoundDetectFinish, &UltrasoundObserver::onUltrasoundDetectFinish,
                     "UltrasoundObserver.onUltrasoundDetectFinish");
  registration.Async(signals.onShareDeviceInfoUpdate, &UltrasoundObserver::onShareDeviceInfoUpdate,
                     "UltrasoundObserver.onShareDeviceInfoUpdate");
  registration.Async(signals.onDetectInfoUpdate, &UltrasoundObserver::onDetectInfoUpdate,
                     "UltrasoundObserver.onDetectInfoUpdate");
  registration.Async(signals.onRetryDetect, &UltrasoundObserver::onRetryDetect, "UltrasoundObserver.onRetryDetect");
}

void UltrasoundApi::AddObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept {
  // The lambda captures `observer` by reference, so it relies on being run before AddObserver
  // returns. As the method is noexcept, an exception leaving this call would end the process.
  client_api::WithModuleSignals<Ultrasound>(cast_connect::detail::kUltrasoundTag, "UltrasoundApi::AddObserver",
                                            [&](UltrasoundSignals& signals) {
                                              UltrasoundSignalsRegister_AddObserver(signals, observer);
                                            });
}

void UltrasoundApi::RemoveObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, cast_connect::detail::kUltrasoundTag, "UltrasoundApi::RemoveObserver");
}

void AddObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept { UltrasoundApi::AddObserver(observer); }

void RemoveObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept {
  UltrasoundApi::RemoveObserver(observer);
}

}  // namespace marl::ultrasound

// A call added to this list needs a matching MARL_US_ASYNC line above, and its parameter list
// there leaves the callback out.
MARL_US_FORWARD(SetUltrasoundSendEnable, (bool enable, const ResultCallback& callback), enable, callback)
MARL_US_FORWARD(GetUltrasoundSendEnable, (const ValueCallback<bool>& callback), callback)
MARL_US_FORWARD(StartUltrasoundDetect, (const ResultCallback& callback), callback)
MARL_US_FORWARD(StopUltrasoundDetect, (const ResultCallback& callback), callback)

MARL_US_WAIT(SetUltrasoundRecvEnable, (bool enable), enable)
MARL_US_WAIT(SetShareConfirmEnable, (bool enable), enable)
MARL_US_WAIT(GetUltrasoundRecvEnable, ())
MARL_US_WAIT(GetShareConfirmEnable, ())
MARL_US_WAIT(GetShareDeviceInfo, ())
MARL_US_WAIT(ClearShareDeviceInfo, ())
MARL_US_WAIT(GetDetectInfo, ())
MARL_US_WAIT(ClearDetectInfo, ())
MARL_US_WAIT(InitDetector, ())
