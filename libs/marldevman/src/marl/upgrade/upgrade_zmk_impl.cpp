/*
 * Runs the slave's side of an upgrade: it follows pairing and application state, fetches the
 * package the master offers and reports the outcome back. PrepareUpgrade() takes a verified copy
 * from the work folder or starts a download, whose events then drive OnTransferInfoChanged()
 * through the package and its signature. Both ways end in ReadyToUpgrade(), sent through the IPC
 * client on a worker thread. m_packageVerified and latestPackage link this to the later
 * ConfirmReceived(), which announces only the version that was prepared and verified. Init() must
 * run once a shared_ptr owns the module, and OnStop() undoes its connections.
 */
#include "upgrade_zmk_impl.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/security/package_verifier.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "upgrade_files.h"
#include "upgrade_ipc.h"
#include "upgrade_keys.h"

namespace marl::compact::upgrade {

namespace {
using marl::base::exception::MarlException;
using marl::base::threading::BindWeak;
using marl::base::threading::Fiber;
using marl::fusion_transfer::TransferInfo;
using marl::pairing_guest::PairingStatusType;
namespace fs = std::filesystem;

constexpr int kFailed = 900599;
constexpr const char* kMainApp = "mainApp";

template <typename T>
std::shared_ptr<T> Lookup() {
  // Gives null when the module is not available, so each user of the result tests it first.
  return marl::base::module::ModuleManager::GetInstance()->TryGet<T>(true).lock();
}
}  // namespace

UpgradeZmkImpl::UpgradeZmkImpl()
    : m_pairing(Lookup<marl::pairing_guest::PairingGuest>()),
      m_transferClient(Lookup<marl::fusion_transfer::TransferClient>()),
      m_appCommunication(Lookup<marl::app_communication::AppCommunication>()),
      m_helper(Lookup<marl::app_communication::AppHelper>()) {
  marl::base::profile::ProfileGet(kControllerAppKey, m_controllerApp);
}

UpgradeZmkImpl::~UpgradeZmkImpl() = default;

// Connections go first, so that no new callback is set off while the client and the base class are
// being torn down.
void UpgradeZmkImpl::OnStop() {
  for (auto& connection : m_zmkConnections) connection.Disconnect();
  m_zmkConnections.clear();
  StopListeningTransfer();
  m_ipcClient.reset();
  UpgradeImpl::OnStop();
}

template <typename F>
auto UpgradeZmkImpl::OnMaster(F&& call, const char* name) {
  // The local copy keeps the client alive during a pending request, even if OnStop() resets the
  // member meanwhile.
  auto client = m_ipcClient;
  if (!client) throw MarlException("module not init", 902001);
  // The request blocks its thread until the master answers: it waits on the
  // worker executor, the logic executor runs on meanwhile.
  return Fiber::Await([client, call = std::forward<F>(call)] { return call(*client); }, Fiber::GetWorkerExecutor(),
                      name);
}

void UpgradeZmkImpl::Init() {
  std::weak_ptr<UpgradeZmkImpl> weak = std::static_pointer_cast<UpgradeZmkImpl>(shared_from_this());
  auto logic = Fiber::GetLogicExecutor();
  // The client calls back into this module: it is made once the module is
  // owned. Without app communication the master cannot be asked.
  if (m_helper) {
    // The client stores the module as a weak_ptr, so the two do not keep each other alive.
    m_ipcClient = std::make_shared<marl::upgrade::UpgradeIpcClient>(
        m_controllerApp, m_helper, std::static_pointer_cast<marl::upgrade::Upgrade>(shared_from_this()),
        marl::base::module::ModuleManager::GetInstance()->GetAppMode());
    m_ipcClient->Subscribe();
  } else {
    m_logger->Warn("app communication not available, the master cannot be reached");
  }
  if (m_ipcClient) {
    // Connected in every mode, but the client emits it only outside "zmrSlave" and
    // "castScreenSlave". The flag is ignored: a change in either direction triggers an update
    // check.
    m_zmkConnections.push_back(m_ipcClient->onBusyStatusChanged.Connect(
        BindWeak(weak,
                 [](const std::shared_ptr<UpgradeZmkImpl>& self, bool) {
                   self->m_logger->Info("on_busy_status_changed");
                   self->DoCheckUpdate();
                 }),
        logic, "UpgradeZmkImpl.ipc.onBusyStatusChanged"));
  }
  if (m_appCommunication) {
    m_zmkConnections.push_back(m_appCommunication->GetSignals().onAppState.Connect(
        BindWeak(weak,
                 [](const std::shared_ptr<UpgradeZmkImpl>& self, const std::string& name, int state) {
                   if (state != marl::app_communication::AppStateStarted || name != kMainApp) return;
                   self->m_logger->Info("mainApp started, calling OnPairingStatusChanged()");
                   // Replays the paired case because the update timer starts only while mainApp is
                   // running, and pairing may have come first. The status passed is assumed, not
                   // read; ReportSlaveVersion() queries the real one and skips the report if
                   // unpaired.
                   self->OnPairingStatusChanged(marl::pairing_guest::PairingStatusPaired, 900200, "");
                 }),
        logic, "Devman.onAppState"));
  }
  if (m_pairing) {
    m_zmkConnections.push_back(m_pairing->GetSignals().onPairingStatusChanged.Connect(
        BindWeak(weak,
                 [](const std::shared_ptr<UpgradeZmkImpl>& self, PairingStatusType status, int bizCode,
                    const std::string& message) { self->OnPairingStatusChanged(status, bizCode, message); }),
        logic, "AccountKeeper.PairingGuest.onPairingStatusChanged"));
    // The signal tells only of changes, so a pairing that already exists is handled here.
    // Connecting first leaves no gap in which a change could be missed.
    OnPairingStatusChanged(m_pairing->GetPairingStatus(), 900200, "");
  }
}

// The argument is ignored: being paired is the whole condition, and without a pairing module the
// answer is false.
bool UpgradeZmkImpl::CanCheckUpdate(int) {
  return m_pairing && m_pairing->GetPairingStatus() == marl::pairing_guest::PairingStatusPaired;
}

void UpgradeZmkImpl::OnPairingStatusChanged(PairingStatusType status, int bizCode, const std::string& message) {
  if (status == marl::pairing_guest::PairingStatusUnpaired) {
    m_logger->Info("OnPairingStatusChanged [Unpaired] biz:{} msg:{}", bizCode, message);
    StopCheckUpdateTimer();
    pendingTalks.clear();
    return;
  }
  if (status != marl::pairing_guest::PairingStatusPaired) return;
  const auto started = m_appCommunication ? m_appCommunication->GetStartedApps() : std::vector<std::string>{};
  // If mainApp is not up yet, the timer is left alone and the onAppState handler comes back here
  // when it starts.
  if (std::find(started.begin(), started.end(), kMainApp) != started.end()) StartCheckUpdateTimer(0);
  // A failed report must not escape into the signal callback or Init(); without an IPC client, for
  // instance, OnMaster() throws 902001.
  try {
    ReportSlaveVersion(marl::entry2::Entry2::GetProductVersion());
  } catch (const std::exception& e) {
    m_logger->Warn("report slave version failed: {}", e.what());
  }
}

void UpgradeZmkImpl::ReportSlaveVersion(const std::string& version) {
  if (!CanCheckUpdate(0)) {
    m_logger->Warn("Unpaired, not report slave version");
    return;
  }
  // The version is captured by value because the call runs on another thread.
  OnMaster([version](marl::upgrade::UpgradeIpcClient& c) { c.ReportSlaveVersion(version); },
           "UpgradeZmkImpl.ReportSlaveVersion");
}

bool UpgradeZmkImpl::GetBusyStatus() {
  return OnMaster([](marl::upgrade::UpgradeIpcClient& c) { return c.GetBusyStatus(); }, "UpgradeZmkImpl.GetBusyStatus");
}

void UpgradeZmkImpl::ReadyToUpgrade(bool ready, const std::string& version) {
  OnMaster([ready, version](marl::upgrade::UpgradeIpcClient& c) { c.ReadyToUpgrade(ready, version); },
           "UpgradeZmkImpl.ReadyToUpgrade");
}

// Has a side effect on failure: the package and its ".sig" are both deleted, so a rejected file is
// not found as a cached copy later.
bool UpgradeZmkImpl::VerifyLocalPackage(const PackageInfo& info, const std::string& path) {
  marl::base::security::PackageExpectation expectation;
  // A size of 0 or below becomes -1, which no real file can have, while 1048576 is passed on as it
  // is.
  expectation.size = info.fileSize > 0 ? info.fileSize : -1;
  expectation.md5 = info.fileMd5;
  const auto verdict = marl::base::security::PackageVerifier::Verify(path, expectation);
  if (verdict.ok) return true;
  files::RemoveQuietly(path);
  files::RemoveQuietly(path + ".sig");
  m_logger->Warn("check signature failed: {}", verdict.reason);
  return false;
}

// Returns the path of a usable copy, or an empty string that makes PrepareUpgrade() download.
std::string UpgradeZmkImpl::GetCachedPackage(const PackageInfo& info) {
  const std::string dir = files::WorkFolder();
  std::error_code error;
  if (!fs::is_directory(dir, error)) return {};
  // The name comes from the message, so it is reduced to a file name before being joined to the
  // folder; if nothing is left, there is no cached copy.
  const std::string name = marl::base::filesystem::SafeFileName(info.fileName);
  if (name.empty()) return {};
  const std::string path = (fs::path(dir) / name).string();
  // symlink_status does not follow links, so even a dangling link counts as present and goes on to
  // the checks below.
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  std::string result;
  // Short-circuiting sets the order: size, then MD5, then full verification. A wrong size or MD5
  // leaves the file where it is, while a failed verification removes it.
  if (files::RegularFileSize(path) == info.fileSize && CheckFileMd5(path, info.fileMd5) &&
      VerifyLocalPackage(info, path)) {
    result = path;
  }
  m_logger->Info("GetCachedPackage [{}]", result);
  return result;
}

void UpgradeZmkImpl::PrepareUpgrade(const PackageInfo& info) {
  // Cleared first, so a confirmation that arrives while this package is being prepared is refused,
  // even if an earlier one had passed.
  m_packageVerified = false;
  if (info.clientVersion.empty()) {
    m_logger->Warn("PrepareUpgrade version not found");
    ReadyToUpgrade(false, "");
    return;
  }
  m_logger->Info("PrepareUpgrade for new version: [{}]", info.clientVersion);
  // Set before any answer goes out, since ConfirmReceived() and the transfer events compare
  // against this package.
  latestPackage = info;
  const std::string cached = GetCachedPackage(info);
  if (!cached.empty()) {
    latestPackage.downloadedFilePath = cached;
    m_packageVerified = true;
    // With a cached copy the only open question is whether the system fits, and that result is
    // sent as the ready flag.
    ReadyToUpgrade(IsSystemFitForUpgrade(cached), info.clientVersion);
    return;
  }

  m_logger->Info("package not found in local storage, do download");
  if (!m_transferClient) {
    m_logger->Warn("transfer client not available");
    ReadyToUpgrade(false, info.clientVersion);
    return;
  }
  // Drops the listener and ids of an earlier download, so its late events cannot be taken for
  // those of the new one.
  StopListeningTransfer();
  std::weak_ptr<UpgradeZmkImpl> weak = std::static_pointer_cast<UpgradeZmkImpl>(shared_from_this());
  // Connected before the download starts, so its first events already have a listener.
  m_transferListener = m_transferClient->GetSignals().onTransferInfoChanged.Connect(
      BindWeak(weak, [](const std::shared_ptr<UpgradeZmkImpl>& self, int id,
                        const TransferInfo& transfer) { self->OnTransferInfoChanged(id, transfer); }),
      Fiber::GetLogicExecutor(), "upgradeZmkImpl.ListenTransferEvent");
  const std::string dir = files::WorkFolder();
  if (!marl::base::filesystem::Path(dir).MakeDirectory()) {
    m_logger->Warn("make directory failed {}", dir);
    throw MarlException("make directory failed.", kFailed);
  }
  const std::string local = (fs::path(dir) / files::LocalName(dir, info.fileName)).string();
  // The transfer writes a fresh file, never through what lies under the name.
  files::RemoveQuietly(local);
  files::RemoveQuietly(local + ".sig");
  // Kept apart because the path in latestPackage is cleared next and later replaced by the local
  // one, while the signature must still be fetched from the master's location.
  m_remotePackagePath = info.downloadedFilePath;
  latestPackage.downloadedFilePath.clear();
  m_transferId = m_transferClient->DownloadFile(info.downloadedFilePath, local);
  m_logger->Info("download started, transferId [{}]", m_transferId);
}

// Two downloads pass through here in turn. If the package has id 7 and its signature id 8, the end
// of 7 checks the MD5 and starts 8, and the end of 8 verifies the package and answers the master.
// Events with other ids change nothing.
void UpgradeZmkImpl::OnTransferInfoChanged(int transferId, const TransferInfo& transfer) {
  if (transfer.status != marl::fusion_transfer::TransferStatusRunning) {
    m_logger->Info("OnTransferInfoChanged transferId [{}], sourceName [{}], status [{}]", m_transferId,
                   transfer.sourceName, transfer.status);
  }
  const std::string version = latestPackage.clientVersion;
  if (transfer.status == marl::fusion_transfer::TransferStatusRunning) return;
  if (transfer.status != marl::fusion_transfer::TransferStatusFinished) {
    // A package without its signature is refused like a bad one; a failed
    // package transfer is only logged.
    if (transferId != m_signatureTransferId || m_signatureTransferId == -1) return;
    StopListeningTransfer();
    files::RemoveQuietly(latestPackage.downloadedFilePath);
    files::RemoveQuietly(latestPackage.downloadedFilePath + ".sig");
    latestPackage.downloadedFilePath.clear();
    m_logger->Warn("check signature failed: signature missing");
    ReadyToUpgrade(false, version);
    return;
  }
  // -1 means that no such transfer is pending, so an event carrying that id must not match.
  if (transferId == m_transferId && m_transferId != -1) {
    m_logger->Info("OnTransferInfoChanged finished, bizcode [{}], message [{}], localPath [{}], transferSize [{}]",
                   transfer.bizCode, transfer.message, transfer.localPath, transfer.transferSize);
    // Reset at once, so a repeated finish event for the same package does not start a second
    // signature download.
    m_transferId = -1;
    const std::string dir = files::WorkFolder();
    // The path is the one the transfer reports, so it must name a regular file inside the work
    // folder. A file elsewhere is refused but not deleted.
    const bool inside = files::RegularFileSize(transfer.localPath) >= 0 &&
                        marl::base::filesystem::PathInside(dir, transfer.localPath);
    if (!inside || !CheckFileMd5(transfer.localPath, latestPackage.fileMd5)) {
      if (inside) files::RemoveQuietly(transfer.localPath);
      m_logger->Warn("package md5 doesn't match, prepare upgrade not success");
      StopListeningTransfer();
      ReadyToUpgrade(false, version);
      return;
    }
    latestPackage.downloadedFilePath = transfer.localPath;
    // The signature the master keeps beside its copy follows.
    m_signatureTransferId = m_transferClient->DownloadFile(m_remotePackagePath + ".sig", transfer.localPath + ".sig");
    return;
  }
  if (transferId != m_signatureTransferId || m_signatureTransferId == -1) return;
  m_signatureTransferId = -1;
  // Nothing further is expected from the transfer, whatever the verification says.
  StopListeningTransfer();
  const std::string path = latestPackage.downloadedFilePath;
  if (!VerifyLocalPackage(latestPackage, path)) {
    // VerifyLocalPackage() has already deleted the files, so only the stale path is left to clear.
    latestPackage.downloadedFilePath.clear();
    ReadyToUpgrade(false, version);
    return;
  }
  // Set before the master is told, because its confirmation may follow at once and
  // ConfirmReceived() refuses while this is false.
  m_packageVerified = true;
  ReadyToUpgrade(IsSystemFitForUpgrade(path), version);
}

// Resets both ids along with the listener, so an event already on its way matches neither
// transfer. Calling it with nothing pending leaves the same state.
void UpgradeZmkImpl::StopListeningTransfer() {
  m_transferListener.Disconnect();
  m_transferListener = {};
  m_transferId = -1;
  m_signatureTransferId = -1;
}

// Refuses by throwing instead of returning, because the IPC client acknowledges to the master only
// after this call succeeds. With 2.1.0 prepared, a confirmation of 2.2.0 throws and no
// acknowledgement is sent.
void UpgradeZmkImpl::ConfirmReceived(const std::string& version) {
  if (version != latestPackage.clientVersion) {
    throw MarlException(fmt::format("confirmed version doesn't match: expect {}, got {}",
                                    latestPackage.clientVersion, version),
                        kFailed);
  }
  // Only a package that passed the checks here is announced.
  if (!m_packageVerified) {
    m_logger->Warn("confirmed version {} has no verified package", version);
    throw MarlException("check signature failed.", kFailed);
  }
  // At this point latestPackage holds the local path of the verified file, not the master's path
  // that arrived with the message.
  m_signals.onNewVersion(latestPackage);
}

}  // namespace marl::compact::upgrade
