/*
 * Builds the launcher's client API in two layers: asynchronous QuenloApi methods, and free
 * functions that either pass a callback on or wait for the answer. One macro row per operation
 * generates each layer, so an operation normally has a row in both blocks with matching names and
 * parameters. CheckDpState is written out by hand because its wait differs from the other
 * synchronous calls. Observers are connected to the module's signals through a registration and
 * removed by the observer pointer alone.
 */
#include "marl/quenlo/quenlo_api.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/detail/observer_registration.h"
#include "quenlo_api_frame.h"

namespace marl::quenlo {

namespace detail {

// One object for the whole process, handed out by reference so that a change to it reaches later
// calls. With constinit it is ready before any dynamic initialization, so calls from static
// constructors work too.
client_api::ApiHooks& Hooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

}  // namespace detail

// A row gives the executor, the method name, the parameter list in parentheses and then the
// argument names again. A new parameter has to be added in both places. The rows on
// kCallbackExecutor are the ones whose free function takes a callback; those on kLogicExecutor
// have a waiting form.
MARL_QUENLO_METHOD(kCallbackExecutor, InstallLauncher, ())
MARL_QUENLO_METHOD(kCallbackExecutor, StartLauncher, (LauncherStartMode mode), mode)
MARL_QUENLO_METHOD(kLogicExecutor, StartDpxDeviceDetectTask, ())
MARL_QUENLO_METHOD(kLogicExecutor, StopDpxDeviceDetectTask, ())
MARL_QUENLO_METHOD(kCallbackExecutor, IsLauncherUpgradeNeeded, ())
MARL_QUENLO_METHOD(kCallbackExecutor, UpgradeLauncher, ())
MARL_QUENLO_METHOD(kCallbackExecutor, DetectDpxDevice, ())
MARL_QUENLO_METHOD(kLogicExecutor, GetDpxDeviceName, ())
MARL_QUENLO_METHOD(kLogicExecutor, GetDpxDeviceSn, ())
MARL_QUENLO_METHOD(kLogicExecutor, GetDpxDeviceSwVer, ())
MARL_QUENLO_METHOD(kCallbackExecutor, ConnectToDpxDevice, ())
MARL_QUENLO_METHOD(kCallbackExecutor, DisconnectFromDpxDevice, ())
MARL_QUENLO_METHOD(kCallbackExecutor, IsDpxDeviceRomUpgradeNeeded, ())
MARL_QUENLO_METHOD(kCallbackExecutor, UpgradeDpxDeviceRom, (bool accept), accept)
MARL_QUENLO_METHOD(kCallbackExecutor, IsPcClientUpgradeNeeded, ())
MARL_QUENLO_METHOD(kCallbackExecutor, UpgradePcClient, ())
MARL_QUENLO_METHOD(kCallbackExecutor, StartPcClient, ())
MARL_QUENLO_METHOD(kLogicExecutor, GetUpgradeProgress, ())
MARL_QUENLO_METHOD(kLogicExecutor, SetDpxFactory, ())
MARL_QUENLO_METHOD(kLogicExecutor, SetLocalAppDataPath, (const std::string& path), path)
MARL_QUENLO_METHOD(kLogicExecutor, SetAppDataPath, (const std::string& path), path)
MARL_QUENLO_METHOD(kLogicExecutor, SetApplicationSupportPath, (const std::string& path), path)
MARL_QUENLO_METHOD(kLogicExecutor, CheckDpState, ())
MARL_QUENLO_METHOD(kLogicExecutor, SetCheckDpStateEnable, (bool enable), enable)
MARL_QUENLO_METHOD(kCallbackExecutor, StartPcClient2, (const std::vector<std::string>& args), args)

void QuenloSignalsRegister_AddObserver(QuenloSignals& signals, const std::weak_ptr<QuenloEventObserver>& observer) {
  // Connects one observer to all four signals under a single registration. If the registration
  // tests false, nothing is connected and the caller gets no sign of it.
  marl::detail::ObserverRegistration<QuenloEventObserver> registration(observer, detail::kQuenloTag);
  if (!registration) return;
// The member name is used for the signal, for the observer method and, as text, for the label, so
// the signal and the method must keep the same name. A new event needs one more line below.
#define MARL_QUENLO_OBSERVE(member) \
  registration.Async(signals.member, &QuenloEventObserver::member, "QuenloEventObserver." #member)
  MARL_QUENLO_OBSERVE(onUpgradeInfoChanged);
  MARL_QUENLO_OBSERVE(onDeviceAdd);
  MARL_QUENLO_OBSERVE(onDeviceRemove);
  MARL_QUENLO_OBSERVE(onConnectionInfoChanged);
#undef MARL_QUENLO_OBSERVE
}

void QuenloApi::AddQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept {
  // The lambda captures the observer by reference, so it has to finish before this function
  // returns.
  client_api::WithModuleSignals<Quenlo>(detail::kQuenloTag, "QuenloApi::AddQuenloEventObserver",
                                        [&](QuenloSignals& signals) { QuenloSignalsRegister_AddObserver(signals, observer); });
}

void QuenloApi::RemoveQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept {
  // Needs no module signals, unlike adding: the observer and the tag are enough.
  marl::detail::RemoveObserver(observer, detail::kQuenloTag, "QuenloApi::RemoveQuenloEventObserver");
}

void AddQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept {
  QuenloApi::AddQuenloEventObserver(observer);
}

void RemoveQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept {
  QuenloApi::RemoveQuenloEventObserver(observer);
}

// The pod's DP state may take the module up to its own 5 s wait: bounded at
// twice that, and refused at once where a plain wait would hold up the
// executor that has to answer.
Response<bool> CheckDpState() noexcept {
  // Tested before the call is made, so a refused caller starts no work in the module. It gets
  // kUnfinishedTask and this message at once.
  if (base::threading::detail::OnExecutorThread()) {
    Response<bool> refused;
    refused.code = base::result::kUnfinishedTask;
    refused.message = "CheckDpState called on a framework executor thread";
    return refused;
  }
  // The limit is read from the hooks on each call, so a changed hook takes effect here as well; a
  // limit of 5 s gives a wait of 10 s.
  return client_api::CallSync<&Quenlo::CheckDpState>(detail::kQuenloTag, "CheckDpState", client_api::Wait::kBounded,
                                                    2 * detail::Hooks().SyncCallLimit(), &QuenloApi::CheckDpState);
}

}  // namespace marl::quenlo

// These rows stand outside the namespace, so their parameter types are written with full
// qualification. A row that takes a callback uses the forwarding form and the others use the
// waiting form. CheckDpState has no row here because a generated one would clash with the function
// above.
MARL_QUENLO_FORWARD(InstallLauncher, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_FORWARD(StartLauncher, (marl::quenlo::LauncherStartMode mode, const marl::quenlo::ResultCallback& callback),
                    mode, callback)
MARL_QUENLO_SYNC(StartDpxDeviceDetectTask, ())
MARL_QUENLO_SYNC(StopDpxDeviceDetectTask, ())
MARL_QUENLO_FORWARD(IsLauncherUpgradeNeeded, (const marl::quenlo::ValueCallback<bool>& callback), callback)
MARL_QUENLO_FORWARD(UpgradeLauncher, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_FORWARD(DetectDpxDevice, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_SYNC(GetDpxDeviceName, ())
MARL_QUENLO_SYNC(GetDpxDeviceSn, ())
MARL_QUENLO_SYNC(GetDpxDeviceSwVer, ())
MARL_QUENLO_FORWARD(ConnectToDpxDevice, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_FORWARD(DisconnectFromDpxDevice, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_FORWARD(IsDpxDeviceRomUpgradeNeeded, (const marl::quenlo::ValueCallback<bool>& callback), callback)
MARL_QUENLO_FORWARD(UpgradeDpxDeviceRom, (bool accept, const marl::quenlo::ResultCallback& callback), accept, callback)
MARL_QUENLO_FORWARD(IsPcClientUpgradeNeeded, (const marl::quenlo::ValueCallback<bool>& callback), callback)
MARL_QUENLO_FORWARD(UpgradePcClient, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_FORWARD(StartPcClient, (const marl::quenlo::ResultCallback& callback), callback)
MARL_QUENLO_SYNC(GetUpgradeProgress, ())
MARL_QUENLO_SYNC(SetDpxFactory, ())
MARL_QUENLO_SYNC(SetLocalAppDataPath, (const std::string& path), path)
MARL_QUENLO_SYNC(SetAppDataPath, (const std::string& path), path)
MARL_QUENLO_SYNC(SetApplicationSupportPath, (const std::string& path), path)
MARL_QUENLO_SYNC(SetCheckDpStateEnable, (bool enable), enable)
MARL_QUENLO_FORWARD(StartPcClient2,
                    (const std::vector<std::string>& args, const marl::quenlo::ResultCallback& callback), args,
                    callback)
