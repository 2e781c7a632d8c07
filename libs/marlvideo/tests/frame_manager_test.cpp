/*
 * Checks how FrameManager counts references to a frame per source and what it does when the last
 * one goes. Fake engine and capture frames count their clones and releases, a counting user data
 * object records its destruction, and Harness collects the ids sent through frame_released_signal.
 * Together these show which way a frame is given back: by signal, by Release on the clone, or to
 * the memory pool. The remaining tests cover refused releases, calls back into the manager from
 * its own notifications, concurrent use, and the layout of the single block behind an allocated
 * frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"
#include "fake_engine_frame.h"
#include "zrtc/video_frame.h"
#include "zxcapture/video_capture_interface.h"

namespace {

using marl::business::talk::media::video::ComputeFrameBlockLayout;
using marl::business::talk::media::video::EfxUserData;
using marl::business::talk::media::video::FrameManager;
using marl::business::talk::media::video::NextMemoryHandle;
using marl::business::talk::media::video::PooledPlaneSizes;
using marl::business::talk::media::video::RoiHolder;
using marl::business::talk::media::video::UserMask;
using marl::business::talk::media::video::VideoFrameMemoryPool;
using beamora::testing::LogCapture;
using marl::video::PixelFormat;
using marl::video::VideoFrame;

using Counts = marlvideo_test::EngineFrameCounts;
using marlvideo_test::FakeEngineFrame;

// Has a size but no planes or data, so tests built on it can rely only on cloning and releasing.
class FakeCaptureFrame final : public zrtc::zxcapture::VideoDeliveryFrame {
 public:
  explicit FakeCaptureFrame(Counts& counts) : m_counts(counts) {}
  int32_t GetMemoryType() const override { return 1000; }
  zrtc::zxcapture::VideoRawDataType GetFormat() const override { return zrtc::zxcapture::VideoRawDataType{}; }
  int32_t GetWidth() const override { return 2; }
  int32_t GetHeight() const override { return 2; }
  int32_t GetPlaneCount() const override { return 0; }
  int32_t GetPlaneSize(int32_t) const override { return 0; }
  int32_t GetPlaneStride(int32_t) const override { return 0; }
  const uint8_t* GetPlaneData(int32_t) const override { return nullptr; }
  int32_t GetPlaneOffset(int32_t) const override { return 0; }
  void* GetNativeHandle() const override { return nullptr; }
  // The copy shares the same Counts, so calls on the original and on its clones add up in one
  // place.
  VideoDeliveryFrame* Clone() const override {
    ++m_counts.clones;
    return new FakeCaptureFrame(m_counts);
  }
  // Deletes the object, so it may be called only on a clone made with new, not on the originals
  // the tests keep on the stack. The callback runs before the delete, while the frame still
  // exists.
  void Release() override {
    ++m_counts.releases;
    if (m_counts.onRelease) m_counts.onRelease();
    delete this;
  }
  zrtc::zxcapture::DirtyRegion GetDirtyRegion() const override { return {}; }
  const zrtc::zxcapture::DirtyRegion* GetDirtyRegionData() const override { return nullptr; }
  void GetNativeExtra(uint64_t& a, uint64_t& b) const override { a = b = 0; }

 private:
  // Held by reference: the Counts must outlive each clone the manager keeps.
  Counts& m_counts;
};

// Makes the end of a frame's user data visible: the counter goes up once for each destructor run.
struct CountingUserData final : EfxUserData {
  explicit CountingUserData(int& destroyed) : m_destroyed(destroyed) {}
  ~CountingUserData() override { ++m_destroyed; }
  int& m_destroyed;
};

struct Harness {
  std::shared_ptr<VideoFrameMemoryPool> pool = std::make_shared<VideoFrameMemoryPool>();
  std::shared_ptr<FrameManager> manager = std::make_shared<FrameManager>(pool);
  std::mutex mutex;
  std::vector<long long> released;
  // Declared after the mutex and the vector, so the handler's targets exist before it can run and
  // are destroyed after the connection object.
  marl::base::threading::SignalConnection connection = manager->frame_released_signal.Connect(
      [this](long long id) {
        std::lock_guard<std::mutex> lock(mutex);
        released.push_back(id);
      });
};

enum class Kind { Plain, Engine, Capture };
enum class Op { Acquire, Release };

TEST(FrameManager, ReferenceSequences) {
  struct Step {
    Op op;
    int source;
    // ReleaseFrame answers false for an ordinary release and for a refused one alike. True is
    // expected only when the last reference to a capture frame goes, so the count after the step
    // is what shows a refusal.
    bool result;
    int32_t references;
  };
  const struct Case {
    const char* name;
    Kind kind;
    std::vector<Step> steps;
    int clones;
    int releases;
    // Only a plain frame that loses its last reference is expected to signal; engine and capture
    // frames get Release on their clone instead.
    int signals;
    // False when a reference is left after the steps, as where source 3 releases twice while
    // source 4 still holds the frame.
    bool gone;
  } cases[] = {
      {"two holders of one source", Kind::Plain,
       {{Op::Acquire, 3, true, 1}, {Op::Acquire, 3, true, 2}, {Op::Release, 3, false, 1}, {Op::Release, 3, false, 0}},
       0, 0, 1, true},
      {"a foreign release is refused", Kind::Plain,
       {{Op::Acquire, 3, true, 1}, {Op::Release, 4, false, 1}, {Op::Release, 3, false, 0}}, 0, 0, 1, true},
      {"a second release of one source is refused", Kind::Plain,
       {{Op::Acquire, 3, true, 1}, {Op::Acquire, 4, true, 2}, {Op::Release, 3, false, 1}, {Op::Release, 3, false, 1}},
       0, 0, 0, false},
      {"engine frame goes with its last holder", Kind::Engine,
       {{Op::Acquire, 3, true, 2}, {Op::Release, 2, false, 1}, {Op::Release, 3, false, 0}}, 1, 1, 0, true},
      {"engine frame registered twice", Kind::Engine,
       {{Op::Release, 2, false, 1}, {Op::Release, 2, false, 0}, {Op::Release, 2, false, 0}}, 2, 2, 0, true},
      {"capture frame answers true at its end", Kind::Capture,
       {{Op::Acquire, 2, true, 2}, {Op::Release, 2, false, 1}, {Op::Release, 3, true, 0}}, 1, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Counts counts;
    const int64_t id = NextMemoryHandle(15);
    int destroyed = 0;
    // The object is built in stack storage, so the manager may run its destructor but must not
    // free the memory.
    alignas(EfxUserData) unsigned char storage[sizeof(CountingUserData)];
    h.manager->BindFrameData(id, new (storage) CountingUserData(destroyed));
    if (c.kind == Kind::Engine) {
      // The original dies at the end of this block, before the steps run, so the manager has to
      // live on its clone. Registering already holds one reference, for source 2, which is why a
      // following acquire gives 2.
      FakeEngineFrame original(counts);
      h.manager->AcquireEngineFrame(id, &original);
      // A second registration adds another reference for source 2 and a second clone; both clones
      // must be released by the end.
      if (std::string(c.name) == "engine frame registered twice") h.manager->AcquireEngineFrame(id, &original);
    } else if (c.kind == Kind::Capture) {
      // Here the reference taken at registration belongs to source 3, so the table ends with a
      // release by 3.
      FakeCaptureFrame original(counts);
      h.manager->AcquireCaptureFrame(id, &original);
    }
    for (const auto& step : c.steps) {
      const bool result = step.op == Op::Acquire ? h.manager->AcquireFrame(id, step.source)
                                                 : h.manager->ReleaseFrame(id, step.source);
      EXPECT_EQ(result, step.result);
      EXPECT_EQ(h.manager->ReferenceCount(id), step.references);
    }
    EXPECT_EQ(counts.clones, c.clones);
    EXPECT_EQ(counts.releases, c.releases);
    EXPECT_EQ(static_cast<int>(h.released.size()), c.signals);
    EXPECT_EQ(destroyed, c.gone ? 1 : 0);
    EXPECT_EQ(h.manager->FrameCount(), c.gone ? 0u : 1u);
    // Gives up what is left while the storage and counters still exist; h was declared before them
    // and is destroyed after them.
    if (!c.gone) {
      for (const auto& [source, count] : h.manager->Sources(id)) {
        for (int i = 0; i < count; ++i) h.manager->ReleaseFrame(id, source);
      }
      EXPECT_EQ(destroyed, 1);
    }
  }
}

TEST(FrameManager, RefusalsAreLogged) {
  Harness h;
  LogCapture log;
  const int64_t id = NextMemoryHandle(15);
  // Nothing was acquired under this id, so the refusal is for an unknown frame. The next one
  // concerns a known frame and a source without a reference, and the two must log different
  // messages.
  EXPECT_FALSE(h.manager->ReleaseFrame(id, 3));
  EXPECT_EQ(log.Count({"FrameManager::ReleaseFrame can not find frame. frameId=" + std::to_string(id) + " source=3 "}),
            1);
  h.manager->AcquireFrame(id, 3);
  EXPECT_FALSE(h.manager->ReleaseFrame(id, 4));
  EXPECT_EQ(log.Count({"FrameManager::ReleaseFrame source holds no reference. frameId=" + std::to_string(id) +
                       " source=4"}),
            1);
  // The refused release by source 4 must not use up the reference of source 3.
  EXPECT_EQ(h.manager->ReferenceCount(id), 1);
}

// Calls back into the manager from both notifications, the clone's Release and the released
// signal. A manager that held a non-recursive lock during either one would block on itself here.
TEST(FrameManager, HandBacksMayCallBackIntoTheManager) {
  Harness h;
  Counts counts;
  const int64_t first = NextMemoryHandle(15);
  const int64_t second = NextMemoryHandle(15);
  h.manager->AcquireFrame(second, 3);
  // Runs inside ReleaseFrame(first, 3). Releasing second drops its only reference, which emits the
  // signal while the outer release is still under way.
  counts.onRelease = [&] {
    h.manager->AnalyzeFrameManagerMemory();
    h.manager->ReleaseFrame(second, 3);
  };
  {
    FakeCaptureFrame original(counts);
    h.manager->AcquireCaptureFrame(first, &original);
  }
  // Connected after the harness handler. The new frame it acquires is never released in this test,
  // which explains the final count of one.
  auto again = h.manager->frame_released_signal.Connect(
      [&](long long) { h.manager->AcquireFrame(NextMemoryHandle(15), 3); });
  EXPECT_TRUE(h.manager->ReleaseFrame(first, 3));
  EXPECT_EQ(counts.releases, 1);
  // first is missing from the list because a capture frame ends without a signal.
  EXPECT_EQ(h.released, std::vector<long long>{second});
  EXPECT_EQ(h.manager->FrameCount(), 1u);  // the frame the handler acquired
}

// Threads share the 16 ids but hold them under separate sources, 10 to 17, so a thread's releases
// can only be matched by its own acquires.
TEST(FrameManager, EightThreadsEndEmpty) {
  Harness h;
  std::vector<int64_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(NextMemoryHandle(15));
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats the same choice of ids and counts on each run; only the
      // interleaving varies.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 2000; ++i) {
        const int64_t id = ids[random() % ids.size()];
        const int source = 10 + t;
        const int times = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < times; ++k) h.manager->AcquireFrame(id, source);
        for (int k = 0; k < times; ++k) {
          // Despite its name, the counter goes up when a release answers true, the result kept for
          // capture frames, so it has to stay at zero.
          if (h.manager->ReleaseFrame(id, source)) refused++;  // no capture frames here
        }
        // One release more than was acquired. The frame is either gone or held by other threads'
        // sources, and both cases must answer false without taking away a reference.
        if (h.manager->ReleaseFrame(id, source)) refused++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(h.manager->FrameCount(), 0u);
  EXPECT_EQ(refused.load(), 0);
  // The handler filled this vector on the worker threads, under the same mutex.
  std::lock_guard<std::mutex> lock(h.mutex);
  EXPECT_GT(h.released.size(), 0u);
}

TEST(FrameManager, AllocVideoFrameLaysOutOneBlockAndGivesItBack) {
  Harness h;
  auto frame = h.manager->AllocVideoFrame(640, 360, PixelFormat::I420);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->planes.size(), 3u);
  // Luma takes 640 * 360 = 230400 bytes and each chroma plane a quarter of that, 320 * 180 =
  // 57600.
  EXPECT_EQ(frame->planes[0].len, 230400);
  EXPECT_EQ(frame->planes[1].len, 57600);
  EXPECT_EQ(frame->planes[2].len, 57600);
  EXPECT_EQ(frame->planes[0].stride, 640);
  EXPECT_EQ(frame->planes[1].stride, 320);
  EXPECT_EQ(frame->mask.dataLen, 921600);
  EXPECT_EQ(frame->gray.dataLen, 230400);
  // The new frame starts with one reference, held by source 3.
  EXPECT_EQ(h.manager->Sources(frame->frameId), (std::map<int, int32_t>{{3, 1}}));
  // The low four bits of the id name the pool level that supplied the block; the same number
  // indexes Levels() below.
  const auto level = frame->frameId & 0xF;
  EXPECT_EQ(level, 5);  // 345600 + 921600 + 230400 + the small records
  auto* user = reinterpret_cast<EfxUserData*>(static_cast<intptr_t>(frame->userDatas.userDatas));
  EXPECT_EQ(user->frameId, frame->frameId);
  EXPECT_EQ(user->width, 640);
  // Copied before the reset, because the frame and the user data in its block are gone after it.
  const int64_t id = frame->frameId;
  frame.reset();
  EXPECT_EQ(h.manager->ReferenceCount(id), 0);
  EXPECT_EQ(h.pool->Levels()[level]->InUseCount(), 0);
  // A pooled block goes back to its level without a signal, unlike the plain frames above.
  EXPECT_TRUE(h.released.empty());

  // Image and mask alone need 3110400 + 2073600 = 5184000 bytes at 1920x1080 and 20736000 at
  // 3840x2160, yet both are served by level 7.
  const struct {
    int width;
    int height;
    int64_t level;
  } sizes[] = {{1280, 720, 6}, {1920, 1080, 7}, {3840, 2160, 7}};
  for (const auto& s : sizes) {
    auto big = h.manager->AllocVideoFrame(s.width, s.height, PixelFormat::I420);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->frameId & 0xF, s.level) << s.width;
  }
  // A format without pooled planes still gets a frame. Its mask keeps the minimum of 921600 bytes
  // although 64 * 64 is only 4096.
  auto noPlanes = h.manager->AllocVideoFrame(64, 64, PixelFormat::Yuy2);
  ASSERT_TRUE(noPlanes);
  EXPECT_TRUE(noPlanes->planes.empty());
  EXPECT_EQ(noPlanes->mask.dataLen, 921600);
}

// Writes every region to its full length; AddressSanitizer catches a region
// that leaves the block or meets another.
TEST(FrameBlock, RegionsStayInsideTheBlockAndApart) {
  const struct {
    int width;
    int height;
    PixelFormat format;
    // For odd sizes chroma rounds up: 641x361 needs 641 * 361 = 231401 bytes of luma and two
    // planes of 321 * 181 = 58101, 347603 in total.
    std::size_t imageBytes;
  } cases[] = {
      {640, 360, PixelFormat::I420, 345600},
      {641, 361, PixelFormat::I420, 641 * 361 + 2 * 321 * 181},
      {1280, 720, PixelFormat::I420, 1382400},
      {1920, 1080, PixelFormat::I420, 3110400},
      {3840, 2160, PixelFormat::I420, 12441600},
      {1280, 720, PixelFormat::Rgb32, 3686400},
      {640, 360, PixelFormat::Yuy2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Harness h;
    auto frame = h.manager->AllocVideoFrame(c.width, c.height, c.format);
    ASSERT_TRUE(frame);
    const auto layout = ComputeFrameBlockLayout(c.width, c.height, PooledPlaneSizes(c.format, c.width, c.height));
    EXPECT_EQ(layout.planeBytes, c.imageBytes);
    // The mask has a byte per pixel with a floor of 921600: 640x360 stays at the floor, 1920x1080
    // takes 2073600.
    EXPECT_EQ(layout.maskSize, std::max<std::size_t>(921600, static_cast<std::size_t>(c.width) * c.height));
    struct Region {
      uint8_t* data;
      std::size_t size;
    };
    std::vector<Region> regions;
    for (const auto& plane : frame->planes) {
      regions.push_back({reinterpret_cast<uint8_t*>(static_cast<intptr_t>(plane.data)),
                         static_cast<std::size_t>(plane.len)});
    }
    regions.push_back({reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame->mask.data)),
                       static_cast<std::size_t>(frame->mask.dataLen)});
    regions.push_back({reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame->gray.data)),
                       static_cast<std::size_t>(frame->gray.dataLen)});
    auto* holder = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame->userDatas.roiDatas));
    ASSERT_EQ(holder->result->capacity, 10);
    EXPECT_EQ(holder->result->count, 0);
    // Ten entries of 20 bytes, the capacity checked just above.
    regions.push_back({reinterpret_cast<uint8_t*>(holder->result->entries), 10 * 20});
    auto* userMask = reinterpret_cast<UserMask*>(static_cast<intptr_t>(frame->userDatas.maskData));
    EXPECT_EQ(userMask->dataLen, frame->mask.dataLen);
    EXPECT_EQ(userMask->width, c.width);
    // This is the same memory as the mask, seen through the user data record, so the list holds
    // that address twice.
    regions.push_back({userMask->data, static_cast<std::size_t>(userMask->dataLen)});
    // Has to run before the sort, while the first entries still line up with layout.planeSizes,
    // and before the fill below overwrites the zeros.
    for (std::size_t i = 0; i < frame->planes.size(); ++i) {
      EXPECT_EQ(regions[i].size, layout.planeSizes[i]);
      for (std::size_t b = 0; b < regions[i].size; ++b) ASSERT_EQ(regions[i].data[b], 0) << "image not zeroed";
    }
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.data < b.data; });
    // Once sorted by address, comparing neighbours is enough to find an overlap. The + 1 in the
    // condition also keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < regions.size(); ++i) {
      if (regions[i].data == regions[i + 1].data) continue;  // the user mask is the mask
      EXPECT_LE(regions[i].data + regions[i].size, regions[i + 1].data);
    }
    for (const auto& region : regions) std::memset(region.data, 0xAB, region.size);
    // If a region reached the record that stores the capacity, the 0xAB bytes would have replaced
    // the 10.
    EXPECT_EQ(holder->result->capacity, 10) << "a region write reached the ROI records";
  }
}

}  // namespace
