#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// Next identifier of the process-wide handle counter: the counter advances by
// 16 and the result is the counter plus `level` (0 to 15), so the low four bits
// name the level and no handle is 0. Level 15 tags frames over capture-module
// or engine memory, 14 the identifiers of the module's GetFrameId; neither
// indexes a pool level. Thread-safe.
int64_t NextMemoryHandle(int64_t level);

inline constexpr int64_t kExternalFrameLevel = 15;
inline constexpr int64_t kFrameIdLevel = 14;

// One buffer: its size and memory (from the system allocator).
struct MemoryEntry {
  int32_t size = 0;
  uint8_t* data = nullptr;
};

// Alloc results of a level and of the pool.
enum MemoryAllocResult : int32_t {
  kMemoryAllocOk = 0,
  kMemoryAllocEmptyLength = 1,
  kMemoryAllocLevelFull = 2,
  kMemoryAllocFailed = 3,
};

// One memory level: buffers of at least the node size, at most `maxInUse`
// handed out at once, at most `maxIdle` released ones kept for reuse (oldest
// reused first). Thread-safe. Idle buffers are owned by the level; handed-out
// ones by the holder of their handle until Free.
class MemGroup {
 public:
  MemGroup(int32_t nodeSize, int32_t maxInUse, int32_t maxIdle, std::size_t level);
  virtual ~MemGroup();
  MemGroup(const MemGroup&) = delete;
  MemGroup& operator=(const MemGroup&) = delete;

  // True when the node size is at least `length`.
  virtual bool Accepts(uint32_t length) const;
  // kMemoryAllocOk with `entry` and `handle`; kMemoryAllocLevelFull when
  // `maxInUse` buffers are out; kMemoryAllocFailed when the system allocator
  // failed. Clears the idle flag once past the in-use check.
  virtual int32_t Alloc(uint32_t length, MemoryEntry& entry, int64_t& handle);
  // True when `handle` was handed out here; the buffer is kept idle or freed.
  virtual bool Free(int64_t handle);
  // Frees every idle buffer; answers the bytes freed.
  int32_t Clean();

  int32_t NodeSize() const { return m_nodeSize; }
  int32_t MaxInUse() const { return m_maxInUse; }
  int32_t MaxIdle() const { return m_maxIdle; }
  std::size_t Level() const { return m_level; }
  int32_t IdleCount() const;
  int32_t InUseCount() const;
  int32_t Memory() const { return m_memory.load(); }
  int32_t AllocCount() const { return m_allocCount.load(); }
  int32_t FreeCount() const { return m_freeCount.load(); }
  bool IsIdle() const { return m_idle.load(); }
  void SetIdle() { m_idle.store(true); }

 private:
  void Release(MemoryEntry& entry);

  const int32_t m_nodeSize;
  const int32_t m_maxInUse;
  const int32_t m_maxIdle;
  const std::size_t m_level;
  mutable std::mutex m_mutex;
  int32_t m_idleCount = 0;
  int32_t m_inUseCount = 0;
  std::atomic<int32_t> m_memory{0};
  std::atomic<int32_t> m_allocCount{0};
  std::atomic<int32_t> m_freeCount{0};
  std::deque<MemoryEntry> m_idleList;
  std::map<int64_t, MemoryEntry> m_inUse;
  std::atomic<bool> m_idle{false};
};

// The open level: any length; buffers are exactly as large as asked, and an
// idle buffer too small for a request is freed and replaced.
class ExtMemGroup final : public MemGroup {
 public:
  explicit ExtMemGroup(std::size_t level) : MemGroup(0, 32, 4, level) {}
  bool Accepts(uint32_t) const override { return true; }
};

struct MemLevelConfig {
  int32_t nodeSize = 0;
  int32_t maxInUse = 0;
  int32_t maxIdle = 0;
};

// The process's frame memory: configured levels in index order, then the open
// level. A request goes to the first level whose node size holds it and is
// never passed on to a larger one. Thread-safe; the level list is fixed.
class VideoFrameMemoryPool {
 public:
  static std::vector<MemLevelConfig> DefaultLevels();

  VideoFrameMemoryPool();
  explicit VideoFrameMemoryPool(const std::vector<MemLevelConfig>& levels);
  ~VideoFrameMemoryPool();
  VideoFrameMemoryPool(const VideoFrameMemoryPool&) = delete;
  VideoFrameMemoryPool& operator=(const VideoFrameMemoryPool&) = delete;

  // MemoryAllocResult; `data` and `handle` are set on success only.
  int32_t Alloc(uint32_t length, uint8_t** data, int64_t* handle);
  // True when a level knew the handle and released it.
  bool Free(int64_t handle);
  // One clean pass: a level whose idle flag survived since the previous pass
  // frees its idle buffers; then every level's flag is set.
  void Clean();
  // Logs DumpText() as one info line.
  void Dump();
  std::string DumpText() const;
  int64_t GetTotalMemory() const;

  const std::vector<std::shared_ptr<MemGroup>>& Levels() const { return m_levels; }
  uint64_t AllocCalls() const { return m_allocCalls.load(); }
  uint64_t FreeCalls() const { return m_freeCalls.load(); }

 private:
  std::vector<std::shared_ptr<MemGroup>> m_levels;
  std::atomic<uint64_t> m_allocCalls{0};
  std::atomic<uint64_t> m_freeCalls{0};
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
