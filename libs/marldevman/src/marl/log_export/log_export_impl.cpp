#include "log_export_impl.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/threading/promise.h"
#include "marl/entry2/entry2.h"

namespace marl::log_export {

namespace {

namespace fs = std::filesystem;
using base::exception::MarlException;

constexpr int kSuccess = 900200;
constexpr int kExportFailed = 901052;
constexpr int kNoArchive = 903304;

}  // namespace

LogExportImpl::LogExportImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.common.log_export")) {}

void LogExportImpl::OnStop() {
  std::vector<int> ids;
  {
    std::lock_guard lock(m_mutex);
    ids.swap(m_compressIds);
  }
  for (const int id : ids) base::log::Log::CancelCompress(id);
}

void LogExportImpl::ExportLog(const std::string& exportDir) { ExportLog2(exportDir); }

std::string LogExportImpl::MoveInto(const std::string& from, const std::string& folder, const std::string& name) {
  const fs::path stem = fs::path(name).stem();
  const fs::path extension = fs::path(name).extension();
  std::error_code error;
  for (int suffix = 0; suffix < 1000; ++suffix) {
    const fs::path target =
        fs::path(folder) / (suffix ? fmt::format("{}-{}{}", stem.string(), suffix, extension.string()) : name);
    // Claims the name: an existing file is never replaced.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    ::close(fd);
    if (::rename(from.c_str(), target.c_str()) == 0) return target.string();
    if (errno != EXDEV) {
      fs::remove(target, error);
      break;
    }
    // Another file system: a complete copy under a temporary name first.
    const std::string part = target.string() + ".part";
    const bool copied = base::filesystem::CopyToNewFile(from, part);
    if (copied && ::rename(part.c_str(), target.c_str()) == 0) {
      fs::remove(from, error);
      return target.string();
    }
    if (copied) fs::remove(part, error);
    fs::remove(target, error);
    break;
  }
  fs::remove(from, error);
  throw MarlException("Export log move failed", kExportFailed);
}

std::string LogExportImpl::ExportLog2(const std::string& exportDir) {
  std::error_code error;
  if (!fs::is_directory(exportDir, error)) {
    fs::create_directories(exportDir, error);
    if (!fs::is_directory(exportDir, error)) throw MarlException("Export directory create failed", kExportFailed);
  }
  const fs::path work = base::filesystem::GetAppWorkPath().GetUtf8String();
  // A folder of this export's own, removed after it (packed as "export_log"):
  // one shared folder that is never emptied grows by every export's extra
  // files, ships earlier exports' files in later archives as if current, and
  // lets a concurrent export pack a file a listener is still writing.
  fs::create_directories(work, error);
  std::string pattern = (work / "export_log-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (!made) throw MarlException("Export directory create failed", kExportFailed);
  const std::string extra = made;
  struct RemoveExtra {
    std::string path;
    ~RemoveExtra() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeExtra{extra};

  base::log::Log::CompressItems items{{(work / "log").string(), ""}, {extra, "export_log"}};
  m_logger->Info("begin extra log export");
  m_signals.onLogExport(extra);
  m_logger->Info("begin extra log compress, [{}]", items.size());

  struct Outcome {
    base::threading::Promise<int> done;
    std::string archive;
  };
  auto outcome = std::make_shared<Outcome>();
  const int id = base::log::Log::Compress(
      std::move(items),
      [outcome](int code, const std::string&, const std::string& archive) {
        if (code == kSuccess) outcome->archive = archive;
        outcome->done.SetValue(code);
      },
      [](int, int) {});
  {
    std::lock_guard lock(m_mutex);
    m_compressIds.push_back(id);
  }
  const int code = outcome->done.Get();
  m_logger->Info("extra log compress done");
  {
    std::lock_guard lock(m_mutex);
    const auto found = std::find(m_compressIds.begin(), m_compressIds.end(), id);
    if (found != m_compressIds.end()) m_compressIds.erase(found);
  }
  if (code != kSuccess) throw MarlException("log compress raise ex", code);
  if (outcome->archive.empty()) throw MarlException("Export log compress file not found", kNoArchive);

  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string name = fmt::format("{}-{}-{:%Y-%m-%d_%H-%M-%S}.7z", entry2::Entry2::GetProductName(),
                                       entry2::Entry2::GetProductVersion(), fmt::localtime(now));
  // A second export within the same second would replace the first archive,
  // and a failed move would return a path that holds nothing.
  const std::string destination = MoveInto(outcome->archive, exportDir, name);
  m_logger->Info("extra log export done");
  return destination;
}

}  // namespace marl::log_export
