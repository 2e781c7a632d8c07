// Log archives: 7z (LZMA2, level 1) through libarchive on the worker executor.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::base::log {
namespace {

constexpr int kCancelledCode = result::kUnfinishedTask;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
constexpr std::size_t kMaxEntries = 10000;
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr const char* kLimitText = "archive limit reached";

std::atomic<int> g_level{1};

std::shared_ptr<Logger> Lg() { return LogManager::GetCommonLogger("marl.base.log"); }

// The cancel marks of the running compressions.
struct Registry {
  std::mutex mutex;
  std::map<int, std::shared_ptr<std::atomic<bool>>> running;
  std::atomic<int> nextId{1};
};
// Never destroyed: a worker may still finish a job while the process exits.
Registry& GetRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

struct Entry {
  std::filesystem::path source;
  std::string name;
};

// The regular files of the items, in item order (a folder's files sorted by
// path so archives are reproducible). Symbolic links are skipped, folders
// behind them never entered. Stops one past the entry limit.
std::vector<Entry> Collect(const Log::CompressItems& items) {
  namespace fs = std::filesystem;
  std::vector<Entry> entries;
  for (const auto& [path, given] : items) {
    if (entries.size() > kMaxEntries) break;
    const fs::path source(path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(source, ec);
    std::string name = given.empty() ? source.lexically_normal().filename().string() : given;
    if (name.empty()) name = source.lexically_normal().parent_path().filename().string();
    if (ec || !fs::exists(status)) {
      Lg()->Warn("compress source [{}] not found", path);
      continue;
    }
    if (fs::is_regular_file(status)) {
      entries.push_back({source, name});
      continue;
    }
    if (!fs::is_directory(status)) {
      Lg()->Warn("compress source [{}] is no regular file or folder", path);
      continue;
    }
    std::vector<Entry> found;
    fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      found.push_back({it->path(), name + "/" + it->path().lexically_relative(source).generic_string()});
      if (entries.size() + found.size() > kMaxEntries) break;
    }
    if (ec) Lg()->Warn("compress folder [{}] listed in part: {}", path, ec.message());
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (auto& e : found) entries.push_back(std::move(e));
  }
  return entries;
}

std::string ArchivePath(int id) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("{}/log-{}-{}-{}.7z", Log::GetCompressFolder(), stamp, ::getpid(), id);
}

class ArchiveWriter {
 public:
  ~ArchiveWriter() {
    if (m_archive) archive_write_free(m_archive);
    if (m_fd >= 0) ::close(m_fd);
  }

