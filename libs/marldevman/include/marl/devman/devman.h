#pragma once
// The device-management module's interface: registration with the management
// server, reports, uploads, host choice and the module's signals. Found
// through the module manager by this type. The client API, the IPC layer and
// the other libraries depend on the order of the virtual operations: append,
// never reorder.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/devman/devman_records.h"
#include "marl/event_track/statistics_event.h"

namespace marl::devman {

// 0 registered; any other value not registered (a new module holds 1).
enum RegisterState : int32_t {
  RegisterStateRegistered = 0,
  RegisterStateUnregistered = 1,
};

// The module's signal block; the positions of its members are a contract.
struct DevmanSignals {
  template <typename... Args>
  using Async = base::threading::AsyncSignal<Args...>;

  Async<RegisterState> onRegisterStateChanged;    // 1
  Async<bool> onDevmanEnableChanged;              // 2
  Async<> onReLogin;                              // 3: the server asked for a new login
  Async<> onMeetingDump;                          // 4
  Async<> onReserved;                             // 5: not raised by this module
  Async<bool> onCaptureStateChanged;              // 6
  Async<bool> onBehaviorBaseInfoUploaded;         // 7
  Async<std::string> onDispatcherHostChanged;     // 8: the new host
  Async<> onMultipleServerInfoChanged;            // 9
  // 10: synchronous; each slot answers a folder whose files go into a pushed
  // capture's archive, in connection order.
  std::shared_ptr<base::threading::Signal<std::string()>> onCollectCaptureFiles =
      std::make_shared<base::threading::Signal<std::string()>>();
  Async<> onCaptureUploaded;                                          // 11
  Async<PushPackageInfo> onPushPackageInfo;                           // 12
  Async<Feedback> onFeedbackUpload;                                   // 13
  Async<std::map<int, std::vector<SyncItemResponse>>> onZPushMessages;  // 14: by message type
};

class __attribute__((visibility("default"))) Devman : public base::module::Module {
 public:
  ~Devman() override = default;

  virtual DevmanSignals& GetSignals() = 0;  // slot 6
  virtual void SetDevmanEnable(bool enable) = 0;
  virtual bool GetDevmanEnable() = 0;
  virtual void SetDispatcherHost(const std::string& host) = 0;
  virtual std::string GetDispatcherHost() = 0;  // slot 10
  virtual void SetDevmanDispatcherHost(const std::string& host) = 0;
  virtual std::string GetDevmanDispatcherHost() = 0;
  virtual void RefreshDispatcherHost(const std::string& host) = 0;
  virtual RegisterState GetRegisterState() = 0;
  virtual void SetRegisterInfos(const RegisterInfo& info) = 0;  // slot 15
  virtual void UploadDevmanOtherInfo(const OtherInfo& info) = 0;
  virtual void UploadEvent(const Event& event) = 0;
  virtual void UploadAlarm(const Alarm& alarm) = 0;
  virtual void UploadAlarm2(const AlarmInfo& alarm) = 0;
  virtual StaticMessageList GetStaticMessageList() = 0;  // slot 20
  virtual void DownloadFile(const DownloadInfo& info) = 0;
  virtual void SetAutoPStatus(bool status) = 0;
  virtual bool GetAutoPStatus() = 0;
  virtual DevmanResponse SendDevmanRequest(const DevmanRequest& request) = 0;
  // Reports to the management server; the module handles its own failures.
  virtual void UploadAllUsbsInfo(const std::vector<UsbInfo>& infos) = 0;  // slot 25
  virtual void UploadPlugUsbsInfo(const UsbInfo& info) = 0;
  virtual void UploadUnplugUsbsInfo(const std::string& usbClientId) = 0;
  virtual PackageInfo GetPackagesInfo() = 0;
  virtual VersionUpdateInfo GetVersionUpdateInfo() = 0;
  virtual void UploadFeedback(const Feedback& feedback, int taskId) = 0;  // slot 30
  virtual void UploadBatEvents(const std::vector<event_track::StatisticsEvent>& events) = 0;
  virtual int GetHttpTaskId() = 0;
  virtual void CancelHttpByTaskId(int taskId) = 0;
  virtual int GetUpProgressByTaskId(int taskId) = 0;
  virtual int GetFeedBackProgress(int taskId) = 0;  // slot 35
  virtual int GetDnProgressByTaskId(int taskId) = 0;
  virtual std::string GetSoftwareVersion() = 0;
  virtual RegisterInfo GetRegisterInfo() = 0;
  virtual UploadResponse UploadMediaTrackInfo(const std::string& path, const std::string& data,
                                              long long time) = 0;
  virtual UploadResponse UploadBuriedPointInfo(const std::string& data) = 0;  // slot 40
  virtual void UploadUserEventsInfo(const std::string& data) = 0;
  virtual std::string GetServer(bool flag) = 0;
  virtual void StartAutoPByUrl(const std::string& url) = 0;
  virtual std::string GetSmartServer() = 0;
  virtual void ClearAccessCache() = 0;  // slot 45
  virtual void SetTenantId(const std::string& tenantId) = 0;
  virtual void ReportUpgradeFailure(const std::string& version, const std::string& reason) = 0;
  virtual void FinishAlarmUpload(const AlarmInfo& alarm, const std::string& logPath) = 0;
  virtual void SetDevmanDispatcherHostBySource(const std::string& host, DispatcherHostSource source) = 0;
  virtual void Forward(const std::string& path, const std::string& body) = 0;  // slot 50
  virtual void SetZlapEnv(const std::string& env) = 0;
  virtual void SetAccessToken(const std::string& token) = 0;
  virtual void SetLanguage(const std::string& language) = 0;
  virtual void OnStartHook() = 0;  // slot 54: called near the end of OnStart
};

}  // namespace marl::devman
