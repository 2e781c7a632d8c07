#pragma once

// The asynchronous client of the device-management module
// (marl::devman::Devman), one static method per module operation in the
// interface's order: the task runs on the framework's logic executor and
// calls the operation of the same name; the answer (900200 and the value, or
// the failure's code and text with a value-initialised value; 902001 without
// the module) comes once. Monitor and task name "devman<Method>" under
// "marl.devman", 10 ms; the monitor spans only the submission.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/devman/devman.h"
#include "marl/devman/devman_observer.h"
#include "marl/event_track/statistics_event.h"

namespace marl::devman {

class __attribute__((visibility("default"))) DevmanApi {
 public:
  using ResultCallback = std::function<void(int code, const std::string& message)>;
  template <typename T>
  using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

  DevmanApi() = delete;

  // On the caller's thread: the module's signal block connected to the
  // observer; a missing module connects nothing and is reported through the
  // framework's exception handler under "DevmanApi::AddObserver".
  static void AddObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept;
  // Ends every connection of a live observer made by this class.
  static void RemoveObserver(const std::weak_ptr<DevmanObserver>& observer) noexcept;

  static void SetDevmanEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetDevmanEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetDispatcherHost(const std::string& host, const ResultCallback& callback) noexcept;
  static void GetDispatcherHost(const ValueCallback<std::string>& callback) noexcept;
  static void SetDevmanDispatcherHost(const std::string& host, const ResultCallback& callback) noexcept;
  static void GetDevmanDispatcherHost(const ValueCallback<std::string>& callback) noexcept;
  static void RefreshDispatcherHost(const std::string& host, const ResultCallback& callback) noexcept;
  static void GetRegisterState(const ValueCallback<RegisterState>& callback) noexcept;
  static void SetRegisterInfos(const RegisterInfo& info, const ResultCallback& callback) noexcept;
  static void UploadDevmanOtherInfo(const OtherInfo& info, const ResultCallback& callback) noexcept;
  static void UploadEvent(const Event& event, const ResultCallback& callback) noexcept;
  static void UploadAlarm(const Alarm& alarm, const ResultCallback& callback) noexcept;
  static void UploadAlarm2(const AlarmInfo& alarm, const ResultCallback& callback) noexcept;
  static void GetStaticMessageList(const ValueCallback<StaticMessageList>& callback) noexcept;
  static void DownloadFile(const DownloadInfo& info, const ResultCallback& callback) noexcept;
  static void SetAutoPStatus(bool status, const ResultCallback& callback) noexcept;
  static void GetAutoPStatus(const ValueCallback<bool>& callback) noexcept;
  static void SendDevmanRequest(const DevmanRequest& request, const ValueCallback<DevmanResponse>& callback) noexcept;
  static void UploadAllUsbsInfo(const std::vector<UsbInfo>& infos, const ResultCallback& callback) noexcept;
  static void UploadPlugUsbsInfo(const UsbInfo& info, const ResultCallback& callback) noexcept;
  static void UploadUnplugUsbsInfo(const std::string& usbClientId, const ResultCallback& callback) noexcept;
  static void GetPackagesInfo(const ValueCallback<PackageInfo>& callback) noexcept;
  static void GetVersionUpdateInfo(const ValueCallback<VersionUpdateInfo>& callback) noexcept;
  static void UploadFeedback(const Feedback& feedback, int taskId, const ResultCallback& callback) noexcept;
  static void UploadBatEvents(const std::vector<event_track::StatisticsEvent>& events,
                              const ResultCallback& callback) noexcept;
  static void GetHttpTaskId(const ValueCallback<int>& callback) noexcept;
  static void CancelHttpByTaskId(int taskId, const ResultCallback& callback) noexcept;
  static void GetUpProgressByTaskId(int taskId, const ValueCallback<int>& callback) noexcept;
  static void GetFeedBackProgress(int taskId, const ValueCallback<int>& callback) noexcept;
  static void GetDnProgressByTaskId(int taskId, const ValueCallback<int>& callback) noexcept;
  static void GetSoftwareVersion(const ValueCallback<std::string>& callback) noexcept;
  static void GetRegisterInfo(const ValueCallback<RegisterInfo>& callback) noexcept;
  static void UploadMediaTrackInfo(const std::string& path, const std::string& data, long long time,
                                   const ValueCallback<UploadResponse>& callback) noexcept;
  static void UploadBuriedPointInfo(const std::string& data, const ValueCallback<UploadResponse>& callback) noexcept;
  static void UploadUserEventsInfo(const std::string& data, const ResultCallback& callback) noexcept;
  static void GetServer(bool flag, const ValueCallback<std::string>& callback) noexcept;
  static void StartAutoPByUrl(const std::string& url, const ResultCallback& callback) noexcept;
  static void GetSmartServer(const ValueCallback<std::string>& callback) noexcept;
  static void ClearAccessCache(const ResultCallback& callback) noexcept;
  static void SetTenantId(const std::string& tenantId, const ResultCallback& callback) noexcept;
  static void ReportUpgradeFailure(const std::string& version, const std::string& reason,
                                   const ResultCallback& callback) noexcept;
  static void FinishAlarmUpload(const AlarmInfo& alarm, const std::string& logPath,
                                const ResultCallback& callback) noexcept;
  static void SetDevmanDispatcherHostBySource(const std::string& host, DispatcherHostSource source,
                                              const ResultCallback& callback) noexcept;
  static void Forward(const std::string& path, const std::string& body, const ResultCallback& callback) noexcept;
  static void SetZlapEnv(const std::string& env, const ResultCallback& callback) noexcept;
  static void SetAccessToken(const std::string& token, const ResultCallback& callback) noexcept;
  static void SetLanguage(const std::string& language, const ResultCallback& callback) noexcept;
};

}  // namespace marl::devman