  // Empty on success, else the reason.
  std::string Open(const std::string& path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) return fmt::format("cannot create archive: {}", std::strerror(errno));
    m_archive = archive_write_new();
    if (!m_archive || archive_write_set_format_7zip(m_archive) != ARCHIVE_OK ||
        archive_write_set_format_option(m_archive, "7zip", "compression", "lzma2") != ARCHIVE_OK ||
        archive_write_set_format_option(m_archive, "7zip", "compression-level",
                                        std::to_string(g_level.load()).c_str()) != ARCHIVE_OK ||
        archive_write_open_fd(m_archive, m_fd) != ARCHIVE_OK) {
      return Error("cannot start archive");
    }
    return {};
  }

  // Stores one regular file; `*cancelled` set when the mark was seen. The
  // file is opened without following a link and checked again once open.
  // An unreadable file is skipped (answers empty, `*stored` false).
  std::string Add(const Entry& entry, const std::atomic<bool>& cancel, std::uint64_t& bytes, bool& limit,
                  bool& stored, bool& cancelled) {
    stored = false;
    const int fd = ::open(entry.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      Lg()->Warn("compress skips [{}]: {}", entry.source.string(), std::strerror(errno));
      return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Lg()->Warn("compress skips [{}]: no regular file", entry.source.string());
      return {};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (bytes + size > kMaxFileBytes) {
      ::close(fd);
      limit = true;
      return {};
    }
    archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.name.c_str());
    archive_entry_set_filetype(header, AE_IFREG);
    archive_entry_set_perm(header, 0644);
    archive_entry_set_size(header, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(header, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const int headerResult = archive_write_header(m_archive, header);
    archive_entry_free(header);
    if (headerResult != ARCHIVE_OK) {
      ::close(fd);
      return Error("cannot write entry");
    }
    std::vector<char> buffer(kChunk);
    std::uint64_t left = size;  // a file that grows meanwhile is cut at its size
    std::string failure;
    while (left > 0) {
      if (cancel.load()) {
        cancelled = true;
        break;
      }
      const ssize_t got = ::read(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // a file that shrank is padded by the writer
      if (archive_write_data(m_archive, buffer.data(), static_cast<std::size_t>(got)) != got) {
        failure = Error("cannot write data");
        break;
      }
      left -= static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    if (!failure.empty() || cancelled) return failure;
    bytes += size;
    stored = true;
    return {};
  }

  std::string Close() {
    const int result = archive_write_close(m_archive);
    if (result != ARCHIVE_OK) return Error("cannot finish archive");
    archive_write_free(m_archive);
    m_archive = nullptr;
    if (::close(m_fd) != 0) {
      m_fd = -1;
      return fmt::format("cannot finish archive: {}", std::strerror(errno));
    }
    m_fd = -1;
    return {};
  }

 private:
  std::string Error(const char* what) const {
    const char* detail = m_archive ? archive_error_string(m_archive) : nullptr;
    return fmt::format("{}: {}", what, detail ? detail : "unknown error");
  }

  archive* m_archive = nullptr;
  int m_fd = -1;
};

struct Job {
  int id = 0;
  Log::CompressItems items;
  Log::CompressDone done;
  Log::CompressProgress progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::atomic<bool> finished{false};
};

void Finish(Job& job, int code, const std::string& message, const std::string& path) {
  if (job.finished.exchange(true)) return;
  {
    std::lock_guard lock(GetRegistry().mutex);
    GetRegistry().running.erase(job.id);
  }
  if (job.done) job.done(code, message, path);
}

void Run(Job& job) {
  if (job.cancel->load()) return Finish(job, kCancelledCode, "compress canceled", "");
  const std::string folder = Log::GetCompressFolder();
  if (!filesystem::Path(folder).MakeDirectory(0700)) {
    return Finish(job, result::kUnfinishedTask, "cannot create compress folder", "");
  }
  const std::vector<Entry> entries = Collect(job.items);
  const std::string path = ArchivePath(job.id);
  ArchiveWriter writer;
  std::string failure = writer.Open(path);
  const bool tooMany = entries.size() > kMaxEntries;
  bool limit = false;
  const std::size_t count = std::min(entries.size(), kMaxEntries);
  const int total = static_cast<int>(count);
  bool cancelled = false;
  std::uint64_t bytes = 0;
  int stored = 0;
  for (std::size_t i = 0; failure.empty() && i < count; ++i) {
    if (job.cancel->load()) {
      cancelled = true;
      break;
    }
    bool added = false;
    failure = writer.Add(entries[i], *job.cancel, bytes, limit, added, cancelled);
    if (limit || cancelled) break;
    if (added) ++stored;
    if (job.progress) {
      try {
        job.progress(total, static_cast<int>(i + 1));
      } catch (...) {
        Lg()->Warn("compress progress callback raised");
      }
    }
  }
  if (failure.empty() && !cancelled) failure = writer.Close();
  if (!failure.empty() || cancelled) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (cancelled) {
      Lg()->Info("compress [{}] canceled", job.id);
      return Finish(job, kCancelledCode, "compress canceled", "");
    }
    Lg()->Warn("compress [{}] failed: {}", job.id, failure);
    return Finish(job, result::kUnfinishedTask, failure, "");
  }
  limit = limit || tooMany;
  if (limit) Lg()->Warn("compress [{}]: {} after {} entries", job.id, kLimitText, stored);
  Lg()->Info("compress [{}] done, {} entries", job.id, stored);
  Finish(job, result::kSuccess, limit ? kLimitText : "", path);
}

}  // namespace

int Log::Compress(CompressItems items, CompressDone done, CompressProgress progress) {
  auto job = std::make_shared<Job>();
  job->id = GetRegistry().nextId.fetch_add(1);
  job->items = std::move(items);
  job->done = std::move(done);
  job->progress = std::move(progress);
  job->cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(GetRegistry().mutex);
    GetRegistry().running.emplace(job->id, job->cancel);
  }
  const int id = job->id;
  auto dropped = [job] { Finish(*job, result::kUnfinishedTask, result::kUnfinishedTaskText, ""); };
  const auto worker = threading::Fiber::GetWorkerExecutorNoexcept();
  if (!worker) {
    dropped();
  } else {
    worker->Post(
        [job] {
          try {
            Run(*job);
          } catch (const std::exception& error) {
            Finish(*job, result::kUnfinishedTask, error.what(), "");
          }
        },
        "Log.Compress", dropped);
  }
  return id;
}

void Log::CancelCompress(int id) {
  std::lock_guard lock(GetRegistry().mutex);
  const auto it = GetRegistry().running.find(id);
  if (it != GetRegistry().running.end()) it->second->store(true);
}

std::string Log::GetCompressFolder() {
  return filesystem::GetAppWorkPath().Append("tmp").Append("compress").GetUtf8String();
}

void Log::RemoveFeedbackTempDir() {
  const std::string folder = filesystem::GetAppWorkPath().Append("tmp").Append("feedback").GetUtf8String();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) {
    Lg()->Warn("remove feedback temp dir failed: {}", error.message());
  }
}

namespace detail {
void SetCompressLevel(int level) { g_level = std::clamp(level, 1, 9); }
}  // namespace detail

}  // namespace marl::base::log
