#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "beamora/os/camera_device.h"

struct v4l2_capability;

namespace beamora::os {

// One opened V4L2 node: the calls the camera code makes, so that a
// synthetic device can stand in for a kernel one. Ioctl and the mapping calls
// come from the owner's thread and the capture thread, never at once for one
// buffer.
class V4l2Device {
 public:
  virtual ~V4l2Device() = default;

  // A VIDIOC_* request; 0 or a negative errno.
  virtual int Ioctl(unsigned long request, void* arg) = 0;
  // Maps a buffer at the offset VIDIOC_QUERYBUF gave; null on failure.
  virtual void* Map(size_t length, off_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  // Waits until a buffer can be dequeued (1), the time-out passed (0),
  // Interrupt was called (0) or the device failed (negative errno).
  virtual int WaitReadable(int timeout_ms) = 0;
  // Wakes a WaitReadable in progress or the next one; thread-safe.
  virtual void Interrupt() = 0;
  virtual CameraIdentity Identity() const = 0;
};

// Opens a kernel node (/dev/videoN); null with `*error` set on failure.
std::unique_ptr<V4l2Device> OpenKernelV4l2Device(const std::string& node, int* error);

// Opens the synthetic camera with `unique_id`; null with `*error` set.
std::unique_ptr<V4l2Device> OpenFakeV4l2Device(const std::string& unique_id, int* error);

// Reads a node's description and formats through the ioctls; false when it
// is not a video capture node with streaming.
bool QueryV4l2Device(V4l2Device& device, const std::string& node, CameraDeviceInfo* info);

// A camera's unique id from its capability answer: bus_info ":" card. Every
// place that names a kernel camera uses this one text.
std::string CameraUniqueId(const v4l2_capability& cap);

// Bytes of one uncompressed picture; 0 for compressed or unknown formats.
size_t V4l2FrameSize(uint32_t fourcc, int32_t width, int32_t height);

}  // namespace beamora::os
