/*
 * Counts references to video frames by id and source, and gives up a frame's memory when the last
 * reference goes. Frames enter through AllocVideoFrame, through the acquire calls that clone an
 * engine or capture frame, or through AcquireFrame. ReleaseFrame undoes one reference; at zero it
 * destroys the bound effect data, releases the clone and returns the block to the pool. Counts and
 * clones are guarded by m_framesMutex and bound data by m_boundDataMutex; where both are needed,
 * m_framesMutex is taken first.
 */
#include "marl/video/frame/frame_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/video_profile/video_profile.h"
#include "zrtc/video_frame.h"
#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

using marl::video::PixelFormat;
using marl::video::VideoFrame;

namespace {
constexpr int kEngineSource = 2;
constexpr int kPipelineSource = 3;
}  // namespace

// Keeps the sources sorted by number and inserts a missing one with count 0, so the caller can
// increment the result directly. The returned reference is good until the list next changes, since
// an insertion may move the entries.
int32_t& FrameManager::FrameRefInfo::Count(int source) {
  auto it = std::lower_bound(sources.begin(), sources.end(), source,
                             [](const auto& entry, int value) { return entry.first < value; });
  if (it == sources.end() || it->first != source) it = sources.insert(it, {source, 0});
  return it->second;
}

// Looks up without inserting, so asking about a source that holds nothing leaves no empty entry
// behind.
std::vector<std::pair<int, int32_t>>::iterator FrameManager::FrameRefInfo::Find(int source) {
  auto it = std::lower_bound(sources.begin(), sources.end(), source,
                             [](const auto& entry, int value) { return entry.first < value; });
  return it != sources.end() && it->first == source ? it : sources.end();
}

FrameManager::FrameManager(std::shared_ptr<VideoFrameMemoryPool> pool)
    : m_memoryPool(std::move(pool)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")),
      m_videoProfile(marl::base::module::ModuleManager::GetInstance()->TryGet<marl::video_profile::VideoProfile>()) {}

FrameManager::~FrameManager() {
  for (auto& [id, frame] : m_engineFrames) frame->Release();
  for (auto& [id, frame] : m_captureFrames) frame->Release();
}

// The profile is held weakly; when it is missing or already gone, per-frame logging is simply off.
bool FrameManager::FrameLogEnabled() const {
  auto profile = m_videoProfile.lock();
  return profile && profile->GetFrameLogEnable();
}

// Logs the first allocation and then one in a hundred; the counter is raised before printing, so
// the lines show 1, 101, 201. Both callers hold m_framesMutex, which protects the counters.
void FrameManager::CountAlloc(const char* operation, int64_t frameId) {
  if (m_allocTimes++ % 100 == 0) {
    m_logger->Info("FrameManager::{} frameId={} allocTimes={} freeTimes={}", operation, frameId, m_allocTimes,
                   m_freeTimes);
  }
}

// Takes over the reference in `retained`: it ends up in the table or is released before returning.
template <typename Frame>
void FrameManager::RegisterRetained(std::unordered_map<int64_t, Frame*>& table, int64_t frameId, Frame* retained,
                                    int source, const char* operation) {
  if (FrameLogEnabled()) {
    m_logger->Info("FrameManager::{} frameId = [{}], source = [{}]", operation, frameId, source);
  }
  // A known id adds a reference instead of starting the count again at 1:
  // a reset would lose the other holders' references (the frame would go
  // while they still read it) and leak the first retained frame.
  Frame* extra = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_framesMutex);
    auto& info = m_frames[frameId];
    ++info.ref_count;
    ++info.Count(source);
    // emplace keeps the frame already stored under the id, so a second clone is surplus. It is
    // released after the lock is dropped, so the frame's own release code does not run under
    // m_framesMutex.
    if (!table.emplace(frameId, retained).second) extra = retained;
    if (info.ref_count == 1) CountAlloc(operation, frameId);
  }
  if (extra != nullptr) extra->Release();
}

// Registers under source 2, so the matching ReleaseFrame must name source 2 as well; capture
// frames below use source 3.
void FrameManager::AcquireEngineFrame(int64_t frameId, zrtc::IVideoFrame* frame) {
  RegisterRetained(m_engineFrames, frameId, frame != nullptr ? frame->Clone() : nullptr, kEngineSource,
                   "AcquireEngineFrame");
}

