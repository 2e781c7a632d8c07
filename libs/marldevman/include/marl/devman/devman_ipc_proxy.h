#pragma once
// The device-management module of another application, reached through the
// framework's app-communication module: 17 synchronous requests to
// "/marl/devman/Devman/<operation>" on the caller's thread (requests catch
// nothing; replies of more than 1 MiB, 1,000 elements per array or 16
// levels read as no value, with a warning), and a subscriber, subscribed at
// construction to "/marl/devman/Devman/GetSignals", re-emitting
// "onRegisterStateChanged" {"state"} and "onDevmanEnableChanged" {"status"}
// (missing: 0 and false) on the block bound with SetSignals, one trace line
// each. Nothing in this system constructs it; the module's own IPC server
// serves only the dispatcher-host paths of these.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/devman/devman.h"

namespace marl::devman {

class __attribute__((visibility("default"))) DevmanSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<DevmanSignals_IpcClient, DevmanSignals> {
 public:
  explicit DevmanSignals_IpcClient(std::string name);
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Devman_IpcClient {
 public:
  // `appName` selects the serving application ("" is the main application).
  explicit Devman_IpcClient(const std::string& appName);
  ~Devman_IpcClient();
  Devman_IpcClient(const Devman_IpcClient&) = delete;
  Devman_IpcClient& operator=(const Devman_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<DevmanSignals>& signals);

  void SetDevmanEnable(bool status);
  bool GetDevmanEnable();  // false without a value
  // The setters send the host as "server" and, for the module's own IPC
  // server, which reads "host", under that key as well.
  void SetDispatcherHost(const std::string& server);
  std::string GetDispatcherHost();
  void SetDevmanDispatcherHost(const std::string& server);
  std::string GetDevmanDispatcherHost();
  // A reply without a state reads as not registered (1), never as registered.
  RegisterState GetRegisterState();
  void SetRegisterInfos(const RegisterInfo& info);
  void UploadDevmanOtherInfo(const OtherInfo& info);
  void UploadEvent(const Event& event);
  void UploadAlarm(const Alarm& alarm);
  void UploadAlarm2(const AlarmInfo& alarm);
  StaticMessageList GetStaticMessageList();  // empty lists without a value
  void DownloadFile(const DownloadInfo& params);
  void SetAutoPStatus(bool state);
  bool GetAutoPStatus();  // false without a value
  void SetLanguage(const std::string& language);

 private:
  app_communication::ipc::RequestClient<DevmanSignals_IpcClient> m_client;
};

}  // namespace marl::devman
