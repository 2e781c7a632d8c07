#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "beamora/os/os_export.h"

namespace beamora::os {

// What a node answered when it was asked whether it is a camera.
struct BEAMORA_OS_EXPORT CameraNodeAnswer {
  enum class Kind {
    kCapture,     // a capture node of camera `id`
    kOther,       // a node without capture (metadata, output): ignored
    kNotReady,    // EACCES or ENOENT: permissions or the node not set up yet
    kFailed,      // anything else: ignored
  };
  Kind kind = Kind::kFailed;
  std::string id;  // for kCapture: the same text EnumerateCameras gives
};

// Asks the node at `path` (open read-only, VIDIOC_QUERYCAP): a capture node
// when its device capabilities (or the capabilities without
// V4L2_CAP_DEVICE_CAPS) hold single- or multi-planar video capture.
BEAMORA_OS_EXPORT CameraNodeAnswer QueryCameraNode(const std::string& path);

// True for "video" followed by one to ten digits.
BEAMORA_OS_EXPORT bool IsCameraNodeName(std::string_view name);

// Reports cameras that appear and go away: the video nodes of a folder,
// watched with inotify (no udev daemon needed), and the synthetic cameras of
// FakeCameraRegistry. An id is connected when its first capture node appears
// and lost when its last one goes; a node's id is remembered while the node
// exists, so a removal, which can no longer be asked, still reports it. The
// nodes and synthetic cameras present at Start are known and raise nothing.
//
// A node that answers kNotReady on its creation is asked again on its next
// attribute change and once when `retry_delay` has passed on `now`; after
// that it is given up with one warning.
//
// Callbacks run on the watcher's own thread, one at a time, in the order the
// changes were seen; they must not call Stop or destroy the watcher.
class BEAMORA_OS_EXPORT CameraWatcher {
 public:
  using Clock = std::chrono::steady_clock;
  using IdCallback = std::function<void(const std::string& id)>;

  struct Options {
    std::string folder = "/dev";
    // Empty: QueryCameraNode. Called on the watcher's thread.
    std::function<CameraNodeAnswer(const std::string& path)> query;
    // Empty: the steady clock. Tests pass their own and call Wake after
    // moving it, so the thread looks at its due retries again.
    std::function<Clock::time_point()> now;
    std::chrono::milliseconds retry_delay{500};
    IdCallback on_connected;
    IdCallback on_lost;
    // Empty: written to stderr.
    std::function<void(const std::string& line)> on_warning;
  };

  explicit CameraWatcher(Options options);
  // Stops the watcher.
  ~CameraWatcher();
  CameraWatcher(const CameraWatcher&) = delete;
  CameraWatcher& operator=(const CameraWatcher&) = delete;

  // Reads what is present and starts the thread. False (with a warning) when
  // the folder cannot be watched; the synthetic cameras are not watched then
  // either. A second Start while running answers true.
  bool Start();
  // Ends the thread and joins it: no callback runs once it returns; events
  // not yet handled are dropped. Not from a callback.
  void Stop();
  bool IsRunning() const;

  // Makes the thread read the clock and run the retries now due. Not while
  // Start or Stop runs.
  void Wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace beamora::os
