#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {

struct FrameRequest {
  uint32_t flags = 0;
  int32_t repeat = 0;
  int64_t time = 0;      // steady ns; 0 as soon as possible
  int64_t interval = 0;  // minimum ns between calls
};

// Frame statistics; with a sample window of 0 only the request count is kept.
struct FrameCounter {
  explicit FrameCounter(uint32_t f) : flags(f) {}
  void MarkRequest() { ++requests; }
  void MarkFrame() {}
  uint32_t flags;
  uint64_t requests = 0;
  uint64_t failed = 0;
};

// Merges frame requests into calls of the request handler on the work
// thread, immediately (mode 1) or paced at the target rate (mode 0).
// RequestFrame may be called from any thread; tasks hold weak pointers.
class FrameRateController : public std::enable_shared_from_this<FrameRateController> {
 public:
  using Handler = std::function<bool(const FrameRequest&)>;
  static std::shared_ptr<FrameRateController> Create(std::shared_ptr<WorkHandler> handler, Handler request);

  void RequestFrame(const FrameRequest& request);
  void SetTargetFps(uint32_t fps);
  void SetMode(int32_t mode);
  uint64_t handlerCalls() const { return calls_.load(); }

 private:
  FrameRateController(std::shared_ptr<WorkHandler> handler, Handler request);
  void MakeUpdateRequestLocked();
  void Update(uint64_t seq);
  void Fire(uint64_t seq);
  static int64_t Now();

  FrameCounter counter_{11};
  std::shared_ptr<WorkHandler> handler_;
  Handler request_;
  std::mutex mutex_;
  uint32_t targetFps_ = 60;
  int32_t mode_ = 0;
  int64_t scheduled_;
  int64_t lastFire_ = 0;
  uint64_t requestSeq_ = 0;
  uint64_t doneSeq_ = 0;
  FrameRequest accumulated_{1, 0, 0, 0};
  std::multiset<int64_t> pending_;
  std::atomic<uint64_t> calls_{0};
};

}  // namespace zrtc::zxcapture::hwcapture
