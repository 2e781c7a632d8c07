/*
 * Gives the capture tests their surroundings: a recorder of what an input emits, control of the
 * process's synthetic cameras, and inputs wired to one common set of frame pool, executor, camera
 * manager and engine. A fixture fills the camera registry, makes inputs through the harness and
 * attaches recorders to them; signals then arrive on various threads and are stored under the
 * recorder's mutex. The registry and the framework outlive a single test, so they must be set up
 * and torn down in pairs. Because the inputs share one pool and frame manager, a leak by any of
 * them shows in NothingHeld.
 */
#include "capture_harness.h"

#include <cstring>

#include "beamora/testing/drain.h"
#include "marl/entry2/entry2.h"

namespace marlvideo_test {

// The handlers keep a plain pointer to the recorder. The connections are its last member and so
// are destroyed first, before the vectors the handlers write to.
void InputRecorder::Attach(video::VideoInput& input) {
  connections.emplace_back(input.onCaptureFrame.Connect(
      [this](int, int, marl::video::VideoType, const marl::video::VideoFrame& frame) {
        // The frame carries its pixels as an address that may be invalid once the handler returns,
        // so the bytes are copied here. This happens before locking, which keeps readers from
        // waiting on a large copy.
        Frame f{frame, {}};
        // A frame without planes or with a null address, such as a hand-made one, is recorded with
        // an empty firstPlane.
        if (!frame.planes.empty() && frame.planes[0].data != 0) {
          const auto* p = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.planes[0].data));
          f.firstPlane.assign(p, p + frame.planes[0].len);
        }
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::move(f));
      }));
  connections.emplace_back(input.onCursorFrameNetData.Connect([this](int, const std::vector<int8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    cursorRecords.push_back(bytes);
  }));
  connections.emplace_back(input.onCaptureSizeChanged.Connect([this](int w, int h, marl::video::RotationMode m) {
    std::lock_guard<std::mutex> lock(mutex);
    sizeChanges.emplace_back(w, h, m);
  }));
  connections.emplace_back(
      input.onCaptureStartFailed.Connect([this](int, marl::video::VideoType, const std::string& source) {
        std::lock_guard<std::mutex> lock(mutex);
        startFailures.push_back(source);
      }));
  connections.emplace_back(input.onCaptureFailed.Connect([this](int, marl::video::VideoType) {
    std::lock_guard<std::mutex> lock(mutex);
    ++failed;
  }));
  connections.emplace_back(input.onCapturePause.Connect([this](int, marl::video::VideoType) {
    std::lock_guard<std::mutex> lock(mutex);
    ++paused;
  }));
  connections.emplace_back(input.onCaptureResume.Connect([this](int, marl::video::VideoType) {
    std::lock_guard<std::mutex> lock(mutex);
    ++resumed;
  }));
  connections.emplace_back(input.onVideoScreenInfo.Connect([this](int, const marl::video::VideoScreenInfo& info) {
    std::lock_guard<std::mutex> lock(mutex);
    screenInfos.push_back(info);
    // The thread is kept along with the value, at the same index, so that a test can check where
    // the signal was delivered.
    screenInfoThreads.push_back(std::this_thread::get_id());
  }));
  connections.emplace_back(input.onWindowSizeChanged.Connect([this](int, const marl::video::Resolution& size) {
    std::lock_guard<std::mutex> lock(mutex);
    windowSizes.push_back(size);
  }));
  connections.emplace_back(input.onShareRect.Connect([this](int, int, const marl::video::ScreenRect& rect) {
    std::lock_guard<std::mutex> lock(mutex);
    shareRects.push_back(rect);
    shareRectThreads.push_back(std::this_thread::get_id());
  }));
}

// A framework of its own: the harness drains the framework's executors, and
// a test before it may have destroyed the last one.
bool UseOnlySyntheticCamera(const beamora::os::FakeCameraConfig& camera, int queryDelayMs) {
  auto& cameras = beamora::os::FakeCameraRegistry::Instance();
  // Cameras left by an earlier test would otherwise stand beside the new one.
  cameras.Clear();
  cameras.SetEnabled(true);
  cameras.SetHideRealDevices(true);
  cameras.SetQueryDelayMs(queryDelayMs);
  return cameras.AddCamera(camera);
}

bool UseDefaultSyntheticCameras(int count) {
  auto& cameras = beamora::os::FakeCameraRegistry::Instance();
  cameras.Clear();
  cameras.SetEnabled(true);
  cameras.SetHideRealDevices(true);
  bool added = true;
  for (int i = 0; i < count; ++i) {
    beamora::os::FakeCameraConfig camera;
    camera.unique_id = "beamora-fake-camera-" + std::to_string(i);
    camera.name = "Beamora Fake Camera " + std::to_string(i);
    // AddCamera stands on the left of the && so that it runs even after an earlier failure; the
    // other order would skip the remaining cameras.
    added = cameras.AddCamera(camera) && added;
  }
  return added;
}

void ClearSyntheticCameras() {
  beamora::os::FakeCameraRegistry::Instance().Clear();
  beamora::os::FakeCameraRegistry::Instance().SetEnabled(false);
}

// The members are already built when this body runs, so the fake engine factory exists before the
// engine is created, and engines.Last() can return it.
CaptureHarness::CaptureHarness() {
  marl::entry2::Entry2::Create();
  zrtc::VideoEngineConfig config;
  engine = zrtc::IVideoEngine::Create(config);
}

// Draining needs the framework's executors, so it comes first and Destroy comes last. The capture
// executor is stopped in between, so that no open or close runs into a framework that is gone.
CaptureHarness::~CaptureHarness() {
  DrainExecutors();
  captureExecutor->Stop();
  marl::entry2::Entry2::Destroy();
}

std::shared_ptr<video::VideoInput> CaptureHarness::MakeInput(int talkId, marl::video::VideoType type, int userId) {
  auto input = std::make_shared<video::VideoInput>(talkId, type, frames, pool, false, userId, true);
  input->SetCaptureExecutor(captureExecutor);
  input->SetCaptureManager(cameras);
  input->SetEngineFrameInput(engine);
  return input;
}

// Callbacks may post logic tasks and logic tasks may post callbacks, hence the second callback
// pass. Longer chains and the capture executor are not covered; tests poll for those.
void CaptureHarness::DrainExecutors() {
  beamora::testing::Drain(Fiber::GetCallbackExecutor());
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  beamora::testing::Drain(Fiber::GetCallbackExecutor());
}

// A snapshot without waiting. Frames may still be on their way when it is called, so tests mostly
// poll it.
bool CaptureHarness::NothingHeld() {
  if (frames->FrameCount() != 0) return false;
  for (const auto& level : pool->Levels()) {
    if (level->InUseCount() != 0) return false;
  }
  return true;
}

}  // namespace marlvideo_test
