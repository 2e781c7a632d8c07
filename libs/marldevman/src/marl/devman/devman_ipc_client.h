#pragma once
// The device-management module's requests to the main application (or the
// application named at construction) over the app-communication module, and
// the host changes the main application publishes on
// "/marl/devman/Devman/GetSignals". Requests block the calling task until
// the reply (the completions: until the main application has run them) and
// pass every failure of the app-communication module to the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/devman/devman_records.h"
#include "rpc_file_uploader.h"

namespace marl::devman {

struct DevmanIpcSignals {
  base::threading::AsyncSignal<std::string> onDispatcherHostChanged;
};

class DevmanIpcSignalSubscriber
    : public app_communication::ipc::SignalSubscriber<DevmanIpcSignalSubscriber, DevmanIpcSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  static const std::vector<Row>& Rows();
};

class DevmanIpcClient final : public common::devman::RpcUploadCompleter {
 public:
  // "" addresses the main application.
  explicit DevmanIpcClient(std::string appName);
  ~DevmanIpcClient();
  DevmanIpcClient(const DevmanIpcClient&) = delete;
  DevmanIpcClient& operator=(const DevmanIpcClient&) = delete;

  // Subscribes to the host changes (once; a failing subscription is dropped:
  // nothing arrives then). They are re-emitted on `Signals()`.
  void Subscribe();
  DevmanIpcSignals& Signals() { return *m_signals; }

  void FinishFeedbackUpload(const Feedback& feedback) override;
  void FinishAlarmUpload(const AlarmInfo& alarm, const std::string& logPath) override;
  std::string GetDispatcherHost();
  void SetDispatcherHost(const std::string& host);
  std::string GetDevmanDispatcherHost();
  void SetDevmanDispatcherHost(const std::string& host);

 private:
  template <typename R, typename... T>
  R Call(const char* operation, const app_communication::ipc::Arg<T>&... args);

  std::shared_ptr<DevmanIpcSignals> m_signals = std::make_shared<DevmanIpcSignals>();
  std::string m_appName;
  std::shared_ptr<DevmanIpcSignalSubscriber> m_subscriber;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::devman
