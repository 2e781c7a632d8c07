#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

// Pixel formats a camera can deliver, numbered like the camera module's
// video types (0 unknown .. 12 NV21). Packed RGB names follow the converter's
// convention: kARGB is B,G,R,A in memory, kBGRA is A,R,G,B, kRGB24 is B,G,R.
enum class CameraPixelFormat : int32_t {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kARGB = 4,
  kRGB565 = 5,
  kYUY2 = 6,
  kYV12 = 7,
  kUYVY = 8,
  kMJPEG = 9,
  kBGRA = 10,
  kNV12 = 11,
  kNV21 = 12,
};

// The pixel format of a V4L2 four-character code (V4L2_PIX_FMT_*), by the
// byte order the code defines; kUnknown for codes without an equivalent.
BEAMORA_OS_EXPORT CameraPixelFormat CameraPixelFormatFromFourcc(uint32_t fourcc);

// Frame rates a format supports between two limits (equal for a fixed rate).
struct BEAMORA_OS_EXPORT CameraFrameRateRange {
  double min_fps = 0;
  double max_fps = 0;
};

// One capture mode: pixel format and frame size, with its frame rates.
struct BEAMORA_OS_EXPORT CameraFormat {
  uint32_t fourcc = 0;  // V4L2 pixel format code
  CameraPixelFormat pixel_format = CameraPixelFormat::kUnknown;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<CameraFrameRateRange> frame_rates;  // in the device's order

  // Highest max_fps of all ranges; 0 when there is none.
  double MaxFrameRate() const;
};

// Which physical device a node is: a replugged camera gets a new identity
// even when it keeps its unique id.
struct BEAMORA_OS_EXPORT CameraIdentity {
  uint64_t rdev = 0;   // device number of the node
  uint64_t inode = 0;  // inode of the node (synthetic cameras: plug generation)
  std::string bus_info;

  bool operator==(const CameraIdentity&) const = default;
};

struct BEAMORA_OS_EXPORT CameraDeviceInfo {
  // Stable across enumerations: bus_info ":" card for V4L2 devices.
  std::string unique_id;
  std::string name;  // the card name
  std::string node;  // /dev/videoN, or "fake:<id>" for a synthetic camera
  std::string driver;
  CameraIdentity identity;
  std::vector<CameraFormat> formats;  // supported pixel formats only
};

// One picture as the camera delivered it. `data` is the driver's buffer:
// read-only and valid only during the callback; `bytes_used` is the length
// of the picture in it (for MJPEG the compressed size), `capacity` the
// buffer's size.
struct BEAMORA_OS_EXPORT CameraSample {
  const uint8_t* data = nullptr;
  size_t bytes_used = 0;
  size_t capacity = 0;
  uint32_t fourcc = 0;
  CameraPixelFormat pixel_format = CameraPixelFormat::kUnknown;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytes_per_line = 0;  // of the first plane; 0 for compressed formats
  uint32_t sequence = 0;
  int64_t timestamp_us = 0;  // monotonic capture time
};

class V4l2Device;

// An opened camera. Configure and Start/Stop are called from one thread at
// a time (the owner's); samples arrive on the stream's own capture thread.
// Only the newest waiting picture is delivered: a slow receiver skips
// pictures instead of falling behind.
class BEAMORA_OS_EXPORT CameraStream {
 public:
  using SampleCallback = std::function<void(const CameraSample&)>;

  explicit CameraStream(std::unique_ptr<V4l2Device> device, std::string unique_id);
  CameraStream(const CameraStream&) = delete;
  CameraStream& operator=(const CameraStream&) = delete;
  // Stops streaming; must not run on the capture thread.
  ~CameraStream();

  const std::string& unique_id() const { return unique_id_; }
  // The identity of the device when it was opened.
  const CameraIdentity& identity() const { return identity_; }

  // Sets pixel format, size and frame rate (the device takes the rate nearest
  // to `frame_rate`). Only while stopped. 0, or a negative errno; the device
  // may adjust the size: read width()/height() after.
  int Configure(uint32_t fourcc, int32_t width, int32_t height, double frame_rate);
  uint32_t fourcc() const { return fourcc_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t bytes_per_line() const { return bytes_per_line_; }
  double frame_rate() const { return frame_rate_; }

  // Starts streaming to `callback` (4 memory-mapped buffers). 0, or a negative
  // errno when nothing could be started (the stream stays stopped).
  int Start(SampleCallback callback);
  // Ends streaming; once it returns the callback is not running and will not
  // run again. Called from within the callback it only asks the capture
  // thread to end; a later Stop or the destructor waits for it.
  void Stop();
  bool IsStarted() const { return started_.load(); }

  // True when the device stopped delivering because it went away (unplugged).
  bool DeviceLost() const;

 private:
  struct Impl;
  std::unique_ptr<V4l2Device> device_;
  const std::string unique_id_;
  CameraIdentity identity_;
  uint32_t fourcc_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bytes_per_line_ = 0;
  uint32_t size_image_ = 0;
  double frame_rate_ = 0;
  std::atomic<bool> started_{false};
  std::unique_ptr<Impl> impl_;
};

// Every camera: V4L2 capture nodes (/dev/video*, metadata-only nodes left
// out) and, when the synthetic camera registry is enabled, its cameras.
// Without either the list is empty. Slow: it asks every device for every
// format. Thread-safe.
BEAMORA_OS_EXPORT std::vector<CameraDeviceInfo> EnumerateCameras();

// The camera with `unique_id`, queried afresh, or nothing.
BEAMORA_OS_EXPORT std::optional<CameraDeviceInfo> FindCamera(std::string_view unique_id);

// The identity of the device now plugged in under `unique_id`, or nothing.
BEAMORA_OS_EXPORT std::optional<CameraIdentity> CurrentCameraIdentity(std::string_view unique_id);

// Opens the camera; null with `*error` set (negative errno) on failure.
BEAMORA_OS_EXPORT std::unique_ptr<CameraStream> OpenCamera(std::string_view unique_id, int* error = nullptr);

}  // namespace beamora::os
