// Frame memory and frame conversion of the video library against what a
// caller would otherwise run, measured side by side in each iteration:
// - pool Alloc/Free per level, and frame-manager AcquireFrame/ReleaseFrame
//   pairs at 1, 4 and 8 threads, against a registry of one std::mutex and a
//   std::unordered_map<int64_t, std::shared_ptr<...>> doing the same work;
//   counter "ratio" = library time / anchor time, goal <= 2;
// - ConvertZrtcVideoFrame of a 1920x1080 I420 and BGRA delivery frame into the
//   pool against libyuv I420Copy / ARGBCopy of the same planes alone;
//   counter "ratio" = anchor time / library time (throughput), goal >= 0.95.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "delivered_frame.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"

namespace {

using namespace marl::business::talk::media::video;
using Clock = std::chrono::steady_clock;

// The anchor registry: one lock, one hash map of shared records.
struct Buffer {
  // malloc leaves the bytes unwritten, so the anchor pays for allocating, not for filling. The
  // destructor frees the block, so a Buffer is shared through its shared_ptr and must not be
  // copied.
  explicit Buffer(std::size_t size) : data(static_cast<uint8_t*>(std::malloc(size))) {}
  ~Buffer() { std::free(data); }
  uint8_t* data;
};
// `count` is the sum of the values in `sources`; Acquire and Release change both together under
// the lock.
struct RefInfo {
  int32_t count = 0;
  std::unordered_map<int, int32_t> sources;
};

// Holds two independent tables behind one mutex: Alloc and Free work on `m_buffers` with ids made
// here, Acquire and Release on `m_refs` with ids the caller brings.
class AnchorRegistry {
 public:
  // The buffer is allocated before the lock is taken, which keeps malloc out of the critical
  // section. Ids start at 1, because the counter is raised before use.
  int64_t Alloc(std::size_t size) {
    auto buffer = std::make_shared<Buffer>(size);
    benchmark::DoNotOptimize(buffer->data);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t id = ++m_next;
    m_buffers.emplace(id, std::move(buffer));
    return id;
  }
  void Free(int64_t id) {
    // Declared before the lock, hence destroyed after it: the memory is freed once the mutex is
    // released. Swapping the two lines would run free() under the lock. An unknown id leaves this
    // empty and nothing happens.
    std::shared_ptr<Buffer> buffer;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_buffers.find(id);
    if (it != m_buffers.end()) {
      buffer = std::move(it->second);
      m_buffers.erase(it);
    }
  }
  void Acquire(int64_t id, int source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] files an empty pointer for a new id, which the next line fills; a source's own
    // count likewise starts at 0.
    auto& info = m_refs[id];
    if (!info) info = std::make_shared<RefInfo>();
    ++info->count;
    ++info->sources[source];
  }
  // An unknown id or a source that holds nothing is ignored. Example: with source 9 holding once,
  // Acquire by 3 brings the count to 2; Release by 3 erases that source's entry and brings it back
  // to 1, so the record stays.
  void Release(int64_t id, int source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_refs.find(id);
    if (it == m_refs.end()) return;
    auto held = it->second->sources.find(source);
    if (held == it->second->sources.end()) return;
    if (--held->second == 0) it->second->sources.erase(held);
    if (--it->second->count == 0) m_refs.erase(it);
  }

 private:
  std::mutex m_mutex;
  int64_t m_next = 0;
  std::unordered_map<int64_t, std::shared_ptr<Buffer>> m_buffers;
  std::unordered_map<int64_t, std::shared_ptr<RefInfo>> m_refs;
};

// `throughput` turns the ratio round. With 50 ns for the library and 100 ns for the anchor, it is
// 0.5 when false, where lower is better, and 2 when true, where higher is better.
void Report(benchmark::State& state, Clock::duration library, Clock::duration anchor, bool throughput) {
  const double n = static_cast<double>(state.iterations());
  const double libraryNs = std::chrono::duration<double, std::nano>(library).count() / n;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchor).count() / n;
  // Per thread, averaged over the threads.
  state.counters["library_ns"] = benchmark::Counter(libraryNs, benchmark::Counter::kAvgThreads);
  state.counters["anchor_ns"] = benchmark::Counter(anchorNs, benchmark::Counter::kAvgThreads);
  // Each thread works out its own ratio and the counter averages those, so with several threads it
  // can differ from anchor_ns and library_ns divided by one another.
  state.counters["ratio"] =
      benchmark::Counter(throughput ? anchorNs / libraryNs : libraryNs / anchorNs, benchmark::Counter::kAvgThreads);
}

