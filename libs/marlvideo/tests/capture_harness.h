#pragma once

// What the capture-road tests share: a frame pool and manager, the capture
// executor, a capture manager, the fake RTC engine, inputs made as a session
// makes them, and calls run in a fiber of the logic executor.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "beamora/testing/zrtc_video_fake.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/video/capture/capture_manager.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "zrtc/video_engine.h"

namespace marlvideo_test {

namespace video = marl::business::talk::media::video;
using marl::base::threading::Fiber;

// Frames and cursors an input emitted, with copies of what they pointed to.
struct InputRecorder {
  struct Frame {
    marl::video::VideoFrame frame;
    std::vector<uint8_t> firstPlane;
  };
  std::mutex mutex;
  std::vector<Frame> frames;
  std::vector<std::vector<int8_t>> cursorRecords;
  std::vector<std::tuple<int, int, marl::video::RotationMode>> sizeChanges;
  std::vector<std::string> startFailures;
  int failed = 0, paused = 0, resumed = 0;
  std::vector<marl::video::VideoScreenInfo> screenInfos;
  std::vector<marl::video::Resolution> windowSizes;
  std::vector<marl::video::ScreenRect> shareRects;
  std::vector<std::thread::id> screenInfoThreads, shareRectThreads;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;

  void Attach(video::VideoInput& input);
  template <typename T>
  T Get(T InputRecorder::*member) {
    std::lock_guard<std::mutex> lock(mutex);
    return this->*member;
  }
  std::size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

// The process's cameras become `camera` alone, synthetic, real devices hidden;
// false when it cannot be added. Every query of the camera (the listing's
// included) first waits `queryDelayMs`, as a slow camera stack would.
bool UseOnlySyntheticCamera(const beamora::os::FakeCameraConfig& camera, int queryDelayMs = 0);
// The process's cameras become `count` default synthetic cameras
// ("beamora-fake-camera-<i>", every default format), real devices hidden.
// The registry is the process's: a fixture sets it, not the environment,
// which counts only where the registry is first used.
bool UseDefaultSyntheticCameras(int count);
// Empties and disables the synthetic cameras again.
void ClearSyntheticCameras();

struct CaptureHarness {
  CaptureHarness();
  ~CaptureHarness();

  // An input as a session sets it up (capture executor and manager, engine
  // frame input); not forwarding.
  std::shared_ptr<video::VideoInput> MakeInput(int talkId, marl::video::VideoType type, int userId = -1);
  // Runs `task` in a fiber of the logic executor and waits for it.
  template <typename F>
  auto OnLogic(F&& task) {
    return Fiber::Sync(std::forward<F>(task), Fiber::GetLogicExecutor(), "test.logic");
  }
  // Waits until the callback and logic executors ran what was queued.
  void DrainExecutors();
  // Frames registered with the manager and pool blocks still out.
  bool NothingHeld();

  std::shared_ptr<video::VideoFrameMemoryPool> pool = std::make_shared<video::VideoFrameMemoryPool>();
  std::shared_ptr<video::FrameManager> frames = std::make_shared<video::FrameManager>(pool);
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> captureExecutor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.video", 1);
  std::shared_ptr<video::CaptureManager> cameras = std::make_shared<video::CaptureManager>(frames);
  beamora::testing::FakeVideoEngineFactory engines;
  std::shared_ptr<zrtc::IVideoEngine> engine;
};

}  // namespace marlvideo_test
