/*
 * Keeps the books on how many actions run per business type. JudgeType only asks, IncreaseType
 * books, and MinusType gives the booking back when an action ends. The overall limit is not part
 * of IncreaseType: it shows only in GetFreeCount, which the caller has to ask for itself. The maps
 * have no lock, so calls must not overlap.
 */
#include "file_transfer_scheduler.h"

namespace marl::file_transfer {

FileTransferScheduler::FileTransferScheduler()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.common.file_transfer")) {}

int FileTransferScheduler::MaxOf(const std::string& bizType) const {
  const auto found = m_maxCounts.find(bizType);
  return found == m_maxCounts.end() ? kDefaultMax : found->second;
}

int FileTransferScheduler::UsedCount(const std::string& bizType) const {
  const auto found = m_usedCounts.find(bizType);
  return found == m_usedCounts.end() ? 0 : found->second;
}

// A maximum lowered below the current use stops nothing: with 3 booked and a new maximum of 1,
// bookings are refused until the count is back at 0.
void FileTransferScheduler::SetMaxCount(const std::string& bizType, int count) {
  if (count > 0 && count <= m_totalCount) m_maxCounts[bizType] = count;
}

bool FileTransferScheduler::JudgeType(const std::string& bizType, int count) {
  m_logger->Debug("judge type[{}]", bizType);
  const auto found = m_usedCounts.find(bizType);
  if (found == m_usedCounts.end()) return true;
  // With the default maximum of 2 and a count of 1, a type using 1 passes (2 <= 2) and one using 2
  // does not (3 <= 2).
  return found->second + count <= MaxOf(bizType);
}

bool FileTransferScheduler::IncreaseType(const std::string& bizType, int count) {
  m_logger->Debug("increase type[{}]", bizType);
  const auto found = m_usedCounts.find(bizType);
  if (found == m_usedCounts.end()) {
    m_usedCounts[bizType] = count;
    return true;
  }
  // Tests again rather than relying on an earlier JudgeType; a refusal leaves the count untouched.
  if (found->second + count > MaxOf(bizType)) return false;
  found->second += count;
  return true;
}

void FileTransferScheduler::MinusType(const std::string& bizType, int count) {
  m_logger->Debug("minus biz type[{}]", bizType);
  const auto found = m_usedCounts.find(bizType);
  if (found == m_usedCounts.end()) {
    m_logger->Warn("minus used count error,biz no exist");
    return;
  }
  // The entry stays in the map at 0. A negative count would let later bookings exceed the maximum,
  // hence the floor below.
  found->second -= count;
  if (found->second < 0) {
    m_logger->Warn("minus used count error,< 0");
    found->second = 0;
  }
}

int FileTransferScheduler::GetFreeCount() {
  int used = 0;
  for (const auto& [type, count] : m_usedCounts) used += count;
  const int free = m_totalCount - used;
  m_logger->Debug("get free count[{}]", free);
  // The sum can pass the total because each type has its own maximum: three types using 4 each
  // give 10 - 12 = -2, returned as 0.
  return free < 0 ? 0 : free;
}

}  // namespace marl::file_transfer
