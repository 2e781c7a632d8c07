#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::compact::upgrade {

// One package download through the file-transfer module into a temporary
// file of the working folder, renamed to the name the server's answer gives.
// Download runs in a logic-executor fiber and waits for the transfer's end;
// the transfer's reports arrive on the logic executor meanwhile.
class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
 public:
  // `size`: the announced size (0: none), which the file must reach and not
  // pass; `limit`: the bound of a file of no announced size.
  DownloadTask(std::string uri, std::string dir, int64_t size, int64_t limit);

  // The temporary file's name for the package at `uri`: the same for every
  // attempt, so that one which ended short is resumed by the next.
  static std::string TemporaryName(const std::string& uri);

  // True once the file lies in `dir` under the server's name. A transfer
  // that makes no progress for `StallLimit` or runs longer than `TotalLimit`
  // is cancelled and answers false.
  bool Download();
  // Cancels the transfer; a waiting Download then answers false.
  void Stop();

  const std::string& FileName() const { return m_fileName; }
  // The failed transfer's code (libcurl's, or the HTTP status); 0 until one failed.
  int32_t FailureCode() const { return m_failureCode; }
  // The temporary file's name, chosen at construction.
  const std::string& TmpName() const { return m_tmpName; }

  // Bounded although the wait has no limit of its own: a transfer whose end is
  // never reported, or a server trickling bytes, would hold the upgrade (and
  // every later check on its fiber) for good.
  static constexpr std::chrono::minutes kStallLimit{30};
  static constexpr std::chrono::hours kTotalLimit{2};

 private:
  std::string m_uri;
  std::string m_dir;
  int64_t m_size = 0;
  int64_t m_limit = 0;
  std::string m_tmpName;
  std::string m_fileName;
  int64_t m_transferId = -1;
  int32_t m_failureCode = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::compact::upgrade
