#include "module_memory_statistic.h"

#include <cinttypes>
#include <cstdio>

#include "raw_memory.h"

namespace zxleakwatch {

namespace {

// The product's own libraries.
constexpr char kBuiltinList[] =
    "libmarlbase.so,libmsglink.so,libnetlayer.so,libzrtc.so,libcapturemodule.so,libmarlcasttransfer.so,"
    "libmarlvideo.so,libmarlaudio.so,libmarlcast.so,libmarlcastconnect.so,libmarlbyod.so,libremoteinput.so,"
    "libmarldpxdevice.so,libuibusiness.so,libmarlui.so,libzxmemtool.so,libmarldevman.so,libsfutransport.so,"
    "libusblink.so,libcamextclient.so,libdigital.so";

}  // namespace

int StringSplitToList(std::list<std::string>& list, const std::string& text, const std::string& delimiters) {
  if (text.empty() || delimiters.empty()) return 0;
  int pieces = 0;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t at = text.find_first_of(delimiters, from);
    const std::size_t end = at == std::string::npos ? text.size() : at;
    if (end > from) {
      list.push_back(text.substr(from, end - from));
      ++pieces;
    }
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return pieces;
}

bool icasecompare(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void _ModuleMemoryStatisticItem::mallocAction(std::uint64_t size, std::uint32_t threshold) {
  totalSize += size;
  totalCount += 1;
  if (maxSize < size) maxSize = static_cast<std::uint32_t>(size);
  if (size >= threshold) {
    totalLargeCount += 1;
    totalLargeSize += size;
  }
}

void _ModuleMemoryStatisticItem::freeAction(std::uint64_t size, std::uint32_t threshold) {
  freedSize += size;
  freedCount += 1;
  if (size >= threshold) {
    largeFreedCount += 1;
    largeFreedSize += size;
  }
}

// ---- MemoryStatisticCache

MemoryStatisticCache::MemoryStatisticCache(std::uint32_t capacity) {
  m_buckets = static_cast<StatNode**>(RawMap(sizeof(StatNode*) * kBucketCount));
  m_pool.records = static_cast<StatNode*>(RawMap(sizeof(StatNode) * static_cast<std::size_t>(capacity)));
  m_pool.capacity = m_pool.records ? capacity : 0;
}

MemoryStatisticCache::~MemoryStatisticCache() {
  RawUnmap(m_pool.records, sizeof(StatNode) * static_cast<std::size_t>(m_pool.capacity));
  RawUnmap(m_buckets, sizeof(StatNode*) * kBucketCount);
}

void MemoryStatisticCache::reset() {
  m_pool.nextUnused = 0;
  m_pool.freeList = nullptr;
  if (m_buckets) {
    for (std::uint32_t i = 0; i < kBucketCount; ++i) m_buckets[i] = nullptr;
  }
  m_full = false;
}

void MemoryStatisticCache::insert(std::uintptr_t address, std::uint64_t size, std::uint8_t index) {
  StatNode* record = nullptr;
  if (m_pool.freeList) {
    record = m_pool.freeList;
    m_pool.freeList = record->next;
  } else if (m_pool.nextUnused < m_pool.capacity) {
    record = &m_pool.records[m_pool.nextUnused++];
  }
  if (!record || !m_buckets) {
    m_full = true;
    return;
  }
  StatNode*& head = m_buckets[BucketOf(address)];
  *record = StatNode{size, address, index, head};
  head = record;
}

bool MemoryStatisticCache::remove(std::uintptr_t address, StatNode& out) {
  if (!m_buckets) return false;
  StatNode** link = &m_buckets[BucketOf(address)];
  for (StatNode* node = *link; node; link = &node->next, node = node->next) {
    if (node->address != address) continue;
    *link = node->next;
    out = *node;
    node->next = m_pool.freeList;
    m_pool.freeList = node;
    return true;
  }
  return false;
}

// ---- CModuleMemoryStatistic

CModuleMemoryStatistic::CModuleMemoryStatistic() : m_builtinList(kBuiltinList) {}

CModuleMemoryStatistic::~CModuleMemoryStatistic() { stop(); }

bool CModuleMemoryStatistic::setModuleMemoryStatisticParam(const std::list<std::string>& names,
                                                           std::uint32_t threshold) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_listOpen) return false;
  m_listOpen = false;
  for (auto* record : m_followed) delete record;
  m_followed.clear();
  m_refused.clear();
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  for (const auto& name : names) {
    for (const auto& module : modules) {
      if (!icasecompare(module.name, name)) continue;
      if (m_followed.size() >= kMaxFollowedModules) {
        m_refused += name + "; ";
      } else {
        m_followed.push_back(new STRUCT_MODULEDETAIL{module.base, module.size, module.path, name});
      }
      break;
    }
  }
  m_largeThreshold = threshold;
  return true;
}

