#include "caches.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <set>

#include "config_manager.h"
#include "raw_memory.h"

namespace zxleakwatch {

namespace {

std::string FileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

int AddModule(dl_phdr_info* info, std::size_t, void* data) {
  auto& list = *static_cast<std::vector<STRUCT_MODULEDETAIL>*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  std::uintptr_t textEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    if (header.p_vaddr < lowest) lowest = header.p_vaddr;
    if ((header.p_flags & PF_X) && header.p_vaddr + header.p_memsz > textEnd) textEnd = header.p_vaddr + header.p_memsz;
  }
  if (lowest == UINTPTR_MAX || textEnd == 0) return 0;  // nothing executable: the vDSO's data, say
  STRUCT_MODULEDETAIL module;
  module.base = info->dlpi_addr + lowest;
  module.size = textEnd - lowest;
  module.path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "";
  if (module.path.empty()) {
    if (!list.empty()) return 0;  // only the main program has no name (the vDSO is named)
    module.path = ExecutablePath();
  }
  module.name = FileName(module.path);
  list.push_back(std::move(module));
  return 0;
}

}  // namespace

void CopyCallerFrames(const Backtrace& backtrace, std::uintptr_t (&out)[kMaxFrames]) {
  std::uint32_t n = 0;
  const std::uint32_t count = backtrace.count > kMaxFrames ? kMaxFrames : backtrace.count;
  for (std::uint32_t i = 2; i < count; ++i) out[n++] = backtrace.frames[i];
  if (n < kMaxFrames) out[n] = 0;
}

bool process_enumerate_modules(std::vector<STRUCT_MODULEDETAIL>& list) {
  std::vector<STRUCT_MODULEDETAIL> found;
  dl_iterate_phdr(AddModule, &found);
  for (auto& module : found) list.push_back(std::move(module));
  return true;
}

bool DebugSymbol_fromAddress(std::uintptr_t address, const std::vector<STRUCT_MODULEDETAIL>& list,
                             STRUCT_MODULEDETAIL& out) {
  for (const auto& module : list) {
    if (module.base <= address && address - module.base < module.size) {
      out = module;
      return true;
    }
  }
  return false;
}

bool CreateReportFolder(const std::string& base, std::string& out) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  int millis = static_cast<int>(std::nearbyint(static_cast<float>(now.tv_usec) / 1000.0f));
  if (millis >= 1000) {
    ++seconds;
    millis -= 1000;
  }
  tm local{};
  ::localtime_r(&seconds, &local);
  char name[64];
  const std::size_t length = std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", &local);
  std::snprintf(name + length, sizeof name - length, "_%03d", millis % 1000);
  const std::string stem = base + "/" + name;
  for (int suffix = 0; suffix < 1000; ++suffix) {
    const std::string path = suffix == 0 ? stem : stem + "_" + std::to_string(suffix);
    if (::mkdir(path.c_str(), 0700) == 0) {
      out = path;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::FILE* OpenReportFile(const std::string& path, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, append ? "a" : "w");
  if (!file) ::close(fd);
  return file;
}

void dump_module_info(const std::string& folder, const std::vector<STRUCT_MODULEDETAIL>& list) {
  std::FILE* file = OpenReportFile(folder + "/leak_detect_module");
  if (!file) return;
  int index = 0;
  for (const auto& module : list) {
    std::fprintf(file, "#%d, %p, %zu, %s\n", index++, reinterpret_cast<void*>(module.base),
                 static_cast<std::size_t>(module.size), module.path.c_str());
  }
  std::fclose(file);
}

void write_mempool_full_info(const char* directory) {
  static std::atomic<bool> written{false};
  if (written.exchange(true)) return;
  std::FILE* file = OpenReportFile(std::string(directory) + "/leak_detect_full");
  if (!file) return;
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::fputs(text, file);
  std::fclose(file);
}

namespace {

void WriteFrames(std::FILE* file, const std::uintptr_t (&frames)[kMaxFrames],
                 const std::vector<STRUCT_MODULEDETAIL>& modules) {
  for (std::uint32_t i = 0; i < kMaxFrames && frames[i] != 0; ++i) {
    STRUCT_MODULEDETAIL module;
    if (DebugSymbol_fromAddress(frames[i], modules, module)) {
      std::fprintf(file, "%p, %s, (%s)\n", reinterpret_cast<void*>(frames[i] - module.base), module.name.c_str(), "???");
    } else {
      std::fprintf(file, "%p  (no module)\n", reinterpret_cast<void*>(frames[i]));
    }
  }
}

}  // namespace

void write_trace(std::FILE* file, const AllocNode& record, const std::vector<STRUCT_MODULEDETAIL>& modules) {
  std::fprintf(file, "\n%p, %" PRIu64 ", 1\n", reinterpret_cast<void*>(record.address), record.size);
  WriteFrames(file, record.frames, modules);
}

void write_trace(std::FILE* file, const FdNode& record, const char* path,
                 const std::vector<STRUCT_MODULEDETAIL>& modules) {
  std::fprintf(file, "\n%p, %s, 1\n", reinterpret_cast<void*>(record.key), path);
  WriteFrames(file, record.frames, modules);
}

// ---- MemoryCache

MemoryCache::MemoryCache(const char* directory, std::uint32_t capacity) : m_directory(directory) {
  m_buckets = static_cast<std::atomic<AllocNode*>*>(RawMap(sizeof(std::atomic<AllocNode*>) * kBucketCount));
  m_pool.records = static_cast<AllocNode*>(RawMap(sizeof(AllocNode) * static_cast<std::size_t>(capacity)));
  m_pool.capacity = m_pool.records ? capacity : 0;
}

MemoryCache::~MemoryCache() {
  RawUnmap(m_pool.records, sizeof(AllocNode) * static_cast<std::size_t>(m_pool.capacity));
  RawUnmap(m_buckets, sizeof(std::atomic<AllocNode*>) * kBucketCount);
}

void MemoryCache::reset() {
  {
    std::lock_guard<std::mutex> hold(m_pool.lock);
    m_pool.nextUnused = 0;
    m_pool.freeList = nullptr;
  }
  if (m_buckets) {
    for (std::uint32_t i = 0; i < kBucketCount; ++i) m_buckets[i].store(nullptr, std::memory_order_relaxed);
  }
  m_full.store(false);
}

void MemoryCache::insert(std::uintptr_t address, std::uint64_t size, const Backtrace& backtrace) {
  AllocNode* record = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_pool.lock);
    if (m_pool.freeList) {
      record = m_pool.freeList;
      m_pool.freeList = record->next;
    } else if (m_pool.nextUnused < m_pool.capacity) {
      record = &m_pool.records[m_pool.nextUnused++];
    }
  }
  if (!record || !m_buckets) {
    std::lock_guard<std::mutex> hold(m_bucketLock);
    if (m_full.load()) return;
    m_full.store(true);
    write_mempool_full_info(m_directory);
    print(false);
    return;
  }
  record->size = size;
  record->address = address;
  CopyCallerFrames(backtrace, record->frames);
  std::lock_guard<std::mutex> hold(m_bucketLock);
  auto& head = m_buckets[BucketOf(address)];
  record->next = head.load(std::memory_order_relaxed);
  head.store(record, std::memory_order_release);
}