void BM_PoolAllocFree(benchmark::State& state) {
  // Indexed by the benchmark argument; DenseRange(0, 7) below includes both ends and must match
  // these eight entries.
  static const uint32_t kLengths[] = {8192, 34560, 86400, 345600, 1382400, 3110400, 6220800, 7257600};
  const uint32_t length = kLengths[state.range(0)];
  VideoFrameMemoryPool pool;
  AnchorRegistry anchor;
  Clock::duration poolTime{};
  Clock::duration anchorTime{};
  for (auto _ : state) {
    // The middle clock reading closes the pool's interval and opens the anchor's, so each side
    // carries about one clock call.
    const auto t0 = Clock::now();
    uint8_t* data = nullptr;
    int64_t handle = 0;
    pool.Alloc(length, &data, &handle);
    benchmark::DoNotOptimize(data);
    pool.Free(handle);
    const auto t1 = Clock::now();
    anchor.Free(anchor.Alloc(length));
    const auto t2 = Clock::now();
    poolTime += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, poolTime, anchorTime, false);
  state.SetLabel("level " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PoolAllocFree)->DenseRange(0, 7);

// Shared by all threads of a run and replaced by thread 0 at the start of the next. Other threads
// may touch them only inside the timed loop, whose start waits until every thread has arrived and
// so until the setup is done.
std::shared_ptr<FrameManager> g_manager;
std::unique_ptr<AnchorRegistry> g_anchor;
std::vector<int64_t> g_ids;

void BM_FrameReferencePairs(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_manager = std::make_shared<FrameManager>(std::make_shared<VideoFrameMemoryPool>());
    g_anchor = std::make_unique<AnchorRegistry>();
    g_ids.clear();
    // The extra holder keeps every frame referenced throughout. In the anchor a pair moves the
    // count from 1 to 2 and back, so the loop never measures creating or erasing a whole record.
    for (int i = 0; i < 64; ++i) {
      g_ids.push_back(NextMemoryHandle(kExternalFrameLevel));
      g_manager->AcquireFrame(g_ids.back(), 9);  // the frame's own holder
      g_anchor->Acquire(g_ids.back(), 9);
    }
  }
  // Even threads use source 3 and odd ones 4, so with 8 threads four share each source; a single
  // thread uses only 3.
  const int source = 3 + state.thread_index() % 2;
  // Threads start on neighbouring ids and walk through all 64 in a circle, so they tend to meet on
  // the lock rather than on one frame.
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  Clock::duration managerTime{};
  Clock::duration anchorTime{};
  for (auto _ : state) {
    const int64_t id = g_ids[next++ % g_ids.size()];
    const auto t0 = Clock::now();
    g_manager->AcquireFrame(id, source);
    g_manager->ReleaseFrame(id, source);
    const auto t1 = Clock::now();
    g_anchor->Acquire(id, source);
    g_anchor->Release(id, source);
    const auto t2 = Clock::now();
    managerTime += t1 - t0;
    anchorTime += t2 - t1;
  }
  Report(state, managerTime, anchorTime, false);
}
BENCHMARK(BM_FrameReferencePairs)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

template <bool Packed>
void BM_ConvertDeliveryFrame(benchmark::State& state) {
  constexpr int w = 1920;
  constexpr int h = 1080;
  std::vector<marlvideo_test::DeliveredFrame::Plane> planes;
  if (Packed) {
    // The packed pixels sit at index 5, where the anchor reads them back with GetPlaneData(5);
    // indexes 0 to 4 stay empty.
    planes.resize(6);
    planes[5] = {std::vector<uint8_t>(static_cast<std::size_t>(w) * h * 4, 0x40), w * 4, 0};
  } else {
    planes = {{std::vector<uint8_t>(static_cast<std::size_t>(w) * h, 0x40), w, 0},
              {std::vector<uint8_t>(static_cast<std::size_t>(w) * h / 4, 0x80), w / 2, 0},
              {std::vector<uint8_t>(static_cast<std::size_t>(w) * h / 4, 0x80), w / 2, 0}};
  }
  marlvideo_test::DeliveredFrame delivered(Packed ? 5 : 0, w, h, Packed ? 1 : 3, planes);
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  // Room for 1920 * 1080 * 4 = 8294400 bytes packed, or 3110400 for I420. Allocated and zeroed
  // once, so the anchor copies into memory that has already been written.
  std::vector<uint8_t> target(Packed ? static_cast<std::size_t>(w) * h * 4 : static_cast<std::size_t>(w) * h * 3 / 2);
  // Covers more than the copy: taking the pool memory and giving it back are timed too. Without
  // the Free, every iteration would keep another block.
  const auto library = [&] {
    marl::video::VideoFrame frame;
    if (ConvertZrtcVideoFrame(frame, delivered, pool) != kFrameResultOk) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(frame.planes.data());
    pool->Free(frame.frameId);
  };
  const auto anchor = [&] {
    if (Packed) {
      libyuv::ARGBCopy(delivered.GetPlaneData(5), w * 4, target.data(), w * 4, w, h);
    } else {
      // The planes lie back to back: U starts at 2073600, V at 2592000, and the end is 3110400,
      // the size of `target`.
      uint8_t* y = target.data();
      uint8_t* u = y + w * h;
      uint8_t* v = u + w * h / 4;
      libyuv::I420Copy(delivered.GetPlaneData(0), w, delivered.GetPlaneData(1), w / 2, delivered.GetPlaneData(2),
                       w / 2, y, w, u, w / 2, v, w / 2, w, h);
    }
    benchmark::DoNotOptimize(target.data());
  };
  // The two take turns going first, so neither profits from the other's cache.
  Clock::duration libraryTime{};
  Clock::duration anchorTime{};
  bool libraryFirst = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    libraryFirst ? library() : anchor();
    const auto t1 = Clock::now();
    libraryFirst ? anchor() : library();
    const auto t2 = Clock::now();
    // The first interval belongs to whichever ran first. In round one t1 - t0 is the library's; in
    // round two the same difference is the anchor's. The flag may flip only after both sums are
    // updated.
    libraryTime += libraryFirst ? t1 - t0 : t2 - t1;
    anchorTime += libraryFirst ? t2 - t1 : t1 - t0;
    libraryFirst = !libraryFirst;
  }
  Report(state, libraryTime, anchorTime, true);
}
BENCHMARK_TEMPLATE(BM_ConvertDeliveryFrame, false)->Name("BM_ConvertI420_1080p");
BENCHMARK_TEMPLATE(BM_ConvertDeliveryFrame, true)->Name("BM_ConvertBgra_1080p");

}  // namespace

BENCHMARK_MAIN();
