/*
 * Composes the latest picture of several sources into one I420 canvas at a fixed rate and hands it
 * to a sink. PushFrame stores pictures while a steady timer runs Compose, and the two meet in a
 * shared State under its mutex. Start fills in the state before it starts the timer; Stop ends the
 * timer first, then marks the state stopped and empties it. Update swaps the layout of a running
 * composer without touching the stored pictures.
 */
#include "zrtc/frame_layout.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "avc_engine.h"
#include "engine_frame.h"
#include "frame_input.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "log.h"

namespace zrtc {
namespace {

using marl::base::threading::SimpleTask;
using marl::base::threading::SteadyTimer;

// Bounding count by positions.size() lets Compose index positions without a check, and a positive
// rate keeps the division in Start defined.
bool Valid(const FrameLayoutConfig& c) {
  return c.width > 0 && c.height > 0 && c.width <= 8192 && c.height <= 8192 && c.frameRate > 0 &&
         c.frameRate <= 120 && c.count >= 0 && static_cast<size_t>(c.count) <= c.positions.size();
}

// Shared with the timer's task, which may outlive the composer by one run.
struct State {
  std::mutex mutex;
  bool running = false;
  FrameLayoutConfig config;
  std::map<int32_t, FrameRef> latest;
  FramePool pool;

  void Compose() {
    // The mutex stays held through OnFrame below, so the sink must not call Start, Stop, Update or
    // PushFrame from inside it.
    std::lock_guard lock(mutex);
    if (!running || config.sink == nullptr) return;
    EngineFrame* canvas = EngineFrame::Create(config.width & ~1, config.height & ~1);
    if (canvas == nullptr) return;
    const int w = canvas->GetWidth(), h = canvas->GetHeight();
    libyuv::SetPlane(canvas->Plane(0), w, w, h, 16);  // black
    libyuv::SetPlane(canvas->Plane(1), w / 2, w / 2, h / 2, 128);
    libyuv::SetPlane(canvas->Plane(2), w / 2, w / 2, h / 2, 128);
    for (int32_t i = 0; i < config.count; ++i) {
      // Positions are drawn in index order, so where two overlap the later one covers the earlier.
      const auto& p = config.positions[static_cast<size_t>(i)];
      auto it = latest.find(p.sourceId);
      if (it == latest.end() || !it->second) continue;
      IVideoFrame* src = it->second.get();
      // Even offsets keep the halved chroma offsets in line with luma. On a canvas 640 wide, x 601
      // and width 101 become x 600 and min(101, 40) = 40. A negative x moves to 0 with its width
      // kept.
      const int x = std::clamp(p.x, 0, w) & ~1, y = std::clamp(p.y, 0, h) & ~1;
      const int rw = std::min(p.width, w - x) & ~1, rh = std::min(p.height, h - y) & ~1;
      if (rw < 2 || rh < 2) continue;
      libyuv::I420Scale(src->GetPlaneData(0), src->GetPlaneStride(0), src->GetPlaneData(1), src->GetPlaneStride(1),
                        src->GetPlaneData(2), src->GetPlaneStride(2), src->GetWidth(), src->GetHeight(),
                        canvas->Plane(0) + y * w + x, w, canvas->Plane(1) + (y / 2) * (w / 2) + x / 2, w / 2,
                        canvas->Plane(2) + (y / 2) * (w / 2) + x / 2, w / 2, rw, rh, libyuv::kFilterBox);
    }
    config.sink->OnFrame(0, canvas);
    canvas->Release();
  }
};

class FrameLayout final : public IFrameLayoutApi {
 public:
  FrameLayout() : m_state(std::make_shared<State>()) {}
  ~FrameLayout() override { Stop(); }

  int32_t Start(const FrameLayoutConfig& config) override {
    if (!Valid(config)) return -1;
    Stop();
    {
      std::lock_guard lock(m_state->mutex);
      m_state->config = config;
      m_state->running = true;
    }
    // The task holds no owning reference, so a run after the state is gone finds the pointer
    // expired and does nothing.
    std::weak_ptr<State> weak = m_state;
    // The period is whole nanoseconds, rounded down: 30 frames per second gives 33333333.
    m_timer = std::make_unique<SteadyTimer>(
        SimpleTask(
            [weak] {
              if (auto state = weak.lock()) state->Compose();
            },
            "zrtc.layout.compose"),
        TimerExecutor(), std::chrono::nanoseconds(1000000000LL / config.frameRate), "zrtc.layout.compose");
    m_timer->Start();
    return 0;
  }

  // Returns -1 when nothing was running, which Start ignores.
  int32_t Stop() override {
    if (m_timer) m_timer->Stop();
    std::lock_guard lock(m_state->mutex);  // waits for a run in progress
    const bool was = m_state->running;
    m_state->running = false;
    m_state->latest.clear();
    return was ? 0 : -1;
  }

  int32_t Update(const FrameLayoutConfig& config) override {
    if (!Valid(config)) return -1;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->running) return -1;
    if (config.frameRate != m_state->config.frameRate) {
      LogInfo("frame layout: a new frame rate takes effect at the next start");
    }
    // The timer keeps the period it was started with, so the stored rate must stay the old one.
    const int32_t rate = m_state->config.frameRate;
    m_state->config = config;
    m_state->config.frameRate = rate;
    return 0;
  }

  int32_t PushFrame(int32_t sourceId, IVideoFrame* frame) override {
    // Converted before the mutex is taken, so a slow conversion does not hold up Compose.
    FrameRef picture = ToEncodable(frame, 0, 0, m_state->pool);
    if (!picture) return -1;
    std::lock_guard lock(m_state->mutex);
    // Checked under the mutex, so a picture racing with Stop cannot refill the map that Stop has
    // cleared.
    if (!m_state->running) return -1;
    m_state->latest[sourceId] = std::move(picture);
    return 0;
  }

 private:
  std::shared_ptr<State> m_state;
  std::unique_ptr<SteadyTimer> m_timer;
};

}  // namespace

IFrameLayoutApi* IFrameLayoutApi::CreateInstance() { return new FrameLayout; }

void IFrameLayoutApi::DestroyInstance(IFrameLayoutApi* api) { delete static_cast<FrameLayout*>(api); }

}  // namespace zrtc