void FrameManager::AcquireCaptureFrame(int64_t frameId, const zrtc::zxcapture::VideoDeliveryFrame* frame) {
  RegisterRetained(m_captureFrames, frameId, frame != nullptr ? frame->Clone() : nullptr, kPipelineSource,
                   "AcquireCaptureFrame");
}

// An unknown id is accepted and starts at 1, so the answer is always true. Taking a reference also
// removes the id from the unreferenced list, which stops ReclaimUnreferenced from freeing it.
bool FrameManager::AcquireFrame(int64_t frameId, int source) {
  if (FrameLogEnabled()) {
    m_logger->Info("FrameManager::AcquireFrame frameId = [{}], source = [{}]", frameId, source);
  }
  std::lock_guard<std::mutex> lock(m_framesMutex);
  auto& info = m_frames[frameId];
  ++info.ref_count;
  ++info.Count(source);
  if (info.ref_count == 1) CountAlloc("AcquireFrame", frameId);
  if (!m_unreferenced.empty()) m_unreferenced.erase(frameId);
  return true;
}

// Puts a newly allocated block under watch with age 0 until somebody references it. An id that
// already has references is not added, since ReleaseFrame will free that one.
void FrameManager::RegisterAllocatedFrame(int64_t frameId) {
  std::lock_guard<std::mutex> lock(m_framesMutex);
  if (!m_frames.count(frameId)) m_unreferenced.emplace(frameId, 0);
}

