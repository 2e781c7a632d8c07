#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

#include "beamora/os/camera_device.h"
#include "v4l2_device.h"

namespace beamora::os {
namespace {
constexpr uint32_t kBufferCount = 4;
constexpr int kWaitSliceMs = 200;

// The stream whose capture thread this is, so that Stop can tell a call
// from its own callback without touching the thread object.
thread_local const CameraStream* t_capturing_stream = nullptr;

int64_t MonotonicMicros() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

struct CameraStream::Impl {
  struct MappedBuffer {
    void* address = nullptr;
    size_t length = 0;
  };
  std::vector<MappedBuffer> buffers;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> device_lost{false};
  SampleCallback callback;

  // Unmaps every buffer and frees the driver's (REQBUFS with count 0).
  void ReleaseBuffers(V4l2Device& device) {
    for (MappedBuffer& b : buffers) device.Unmap(b.address, b.length);
    buffers.clear();
    v4l2_requestbuffers none {};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    device.Ioctl(VIDIOC_REQBUFS, &none);
  }
};

CameraStream::CameraStream(std::unique_ptr<V4l2Device> device, std::string unique_id)
    : device_(std::move(device)), unique_id_(std::move(unique_id)), impl_(std::make_unique<Impl>()) {
  identity_ = device_->Identity();
}

CameraStream::~CameraStream() { Stop(); }

int CameraStream::Configure(uint32_t fourcc, int32_t width, int32_t height, double frame_rate) {
  if (started_ || impl_->thread.joinable()) return -EBUSY;
  if (width <= 0 || height <= 0) return -EINVAL;
  v4l2_format fmt {};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = static_cast<uint32_t>(width);
  fmt.fmt.pix.height = static_cast<uint32_t>(height);
  fmt.fmt.pix.pixelformat = fourcc;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (int r = device_->Ioctl(VIDIOC_S_FMT, &fmt); r != 0) return r;
  // Drivers answer with the nearest format they have; another pixel format
  // would be misread by every consumer.
  if (fmt.fmt.pix.pixelformat != fourcc) return -EINVAL;
  fourcc_ = fourcc;
  width_ = static_cast<int32_t>(fmt.fmt.pix.width);
  height_ = static_cast<int32_t>(fmt.fmt.pix.height);
  bytes_per_line_ = static_cast<int32_t>(fmt.fmt.pix.bytesperline);
  size_image_ = fmt.fmt.pix.sizeimage;

  frame_rate_ = 0;
  v4l2_streamparm parm {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (frame_rate > 0) {
    parm.parm.capture.timeperframe.numerator = 1000;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(std::lround(frame_rate * 1000));
    if (device_->Ioctl(VIDIOC_S_PARM, &parm) != 0) {
      // Devices without frame-rate control run at their own rate.
      parm = {};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      device_->Ioctl(VIDIOC_G_PARM, &parm);
    }
  } else {
    device_->Ioctl(VIDIOC_G_PARM, &parm);
  }
  const v4l2_fract& tpf = parm.parm.capture.timeperframe;
  if (tpf.numerator && tpf.denominator) frame_rate_ = static_cast<double>(tpf.denominator) / tpf.numerator;
  return 0;
}

int CameraStream::Start(SampleCallback callback) {
  if (started_) return 0;
  if (impl_->thread.joinable()) Stop();  // a stop requested from the callback
  if (!callback) return -EINVAL;
  if (fourcc_ == 0) return -EINVAL;

  v4l2_requestbuffers req {};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (int r = device_->Ioctl(VIDIOC_REQBUFS, &req); r != 0) return r;
  auto release_buffers = [this] { impl_->ReleaseBuffers(*device_); };
  if (req.count < 2) {
    release_buffers();
    return -ENOMEM;
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf {};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    int r = device_->Ioctl(VIDIOC_QUERYBUF, &buf);
    void* address = r == 0 ? device_->Map(buf.length, static_cast<off_t>(buf.m.offset)) : nullptr;
    if (!address) {
      release_buffers();
      return r != 0 ? r : -ENOMEM;
    }
    impl_->buffers.push_back({address, buf.length});
    if ((r = device_->Ioctl(VIDIOC_QBUF, &buf)) != 0) {
      release_buffers();
      return r;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int r = device_->Ioctl(VIDIOC_STREAMON, &type); r != 0) {
    release_buffers();
    return r;
  }

  impl_->callback = std::move(callback);
  impl_->stop = false;
  impl_->device_lost = false;
  const CameraPixelFormat pixel_format = CameraPixelFormatFromFourcc(fourcc_);
  const bool compressed = pixel_format == CameraPixelFormat::kMJPEG;
  // Set before the thread runs: its first callback may already call Stop.
  started_ = true;
  try {
    impl_->thread = std::thread([this, pixel_format, compressed] {
      t_capturing_stream = this;
      Impl& impl = *impl_;
      while (!impl.stop.load()) {
        const int ready = device_->WaitReadable(kWaitSliceMs);
        if (ready < 0) {
          impl.device_lost = true;
          break;
        }
        if (ready == 0) continue;
        // Keep only the newest finished buffer; older ones go back at once.
        v4l2_buffer newest {};
        bool have = false;
        for (;;) {
          v4l2_buffer buf {};
          buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
          buf.memory = V4L2_MEMORY_MMAP;
          const int r = device_->Ioctl(VIDIOC_DQBUF, &buf);
          if (r == -EAGAIN) break;
          if (r != 0) {
            if (r == -ENODEV || r == -EIO) impl.device_lost = true;
            break;
          }
          if (have) device_->Ioctl(VIDIOC_QBUF, &newest);
          newest = buf;
          have = true;
        }
        if (impl.device_lost) break;
        if (!have) continue;
        if (!(newest.flags & V4L2_BUF_FLAG_ERROR) && newest.index < impl.buffers.size() && !impl.stop) {
          const Impl::MappedBuffer& mapped = impl.buffers[newest.index];
          CameraSample sample;
          sample.data = static_cast<const uint8_t*>(mapped.address);
          sample.capacity = mapped.length;
          sample.bytes_used = std::min<size_t>(newest.bytesused, mapped.length);
          sample.fourcc = fourcc_;
          sample.pixel_format = pixel_format;
          sample.width = width_;
          sample.height = height_;
          sample.bytes_per_line = compressed ? 0 : bytes_per_line_;
          sample.sequence = newest.sequence;
          sample.timestamp_us = (newest.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
                                    ? static_cast<int64_t>(newest.timestamp.tv_sec) * 1000000 +
                                          newest.timestamp.tv_usec
                                    : MonotonicMicros();
          impl.callback(sample);
        }
        device_->Ioctl(VIDIOC_QBUF, &newest);
      }
    });
  } catch (const std::system_error&) {
    started_ = false;
    device_->Ioctl(VIDIOC_STREAMOFF, &type);
    release_buffers();
    impl_->callback = nullptr;
    return -EAGAIN;
  }
  return 0;
}

void CameraStream::Stop() {
  if (t_capturing_stream == this) {
    // Called from the callback: the thread ends after it returns.
    impl_->stop = true;
    device_->Interrupt();
    started_ = false;
    return;
  }
  if (!impl_->thread.joinable()) {
    started_ = false;
    return;
  }
  impl_->stop = true;
  device_->Interrupt();
  impl_->thread.join();
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  device_->Ioctl(VIDIOC_STREAMOFF, &type);
  impl_->ReleaseBuffers(*device_);
  impl_->callback = nullptr;
  started_ = false;
}

bool CameraStream::DeviceLost() const { return impl_->device_lost.load(); }

}  // namespace beamora::os
