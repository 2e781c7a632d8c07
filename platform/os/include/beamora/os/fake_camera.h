#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/os_export.h"

namespace beamora::os {

// A synthetic camera: V4L2 behaviour without a kernel device, for tests and
// machines without cameras. It delivers the pattern below at its configured
// rate in YUYV, NV12, YUV420 (I420) or MJPEG.
struct BEAMORA_OS_EXPORT FakeCameraConfig {
  std::string unique_id;
  std::string name;
  // Formats offered; empty: YUYV, NV12, YUV420 and MJPEG at 640x480 and
  // 1280x720, each at 30, 15 and 5 frames per second.
  std::vector<CameraFormat> formats;
  // Failure injection: opening fails with this negative errno (0: no failure).
  int open_error = 0;
  // Failure injection: starting the stream fails with this negative errno.
  int start_error = 0;
  // MJPEG pictures come without their end-of-image marker.
  bool mjpeg_without_end_marker = false;
  // A still I420 picture (planes back to back) delivered in place of the
  // pattern in formats of its size; empty: the pattern.
  std::shared_ptr<const std::vector<uint8_t>> still_i420;
  int32_t still_width = 0;
  int32_t still_height = 0;
};

// Process-wide registry of synthetic cameras. Disabled unless a test enables
// it or the environment variable BEAMORA_FAKE_CAMERAS holds a positive count
// N when the registry is first used (then it holds N default cameras with
// ids "beamora-fake-camera-<i>" and names "Beamora Fake Camera <i>").
// Thread-safe.
class BEAMORA_OS_EXPORT FakeCameraRegistry {
 public:
  static FakeCameraRegistry& Instance();

  bool IsEnabled() const;
  // Enables or disables the registry (its cameras stay defined).
  void SetEnabled(bool enabled);
  // While set, enumeration leaves real V4L2 devices out (deterministic tests).
  void SetHideRealDevices(bool hide);
  bool HideRealDevices() const;

  // Adds or replaces a camera; answers false for an empty id.
  bool AddCamera(const FakeCameraConfig& spec);
  // Unplugs a camera: it disappears and streams open on it stop delivering.
  bool RemoveCamera(std::string_view unique_id);
  // Unplugs and plugs the camera in again: same id, new identity.
  bool Replug(std::string_view unique_id);
  // Removes every camera and resets delays and failures.
  void Clear();
  // Every device query (enumeration, identity checks) of a synthetic camera
  // first waits this long, as a slow or hanging camera stack would.
  void SetQueryDelayMs(int delay_ms);
  int QueryDelayMs() const;
  // Device queries of synthetic cameras running now (the slow ones included).
  int QueriesInProgress() const;
  // Changes the failure injection of an existing camera.
  bool SetFailures(std::string_view unique_id, int open_error, int start_error);

  std::vector<FakeCameraConfig> Cameras() const;

  // Plugging of synthetic cameras while the registry is enabled: a new id
  // added → (id, true); removed → (id, false); replugged, or added again
  // under a present id → (id, false) then (id, true); Clear → (id, false)
  // for each. Listeners run on the changing thread, after the registry's
  // own lock is released, one change at a time; they must not add or remove
  // listeners.
  using Listener = std::function<void(const std::string& unique_id, bool present)>;
  // A token for RemoveListener (never 0).
  int AddListener(Listener listener);
  // Returns once no call to that listener runs; unknown tokens are ignored.
  void RemoveListener(int token);

  FakeCameraRegistry(const FakeCameraRegistry&) = delete;
  FakeCameraRegistry& operator=(const FakeCameraRegistry&) = delete;

 private:
  FakeCameraRegistry();
  friend class FakeV4l2Device;
  friend std::unique_ptr<V4l2Device> OpenFakeV4l2Device(const std::string& unique_id, int* error);
  struct State;
  State* state_;
};

// The default format list of a synthetic camera.
BEAMORA_OS_EXPORT std::vector<CameraFormat> DefaultFakeCameraFormats();

// The moving test pattern, in BT.601 limited-range YUV: four quadrants of
// fixed colour (top-left red, top-right green, bottom-left blue,
// bottom-right white) and a black vertical bar that moves right by
// FakePatternBarStep pixels per frame through the middle half of the rows
// (rows height/4 .. 3*height/4), so the corners never change.
struct BEAMORA_OS_EXPORT FakePatternColor {
  uint8_t y, u, v;
};
constexpr FakePatternColor kFakePatternTopLeft{82, 90, 240};
constexpr FakePatternColor kFakePatternTopRight{145, 54, 34};
constexpr FakePatternColor kFakePatternBottomLeft{41, 240, 110};
constexpr FakePatternColor kFakePatternBottomRight{235, 128, 128};
constexpr FakePatternColor kFakePatternBar{16, 128, 128};

// Width of the bar and its left edge in frame `frame_index` (both even).
BEAMORA_OS_EXPORT int32_t FakePatternBarWidth(int32_t width);
BEAMORA_OS_EXPORT int32_t FakePatternBarStep(int32_t width);
BEAMORA_OS_EXPORT int32_t FakePatternBarLeft(int32_t width, uint64_t frame_index);

// Draws frame `frame_index` of the pattern into I420 planes.
BEAMORA_OS_EXPORT void RenderFakePattern(int32_t width, int32_t height, uint64_t frame_index, uint8_t* y, int stride_y,
                       uint8_t* u, int stride_u, uint8_t* v, int stride_v);

}  // namespace beamora::os
