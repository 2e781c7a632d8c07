#pragma once

// How many actions of the file-transfer module run at once: 10 overall, and
// per business type its maximum (2 unless set).

#include <map>
#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::file_transfer {

class FileTransferScheduler : public std::enable_shared_from_this<FileTransferScheduler> {
 public:
  static constexpr int kTotalCount = 10;
  static constexpr int kDefaultMax = 2;

  FileTransferScheduler();
  virtual ~FileTransferScheduler() = default;

  // Accepted for 0 < count <= 10.
  void SetMaxCount(const std::string& bizType, int count);
  bool JudgeType(const std::string& bizType, int count);
  bool IncreaseType(const std::string& bizType, int count);
  // Floored at 0.
  void MinusType(const std::string& bizType, int count);
  int GetFreeCount();
  int UsedCount(const std::string& bizType) const;

 private:
  int MaxOf(const std::string& bizType) const;

  std::shared_ptr<base::log::Logger> m_logger;
  int m_totalCount = kTotalCount;
  std::map<std::string, int> m_maxCounts;
  std::map<std::string, int> m_usedCounts;
};

}  // namespace marl::file_transfer
