#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marl/base/threading/signal.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/video_frame_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::video_profile {
class VideoProfile;
}
namespace zrtc {
class IVideoFrame;
namespace zxcapture {
class VideoDeliveryFrame;
}
}  // namespace zrtc

namespace marl::business::talk::media::video {

// Result codes of the frame allocations.
inline constexpr int32_t kFrameResultOk = 900200;
inline constexpr int32_t kFrameResultInvalid = 900400;
inline constexpr int32_t kFrameResultPoolFull = 902814;
inline constexpr int32_t kFrameResultAllocFailed = 900599;

// Reference registry of the frames whose memory the video library hands
// around: pool frames, frames retained from the capture module and frames
// cloned from the RTC engine. References are counted per frame and per holder
// (source: 2 engine side, 3 capture and stream pipeline, 4 share-frame cache);
// when a frame's last reference goes, its bound user data is destroyed, the
// capture or engine frame is released and its pool memory freed.
//
// Thread-safe: every operation may be called from any thread. The hand-backs
// (bound-data destructor, capture and engine release, pool Free and
// frame_released_signal) run after the frames mutex is released, so a release
// or a handler may call back into the manager. Own it by std::shared_ptr.
class FrameManager : public std::enable_shared_from_this<FrameManager> {
 public:
  // Emitted with the frame id when the last reference of a frame that belongs
  // neither to the pool nor to a retained capture or engine frame goes: its
  // owner is told, synchronously on the releasing thread.
  marl::base::threading::Signal<void(long long)> frame_released_signal;

  explicit FrameManager(std::shared_ptr<VideoFrameMemoryPool> pool);
  ~FrameManager();
  FrameManager(const FrameManager&) = delete;
  FrameManager& operator=(const FrameManager&) = delete;

  // Registers a frame of the RTC engine with one source-2 reference, holding a
  // clone of `frame`. A known id gets one more source-2 reference; a second
  // clone is released at once.
  void AcquireEngineFrame(int64_t frameId, zrtc::IVideoFrame* frame);
  // Registers a capture-module frame with one source-3 reference, holding a
  // retained copy of `frame`; a known id as for AcquireEngineFrame.
  void AcquireCaptureFrame(int64_t frameId, const zrtc::zxcapture::VideoDeliveryFrame* frame);
  // One more reference of `source`; answers true.
  bool AcquireFrame(int64_t frameId, int source);
  // One reference of `source` less. A frame that is unknown, or on which
  // `source` holds no reference, is left unchanged with a warning (false).
  // True only when that was a capture frame's last reference. `traceData`
  // appears in the frame log line only.
  bool ReleaseFrame(int64_t frameId, const void* traceData, int source);
  bool ReleaseFrame(int64_t frameId, int source);
  // Binds the frame's user-data object, destroyed in place with the frame;
  // replaces an earlier binding without destroying it.
  void BindFrameData(int64_t frameId, EfxUserData* data);
  // The user-data object bound to the frame, null when none is.
  EfxUserData* FindFrameData(int64_t frameId) const;
  // True when `data` is the user-data object bound to one of the frames.
  bool IsFrameData(const EfxUserData* data) const;
  std::shared_ptr<VideoFrameMemoryPool> GetMemoryPool() const { return m_memoryPool; }

  // A new frame in one pool block, registered with one source-3 reference
  // that the returned pointer gives back when its last owner lets go; null
  // when the pool has no room. Its planes are zero unless `clearPlanes` is
  // false (a caller that overwrites every plane byte at once).
  std::shared_ptr<marl::video::VideoFrame> AllocVideoFrame(int width, int height, marl::video::PixelFormat format,
                                                           bool clearPlanes = true);
  // Lays out a fresh frame (width, height, format set) in one block of `pool`:
  // kFrameResultOk, kFrameResultPoolFull or kFrameResultAllocFailed.
  int32_t AllocFrameMemory(marl::video::VideoFrame& frame, const std::shared_ptr<VideoFrameMemoryPool>& pool,
                           bool clearPlanes = true);
  // Logs the ids still held (ascending) and their holders.
  void AnalyzeFrameManagerMemory();
  // Notes a pool frame handed out without a reference (the module's
  // AllocVideoFrame); its first AcquireFrame takes it off the list.
  void RegisterAllocatedFrame(int64_t frameId);
  // Run periodically: a noted frame still unreferenced at two consecutive
  // runs goes back to the pool with a warning. Answers the ids freed.
  std::vector<int64_t> ReclaimUnreferenced();

  // What is held now: the reference count (0 when unknown) and the count per
  // source.
  int32_t ReferenceCount(int64_t frameId) const;
  std::map<int, int32_t> Sources(int64_t frameId) const;
  std::size_t FrameCount() const;

 private:
  // References per holder, ascending by source; a few entries, so a flat list
  // that keeps its capacity when a holder leaves.
  struct FrameRefInfo {
    int32_t ref_count = 0;
    std::vector<std::pair<int, int32_t>> sources;

    int32_t& Count(int source);
    std::vector<std::pair<int, int32_t>>::iterator Find(int source);
  };

  bool FrameLogEnabled() const;
  void CountAlloc(const char* operation, int64_t frameId);
  // Adds one `source` reference and keeps `retained` as the frame's hand-back
  // (a second one for a known id is released at once).
  template <typename Frame>
  void RegisterRetained(std::unordered_map<int64_t, Frame*>& table, int64_t frameId, Frame* retained, int source,
                        const char* operation);

  std::shared_ptr<VideoFrameMemoryPool> m_memoryPool;
  mutable std::mutex m_framesMutex;
  std::unordered_map<int64_t, FrameRefInfo> m_frames;
  std::unordered_map<int64_t, int> m_unreferenced;  // frame id -> reclaim runs seen
  std::unordered_map<int64_t, zrtc::IVideoFrame*> m_engineFrames;
  std::unordered_map<int64_t, zrtc::zxcapture::VideoDeliveryFrame*> m_captureFrames;
  mutable std::mutex m_boundDataMutex;
  std::unordered_map<int64_t, EfxUserData*> m_boundData;
  int64_t m_allocTimes = 0;
  int64_t m_freeTimes = 0;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::weak_ptr<marl::video_profile::VideoProfile> m_videoProfile;
};

}  // namespace marl::business::talk::media::video
