#pragma once
// The upgrade module of another application, reached through the
// framework's app-communication module: nine synchronous requests to
// "/marl/upgrade/Upgrade/<operation>" on the caller's thread (requests catch
// nothing; a reply without a value reads as false, "" or the default record,
// one of more than 1 MiB, 1,000 elements per array or 16 levels as no value,
// with a warning), and a subscriber, subscribed at construction to
// "/marl/upgrade/Upgrade/GetSignals", re-emitting members 1-5 and 9 of
// UpgradeSignals on the block bound with SetSignals, one trace line each.
// The master/slave exchange has paths of its own. Nothing in this system
// constructs it.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/upgrade/upgrade_records.h"
#include "marl/upgrade/upgrade_signals.h"

namespace marl::upgrade {

class __attribute__((visibility("default"))) UpgradeSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<UpgradeSignals_IpcClient, UpgradeSignals> {
 public:
  explicit UpgradeSignals_IpcClient(std::string name);
  // "onNewVersion"/"onNewVersionFromStore" {"info"}, "onTalkStartEvent"/
  // "onTalkStopEvent" {"talkId"}, "onTalkReplaceEvent" {"oldTalkId",
  // "newTalkId"}, "onUpgradeFailure" {"bizCode", "message"}.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Upgrade_IpcClient {
 public:
  explicit Upgrade_IpcClient(const std::string& appName);
  ~Upgrade_IpcClient();
  Upgrade_IpcClient(const Upgrade_IpcClient&) = delete;
  Upgrade_IpcClient& operator=(const Upgrade_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<UpgradeSignals>& signals);

  void SetMode(UpgradeMode mode);
  PackageInfo GetCurrentLatestVersion();
  void EnableUpgrade(bool enable);
  std::string GetMobileDownloadUrl();
  bool GetBusyStatus();
  void ReportUpgradeFailure(const std::string& sessionId, FailureReason reason);
  void SetPairMode(PairMode mode);
  void ConfirmUpgrade(const std::string& version);
  VersionUpdateInfo GetLastVersionUpdateInfo();

 private:
  app_communication::ipc::RequestClient<UpgradeSignals_IpcClient> m_client;
};

}  // namespace marl::upgrade
