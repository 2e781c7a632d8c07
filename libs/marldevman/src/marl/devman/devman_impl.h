#pragma once
// The device-management module: owns the REST client, the dispatcher and the
// push channel, registers the computer once it is switched on and handed the
// registration record, chooses the management server's host and carries out
// pushed commands.
//
// Every operation, timer task and signal handler runs on the framework's
// logic executor; only archive completions and file-transfer reports arrive
// elsewhere. Callbacks hold the module weakly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devman_dispatcher.h"
#include "devman_push_service.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/task.h"
#include "marl/base/threading/timer.h"
#include "marl/devman/devman.h"
#include "marl/devman/devman_client.h"
#include "marl/devman/http_process.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::devman {
class DevmanIpcServer;
}  // namespace marl::devman

namespace marl::common::devman {

class TaskProgress;

// Packs files and folders into one archive in the background.
class DevmanArchiver {
 public:
  // Called once, on any thread: 900200 and the archive, or the failure.
  using Done = std::function<void(int code, const std::string& message, const std::string& archivePath)>;
  virtual ~DevmanArchiver() = default;
  // `items`: (path, name in the archive; empty: the path's own name). Answers an id for Cancel.
  virtual int Compress(const std::vector<std::pair<std::string, std::string>>& items, Done done) = 0;
  virtual void Cancel(int id) = 0;
};

// The upload-service paths (negotiation, storage URLs, file transfer,
// completion). Without them every upload takes its multipart form through
// the REST client.
class DevmanUploads {
 public:
  virtual ~DevmanUploads() = default;
  // False: not taken by the upload service; the multipart form follows.
  virtual bool UploadFeedback(const marl::devman::Feedback& feedback, int taskId,
                              const std::shared_ptr<HttpProcess>& process) = 0;
  // -1 for an id without an upload.
  virtual int GetProgress(int taskId) = 0;
  virtual void Cancel(int taskId) = 0;
  virtual void UploadAlarm2(const marl::devman::AlarmInfo& alarm) = 0;
  virtual void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) = 0;
  // A pushed archive to `url` with `headers`, its end reported for the
  // session; throws when the transfer fails.
  virtual void UploadPushedFile(const std::string& sessionId, const std::string& url, const std::string& path,
                                const Headers& headers) = 0;
  // Cancels the compressions still running (the module's stop); their
  // waiters then end with the compression's failure.
  virtual void CancelCompressions() {}
};

class DevmanImpl : public marl::devman::Devman, public std::enable_shared_from_this<DevmanImpl> {
 public:
  DevmanImpl();
  ~DevmanImpl() override;
  DevmanImpl(const DevmanImpl&) = delete;
  DevmanImpl& operator=(const DevmanImpl&) = delete;

  void OnStart() override;
  void OnStop() override;

