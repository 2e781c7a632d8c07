// The master's side of an upgrade agreed with a slave application.
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "upgrade_impl.h"

namespace marl::compact::upgrade {

// The version decides whether the package is announced: a slave reporting 2.1.0 while the master
// holds 2.1.1 stops at the mismatch, and onNewVersion is not emitted.
void UpgradeImpl::ReadyToUpgrade(bool ready, const std::string& version) {
  if (!ready) m_logger->Warn("slave app not ready to upgrade");
  if (version != latestPackage.clientVersion) {
    m_logger->Warn("upgrade version mismatch, slave has [{}], master has [{}]", version,
                   latestPackage.clientVersion);
    return;
  }
  if (!pushed) latestPackage.prompt = CheckIfPrompt(promptFrequency, noticeVersion, forceUpdate);
  m_signals.onNewVersion(latestPackage);
}

// Returns true at once outside master-slave mode; otherwise it returns true on an acknowledgement
// and throws 900599 without one.
bool UpgradeImpl::ConfirmUpgrade(const std::string& version) {
  if (pairMode != marl::upgrade::PairModeMasterSlave) {
    m_logger->Info("not in master slave mode, skip confirm");
    return true;
  }
  {
    // An acknowledgement of an earlier confirmation does not count for this one.
    std::lock_guard lock(m_confirmMutex);
    confirmReceived = false;
    m_confirmingVersion = version;
  }
  m_logger->Info("upgrade confirmed");
  // Emitted after the version is recorded, so a quick answer finds it, and outside the lock, which
  // ConfirmReceived() needs.
  m_signals.onUpgradeConfirmed(version);
  // The full timeout passes even when the slave answers early, because the flag is read only
  // afterwards.
  marl::base::threading::Fiber::SleepFor(std::chrono::seconds(confirmTimeoutSeconds));
  bool received = false;
  {
    std::lock_guard lock(m_confirmMutex);
    received = confirmReceived;
    confirmReceived = false;
    m_confirmingVersion.clear();
  }
  if (received) return true;
  m_logger->Warn(
      "slave not responding confirmation message in {} seconds or wrong version provided, try again next time",
      confirmTimeoutSeconds);
  throw marl::base::exception::MarlException("client not responding", 900599);
}

void UpgradeImpl::ConfirmReceived(const std::string& version) {
  std::lock_guard lock(m_confirmMutex);
  // The empty test matters when no confirmation is pending: an empty version would otherwise equal
  // the cleared m_confirmingVersion. It also turns away an answer that comes after the timeout.
  if (m_confirmingVersion.empty() || version != m_confirmingVersion || version != latestPackage.clientVersion) {
    m_logger->Warn("slave respond with a different version: {}, return", version);
    return;
  }
  confirmReceived = true;
}

void UpgradeImpl::ReportSlaveVersion(const std::string& version) {
  if (CompareVersion(version, marl::entry2::Entry2::GetProductVersion())) {
    m_signals.onUpgradeFailure(902059, "master slave version mismatch");
  }
}

}  // namespace marl::compact::upgrade
