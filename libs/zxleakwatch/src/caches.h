#pragma once
// Record stores of live allocations and descriptors, the loaded-module list
// and the report files.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zxleakwatch {

constexpr std::uint32_t kMaxFrames = 30;
constexpr std::uint32_t kBucketCount = 65536;

inline std::uint32_t BucketOf(std::uintptr_t address) { return static_cast<std::uint32_t>((address >> 6) & 0xFFFF); }

// A captured stack, innermost first. The first two addresses are the
// recording operation's and the hook's own; the stores skip them.
struct Backtrace {
  std::uint32_t count = 0;
  std::uintptr_t frames[kMaxFrames] = {};
};

// Copies the caller's frames (from the third on) into `out`, 0-terminated
// when shorter than kMaxFrames.
void CopyCallerFrames(const Backtrace& backtrace, std::uintptr_t (&out)[kMaxFrames]);

struct AllocNode {
  // The whole size: a block of 4 GiB or more cut to its low 32 bits would be
  // reported as a small one.
  std::uint64_t size;
  std::uintptr_t address;
  std::uintptr_t frames[kMaxFrames];
  AllocNode* next;
};

struct AllocNodePool {
  AllocNode* records = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t nextUnused = 0;
  AllocNode* freeList = nullptr;
  std::mutex lock;
};

// One loaded module: base = the lowest loaded address, size = from there to
// the end of its last executable segment.
struct STRUCT_MODULEDETAIL {
  std::uintptr_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  std::string name;
};

bool process_enumerate_modules(std::vector<STRUCT_MODULEDETAIL>& list);
bool DebugSymbol_fromAddress(std::uintptr_t address, const std::vector<STRUCT_MODULEDETAIL>& list,
                             STRUCT_MODULEDETAIL& out);
// A new report folder "%Y-%m-%d_%H-%M-%S_%03d" under `base` (owner only); a
// name taken within the same millisecond gets "_1", "_2", ... appended.
bool CreateReportFolder(const std::string& base, std::string& out);
// "#%d, %p, %zu, %s" per module.
void dump_module_info(const std::string& folder, const std::vector<STRUCT_MODULEDETAIL>& list);
// The time of the first pool exhaustion of the process, in the report
// directory itself; written once per process.
void write_mempool_full_info(const char* directory);
// Opens `path` for writing, owner only, never following a link.
std::FILE* OpenReportFile(const std::string& path, bool append = false);

class CacheBase {
 public:
  virtual ~CacheBase() = default;
  virtual void reset() = 0;
  virtual void insert(std::uintptr_t address, std::uint64_t size, const Backtrace& backtrace) = 0;
  virtual void remove(std::uintptr_t address) = 0;
  virtual bool print(bool lock) = 0;
};

class MemoryCache final : public CacheBase {
 public:
  MemoryCache(const char* directory, std::uint32_t capacity);
  ~MemoryCache() override;
  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  void reset() override;
  void insert(std::uintptr_t address, std::uint64_t size, const Backtrace& backtrace) override;
  void remove(std::uintptr_t address) override;
  // One allocation report in a new report folder; false when no folder was
  // made.
  bool print(bool lock) override;

  bool Full() const { return m_full.load(); }

 private:
  void WriteReport(std::FILE* file, const std::vector<STRUCT_MODULEDETAIL>& modules);

  const char* m_directory;
  std::mutex m_bucketLock;
  std::atomic<AllocNode*>* m_buckets;
  AllocNodePool m_pool;
  std::atomic<bool> m_full{false};
};

struct FdNode {
  std::intptr_t key;
  std::string path;
  int flags;
  int mode;
  std::uintptr_t frames[kMaxFrames];
};

class FdCacheBase {
 public:
  virtual ~FdCacheBase() = default;
  virtual void reset() = 0;
  virtual void insert(std::intptr_t key, const char* path, int flags, int mode, const Backtrace& backtrace) = 0;
  virtual void remove(std::intptr_t key) = 0;
  virtual void print() = 0;
};

class FdCache final : public FdCacheBase {
 public:
  explicit FdCache(const char* directory);
  ~FdCache() override;

  void reset() override;
  // The first record of a key stays (a number opened again before its close).
  void insert(std::intptr_t key, const char* path, int flags, int mode, const Backtrace& backtrace) override;
  void remove(std::intptr_t key) override;
  // "leak_detect_fd_report" in the current report folder: every record with
  // the path it was opened with.
  void print() override;

 private:
  const char* m_directory;
  std::mutex m_mutex;
  std::unordered_map<std::intptr_t, FdNode*> m_nodes;
};

}  // namespace zxleakwatch
