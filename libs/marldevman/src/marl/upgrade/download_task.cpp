#include "download_task.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "marl/base/filesystem/path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/promise.h"
#include "marl/file_transfer/file_transfer.h"

namespace marl::compact::upgrade {

namespace {
using marl::base::threading::Clock;
using marl::file_transfer::TransferStatus;

// How often a waiting download looks at the transfer's progress.
constexpr std::chrono::minutes kProgressPoll{1};
}  // namespace

DownloadTask::DownloadTask(std::string uri, std::string dir, int64_t size, int64_t limit)
    : m_uri(std::move(uri)),
      m_dir(std::move(dir)),
      m_size(std::max<int64_t>(0, size)),
      m_limit(std::max<int64_t>(0, limit)),
      m_tmpName(TemporaryName(m_uri)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.common.upgrade")) {}

std::string DownloadTask::TemporaryName(const std::string& uri) {
  // Named after the address rather than a fresh id: a fresh name every
  // attempt left the bytes of one that ended short to the next one's sweep.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : uri) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.download", static_cast<unsigned long long>(hash));
  return name;
}

bool DownloadTask::Download() {
  auto transfer = marl::base::module::ModuleManager::GetInstance()->Get<marl::file_transfer::FileTransfer>(true);
  marl::file_transfer::DownloadInfo info;
  info.file = (std::filesystem::path(m_dir) / m_tmpName).string();
  info.url = m_uri;
  info.resume = true;
  // The announced size is also the bound; without one, the caller's.
  info.size = m_size;
  info.maxSize = m_size > 0 ? m_size : m_limit;

  auto done = std::make_shared<marl::base::threading::Promise<bool>>();
  std::weak_ptr<DownloadTask> weak = weak_from_this();
  auto logger = m_logger;
  m_transferId = transfer->Download(info, [weak, done, logger](const marl::file_transfer::TransferStatusData& data) {
    auto self = weak.lock();
    if (self && !data.fileName.empty()) self->m_fileName = data.fileName;
    if (self && data.status == TransferStatus::Failed) self->m_failureCode = data.code;
    if (data.status == TransferStatus::Failed || data.status == TransferStatus::Canceled) {
      logger->Info("[upgrade] download failed");
      done->SetValue(false);
    } else if (data.status == TransferStatus::Success) {
      logger->Info("[upgrade] download done");
      done->SetValue(true);
    }
  });
  m_logger->Info("[upgrade] download start: {}", m_transferId);

  const auto start = Clock::Now();
  auto lastProgressAt = start;
  int64_t lastProgress = transfer->GetTransferProgress(m_transferId).transferredSize;
  while (!done->WaitFor(kProgressPoll)) {
    const auto now = Clock::Now();
    const int64_t progress = transfer->GetTransferProgress(m_transferId).transferredSize;
    if (progress != lastProgress) {
      lastProgress = progress;
      lastProgressAt = now;
    }
    if (now - lastProgressAt >= kStallLimit || now - start >= kTotalLimit) {
      m_logger->Warn("[upgrade] download {} stalled or too long, cancel", m_transferId);
      transfer->Cancel(m_transferId);
      done->WaitFor(kProgressPoll);  // the cancel report
      return false;
    }
  }
  if (!done->Get()) return false;
  if (m_fileName.empty()) {
    m_logger->Info("[upgrade] fileName is empty");
    return false;
  }
  // The server's name, unless it cannot be one file inside the folder.
  const std::string safe = marl::base::filesystem::SafeFileName(m_fileName);
  m_fileName = safe.empty() || !marl::base::filesystem::PathInside(m_dir, (std::filesystem::path(m_dir) / safe).string())
                   ? m_tmpName + ".pkg"
                   : safe;
  const auto from = std::filesystem::path(m_dir) / m_tmpName;
  const auto to = std::filesystem::path(m_dir) / m_fileName;
  return marl::base::filesystem::Path(from.string()).Rename(marl::base::filesystem::Path(to.string()));
}

void DownloadTask::Stop() {
  m_logger->Info("[upgrade] stop download: {}", m_transferId);
  if (auto transfer = marl::base::module::ModuleManager::GetInstance()->TryGet<marl::file_transfer::FileTransfer>(true).lock()) {
    transfer->Cancel(m_transferId);
  }
}

}  // namespace marl::compact::upgrade
