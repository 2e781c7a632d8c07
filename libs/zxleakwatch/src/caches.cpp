#include "caches.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>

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

// Report text is formatted into blocks of this size, each handed to stdio
// whole (which then writes it straight through).
constexpr std::size_t kReportBlock = 1 << 20;

// The eight hex digits of `half` as bytes in memory order, most significant
// first, lower case; computed on all eight at once.
inline std::uint64_t HexDigits(std::uint32_t half) {
  std::uint64_t x = half;
  x = ((x & 0xFFFF0000ull) << 16) | (x & 0x0000FFFFull);
  x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
  x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);  // byte k: nibble k
  const std::uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  return __builtin_bswap64(x);
}

// printf's "%p": "0x" and lower-case hex, "(nil)" for 0. Stores 18 bytes
// whatever the length; the end of the text is returned.
__attribute__((always_inline)) inline char* PutPointer(char* out, std::uintptr_t value) {
  if (value == 0) {
    std::memcpy(out, "(nil)", 5);
    return out + 5;
  }
  const int digits = (64 - __builtin_clzll(value) + 3) / 4;
  out[0] = '0';
  out[1] = 'x';
  if (digits <= 8) {  // offsets within a module, mostly
    const std::uint64_t text = HexDigits(static_cast<std::uint32_t>(value << (32 - 4 * digits)));  // first digit leading
    std::memcpy(out + 2, &text, 8);
  } else {
    const std::uint64_t top = static_cast<std::uint64_t>(value) << (64 - 4 * digits);
    const std::uint64_t high = HexDigits(static_cast<std::uint32_t>(top >> 32));
    const std::uint64_t low = HexDigits(static_cast<std::uint32_t>(top));
    std::memcpy(out + 2, &high, 8);
    std::memcpy(out + 10, &low, 8);
  }
  return out + 2 + digits;
}

// "%" PRIu64. At most 20 bytes.
__attribute__((always_inline)) inline char* PutDecimal(char* out, std::uint64_t value) {
  char digits[20];
  char* at = std::end(digits);
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const auto length = static_cast<std::size_t>(std::end(digits) - at);
  std::memcpy(out, at, length);
  return out + length;
}

// Writes records with their frame lines into `file`, through blocks of its
// own; Flush before anything else writes to the file. Frames are looked up by
// halves in the modules sorted by base (the list keeps its own order for the
// module report); a list whose ranges overlap is searched in order, first
// match, as DebugSymbol_fromAddress does.
class TraceWriter {
 public:
  TraceWriter(std::FILE* file, const std::vector<STRUCT_MODULEDETAIL>& modules)
      : m_file(file), m_modules(modules), m_block(kReportBlock) {
    for (std::size_t i = 0; i < modules.size(); ++i) {
      m_ranges.push_back({modules[i].base, modules[i].size, i});
      std::string tail = ", " + modules[i].name + ", (" "???" ")\n";
      const std::size_t length = tail.size();
      if (length <= kShortTail) tail.resize(kShortTail);
      m_tails.push_back({modules[i].base, length, std::move(tail)});
    }
    std::sort(m_ranges.begin(), m_ranges.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
    for (std::size_t i = 1; i < m_ranges.size(); ++i) {
      if (m_ranges[i - 1].size > m_ranges[i].base - m_ranges[i - 1].base) m_overlapping = true;
    }
  }
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // "\n%p, %" PRIu64 ", 1\n" and the frames.
  void write_trace(const AllocNode& record) {
    char* out = Room(48);
    *out++ = '\n';
    out = PutPointer(out, record.address);
    *out++ = ',';
    *out++ = ' ';
    out = PutDecimal(out, record.size);
    std::memcpy(out, ", 1\n", 4);
    m_used = static_cast<std::size_t>(out + 4 - m_block.data());
    Frames(record.frames);
  }

  // "\n%p, %s, 1\n" and the frames.
  void write_trace(const FdNode& record, const char* path) {
    char* out = Room(24);
    *out++ = '\n';
    out = PutPointer(out, static_cast<std::uintptr_t>(record.key));
    *out++ = ',';
    *out++ = ' ';
    m_used = static_cast<std::size_t>(out - m_block.data());
    Put(path, std::strlen(path));
    Put(", 1\n", 4);
    Frames(record.frames);
  }

  void Flush() {
    if (m_used) fwrite_unlocked(m_block.data(), 1, m_used, m_file);
    m_used = 0;
  }

 private:
  struct Range {
    std::uintptr_t base;
    std::uint64_t size;
    std::size_t index;
  };
  // Tails up to this length are stored padded to it and copied in one piece.
  static constexpr std::size_t kShortTail = 64;
  struct Tail {
    std::uintptr_t base;
    std::size_t length;
    std::string text;  // ", <name>, (???)\n", padded when short
  };

  // "%p, %s, (???)" (offset, module name) or "%p  (no module)" per frame.
  // The cursor is kept in locals: stores through it may alias any member.
  void Frames(const std::uintptr_t (&frames)[kMaxFrames]) {
    char* const begin = m_block.data();
    char* const end = begin + m_block.size();
    char* out = begin + m_used;
    const Tail* const tails = m_tails.data();
    const std::size_t none = m_tails.size();
    const auto reserve = [&](std::size_t bytes) {
      if (static_cast<std::size_t>(end - out) >= bytes) return;
      m_used = static_cast<std::size_t>(out - begin);
      Flush();
      out = begin;
    };
    // All frames are looked up first: the searches do not wait on each other
    // nor on where the previous line ended.
    std::size_t modules[kMaxFrames];
    std::uint32_t count = 0;
    for (; count < kMaxFrames && frames[count] != 0; ++count) modules[count] = Find(frames[count]);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uintptr_t frame = frames[i];
      const std::size_t module = modules[i];
      if (module == none) {
        reserve(32);
        out = PutPointer(out, frame);
        std::memcpy(out, "  (no module)\n", 14);
        out += 14;
        continue;
      }
      const Tail& tail = tails[module];
      if (tail.length > kShortTail) {
        m_used = static_cast<std::size_t>(out - begin);
        m_used = static_cast<std::size_t>(PutPointer(Room(18), frame - tail.base) - begin);
        Put(tail.text.data(), tail.length);
        out = begin + m_used;
        continue;
      }
      reserve(18 + kShortTail);
      out = PutPointer(out, frame - tail.base);
      std::memcpy(out, tail.text.data(), kShortTail);  // what lies past the tail is overwritten next
      out += tail.length;
    }
    m_used = static_cast<std::size_t>(out - begin);
  }

