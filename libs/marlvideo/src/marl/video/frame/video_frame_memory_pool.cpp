#include "marl/video/frame/video_frame_memory_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

int64_t NextMemoryHandle(int64_t level) {
  static std::mutex mutex;
  static int64_t counter = 0;
  std::lock_guard<std::mutex> lock(mutex);
  counter += 16;
  return counter + level;
}

MemGroup::MemGroup(int32_t nodeSize, int32_t maxInUse, int32_t maxIdle, std::size_t level)
    : m_nodeSize(nodeSize), m_maxInUse(maxInUse), m_maxIdle(maxIdle), m_level(level) {}

MemGroup::~MemGroup() {
  for (auto& entry : m_idleList) std::free(entry.data);
}

bool MemGroup::Accepts(uint32_t length) const { return static_cast<uint32_t>(m_nodeSize) >= length; }

void MemGroup::Release(MemoryEntry& entry) {
  m_memory -= entry.size;
  ++m_freeCount;
  std::free(entry.data);
  entry = MemoryEntry{};
}

int32_t MemGroup::Alloc(uint32_t length, MemoryEntry& entry, int64_t& handle) {
  MemoryEntry taken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inUseCount >= m_maxInUse) return kMemoryAllocLevelFull;
    if (!m_idleList.empty()) {
      taken = m_idleList.front();
      m_idleList.pop_front();
      --m_idleCount;
    }
  }
  if (taken.data == nullptr || static_cast<uint32_t>(taken.size) < length) {
    if (taken.data != nullptr) Release(taken);
    const uint32_t size = std::max(static_cast<uint32_t>(m_nodeSize), length);
    if (size <= static_cast<uint32_t>(INT32_MAX)) {
      taken.data = static_cast<uint8_t*>(std::malloc(size));
    }
    if (taken.data != nullptr) {
      taken.size = static_cast<int32_t>(size);
      ++m_allocCount;
      m_memory += taken.size;
    }
  }
  m_idle.store(false);
  if (taken.data == nullptr) return kMemoryAllocFailed;
  std::lock_guard<std::mutex> lock(m_mutex);
  handle = NextMemoryHandle(static_cast<int64_t>(m_level));
  m_inUse.emplace(handle, taken);
  ++m_inUseCount;
  entry = taken;
  return kMemoryAllocOk;
}

bool MemGroup::Free(int64_t handle) {
  MemoryEntry entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_inUse.find(handle);
    if (it == m_inUse.end()) return false;
    entry = it->second;
    m_inUse.erase(it);
    --m_inUseCount;
  }
  if (entry.data == nullptr) return true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idleCount < m_maxIdle) {
      m_idleList.push_back(entry);
      ++m_idleCount;
      return true;
    }
  }
  Release(entry);
  return true;
}

int32_t MemGroup::Clean() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int32_t freed = 0;
  for (auto& entry : m_idleList) {
    freed += entry.size;
    Release(entry);
  }
  m_idleList.clear();
  m_idleCount = 0;
  return freed;
}

int32_t MemGroup::IdleCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_idleCount;
}

int32_t MemGroup::InUseCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_inUseCount;
}

std::vector<MemLevelConfig> VideoFrameMemoryPool::DefaultLevels() {
  return {{8192, 128, 32},   {34560, 128, 40},  {86400, 64, 8},   {345600, 32, 8},
          {1382400, 32, 4}, {3110400, 32, 4}, {6220800, 32, 4}};
}

VideoFrameMemoryPool::VideoFrameMemoryPool() : VideoFrameMemoryPool(DefaultLevels()) {}

VideoFrameMemoryPool::VideoFrameMemoryPool(const std::vector<MemLevelConfig>& levels)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_levels.reserve(levels.size() + 1);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    m_levels.push_back(std::make_shared<MemGroup>(levels[i].nodeSize, levels[i].maxInUse, levels[i].maxIdle, i));
  }
  m_levels.push_back(std::make_shared<ExtMemGroup>(levels.size()));
  m_logger->Info("Pool: Create video frame memory pool: [{}], memory levels={}", fmt::ptr(this), m_levels.size());
}

VideoFrameMemoryPool::~VideoFrameMemoryPool() {
  Dump();
  m_logger->Info("Pool: Release video frame memory pool: [{}], memory levels={}", fmt::ptr(this), m_levels.size());
}

int32_t VideoFrameMemoryPool::Alloc(uint32_t length, uint8_t** data, int64_t* handle) {
  if (length == 0) return kMemoryAllocEmptyLength;
  ++m_allocCalls;
  for (auto& level : m_levels) {
    if (!level->Accepts(length)) continue;
    MemoryEntry entry;
    int64_t issued = 0;
    const int32_t result = level->Alloc(length, entry, issued);
    if (result == kMemoryAllocOk) {
      if (data != nullptr) *data = entry.data;
      if (handle != nullptr) *handle = issued;
    }
    return result;
  }
  return kMemoryAllocFailed;
}

bool VideoFrameMemoryPool::Free(int64_t handle) {
  ++m_freeCalls;
  const auto level = static_cast<std::size_t>(handle & 0xF);
  if (handle <= 0 || level >= m_levels.size()) return false;
  return m_levels[level]->Free(handle);
}

void VideoFrameMemoryPool::Clean() {
  for (auto& level : m_levels) {
    if (level->IsIdle()) {
      const int32_t freed = level->Clean();
      if (freed > 0) m_logger->Info("Pool: clean memory level {}, free size={}", level->Level(), freed);
    }
    level->SetIdle();
  }
}

std::string VideoFrameMemoryPool::DumpText() const {
  std::string text = "Pool: dump memory status:\n";
  int64_t total = 0;
  for (const auto& level : m_levels) {
    total += level->Memory();
    text += fmt::format("level={} nodeSize={} using={} free={} memory={} allocTimes={} freeTimes={}\n",
                        level->Level(), level->NodeSize(), level->InUseCount(), level->IdleCount(), level->Memory(),
                        level->AllocCount(), level->FreeCount());
  }
  const float megabytes = static_cast<float>(total) * (1.0f / 1024) * (1.0f / 1024);
  text += fmt::format("totalMemory={}MB allocTimes={} freeTimes={}", megabytes, m_allocCalls.load(),
                      m_freeCalls.load());
  return text;
}

void VideoFrameMemoryPool::Dump() { m_logger->Info("{}", DumpText()); }

int64_t VideoFrameMemoryPool::GetTotalMemory() const {
  int64_t total = 0;
  for (const auto& level : m_levels) total += level->Memory();
  return total;
}

}  // namespace marl::business::talk::media::video
