#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/os/fake_camera.h"
#include "jpeg_encoder.h"
#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "v4l2_device.h"

namespace beamora::os {

namespace {

using Clock = std::chrono::steady_clock;

// One synthetic camera as plugged in now.
struct FakeCameraEntry {
  FakeCameraConfig spec;
  uint64_t generation = 0;  // changes at every (re)plug
  std::atomic<bool> unplugged{false};
  // Failure injection; may change while the camera is open.
  std::atomic<int> open_error{0};
  std::atomic<int> start_error{0};
};

std::vector<CameraFormat> FormatsOrDefault(const FakeCameraConfig& spec) {
  return spec.formats.empty() ? DefaultFakeCameraFormats() : spec.formats;
}

}  // namespace

struct FakeCameraRegistry::State {
  mutable std::mutex mutex;
  bool enabled = false;
  bool hide_real = false;
  int query_delay_ms = 0;
  int queries_in_progress = 0;
  uint64_t next_generation = 1;
  std::vector<std::shared_ptr<FakeCameraEntry>> cameras;
  // Held by every plugging change from before it happens until its listeners
  // ran, so listeners see the changes in their order and RemoveListener waits
  // for a running call. Taken before `mutex`.
  std::mutex listeners_mutex;
  int next_listener = 1;
  std::vector<std::pair<int, Listener>> listeners;

  // With listeners_mutex held.
  void Notify(const std::vector<std::pair<std::string, bool>>& changes) {
    for (const auto& [id, present] : changes) {
      for (const auto& listener : listeners) listener.second(id, present);
    }
  }

  std::shared_ptr<FakeCameraEntry> Find(std::string_view id) const {
    for (const auto& c : cameras) {
      if (c->spec.unique_id == id) return c;
    }
    return nullptr;
  }
};

std::vector<CameraFormat> DefaultFakeCameraFormats() {
  std::vector<CameraFormat> formats;
  const uint32_t fourccs[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_MJPEG};
  const std::pair<int32_t, int32_t> sizes[] = {{640, 480}, {1280, 720}};
  for (uint32_t fourcc : fourccs) {
    for (const auto& [w, h] : sizes) {
      CameraFormat f;
      f.fourcc = fourcc;
      f.pixel_format = CameraPixelFormatFromFourcc(fourcc);
      f.width = w;
      f.height = h;
      f.frame_rates = {{30, 30}, {15, 15}, {5, 5}};
      formats.push_back(std::move(f));
    }
  }
  return formats;
}

FakeCameraRegistry& FakeCameraRegistry::Instance() {
  static FakeCameraRegistry* registry = new FakeCameraRegistry();
  return *registry;
}

FakeCameraRegistry::FakeCameraRegistry() : state_(new State()) {
  const char* env = std::getenv("BEAMORA_FAKE_CAMERAS");
  const long count = env ? std::strtol(env, nullptr, 10) : 0;
  if (count <= 0) return;
  state_->enabled = true;
  for (long i = 0; i < std::min(count, 16L); ++i) {
    FakeCameraConfig spec;
    spec.unique_id = "beamora-fake-camera-" + std::to_string(i);
    spec.name = "Beamora Fake Camera " + std::to_string(i);
    AddCamera(spec);
  }
}

bool FakeCameraRegistry::IsEnabled() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->enabled;
}

void FakeCameraRegistry::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->enabled = enabled;
}

void FakeCameraRegistry::SetHideRealDevices(bool hide) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hide_real = hide;
}

bool FakeCameraRegistry::HideRealDevices() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->hide_real;
}

bool FakeCameraRegistry::AddCamera(const FakeCameraConfig& spec) {
  if (spec.unique_id.empty()) return false;
  auto entry = std::make_shared<FakeCameraEntry>();
  entry->spec = spec;
  entry->open_error = spec.open_error;
  entry->start_error = spec.start_error;
  std::lock_guard<std::mutex> order(state_->listeners_mutex);
  std::vector<std::pair<std::string, bool>> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    entry->generation = state_->next_generation++;
    bool replaced = false;
    for (auto& c : state_->cameras) {
      if (c->spec.unique_id == spec.unique_id) {
        c->unplugged = true;
        c = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) state_->cameras.push_back(entry);
    if (state_->enabled) {
      if (replaced) changes.emplace_back(spec.unique_id, false);
      changes.emplace_back(spec.unique_id, true);
    }
  }
  state_->Notify(changes);
  return true;
}