  // Where `bytes` more fit in the block (a flush first when they do not).
  char* Room(std::size_t bytes) {
    if (m_block.size() - m_used < bytes) Flush();
    return m_block.data() + m_used;
  }

  void Put(const char* text, std::size_t length) {
    if (length > m_block.size()) {
      Flush();
      fwrite_unlocked(text, 1, length, m_file);
      return;
    }
    std::memcpy(Room(length), text, length);
    m_used += length;
  }

  // The index of the module holding `address`, or the list's size.
  std::size_t Find(std::uintptr_t address) const {
    if (m_overlapping) {
      for (std::size_t i = 0; i < m_modules.size(); ++i) {
        if (m_modules[i].base <= address && address - m_modules[i].base < m_modules[i].size) return i;
      }
      return m_modules.size();
    }
    if (m_ranges.empty()) return m_modules.size();
    // The last range starting at or below the address, without branches on
    // the data (frames hop between modules unpredictably).
    const Range* range = m_ranges.data();
    for (std::size_t count = m_ranges.size(); count > 1;) {
      const std::size_t half = count / 2;
      range = range[half].base <= address ? range + half : range;
      count -= half;
    }
    return range->base <= address && address - range->base < range->size ? range->index : m_modules.size();
  }

  std::FILE* m_file;
  const std::vector<STRUCT_MODULEDETAIL>& m_modules;
  std::vector<Range> m_ranges;  // by base
  std::vector<Tail> m_tails;    // per module, in the list's order
  bool m_overlapping = false;
  std::vector<char> m_block;
  std::size_t m_used = 0;
};

}  // namespace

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
  std::FILE* file = OpenReportFile(folder + "/leak_detect_report");
  if (!file) return true;
  // Listed before the bucket lock is taken: the module walk holds the
  // loader's lock, under which a loading thread may be recording a block.
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  dump_module_info(folder, modules);
  if (lock) {
    std::lock_guard<std::mutex> hold(m_bucketLock);
    WriteReport(file, modules);
  } else {
    WriteReport(file, modules);
  }
  std::fclose(file);
  return true;
}

void MemoryCache::WriteReport(std::FILE* file, const std::vector<STRUCT_MODULEDETAIL>& modules) {
  TraceWriter writer(file, modules);
  if (m_buckets) {
    for (std::uint32_t i = 0; i < kBucketCount; ++i) {
      for (AllocNode* node = m_buckets[i].load(std::memory_order_relaxed); node; node = node->next) {
        // Records lie scattered over the pool: the next one is fetched while
        // this one is written.
        const AllocNode* following = node->next;
        if (!following && i + 1 < kBucketCount) following = m_buckets[i + 1].load(std::memory_order_relaxed);
        if (following) {
          for (std::size_t at = 0; at < sizeof(AllocNode); at += 64) {
            __builtin_prefetch(reinterpret_cast<const char*>(following) + at);
          }
        }
        writer.write_trace(*node);
      }
    }
  }
  writer.Flush();
}

// ---- FdCache

FdCache::FdCache(const char* directory) : m_directory(directory) { m_nodes.max_load_factor(1.0f); }

FdCache::~FdCache() { reset(); }

void FdCache::reset() {
  std::lock_guard<std::mutex> hold(m_mutex);
  for (auto& [key, node] : m_nodes) delete node;
  m_nodes.clear();
}

void FdCache::insert(std::intptr_t key, const char* path, int flags, int mode, const Backtrace& backtrace) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_nodes.count(key)) return;
  auto* node = new (std::nothrow) FdNode{key, path ? path : "", flags, mode, {}};
  if (!node) return;
  CopyCallerFrames(backtrace, node->frames);
  m_nodes.emplace(key, node);
}

void FdCache::remove(std::intptr_t key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  auto it = m_nodes.find(key);
  if (it == m_nodes.end()) return;
  delete it->second;
  m_nodes.erase(it);
}

void FdCache::print() {
  const std::string folder = g_ConfigManager.ReportFolder();
  std::FILE* file = OpenReportFile(folder + "/leak_detect_fd_report");
  if (!file) return;
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    TraceWriter writer(file, modules);
    for (const auto& [key, node] : m_nodes) writer.write_trace(*node, node->path.c_str());
    writer.Flush();
  }
  std::fclose(file);
}

}  // namespace zxleakwatch
