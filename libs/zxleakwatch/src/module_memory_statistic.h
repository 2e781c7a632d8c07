#pragma once
// Allocation counters per followed module: an allocation belongs to the
// outermost followed module on its stack.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "caches.h"

namespace zxleakwatch {

constexpr std::uint32_t kDefaultStatisticsCapacity = 0x180000;
constexpr std::uint32_t kDefaultLargeThreshold = 0x100000;
// Items are told apart by an 8-bit index.
constexpr std::size_t kMaxFollowedModules = 256;

int StringSplitToList(std::list<std::string>& list, const std::string& text, const std::string& delimiters);
bool icasecompare(const std::string& a, const std::string& b);

struct _ModuleMemoryStatisticItem {
  std::string name;
  std::uint64_t totalSize = 0;
  std::uint64_t totalCount = 0;
  std::uint64_t freedSize = 0;
  std::uint64_t freedCount = 0;
  std::uint32_t maxSize = 0;
  std::uint64_t totalLargeSize = 0;
  std::uint64_t largeFreedSize = 0;
  std::uint64_t totalLargeCount = 0;
  std::uint64_t largeFreedCount = 0;

  void mallocAction(std::uint64_t size, std::uint32_t threshold);
  void freeAction(std::uint64_t size, std::uint32_t threshold);
};

struct StatNode {
  std::uint64_t size;
  std::uintptr_t address;
  std::uint8_t index;
  StatNode* next;
};

// The records of the address store: an array taken in order, then reused
// through the free list.
struct StatNodePool {
  StatNode* records = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t nextUnused = 0;
  StatNode* freeList = nullptr;
};

// Attributed live allocations; the owner's lock guards it.
class MemoryStatisticCache {
 public:
  explicit MemoryStatisticCache(std::uint32_t capacity);
  ~MemoryStatisticCache();
  MemoryStatisticCache(const MemoryStatisticCache&) = delete;
  MemoryStatisticCache& operator=(const MemoryStatisticCache&) = delete;

  void reset();
  void insert(std::uintptr_t address, std::uint64_t size, std::uint8_t index);
  // The record of `address`, taken out of the store; false when none.
  bool remove(std::uintptr_t address, StatNode& out);
  bool Full() const { return m_full; }

 private:
  StatNode** m_buckets;
  StatNodePool m_pool;
  bool m_full = false;
};

class CModuleMemoryStatistic {
 public:
  CModuleMemoryStatistic();
  ~CModuleMemoryStatistic();

  bool setModuleMemoryStatisticParam(const std::list<std::string>& names, std::uint32_t threshold);
  void start(std::uint32_t capacity);
  void stop();
  bool memoryMalloc(std::uintptr_t address, std::uint64_t size, const Backtrace& backtrace);
  bool memoryFree(std::uintptr_t address);
  std::string getModuleMemoryStatisticReport();
  // Appends to "modulememory.log" in `directory`.
  static void writeModuleMemoryStatisticReport(const std::string& directory, const std::string& text);
  std::string getBacktraceFollowModuleName(const Backtrace& backtrace, bool innermostFirst);

 private:
  std::string AttributeLocked(const Backtrace& backtrace, bool innermostFirst) const;

  std::uint32_t m_largeThreshold = kDefaultLargeThreshold;
  std::vector<_ModuleMemoryStatisticItem*> m_items;
  std::vector<STRUCT_MODULEDETAIL*> m_followed;
  MemoryStatisticCache* m_store = nullptr;
  std::mutex m_mutex;
  bool m_listOpen = true;
  std::string m_refused;  // followed names beyond the index range, reported once
  std::string m_builtinList;
};

}  // namespace zxleakwatch
