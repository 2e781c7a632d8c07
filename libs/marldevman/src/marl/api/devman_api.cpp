#include "marl/devman/devman_api.h"

#include "api_frame.h"
#include "marl/detail/observer_registration.h"

#define MARL_DEVMAN_ASYNC(Name, Params, ...)                                                                    \
  MARL_API_METHOD(detail::Hooks(), DevmanApi, devman, detail::kDevmanTag, Devman, kLogicExecutor, Name, Params \
                      __VA_OPT__(, ) __VA_ARGS__)

namespace marl::devman {

void DevmanSignalsRegister_AddObserver(DevmanSignals& signals, const std::weak_ptr<DevmanObserver>& observer) {
  marl::detail::ObserverRegistration<DevmanObserver> registration(observer, detail::kDevmanTag);
  if (!registration) return;
  registration.Async(signals.onRegisterStateChanged, &DevmanObserver::onRegisterStateChanged,
                     "DevmanObserver.onRegisterStateChanged");
  registration.Async(signals.onDevmanEnableChanged, &DevmanObserver::onDevmanEnableChanged,
                     "DevmanObserver.onDevmanEnableChanged");
}

void DevmanApi::AddObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept {
  client_api::WithModuleSignals<Devman>(detail::kDevmanTag, "DevmanApi::AddObserver", [&](DevmanSignals& signals) {
    DevmanSignalsRegister_AddObserver(signals, observer);
  });
}

void DevmanApi::RemoveObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kDevmanTag, "DevmanApi::RemoveObserver");
}

MARL_DEVMAN_ASYNC(SetDevmanEnable, (bool enable), enable)
MARL_DEVMAN_ASYNC(GetDevmanEnable, ())
MARL_DEVMAN_ASYNC(SetDispatcherHost, (const std::string& host), host)
MARL_DEVMAN_ASYNC(GetDispatcherHost, ())
MARL_DEVMAN_ASYNC(SetDevmanDispatcherHost, (const std::string& host), host)
MARL_DEVMAN_ASYNC(GetDevmanDispatcherHost, ())
MARL_DEVMAN_ASYNC(RefreshDispatcherHost, (const std::string& host), host)
MARL_DEVMAN_ASYNC(GetRegisterState, ())
MARL_DEVMAN_ASYNC(SetRegisterInfos, (const RegisterInfo& info), info)
MARL_DEVMAN_ASYNC(UploadDevmanOtherInfo, (const OtherInfo& info), info)
MARL_DEVMAN_ASYNC(UploadEvent, (const Event& event), event)
MARL_DEVMAN_ASYNC(UploadAlarm, (const Alarm& alarm), alarm)
MARL_DEVMAN_ASYNC(UploadAlarm2, (const AlarmInfo& alarm), alarm)
MARL_DEVMAN_ASYNC(GetStaticMessageList, ())
MARL_DEVMAN_ASYNC(DownloadFile, (const DownloadInfo& info), info)
MARL_DEVMAN_ASYNC(SetAutoPStatus, (bool status), status)
MARL_DEVMAN_ASYNC(GetAutoPStatus, ())
MARL_DEVMAN_ASYNC(SendDevmanRequest, (const DevmanRequest& request), request)
MARL_DEVMAN_ASYNC(UploadAllUsbsInfo, (const std::vector<UsbInfo>& infos), infos)
MARL_DEVMAN_ASYNC(UploadPlugUsbsInfo, (const UsbInfo& info), info)
MARL_DEVMAN_ASYNC(UploadUnplugUsbsInfo, (const std::string& usbClientId), usbClientId)
MARL_DEVMAN_ASYNC(GetPackagesInfo, ())
MARL_DEVMAN_ASYNC(GetVersionUpdateInfo, ())
MARL_DEVMAN_ASYNC(UploadFeedback, (const Feedback& feedback, int taskId), feedback, taskId)
MARL_DEVMAN_ASYNC(UploadBatEvents, (const std::vector<event_track::StatisticsEvent>& events), events)
MARL_DEVMAN_ASYNC(GetHttpTaskId, ())
MARL_DEVMAN_ASYNC(CancelHttpByTaskId, (int taskId), taskId)
MARL_DEVMAN_ASYNC(GetUpProgressByTaskId, (int taskId), taskId)
MARL_DEVMAN_ASYNC(GetFeedBackProgress, (int taskId), taskId)
MARL_DEVMAN_ASYNC(GetDnProgressByTaskId, (int taskId), taskId)
MARL_DEVMAN_ASYNC(GetSoftwareVersion, ())
MARL_DEVMAN_ASYNC(GetRegisterInfo, ())
MARL_DEVMAN_ASYNC(UploadMediaTrackInfo, (const std::string& path, const std::string& data, long long time), path,
                  data, time)
MARL_DEVMAN_ASYNC(UploadBuriedPointInfo, (const std::string& data), data)
MARL_DEVMAN_ASYNC(UploadUserEventsInfo, (const std::string& data), data)
MARL_DEVMAN_ASYNC(GetServer, (bool flag), flag)
MARL_DEVMAN_ASYNC(StartAutoPByUrl, (const std::string& url), url)
MARL_DEVMAN_ASYNC(GetSmartServer, ())
MARL_DEVMAN_ASYNC(ClearAccessCache, ())
MARL_DEVMAN_ASYNC(SetTenantId, (const std::string& tenantId), tenantId)
MARL_DEVMAN_ASYNC(ReportUpgradeFailure, (const std::string& version, const std::string& reason), version, reason)
MARL_DEVMAN_ASYNC(FinishAlarmUpload, (const AlarmInfo& alarm, const std::string& logPath), alarm, logPath)
MARL_DEVMAN_ASYNC(SetDevmanDispatcherHostBySource, (const std::string& host, DispatcherHostSource source), host,
                  source)
MARL_DEVMAN_ASYNC(Forward, (const std::string& path, const std::string& body), path, body)
MARL_DEVMAN_ASYNC(SetZlapEnv, (const std::string& env), env)
MARL_DEVMAN_ASYNC(SetAccessToken, (const std::string& token), token)
MARL_DEVMAN_ASYNC(SetLanguage, (const std::string& language), language)

}  // namespace marl::devman