void CModuleMemoryStatistic::start(std::uint32_t capacity) {
  std::list<std::string> builtin;
  StringSplitToList(builtin, m_builtinList, ",");
  setModuleMemoryStatisticParam(builtin, kDefaultLargeThreshold);
  std::lock_guard<std::mutex> hold(m_mutex);
  delete m_store;
  m_store = new MemoryStatisticCache(capacity == 0 ? kDefaultStatisticsCapacity : capacity);
  m_store->reset();
}

void CModuleMemoryStatistic::stop() {
  std::lock_guard<std::mutex> hold(m_mutex);
  delete m_store;
  m_store = nullptr;
  m_listOpen = true;
  for (auto* record : m_followed) delete record;
  m_followed.clear();
  for (auto* item : m_items) delete item;
  m_items.clear();
  m_refused.clear();
  m_largeThreshold = 0;
}

std::string CModuleMemoryStatistic::AttributeLocked(const Backtrace& backtrace, bool innermostFirst) const {
  const std::uint32_t count = backtrace.count > kMaxFrames ? kMaxFrames : backtrace.count;
  if (count < 2) return {};
  auto match = [&](std::uintptr_t address) -> const std::string* {
    for (const auto* record : m_followed) {
      if (record->base <= address && address - record->base < record->size) return &record->name;
    }
    return nullptr;
  };
  if (innermostFirst) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (const auto* name = match(backtrace.frames[i])) return *name;
    }
  } else {
    for (std::uint32_t i = count - 1; i >= 1; --i) {
      if (const auto* name = match(backtrace.frames[i])) return *name;
    }
  }
  return {};
}

std::string CModuleMemoryStatistic::getBacktraceFollowModuleName(const Backtrace& backtrace, bool innermostFirst) {
  std::lock_guard<std::mutex> hold(m_mutex);
  return AttributeLocked(backtrace, innermostFirst);
}

bool CModuleMemoryStatistic::memoryMalloc(std::uintptr_t address, std::uint64_t size, const Backtrace& backtrace) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const std::string name = AttributeLocked(backtrace, false);
  if (name.empty()) return false;
  std::size_t index = 0;
  while (index < m_items.size() && !icasecompare(m_items[index]->name, name)) ++index;
  if (index == m_items.size()) {
    auto* item = new _ModuleMemoryStatisticItem;
    item->name = name;
    m_items.push_back(item);
  }
  m_items[index]->mallocAction(size, m_largeThreshold);
  if (!m_store) return false;
  m_store->insert(address, size, static_cast<std::uint8_t>(index));
  return true;
}

bool CModuleMemoryStatistic::memoryFree(std::uintptr_t address) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_store) return false;
  StatNode record{};
  if (!m_store->remove(address, record)) return false;
  if (record.index < m_items.size()) m_items[record.index]->freeAction(record.size, m_largeThreshold);
  return true;
}

std::string CModuleMemoryStatistic::getModuleMemoryStatisticReport() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_store) return {};
  char line[8192];
  std::string text;
  std::snprintf(line, sizeof line, "\nLargeMemoryDefine:%d, cache_full_flag:%d\n", static_cast<int>(m_largeThreshold),
                m_store->Full() ? 1 : 0);
  text += line;
  std::string names;
  for (const auto* record : m_followed) names += record->name + "; ";
  std::snprintf(line, sizeof line, "FollowModuleList:%s\n", names.c_str());
  text += line;
  if (!m_refused.empty()) {
    std::snprintf(line, sizeof line, "FollowModuleRefused:%s\n", m_refused.c_str());
    text += line;
  }
  for (const auto* item : m_items) {
    std::snprintf(line, sizeof line,
                  "Name:%s, CS:%ju, CC:%ju, CLS:%ju, CLC:%ju, MS:%d, TS:%ju, TC:%ju, FS:%ju, FC:%ju, TLS:%ju, "
                  "TLC:%ju, LFS:%ju, LFC:%ju\n",
                  item->name.c_str(), static_cast<uintmax_t>(item->totalSize - item->freedSize),
                  static_cast<uintmax_t>(item->totalCount - item->freedCount),
                  static_cast<uintmax_t>(item->totalLargeSize - item->largeFreedSize),
                  static_cast<uintmax_t>(item->totalLargeCount - item->largeFreedCount),
                  static_cast<std::int32_t>(item->maxSize), static_cast<uintmax_t>(item->totalSize),
                  static_cast<uintmax_t>(item->totalCount), static_cast<uintmax_t>(item->freedSize),
                  static_cast<uintmax_t>(item->freedCount), static_cast<uintmax_t>(item->totalLargeSize),
                  static_cast<uintmax_t>(item->totalLargeCount), static_cast<uintmax_t>(item->largeFreedSize),
                  static_cast<uintmax_t>(item->largeFreedCount));
    text += line;
  }
  return text;
}

void CModuleMemoryStatistic::writeModuleMemoryStatisticReport(const std::string& directory, const std::string& text) {
  std::FILE* file = OpenReportFile(directory + "/modulememory.log", true);
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace zxleakwatch
