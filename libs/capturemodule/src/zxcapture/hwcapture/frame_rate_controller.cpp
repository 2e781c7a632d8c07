#include "zxcapture/hwcapture/frame_rate_controller.h"

#include <algorithm>

namespace zrtc::zxcapture::hwcapture {

int64_t FrameRateController::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::shared_ptr<FrameRateController> FrameRateController::Create(std::shared_ptr<WorkHandler> handler,
                                                                 Handler request) {
  return std::shared_ptr<FrameRateController>(new FrameRateController(std::move(handler), std::move(request)));
}

FrameRateController::FrameRateController(std::shared_ptr<WorkHandler> handler, Handler request)
    : handler_(std::move(handler)), request_(std::move(request)), scheduled_(Now()) {}

void FrameRateController::SetTargetFps(uint32_t fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetFps_ = fps;
}

void FrameRateController::SetMode(int32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void FrameRateController::RequestFrame(const FrameRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool start = true;
  if (!pending_.empty() && requestSeq_ != doneSeq_) start = request.time < *pending_.begin();
  accumulated_.flags |= request.flags;
  accumulated_.repeat = std::max(accumulated_.repeat, request.repeat);
  accumulated_.interval = std::max(accumulated_.interval, request.interval);
  pending_.insert(request.time);
  if (start) MakeUpdateRequestLocked();
}

void FrameRateController::MakeUpdateRequestLocked() {
  requestSeq_ = doneSeq_ + 1;
  if (requestSeq_ == 0) {
    requestSeq_ = 1;
    doneSeq_ = 0;
  }
  const uint64_t seq = requestSeq_;
  std::weak_ptr<FrameRateController> weak = weak_from_this();
  handler_->Post([weak, seq] {
    if (auto self = weak.lock()) self->Update(seq);
  });
}

void FrameRateController::Update(uint64_t seq) {
  int64_t when = Now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == 0) {
      // A target of 0 paces at one call per second instead of dividing by zero.
      int64_t interval = 1000000000LL / std::max<uint32_t>(targetFps_, 1);
      interval = std::max(interval, accumulated_.interval);
      int64_t next = std::max(lastFire_ + interval, when);
      if (!pending_.empty() && next < *pending_.begin()) next = *pending_.begin();
      scheduled_ = next;
      when = next;
    }
  }
  std::weak_ptr<FrameRateController> weak = weak_from_this();
  handler_->PostAt(Clock::time_point(std::chrono::nanoseconds(when)), [weak, seq] {
    if (auto self = weak.lock()) self->Fire(seq);
  });
}

void FrameRateController::Fire(uint64_t seq) {
  FrameRequest taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doneSeq_ >= seq) return;
    doneSeq_ = seq;
    lastFire_ = mode_ == 0 ? scheduled_ : Now();
    while (!pending_.empty()) {
      if (*pending_.begin() <= lastFire_) {
        pending_.erase(pending_.begin());
      } else {
        MakeUpdateRequestLocked();
        break;
      }
    }
    taken = accumulated_;
    taken.time = 0;
    accumulated_ = FrameRequest();
  }
  counter_.MarkRequest();
  ++calls_;
  if (!request_ || !request_(taken)) {
    ++counter_.failed;
  } else {
    counter_.MarkFrame();
  }
  if (taken.repeat > 0) {
    FrameRequest again = taken;
    again.repeat -= 1;
    RequestFrame(again);
  }
}

}  // namespace zrtc::zxcapture::hwcapture
