#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/devman/devman.h"
#include "marl/devman/devman_records.h"
#include "marl/upgrade/upgrade.h"

namespace marl::compact::upgrade {

using marl::upgrade::FailureReason;
using marl::upgrade::PackageInfo;
using marl::upgrade::PairMode;
using marl::upgrade::UpgradeMode;
using marl::upgrade::UpgradeSignals;
using marl::upgrade::VersionUpdateInfo;

class DownloadTask;
}  // namespace marl::compact::upgrade

namespace marl::upgrade {
class UpgradeIpcServer;
}  // namespace marl::upgrade

namespace marl::compact::upgrade {

// The upgrade module. Everything runs on the logic executor (the signal
// connections, the check timer and the API's tasks) and the module holds no
// lock; a check or download blocks only its own fiber, the digest and
// storage checks run on the worker executor meanwhile.
class UpgradeImpl : public marl::upgrade::Upgrade, public std::enable_shared_from_this<UpgradeImpl> {
 public:
  UpgradeImpl();
  ~UpgradeImpl() override;

  void OnStart() override;
  void OnResume() override;
  void OnPause() override;
  void OnStop() override;

  UpgradeSignals& GetSignals() override { return m_signals; }
  void SetMode(UpgradeMode mode) override;
  PackageInfo GetCurrentLatestVersion() override;
  void EnableUpgrade(bool enable) override;
  std::string GetMobileDownloadUrl() override { return {}; }
  bool GetBusyStatus() override { return !pendingTalks.empty(); }
  void ReportUpgradeFailure(const std::string& sessionId, FailureReason reason) override;
  void SetPairMode(PairMode mode) override;
  void ReadyToUpgrade(bool ready, const std::string& version) override;
  bool ConfirmUpgrade(const std::string& version) override;
  void ReportSlaveVersion(const std::string& version) override;
  void PrepareUpgrade(const PackageInfo&) override {}
  void ConfirmReceived(const std::string& version) override;
  VersionUpdateInfo GetLastVersionUpdateInfo() override;
  void Init() override {}
  bool CanCheckUpdate(int) override { return true; }
  void OnPairingStatusChanged(marl::pairing_guest::PairingStatusType, int, const std::string&) override {}
  void Reserved() override {}

  // The check timer: armed once with `seconds` unless a check may not run now
  // (not allowed, not registered, a check running, already armed).
  void StartCheckUpdateTimer(int seconds);
  void StopCheckUpdateTimer();
  void LoadUpdateInterval();
  bool IsListedAppMode() const;

  // One check by the mode; always clears `checking` and re-arms the timer.
  void DoCheckUpdate();
  bool CompareVersion(const std::string& oldVersion, const std::string& newVersion);
  bool CheckIfPrompt(const std::string& frequency, const std::string& version, bool force);
  void NotifyNewVersion();
  void OnTalkStartEvent(int talkId);
  void OnTalkStopEvent(int talkId);
  void OnTalkReplaceEvent(int oldTalkId, int newTalkId);
  void OnPushPackageInfo(const marl::devman::PushPackageInfo& push);

  // Fetches and verifies the package; sets its `downloadedFilePath` (and the
  // name of an unnamed one) or throws MarlException.
  void DownloadPackage(PackageInfo& info);
  bool CheckFileMd5(const std::string& path, const std::string& expected);
  bool IsSystemFitForUpgrade(const std::string& packagePath);

  // The body reported for a failed session: {"reason":…,"status":"fail"}.
  static std::string FailureStatusText(FailureReason reason);
  // Below this many seconds the check interval is raised to it (0 made the
  // checks a tight loop of server requests); tests lower it.
  static void SetMinimumCheckIntervalForTesting(int seconds);

  // For tests: the state the checks read.
  const std::vector<int>& PendingTalks() const { return pendingTalks; }
  bool Checking() const { return checking; }
  int CheckUpdateInterval() const { return checkUpdateInterval; }
  bool CheckTimerStarted() const { return m_checkTimer->Started(); }

 protected:
  // The device-management module; MarlException 902001 while there is none.
  marl::devman::Devman& Devman();

  void OnRegisterStateChanged(marl::devman::RegisterState state);
  void OnProfileChanged(const std::string& key);
  void CheckPackageUpdate();
  void CheckFlaggedPackageUpdate();
  void CheckStoreUpdate();
  // Verifies the package at `path` by its size and signature (fetched into a
  // file of this run, kept as `path` + ".sig" when it holds); on refusal
  // deletes both and throws "check signature failed.".
  void VerifyPackage(const PackageInfo& info, const std::string& path, bool checkSize);
  // Bytes free for the working folder, read on the worker executor.
  virtual uint64_t AvailableStorage();
  // The bound of a package announced without a size: the largest one the
  // storage check could pass. MarlException 900599 when none could.
  int64_t UnsizedPackageLimit();
  // A package refused by a check: `path` deleted (when given), the refusal
  // of a pushed package reported as corrupted, `message` thrown.
  [[noreturn]] void RefusePackage(const PackageInfo& info, const std::string& path, const std::string& message);
  // An answer the exact-size rule refused at `path`: a refused package.
  [[noreturn]] void RefuseAnswer(const PackageInfo& info, const std::string& path);
  // A download that failed again after its kept bytes were dropped: a
  // pushed package's session learns it.
  [[noreturn]] void FailAgain(const PackageInfo& info, const std::string& failure);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::shared_ptr<marl::devman::Devman> m_devman;
  UpgradeSignals m_signals;
  std::vector<marl::base::threading::SignalConnection> m_connections;
  std::unique_ptr<marl::base::threading::SteadyTimer> m_checkTimer;
  std::shared_ptr<DownloadTask> m_downloadTask;
  // Downloads under way (logic executor only): one gate per package, which
  // a second request for the package waits at; and the files of the working
  // folder those runs hold, which no other run's sweep deletes.
  std::map<std::string, std::shared_ptr<marl::base::threading::FiberMutex>> m_packageGates;
  std::multiset<std::string> m_heldFiles;
  std::unique_ptr<marl::upgrade::UpgradeIpcServer> m_ipcServer;

  PackageInfo latestPackage;
  VersionUpdateInfo lastVersionUpdateInfo;
  std::string noticeVersion;
  std::string promptFrequency;
  bool forceUpdate = false;
  bool pushed = false;
  std::vector<int> pendingTalks;
  UpgradeMode mode = marl::upgrade::UpgradeModePackage;
  int checkUpdateInterval = 1800;
  bool shouldDownload = false;
  bool checking = false;
  bool upgradeEnable = true;
  bool notifyPending = false;
  PairMode pairMode = marl::upgrade::PairModeSingle;
  int confirmTimeoutSeconds = 5;
  // ConfirmUpgrade waits on the callback executor while ConfirmReceived runs
  // on the logic executor.
  std::mutex m_confirmMutex;
  bool confirmReceived = false;
  std::string m_confirmingVersion;  // empty while no confirmation waits
  bool registerEnable = true;

  static std::atomic<int> s_minimumCheckInterval;
};

}  // namespace marl::compact::upgrade
