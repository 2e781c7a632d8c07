// The master's side of an upgrade agreed with a slave application.
#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "upgrade_impl.h"

namespace marl::compact::upgrade {

void UpgradeImpl::ReadyToUpgrade(bool ready, const std::string& version) {
  if (!ready) m_logger->Warn("slave app not ready to upgrade");
  if (version != m_latestPackage.clientVersion) {
    m_logger->Warn("upgrade version mismatch, slave has [{}], master has [{}]", version,
                   m_latestPackage.clientVersion);
    return;
  }
  if (!m_pushed) m_latestPackage.prompt = CheckIfPrompt(m_promptFrequency, m_noticeVersion, m_forceUpdate);
  m_signals.onNewVersion(m_latestPackage);
}

bool UpgradeImpl::ConfirmUpgrade(const std::string& version) {
  if (m_pairMode != marl::upgrade::PairModeMasterSlave) {
    m_logger->Info("not in master slave mode, skip confirm");
    return true;
  }
  {
    // An acknowledgement of an earlier confirmation does not count for this one.
    std::lock_guard lock(m_confirmMutex);
    m_confirmReceived = false;
    m_confirmingVersion = version;
  }
  m_logger->Info("upgrade confirmed");
  m_signals.onUpgradeConfirmed(version);
  marl::base::threading::Fiber::SleepFor(std::chrono::seconds(m_confirmTimeoutSeconds));
  bool received = false;
  {
    std::lock_guard lock(m_confirmMutex);
    received = m_confirmReceived;
    m_confirmReceived = false;
    m_confirmingVersion.clear();
  }
  if (received) return true;
  m_logger->Warn(
      "slave not responding confirmation message in {} seconds or wrong version provided, try again next time",
      m_confirmTimeoutSeconds);
  throw marl::base::exception::MarlException("client not responding", 900599);
}

void UpgradeImpl::ConfirmReceived(const std::string& version) {
  std::lock_guard lock(m_confirmMutex);
  if (m_confirmingVersion.empty() || version != m_confirmingVersion || version != m_latestPackage.clientVersion) {
    m_logger->Warn("slave respond with a different version: {}, return", version);
    return;
  }
  m_logger->Info("slave confirmed version {}", version);
  m_confirmReceived = true;
}

void UpgradeImpl::ReportSlaveVersion(const std::string& version) {
  if (CompareVersion(version, marl::entry2::Entry2::GetProductVersion())) {
    m_signals.onUpgradeFailure(902059, "master slave version mismatch");
  }
}

}  // namespace marl::compact::upgrade