bool FakeCameraRegistry::RemoveCamera(std::string_view unique_id) {
  std::lock_guard<std::mutex> order(state_->listeners_mutex);
  std::vector<std::pair<std::string, bool>> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = std::find_if(state_->cameras.begin(), state_->cameras.end(),
                           [unique_id](const auto& c) { return c->spec.unique_id == unique_id; });
    if (it == state_->cameras.end()) return false;
    (*it)->unplugged = true;
    state_->cameras.erase(it);
    if (state_->enabled) changes.emplace_back(std::string(unique_id), false);
  }
  state_->Notify(changes);
  return true;
}

int FakeCameraRegistry::AddListener(Listener listener) {
  std::lock_guard<std::mutex> lock(state_->listeners_mutex);
  const int token = state_->next_listener++;
  state_->listeners.emplace_back(token, std::move(listener));
  return token;
}

void FakeCameraRegistry::RemoveListener(int token) {
  std::lock_guard<std::mutex> lock(state_->listeners_mutex);
  std::erase_if(state_->listeners, [token](const auto& l) { return l.first == token; });
}

bool FakeCameraRegistry::Replug(std::string_view unique_id) {
  FakeCameraConfig spec;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::shared_ptr<FakeCameraEntry> entry = state_->Find(unique_id);
    if (!entry) return false;
    spec = entry->spec;
  }
  return AddCamera(spec);
}

void FakeCameraRegistry::Clear() {
  std::lock_guard<std::mutex> order(state_->listeners_mutex);
  std::vector<std::pair<std::string, bool>> changes;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& c : state_->cameras) {
      c->unplugged = true;
      if (state_->enabled) changes.emplace_back(c->spec.unique_id, false);
    }
    state_->cameras.clear();
    state_->query_delay_ms = 0;
    state_->hide_real = false;
  }
  state_->Notify(changes);
}

void FakeCameraRegistry::SetQueryDelayMs(int delay_ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->query_delay_ms = std::max(0, delay_ms);
}

int FakeCameraRegistry::QueryDelayMs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->query_delay_ms;
}

int FakeCameraRegistry::QueriesInProgress() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queries_in_progress;
}

bool FakeCameraRegistry::SetFailures(std::string_view unique_id, int open_error, int start_error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::shared_ptr<FakeCameraEntry> entry = state_->Find(unique_id);
  if (!entry) return false;
  entry->open_error = open_error;
  entry->start_error = start_error;
  return true;
}

std::vector<FakeCameraConfig> FakeCameraRegistry::Cameras() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<FakeCameraConfig> result;
  for (const auto& c : state_->cameras) {
    result.push_back(c->spec);
    result.back().open_error = c->open_error;
    result.back().start_error = c->start_error;
  }
  return result;
}

// A V4L2 node emulated in memory: the ioctls the camera code uses, with
// buffers filled with the test pattern when a picture is due.
class FakeV4l2Device final : public V4l2Device {
 public:
  FakeV4l2Device(std::shared_ptr<FakeCameraEntry> entry, FakeCameraRegistry::State* registry)
      : entry_(std::move(entry)), registry_(registry), formats_(FormatsOrDefault(entry_->spec)) {
    if (!formats_.empty()) SelectFormat(formats_.front());
  }