// Each call ages the watched blocks by one and frees those that reach 2. A block registered just
// before a call survives it at age 1 and goes on the next, which gives its owner at least one full
// interval to call AcquireFrame.
std::vector<int64_t> FrameManager::ReclaimUnreferenced() {
  std::vector<int64_t> freed;
  {
    std::lock_guard<std::mutex> lock(m_framesMutex);
    for (auto it = m_unreferenced.begin(); it != m_unreferenced.end();) {
      if (++it->second >= 2) {
        freed.push_back(it->first);
        it = m_unreferenced.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (int64_t frameId : freed) {
    m_logger->Warn("frame {} allocated and never referenced, freed", frameId);
    m_memoryPool->Free(frameId);
  }
  return freed;
}

bool FrameManager::ReleaseFrame(int64_t frameId, int source) { return ReleaseFrame(frameId, nullptr, source); }

// True is returned only when the last reference to a capture frame goes. False covers the
// remaining outcomes: an unknown id, a source without a reference, references left over, and the
// final release of an engine or pool frame.
bool FrameManager::ReleaseFrame(int64_t frameId, const void* traceData, int source) {
  const bool frameLog = FrameLogEnabled();
  if (frameLog) {
    m_logger->Info("FrameManager::ReleaseFrame frameId = [{}], source = [{}], trace = [{}]", frameId, source,
                   fmt::ptr(traceData));
  }
  EfxUserData* boundData = nullptr;
  zrtc::IVideoFrame* engineFrame = nullptr;
  zrtc::zxcapture::VideoDeliveryFrame* captureFrame = nullptr;
  bool isEngineFrame = false;
  bool isCaptureFrame = false;
  {
    std::lock_guard<std::mutex> lock(m_framesMutex);
    auto it = m_frames.find(frameId);
    if (it == m_frames.end()) {
      m_logger->Warn("FrameManager::ReleaseFrame can not find frame. frameId={} source={} ", frameId, source);
      return false;
    }
    // A source that holds no reference takes none: it would take another
    // holder's, and the frame could go while that holder still reads it.
    auto held = it->second.Find(source);
    if (held == it->second.sources.end() || held->second <= 0) {
      m_logger->Warn("FrameManager::ReleaseFrame source holds no reference. frameId={} source={}", frameId, source);
      return false;
    }
    // Both acquire paths raise the source count and ref_count together, so ref_count is the sum
    // over the sources. The two must also fall together here.
    if (--held->second <= 0) it->second.sources.erase(held);
    if (--it->second.ref_count > 0) return false;
    // Table entries are removed under the lock, while the releasing is done after it with local
    // pointers. Another thread therefore cannot look up a frame that is being taken apart.
    m_frames.erase(it);
    {
      std::lock_guard<std::mutex> boundLock(m_boundDataMutex);
      auto bound = m_boundData.find(frameId);
      if (bound != m_boundData.end()) {
        boundData = bound->second;
        m_boundData.erase(bound);
      }
    }
    if (auto capture = m_captureFrames.find(frameId); capture != m_captureFrames.end()) {
      captureFrame = capture->second;
      isCaptureFrame = true;
      m_captureFrames.erase(capture);
    } else if (auto engine = m_engineFrames.find(frameId); engine != m_engineFrames.end()) {
      engineFrame = engine->second;
      isEngineFrame = true;
      m_engineFrames.erase(engine);
    }
    if (!isCaptureFrame && m_freeTimes++ % 100 == 0) {
      m_logger->Debug("FrameManager::ReleaseFrame frameId={} allocTimes={} freeTimes={}", frameId, m_allocTimes,
                      m_freeTimes);
    }
  }
  // The object lives inside the frame's block, so its destructor runs before Free hands the block
  // back, and it is called explicitly because the memory does not belong to it.
  if (boundData != nullptr) boundData->~EfxUserData();
  if (isCaptureFrame) {
    if (frameLog) {
      m_logger->Info("FrameManager::ReleaseCaptureFrame frameId = [{}], source = [{}]", frameId, source);
    }
    if (captureFrame != nullptr) captureFrame->Release();
    // A copied capture frame has its planes in a pool block under the same id, so the block is
    // returned in addition to the clone.
    if (m_memoryPool) m_memoryPool->Free(frameId);
    return true;
  }
  if (isEngineFrame) {
    if (frameLog) {
      m_logger->Info("FrameManager::ReleaseEngineFrame frameId = [{}], source = [{}]", frameId, source);
    }
    if (engineFrame != nullptr) engineFrame->Release();
    if (m_memoryPool) m_memoryPool->Free(frameId);
    return false;
  }
  // When the pool does not free the id, the memory belongs to someone else, and the signal tells
  // them that the last reference is gone. Both mutexes are released by now, so a listener can call
  // back into the manager without deadlock.
  if (!m_memoryPool || !m_memoryPool->Free(frameId)) frame_released_signal(static_cast<long long>(frameId));
  return false;
}

// Stores the pointer without owning its memory, but ReleaseFrame will run the destructor on it.
// Binding again replaces the earlier pointer without destroying that object.
void FrameManager::BindFrameData(int64_t frameId, EfxUserData* data) {
  std::lock_guard<std::mutex> lock(m_boundDataMutex);
  m_boundData[frameId] = data;
}

// The lock covers the lookup alone. The caller needs its own reference to the frame while using
// the result, because the last ReleaseFrame destroys the object.
EfxUserData* FrameManager::FindFrameData(int64_t frameId) const {
  std::lock_guard<std::mutex> lock(m_boundDataMutex);
  auto found = m_boundData.find(frameId);
  return found != m_boundData.end() ? found->second : nullptr;
}

// Compares addresses without dereferencing `data`, so a pointer of unknown origin can be tested.
// The search is linear in the number of bound frames.
bool FrameManager::IsFrameData(const EfxUserData* data) const {
  std::lock_guard<std::mutex> lock(m_boundDataMutex);
  for (const auto& [frameId, bound] : m_boundData) {
    if (bound == data) return true;
  }
  return false;
}

// Reads width, height and format from the frame and appends to its plane list, so the frame must
// arrive with those set and without planes. A format other than I420 or Rgb32 gets a block with
// side data but no planes.
int32_t FrameManager::AllocFrameMemory(VideoFrame& frame, const std::shared_ptr<VideoFrameMemoryPool>& pool,
                                       bool clearPlanes) {
  const auto layout = ComputeFrameBlockLayout(frame.width, frame.height,
                                              PooledPlaneSizes(frame.format, frame.width, frame.height));
  uint8_t* block = nullptr;
  int64_t handle = 0;
  const int32_t result =
      layout.total > UINT32_MAX || !pool ? kMemoryAllocFailed
                                         : pool->Alloc(static_cast<uint32_t>(layout.total), &block, &handle);
  if (FrameLogEnabled()) {
    auto logger = marl::base::log::LogManager::GetCommonLogger("video_frame");
    logger->Debug("AllocFrameMemory frameId={} res={} image={} mask={} gray={} roi={} userMask={} userData={}",
                  handle, result, layout.planeBytes, layout.maskSize, layout.graySize, layout.roiSize,
                  layout.userMaskSize, layout.userDataSize);
  }
  if (result == kMemoryAllocLevelFull) return kFrameResultPoolFull;
  if (result != kMemoryAllocOk || block == nullptr) return kFrameResultAllocFailed;
  // Clears the planes alone; without the flag they keep whatever the block held.
  if (clearPlanes) std::memset(block, 0, layout.planeBytes);
  frame.frameId = handle;
  frame.frameType = marl::video::FrameType::Memory;
  // Strides match the sizes from PooledPlaneSizes and have no padding: a width of 5 gives 5, 3 and
  // 3 for I420 and 20 for Rgb32.
  const auto strides = [&](std::size_t plane) -> int {
    if (frame.format == PixelFormat::Rgb32) return frame.width * 4;
    return plane == 0 ? frame.width : (frame.width + 1) / 2;
  };
  std::size_t offset = 0;
  for (std::size_t i = 0; i < layout.planeSizes.size(); ++i) {
    frame.planes.push_back({static_cast<long long>(reinterpret_cast<intptr_t>(block + offset)),
                            static_cast<int>(layout.planeSizes[i]), strides(i)});
    offset += layout.planeSizes[i];
  }
  // Needs the id stored above, because the effect user data takes its copy of it during this call.
  LayOutFrameSideData(frame, block, layout);
  return kFrameResultOk;
}

// Returns a frame whose deleter gives back the one pipeline reference taken below, so callers just
// drop the pointer. The deleter also holds the manager, keeping it and its pool alive as long as a
// frame is out. The manager must itself be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<VideoFrame> FrameManager::AllocVideoFrame(int width, int height, PixelFormat format,
                                                          bool clearPlanes) {
  auto self = shared_from_this();
  std::shared_ptr<VideoFrame> frame(new VideoFrame, [self](VideoFrame* released) {
    if (released->frameId != 0) self->ReleaseFrame(released->frameId, kPipelineSource);
    delete released;
  });
  frame->width = width;
  frame->height = height;
  frame->format = format;
  const int32_t result = AllocFrameMemory(*frame, m_memoryPool, clearPlanes);
  m_logger->Debug("AllocVideoFrame res {}", result);
  if (result != kFrameResultOk) {
    // Id 0 tells the deleter that there is no reference to give back, since AcquireFrame has not
    // run yet.
    frame->frameId = 0;
    return nullptr;
  }
  AcquireFrame(frame->frameId, kPipelineSource);
  // Binding lets the last ReleaseFrame find and destroy the user data built inside the block.
  BindFrameData(frame->frameId,
                reinterpret_cast<EfxUserData*>(static_cast<intptr_t>(frame->userDatas.userDatas)));
  return frame;
}

// Copies the table under the lock and formats the text afterwards, so other threads are not held
// up by logging. The ordered map sorts the ids, and both lists share that order; one entry reads
// like source[3]*count[1],.
void FrameManager::AnalyzeFrameManagerMemory() {
  std::map<int64_t, FrameRefInfo> frames;
  {
    std::lock_guard<std::mutex> lock(m_framesMutex);
    frames.insert(m_frames.begin(), m_frames.end());
  }
  std::vector<std::string> ids;
  std::vector<std::string> sources;
  for (const auto& [id, info] : frames) {
    ids.push_back(std::to_string(id));
    std::string text;
    for (const auto& [source, count] : info.sources) text += fmt::format("source[{}]*count[{}],", source, count);
    sources.push_back(std::move(text));
  }
  m_logger->Info("FrameManager::AnalyzeFrameManagerMemory, current unreleased FrameId List = {}",
                 fmt::join(ids, "|"));
  m_logger->Info("FrameManager::AnalyzeFrameManagerMemory, current unreleased Source Info = {}",
                 fmt::join(sources, "|"));
}

// An unknown id answers 0, the same as a frame already released, since entries are erased when the
// count reaches 0.
int32_t FrameManager::ReferenceCount(int64_t frameId) const {
  std::lock_guard<std::mutex> lock(m_framesMutex);
  auto it = m_frames.find(frameId);
  return it == m_frames.end() ? 0 : it->second.ref_count;
}

std::map<int, int32_t> FrameManager::Sources(int64_t frameId) const {
  std::lock_guard<std::mutex> lock(m_framesMutex);
  auto it = m_frames.find(frameId);
  if (it == m_frames.end()) return {};
  return std::map<int, int32_t>(it->second.sources.begin(), it->second.sources.end());
}

// Counts referenced frames; blocks still waiting in the unreferenced list are not included.
std::size_t FrameManager::FrameCount() const {
  std::lock_guard<std::mutex> lock(m_framesMutex);
  return m_frames.size();
}

}  // namespace marl::business::talk::media::video