  marl::devman::DevmanSignals& GetSignals() override { return m_signals; }
  void SetDevmanEnable(bool enable) override;
  bool GetDevmanEnable() override { return m_enable; }
  void SetDispatcherHost(const std::string& host) override;
  std::string GetDispatcherHost() override;
  void SetDevmanDispatcherHost(const std::string& host) override;
  std::string GetDevmanDispatcherHost() override;
  void RefreshDispatcherHost(const std::string& host) override;
  marl::devman::RegisterState GetRegisterState() override { return m_registerState; }
  void SetRegisterInfos(const marl::devman::RegisterInfo& info) override;
  void UploadDevmanOtherInfo(const marl::devman::OtherInfo& info) override;
  void UploadEvent(const marl::devman::Event& event) override;
  void UploadAlarm(const marl::devman::Alarm& alarm) override;
  void UploadAlarm2(const marl::devman::AlarmInfo& alarm) override;
  marl::devman::StaticMessageList GetStaticMessageList() override;
  void DownloadFile(const marl::devman::DownloadInfo& info) override;
  void SetAutoPStatus(bool status) override;
  bool GetAutoPStatus() override;
  marl::devman::DevmanResponse SendDevmanRequest(const marl::devman::DevmanRequest& request) override;
  void UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& infos) override;
  void UploadPlugUsbsInfo(const marl::devman::UsbInfo& info) override;
  void UploadUnplugUsbsInfo(const std::string& usbClientId) override;
  marl::devman::PackageInfo GetPackagesInfo() override;
  marl::devman::VersionUpdateInfo GetVersionUpdateInfo() override;
  void UploadFeedback(const marl::devman::Feedback& feedback, int taskId) override;
  void UploadBatEvents(const std::vector<marl::event_track::StatisticsEvent>& events) override;
  int GetHttpTaskId() override;
  void CancelHttpByTaskId(int taskId) override;
  int GetUpProgressByTaskId(int taskId) override;
  int GetFeedBackProgress(int taskId) override;
  int GetDnProgressByTaskId(int taskId) override;
  std::string GetSoftwareVersion() override;
  marl::devman::RegisterInfo GetRegisterInfo() override;
  marl::devman::UploadResponse UploadMediaTrackInfo(const std::string& path, const std::string& data,
                                                    long long time) override;
  marl::devman::UploadResponse UploadBuriedPointInfo(const std::string& data) override;
  void UploadUserEventsInfo(const std::string& data) override;
  std::string GetServer(bool flag) override;
  void StartAutoPByUrl(const std::string& url) override;
  std::string GetSmartServer() override;
  void ClearAccessCache() override;
  void SetTenantId(const std::string& tenantId) override;
  void ReportUpgradeFailure(const std::string& version, const std::string& reason) override;
  void FinishAlarmUpload(const marl::devman::AlarmInfo& alarm, const std::string& logPath) override;
  void SetDevmanDispatcherHostBySource(const std::string& host, marl::devman::DispatcherHostSource source) override;
  void Forward(const std::string& path, const std::string& body) override;
  void SetZlapEnv(const std::string& env) override;
  void SetAccessToken(const std::string& token) override;
  void SetLanguage(const std::string& language) override;
  void OnStartHook() override {}

  // The upload service and the archive packer: OnStart makes the standard
  // ones where none was handed in before; tests swap them between operations
  // on the logic executor. Either may be empty (multipart forms, no packing).
  void SetUploads(std::shared_ptr<DevmanUploads> uploads) { m_uploads = std::move(uploads); }
  void SetArchiver(std::shared_ptr<DevmanArchiver> archiver) { m_archiver = std::move(archiver); }

  // The pushed commands with work of their own.
  void OnStartCapture(const std::string& sessionId);
  void OnStopCapture(const std::string& sessionId, const std::string& url, const Headers& header);
  void OnUpLoadLog(const std::string& sessionId, const std::string& url, const Headers& header);
  void UpdateConfigFileFromServer();

  // Chooses the dispatcher host: application channel, profile, redirect
  // lookup, configuration.
  void RefreshDispatcherHost();
  // The app-scheduler address of the redirect answer; empty when none, and
  // `*refused` set when the answer named a host that is not https.
  std::string GetRedirectedDispatcherHost(bool* refused = nullptr);

  std::shared_ptr<DevmanClient> Client() const { return m_client; }
  std::shared_ptr<DevmanDispatcher> Dispatcher() const { return m_dispatcher; }
  std::shared_ptr<DevmanPushService> PushService() const { return m_pushService; }

 protected:
  void RegisterTask();
  void UploadBehaviorBaseInfo();
  void StartRegisterTimer(bool now);
  // Posts `task` to the logic executor as `name`; it runs while the module lives.
  void PostWhileAlive(void (DevmanImpl::*task)(), const char* name);
  // An archive of `items`, then `then` with its path (empty: packing failed)
  // on the logic executor; its number, 0 when there is no packer.
  int Pack(const std::vector<std::pair<std::string, std::string>>& items, const char* what,
            std::function<void(DevmanImpl& self, const std::string& archive)> then);
  // The pushed archive uploads: multipart without URL, else the upload service
  // to an https URL; throw "upload file failed". Both run UploadPushedArchive.
  void UploadLogFile(const std::string& sessionId, const std::string& url, const std::string& archive,
                     const Headers& header);
  void UploadPacketFile(const std::string& sessionId, const std::string& url, const std::string& archive,
                        const Headers& header);
  void UploadPushedArchive(bool packets, const std::string& sessionId, const std::string& url,
                           const std::string& archive, const Headers& header);
  // Tells the server that the pushed session's upload failed.
  void ReportPushedUploadFailure(const std::string& sessionId);
  void ConnectSignals();
  // The settings of a pushed configuration file whose keys the allowlist admits.
  void ApplyConfigFile(const std::string& text);
  bool ConfigKeyWritable(const std::string& key, const std::vector<std::string>& allowed) const;
  // A running feedback's percentage; 0 and the warning "`unknown`[id]" for an id without one.
  int ProcessPercent(int taskId, int32_t (HttpProcess::*percent)() const, const char* unknown);
  // Logs that uploads take their multipart forms (no file-transfer module).
  void NoteNoTransfer();
  // A feedback upload's handle under its task id, replacing one of the same id; removed when that upload ends.
  std::shared_ptr<HttpProcess> CreateHttpProcess(int taskId);
  void RemoveHttpProcess(int taskId, const std::shared_ptr<HttpProcess>& process);

  std::shared_ptr<DevmanClient> m_client;
  std::shared_ptr<DevmanUploads> m_uploads;  // the file uploader's place
  marl::devman::DevmanSignals m_signals;
  std::shared_ptr<DevmanPushService> m_pushService;
  std::shared_ptr<file_transfer::FileTransfer> m_fileTransfer;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<base::threading::SteadyTimer> m_registerTimer;
  std::shared_ptr<base::threading::SimpleTask> m_registerTask;
  int m_registerRetryMinutes = 1;
  std::map<std::string, std::shared_ptr<TaskProgress>> m_captureTasks;
  std::map<int, std::shared_ptr<HttpProcess>> m_httpProcesses;
  int m_httpTaskId = 0;
  marl::devman::RegisterState m_registerState = marl::devman::RegisterStateUnregistered;
  bool m_hasRegisterInfos = false;
  // A registration is under way; another asked for meanwhile joins it.
  bool m_registering = false;
  bool m_registerJoined = false;
  std::string m_transferBusiness = "Devman";
  bool m_enable = false;
  std::unordered_map<int, int> m_compressTasks;  // number -> packer id; changed on the logic executor only
  int m_compressSeq = 1;
  bool m_registerEnable = true;
  std::string m_redirectAddress;
  std::shared_ptr<DevmanDispatcher> m_dispatcher;
  std::string m_addressKey = "general.devman_address";
  std::string m_redirectAddressKey = "general.devman.redirect_address";
  std::string m_registerEnableKey = "general.devman.register.enable";
  std::string m_appCommunicationHost;
  std::string m_configureHost;
  std::string m_language;
  std::string m_zlapEnv;
  std::string m_accessToken;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<DevmanArchiver> m_archiver;
  std::chrono::minutes m_captureLimit{60};
  // Last: its connection to m_signals ends before the signals do.
  std::shared_ptr<marl::devman::DevmanIpcServer> m_ipcServer;
};

}  // namespace marl::common::devman