void MemoryCache::remove(std::uintptr_t address) {
  if (!m_buckets) return;
  auto& head = m_buckets[BucketOf(address)];
  if (head.load(std::memory_order_acquire) == nullptr) return;
  AllocNode* found = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_bucketLock);
    AllocNode* previous = nullptr;
    for (AllocNode* node = head.load(std::memory_order_relaxed); node; previous = node, node = node->next) {
      if (node->address != address) continue;
      if (previous) {
        previous->next = node->next;
      } else {
        head.store(node->next, std::memory_order_release);
      }
      found = node;
      break;
    }
  }
  if (!found) return;
  std::lock_guard<std::mutex> hold(m_pool.lock);
  found->next = m_pool.freeList;
  m_pool.freeList = found;
}

bool MemoryCache::print(bool lock) {
  std::string folder;
  if (!CreateReportFolder(m_directory, folder)) return false;
  g_ConfigManager.SetReportFolder(folder);
  if (lock) {
    std::lock_guard<std::mutex> hold(m_bucketLock);
    WriteReport(folder);
  } else {
    WriteReport(folder);
  }
  return true;
}

void MemoryCache::WriteReport(const std::string& folder) {
  std::FILE* file = OpenReportFile(folder + "/leak_detect_report");
  if (!file) return;
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  dump_module_info(folder, modules);
  if (m_buckets) {
    for (std::uint32_t i = 0; i < kBucketCount; ++i) {
      for (AllocNode* node = m_buckets[i].load(std::memory_order_relaxed); node; node = node->next) {
        write_trace(file, *node, modules);
      }
    }
  }
  std::fclose(file);
}

// ---- FdCache

FdCache::FdCache(const char* directory) : m_directory(directory) { m_nodes.max_load_factor(1.0f); }

FdCache::~FdCache() { reset(); }

void FdCache::reset() {
  std::lock_guard<std::mutex> hold(m_mutex);
  for (auto& [key, node] : m_nodes) delete node;
  m_nodes.clear();
}

void FdCache::insert(std::intptr_t key, int fd, const char* path, int flags, int mode, const Backtrace& backtrace) {
  auto* node = new (std::nothrow) FdNode{key, fd, path ? path : "", flags, mode, {}};
  if (!node) return;
  CopyCallerFrames(backtrace, node->frames);
  std::lock_guard<std::mutex> hold(m_mutex);
  auto [it, inserted] = m_nodes.try_emplace(key, node);
  if (!inserted) {
    delete it->second;
    it->second = node;
  }
}

void FdCache::remove(std::intptr_t key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto it = m_nodes.find(key);
  if (it == m_nodes.end()) return;
  delete it->second;
  m_nodes.erase(it);
}

namespace {

// What /proc/self/fd says descriptor `fd` is, or "" when it is not open.
std::string LinkOf(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void FdCache::print() {
  const std::string folder = g_ConfigManager.ReportFolder();
  std::FILE* file = OpenReportFile(folder + "/leak_detect_fd_report");
  if (!file) return;
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  // The open descriptors, before anything here opens another one.
  std::vector<std::pair<int, std::string>> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own || fd == ::fileno(file)) continue;
      open.emplace_back(fd, LinkOf(fd));
    }
    ::closedir(dir);
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  std::set<int> tracked;
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    FdNode& node = *it->second;
    std::string link;
    for (const auto& [fd, target] : open) {
      if (fd == node.fd) link = target;
    }
    if (link.empty()) {  // closed behind the hooks' back (or by a stream's fclose we never saw)
      delete it->second;
      it = m_nodes.erase(it);
      continue;
    }
    tracked.insert(node.fd);
    write_trace(file, node, link.c_str(), modules);
    ++it;
  }
  for (const auto& [fd, target] : open) {
    if (tracked.count(fd) || target.empty()) continue;
    std::fprintf(file, "\n%p, %s, 1\n(untracked)\n", reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), target.c_str());
  }
  std::fclose(file);
}

}  // namespace zxleakwatch
