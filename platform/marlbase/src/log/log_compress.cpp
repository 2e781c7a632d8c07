// Log archives: solid 7z (LZMA2, level 1, packed on several threads) on the
// worker executor.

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
#include <system_error>
#include <utility>
#include <vector>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "seven_zip_writer.h"

namespace marl::base::log {
namespace {

// The packing level, 1 (fast, the default) to 9; a benchmark sets others.
std::atomic<int> g_level{1};

// The same code as a failure, so a caller can tell a cancel only by the message "compress
// canceled".
constexpr int kCancelledCode = result::kUnfinishedTask;
// Past these a pick of log folders is a runaway one: packing it would fill
// the disk, and the 7z header, held in memory until close, would grow with it.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
constexpr std::size_t kMaxEntries = 10000;
// The size of one read, and so the most data handled between two looks at the cancel mark within a
// file.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr const char* kLimitText = "archive limit reached";

std::shared_ptr<Logger> Lg() { return LogManager::GetCommonLogger("marl.base.log"); }

// The cancel marks of the running compressions.
struct Registry {
  std::mutex mutex;
  // Each mark is shared by its Job and this map, which CancelCompress searches by id under the
  // mutex; Finish takes the entry out.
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
    // Does not follow links, so an item that is itself a link counts as neither file nor folder
    // and is skipped with a warning.
    const fs::file_status status = fs::symlink_status(source, ec);
    std::string name = given.empty() ? source.lexically_normal().filename().string() : given;
    // A path with a trailing slash has an empty last part: "/var/log/" falls back to its parent
    // "/var/log" and gives "log".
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
    // The error_code forms keep a listing error from throwing; what was found up to then is still
    // packed.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file looks through a link at its target, hence the separate link check.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      // With item "/a/logs" named "x", the file "/a/logs/d/1.txt" is stored as "x/d/1.txt".
      found.push_back({it->path(), name + "/" + it->path().lexically_relative(source).generic_string()});
      // Leaving with 10001 entries lets Run tell a cut list from one of exactly 10000.
      if (entries.size() + found.size() > kMaxEntries) break;
    }
    if (ec) Lg()->Warn("compress folder [{}] listed in part: {}", path, ec.message());
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (auto& e : found) entries.push_back(std::move(e));
  }
  return entries;
}

// The process id and job id keep archives started within the same second apart.
std::string ArchivePath(int id) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("{}/log-{}-{}-{}.7z", Log::GetCompressFolder(), stamp, ::getpid(), id);
}

// Used in the order Open, Add for each entry, Close. Add reports a write failure through its
// return value, and a limit or a cancel through its flags with an empty return.
class ArchiveWriter {
 public:
  // Empty on success, else the reason.
  std::string Open(const std::string& path) { return m_writer.Open(path); }

  // Stores one regular file; `*cancelled` set when the mark was seen. The
  // file is opened without following a link and checked again once open.
  // An unreadable file is skipped (answers empty, `*stored` false).
  std::string Add(const Entry& entry, const std::atomic<bool>& cancel, std::uint64_t& bytes, bool& limit,
                  bool& stored, bool& cancelled) {
    stored = false;
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    const int fd = ::open(entry.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      Lg()->Warn("compress skips [{}]: {}", entry.source.string(), std::strerror(errno));
      return {};
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read even if the path was replaced.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Lg()->Warn("compress skips [{}]: no regular file", entry.source.string());
      return {};
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Counts sizes before packing, and stands before BeginFile so that a refused file leaves no
    // entry. With 1.5 GiB stored, a file of 0.6 GiB sets `limit`, and Run then tries no later
    // file, however small.
    if (bytes + size > kMaxFileBytes) {
      ::close(fd);
      limit = true;
      return {};
    }
    m_writer.BeginFile(entry.name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (m_buffer.empty()) m_buffer.resize(kChunk);
    std::uint64_t left = size;  // a file that grows meanwhile is cut at its size
    std::string failure;
    while (left > 0) {
      if (cancel.load()) {
        cancelled = true;
        break;
      }
      const ssize_t got = ::read(fd, m_buffer.data(), std::min<std::uint64_t>(left, m_buffer.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // a file that shrank is stored as far as it was read
      failure = m_writer.Write(m_buffer.data(), static_cast<std::size_t>(got));
      if (!failure.empty()) break;
      left -= static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    if (!failure.empty() || cancelled) return failure;
    // Adds the size seen at the open, even when the file shrank and fewer bytes were read.
    bytes += size;
    stored = true;
    return {};
  }

  std::string Close() { return m_writer.Close(); }

 private:
  // The level is read when the writer is built, so SetCompressLevel affects later jobs, not a
  // running one.
  detail::SevenZipWriter m_writer{0, static_cast<std::uint32_t>(g_level.load())};
  std::vector<char> m_buffer;
};

struct Job {
  int id = 0;
  Log::CompressItems items;
  Log::CompressDone done;
  Log::CompressProgress progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::atomic<bool> finished{false};
};

// The first caller wins and later calls do nothing, so `done` runs at most once. The lock is
// released before `done`, which may therefore call Compress or CancelCompress itself. If `done`
// throws a std::exception inside Run, the catch in Compress calls Finish again without effect.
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
  // Listed before the archive is created, so the new file cannot land in its own list when an item
  // contains the compress folder.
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
    // Needed beside the check in Add, which an empty file never reaches because its read loop does
    // not run.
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
        // Counts entries tried, skipped ones included, so it reaches `total` when nothing stops
        // the loop; `stored` counts only those packed. An exception from the callback does not
        // stop the job.
        job.progress(total, static_cast<int>(i + 1));
      } catch (...) {
        Lg()->Warn("compress progress callback raised");
      }
    }
  }
  // Also runs after a limit, since that archive is kept with what fitted; a failed or cancelled
  // one is left unclosed and deleted below.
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
  // Reaching a limit is still a success with a path; the message alone tells the caller that files
  // are missing.
  limit = limit || tooMany;
  if (limit) Lg()->Warn("compress [{}]: {} after {} entries", job.id, kLimitText, stored);
  Lg()->Info("compress [{}] done, {} entries", job.id, stored);
  Finish(job, result::kSuccess, limit ? kLimitText : "", path);
}

}  // namespace

// The job is registered before it is posted, so its id can be cancelled at once and Finish finds
// the entry to remove. `done` can run before this returns: on the calling thread when there is no
// worker, or on a quick worker, so it must not rely on the returned id.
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
  // Holds the job alive by its copy of the pointer; should it run after Run has finished, the
  // `finished` flag makes it harmless.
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

// Only sets the mark; the job reports the cancel through `done` when it next looks. An unknown or
// finished id is ignored, and a mark set after the last entry was packed comes too late, so the
// job still succeeds.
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
  // A folder that does not exist is no error here, so it causes no warning.
  std::filesystem::remove_all(folder, error);
  if (error) {
    Lg()->Warn("remove feedback temp dir failed: {}", error.message());
  }
}

namespace detail {
// Values outside the range are pulled in: 0 becomes 1 and 12 becomes 9.
void SetCompressLevel(int level) { g_level = std::clamp(level, 1, 9); }
}  // namespace detail

}  // namespace marl::base::log