  int Ioctl(unsigned long request, void* arg) override {
    if (entry_->unplugged) return -ENODEV;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
      case VIDIOC_QUERYCAP:
        return QueryCap(static_cast<v4l2_capability*>(arg));
      case VIDIOC_ENUM_FMT:
        return EnumFormat(static_cast<v4l2_fmtdesc*>(arg));
      case VIDIOC_ENUM_FRAMESIZES:
        return EnumSizes(static_cast<v4l2_frmsizeenum*>(arg));
      case VIDIOC_ENUM_FRAMEINTERVALS:
        return EnumIntervals(static_cast<v4l2_frmivalenum*>(arg));
      case VIDIOC_G_FMT:
        return GetFormat(static_cast<v4l2_format*>(arg));
      case VIDIOC_S_FMT:
        return SetFormat(static_cast<v4l2_format*>(arg));
      case VIDIOC_G_PARM:
        return GetParm(static_cast<v4l2_streamparm*>(arg));
      case VIDIOC_S_PARM:
        return SetParm(static_cast<v4l2_streamparm*>(arg));
      case VIDIOC_REQBUFS:
        return RequestBuffers(static_cast<v4l2_requestbuffers*>(arg));
      case VIDIOC_QUERYBUF:
        return QueryBuffer(static_cast<v4l2_buffer*>(arg));
      case VIDIOC_QBUF:
        return QueueBuffer(static_cast<v4l2_buffer*>(arg));
      case VIDIOC_DQBUF:
        return DequeueBuffer(static_cast<v4l2_buffer*>(arg));
      case VIDIOC_STREAMON:
        return StreamOn();
      case VIDIOC_STREAMOFF:
        return StreamOff();
      default:
        return -ENOTTY;
    }
  }

  void* Map(size_t length, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Buffer& b : buffers_) {
      if (b.offset == static_cast<uint32_t>(offset) && length <= b.data.size()) return b.data.data();
    }
    return nullptr;
  }

  void Unmap(void*, size_t) override {}

  int WaitReadable(int timeout_ms) override {
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (entry_->unplugged) return -ENODEV;
      if (interrupted_) {
        interrupted_ = false;
        return 0;
      }
      const bool queued = std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.queued; });
      Clock::time_point wake = give_up;
      if (streaming_ && queued) {
        const Clock::time_point due = DueTime(last_index_ + 1);
        if (Clock::now() >= due) return 1;
        wake = std::min(wake, due);
      }
      if (Clock::now() >= give_up) return 0;
      // Short slices so that an unplug is noticed while waiting.
      wake = std::min(wake, Clock::now() + std::chrono::milliseconds(20));
      cond_.wait_until(lock, wake);
    }
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    cond_.notify_all();
  }

  CameraIdentity Identity() const override {
    CameraIdentity identity;
    identity.inode = entry_->generation;
    identity.bus_info = "fake:" + entry_->spec.unique_id;
    return identity;
  }

 private:
  struct Buffer {
    std::vector<uint8_t> data;
    uint32_t offset = 0;
    bool queued = false;
    uint32_t bytes_used = 0;
    uint32_t sequence = 0;
    int64_t timestamp_us = 0;
  };

  void SelectFormat(const CameraFormat& f) {
    format_ = f;
    frame_rate_ = f.MaxFrameRate() > 0 ? f.MaxFrameRate() : 30;
    bytes_per_line_ = f.pixel_format == CameraPixelFormat::kYUY2 ? 2 * ((f.width + 1) / 2) * 2
                      : f.pixel_format == CameraPixelFormat::kMJPEG ? 0
                                                                     : f.width;
    size_image_ = f.pixel_format == CameraPixelFormat::kMJPEG
                      ? static_cast<uint32_t>(f.width) * static_cast<uint32_t>(f.height) * 2
                      : static_cast<uint32_t>(V4l2FrameSize(f.fourcc, f.width, f.height));
  }

  int QueryCap(v4l2_capability* cap) {
    const int delay = [this] {
      std::lock_guard<std::mutex> lock(registry_->mutex);
      ++registry_->queries_in_progress;
      return registry_->query_delay_ms;
    }();
    if (delay > 0) {
      // A slow camera stack: the query blocks the caller (not other devices).
      mutex_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      mutex_.lock();
    }
    {
      std::lock_guard<std::mutex> lock(registry_->mutex);
      --registry_->queries_in_progress;
    }
    *cap = {};
    std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "beamora_fake");
    std::snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", entry_->spec.name.c_str());
    std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "fake:%s",
                  entry_->spec.unique_id.c_str());
    cap->version = 0x060100;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }

  std::vector<uint32_t> Fourccs() const {
    std::vector<uint32_t> list;
    for (const CameraFormat& f : formats_) {
      if (std::find(list.begin(), list.end(), f.fourcc) == list.end()) list.push_back(f.fourcc);
    }
    return list;
  }

  int EnumFormat(v4l2_fmtdesc* desc) {
    if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    const std::vector<uint32_t> list = Fourccs();
    if (desc->index >= list.size()) return -EINVAL;
    const uint32_t index = desc->index;
    *desc = {};
    desc->index = index;
    desc->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    desc->pixelformat = list[index];
    if (CameraPixelFormatFromFourcc(list[index]) == CameraPixelFormat::kMJPEG) desc->flags = V4L2_FMT_FLAG_COMPRESSED;
    return 0;
  }

  int EnumSizes(v4l2_frmsizeenum* size) {
    uint32_t seen = 0;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const CameraFormat& f : formats_) {
      if (f.fourcc != size->pixel_format) continue;
      if (std::find(sizes.begin(), sizes.end(), std::make_pair(f.width, f.height)) != sizes.end()) continue;
      sizes.emplace_back(f.width, f.height);
      if (seen++ == size->index) {
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = static_cast<uint32_t>(f.width);
        size->discrete.height = static_cast<uint32_t>(f.height);
        return 0;
      }
    }
    return -EINVAL;
  }

  const CameraFormat* FindFormat(uint32_t fourcc, uint32_t width, uint32_t height) const {
    for (const CameraFormat& f : formats_) {
      if (f.fourcc == fourcc && static_cast<uint32_t>(f.width) == width && static_cast<uint32_t>(f.height) == height) {
        return &f;
      }
    }
    return nullptr;
  }

  int EnumIntervals(v4l2_frmivalenum* ival) {
    const CameraFormat* f = FindFormat(ival->pixel_format, ival->width, ival->height);
    if (!f || ival->index >= f->frame_rates.size()) return -EINVAL;
    const CameraFrameRateRange& r = f->frame_rates[ival->index];
    if (r.min_fps == r.max_fps) {
      ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      ival->discrete = Interval(r.max_fps);
    } else {
      ival->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
      ival->stepwise.min = Interval(r.max_fps);
      ival->stepwise.max = Interval(r.min_fps);
      ival->stepwise.step = {1, 1000};
    }
    return 0;
  }

  static v4l2_fract Interval(double fps) {
    v4l2_fract f {};
    f.numerator = 1000;
    f.denominator = static_cast<uint32_t>(std::lround(std::max(fps, 0.001) * 1000));
    return f;
  }

  int GetFormat(v4l2_format* fmt) {
    if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    fmt->fmt.pix = {};
    fmt->fmt.pix.width = static_cast<uint32_t>(format_.width);
    fmt->fmt.pix.height = static_cast<uint32_t>(format_.height);
    fmt->fmt.pix.pixelformat = format_.fourcc;
    fmt->fmt.pix.field = V4L2_FIELD_NONE;
    fmt->fmt.pix.bytesperline = static_cast<uint32_t>(bytes_per_line_);
    fmt->fmt.pix.sizeimage = size_image_;
    fmt->fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    return 0;
  }

  int SetFormat(v4l2_format* fmt) {
    if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    if (!buffers_.empty()) return -EBUSY;
    // Like a driver: the nearest size of the requested format, or the first
    // format when that pixel format is not offered.
    const CameraFormat* best = nullptr;
    int64_t best_distance = 0;
    for (const CameraFormat& f : formats_) {
      if (f.fourcc != fmt->fmt.pix.pixelformat) continue;
      const int64_t d = std::llabs(static_cast<int64_t>(f.width) - fmt->fmt.pix.width) +
                        std::llabs(static_cast<int64_t>(f.height) - fmt->fmt.pix.height);
      if (!best || d < best_distance) {
        best = &f;
        best_distance = d;
      }
    }
    if (!best && !formats_.empty()) best = &formats_.front();
    if (!best) return -EINVAL;
    SelectFormat(*best);
    return GetFormat(fmt);
  }

  int GetParm(v4l2_streamparm* parm) {
    if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    parm->parm.capture = {};
    parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    parm->parm.capture.timeperframe = Interval(frame_rate_);
    return 0;
  }

  int SetParm(v4l2_streamparm* parm) {
    if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    const v4l2_fract& t = parm->parm.capture.timeperframe;
    if (t.numerator && t.denominator) {
      const double wanted = static_cast<double>(t.denominator) / t.numerator;
      double best = frame_rate_;
      double best_distance = -1;
      for (const CameraFrameRateRange& r : format_.frame_rates) {
        const double candidate = std::clamp(wanted, r.min_fps, r.max_fps);
        const double d = std::fabs(candidate - wanted);
        if (best_distance < 0 || d < best_distance) {
          best = candidate;
          best_distance = d;
        }
      }
      if (best > 0) frame_rate_ = best;
    }
    return GetParm(parm);
  }

  int RequestBuffers(v4l2_requestbuffers* req) {
    if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req->memory != V4L2_MEMORY_MMAP) return -EINVAL;
    if (streaming_) return -EBUSY;
    buffers_.clear();
    const uint32_t count = std::min<uint32_t>(req->count, 8);
    const uint32_t stride = (size_image_ + 4095) / 4096 * 4096;
    for (uint32_t i = 0; i < count; ++i) {
      Buffer b;
      b.data.assign(size_image_, 0);
      b.offset = i * stride;
      buffers_.push_back(std::move(b));
    }
    req->count = count;
    return 0;
  }

  int QueryBuffer(v4l2_buffer* buf) {
    if (buf->index >= buffers_.size()) return -EINVAL;
    const Buffer& b = buffers_[buf->index];
    buf->length = static_cast<uint32_t>(b.data.size());
    buf->m.offset = b.offset;
    buf->bytesused = b.bytes_used;
    buf->flags = b.queued ? V4L2_BUF_FLAG_QUEUED : 0;
    return 0;
  }

  int QueueBuffer(v4l2_buffer* buf) {
    if (buf->index >= buffers_.size()) return -EINVAL;
    if (buffers_[buf->index].queued) return -EINVAL;
    buffers_[buf->index].queued = true;
    cond_.notify_all();
    return 0;
  }

  int DequeueBuffer(v4l2_buffer* buf) {
    if (!streaming_) return -EINVAL;
    const Clock::time_point now = Clock::now();
    const uint64_t due_index = DueIndex(now);
    if (due_index <= last_index_ && started_once_) return -EAGAIN;
    auto it = std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.queued; });
    if (it == buffers_.end()) return -EAGAIN;
    // A late reader gets the newest picture; those it missed are skipped.
    last_index_ = due_index;
    started_once_ = true;
    Fill(*it, due_index);
    it->queued = false;
    *buf = {};
    buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf->memory = V4L2_MEMORY_MMAP;
    buf->index = static_cast<uint32_t>(it - buffers_.begin());
    buf->bytesused = it->bytes_used;
    buf->length = static_cast<uint32_t>(it->data.size());
    buf->m.offset = it->offset;
    buf->sequence = it->sequence;
    buf->field = V4L2_FIELD_NONE;
    buf->flags = V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    buf->timestamp.tv_sec = it->timestamp_us / 1000000;
    buf->timestamp.tv_usec = it->timestamp_us % 1000000;
    return 0;
  }

  int StreamOn() {
    if (buffers_.empty()) return -EINVAL;
    if (const int error = entry_->start_error.load(); error != 0) return error;
    if (!streaming_) {
      streaming_ = true;
      started_once_ = false;
      last_index_ = 0;
      stream_start_ = Clock::now();
    }
    cond_.notify_all();
    return 0;
  }

  int StreamOff() {
    streaming_ = false;
    for (Buffer& b : buffers_) b.queued = false;
    return 0;
  }

  Clock::duration Period() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate_));
  }

  // Picture k is due k periods after streaming started; picture 0 at once.
  Clock::time_point DueTime(uint64_t index) const {
    if (!started_once_) return stream_start_;
    return stream_start_ + Period() * static_cast<int64_t>(index);
  }

  uint64_t DueIndex(Clock::time_point now) const {
    if (now <= stream_start_) return 0;
    return static_cast<uint64_t>((now - stream_start_) / Period());
  }

  void Fill(Buffer& b, uint64_t index) {
    const int32_t w = format_.width, h = format_.height;
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    i420_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = i420_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    const auto& still = entry_->spec.still_i420;
    if (still && entry_->spec.still_width == w && entry_->spec.still_height == h && still->size() == i420_.size()) {
      std::memcpy(i420_.data(), still->data(), still->size());
    } else {
      RenderFakePattern(w, h, index, y, w, u, cw, v, cw);
    }
    b.bytes_used = 0;
    switch (format_.pixel_format) {
      case CameraPixelFormat::kI420:
        std::memcpy(b.data.data(), i420_.data(), std::min(b.data.size(), i420_.size()));
        b.bytes_used = static_cast<uint32_t>(std::min(b.data.size(), i420_.size()));
        break;
      case CameraPixelFormat::kNV12:
        libyuv::I420ToNV12(y, w, u, cw, v, cw, b.data.data(), w, b.data.data() + static_cast<size_t>(w) * h, cw * 2,
                           w, h);
        b.bytes_used = static_cast<uint32_t>(V4l2FrameSize(format_.fourcc, w, h));
        break;
      case CameraPixelFormat::kYUY2:
        libyuv::I420ToYUY2(y, w, u, cw, v, cw, b.data.data(), bytes_per_line_, w, h);
        b.bytes_used = static_cast<uint32_t>(V4l2FrameSize(format_.fourcc, w, h));
        break;
      case CameraPixelFormat::kMJPEG:
        if (EncodeI420ToJpeg(y, w, u, cw, v, cw, w, h, 90, &jpeg_)) {
          size_t n = std::min(jpeg_.size(), b.data.size());
          if (entry_->spec.mjpeg_without_end_marker && n >= 2) n -= 2;
          std::memcpy(b.data.data(), jpeg_.data(), n);
          // The rest of the buffer is stale: only bytesused bytes are the picture.
          std::memset(b.data.data() + n, 0xA5, std::min<size_t>(b.data.size() - n, 64));
          b.bytes_used = static_cast<uint32_t>(n);
        }
        break;
      default:
        break;
    }
    b.sequence = static_cast<uint32_t>(index);
    b.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(DueTime(index).time_since_epoch()).count();
  }

  const std::shared_ptr<FakeCameraEntry> entry_;
  FakeCameraRegistry::State* const registry_;
  const std::vector<CameraFormat> formats_;
  std::mutex mutex_;
  std::condition_variable cond_;
  CameraFormat format_;
  double frame_rate_ = 30;
  int32_t bytes_per_line_ = 0;
  uint32_t size_image_ = 0;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  bool started_once_ = false;
  bool interrupted_ = false;
  uint64_t last_index_ = 0;
  Clock::time_point stream_start_;
  std::vector<uint8_t> i420_;
  std::vector<uint8_t> jpeg_;
};

std::unique_ptr<V4l2Device> OpenFakeV4l2Device(const std::string& unique_id, int* error) {
  FakeCameraRegistry& registry = FakeCameraRegistry::Instance();
  std::shared_ptr<FakeCameraEntry> entry;
  {
    std::lock_guard<std::mutex> lock(registry.state_->mutex);
    if (registry.state_->enabled) entry = registry.state_->Find(unique_id);
  }
  if (!entry) {
    if (error) *error = -ENOENT;
    return nullptr;
  }
  if (const int open_error = entry->open_error.load(); open_error != 0) {
    if (error) *error = open_error;
    return nullptr;
  }
  return std::make_unique<FakeV4l2Device>(std::move(entry), registry.state_);
}

}  // namespace beamora::os
