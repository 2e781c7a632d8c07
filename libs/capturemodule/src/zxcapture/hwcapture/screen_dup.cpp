/*
 * Captures an X11 display and its cursor and reports both through a CaptureCallback. A dedicated
 * thread grabs the screen into pixel buffers, blends the cursor in when configured, keeps the
 * newest frame as the pending one and posts a notice to the work handler; TakeFrame then hands
 * that frame out. The cursor is also polled by a timer on the work handler, which reports image
 * and position changes. Init has to succeed before StartCapture, since it picks the display and
 * sets the geometry the grab thread reads. mutex_ guards the pending frame and the display
 * watcher, while threadMutex_ guards the start and stop signals of the thread.
 */
#include "zxcapture/hwcapture/screen_dup.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "beamora/os/x11_desktop.h"
#include "zxcapture/hwcapture/hw_log.h"

namespace zrtc::zxcapture::hwcapture {

namespace os = beamora::os;
using beamora::os::X11Desktop;

// On failure the outputs are left untouched, so a caller that ignores the result has to preset
// them, as the cursor code does with zeros.
bool DisplayBounds(uint32_t display, int* x, int* y, int* width, int* height, double* refresh) {
  std::vector<os::X11Monitor> monitors;
  if (X11Desktop::Monitors(&monitors) != os::X11Status::kOk) return false;
  for (const auto& m : monitors) {
    if (m.id != display) continue;
    *x = m.x;
    *y = m.y;
    *width = m.width;
    *height = m.height;
    if (refresh) *refresh = m.refresh_hz;
    return true;
  }
  return false;
}

DisplayArea PixelBoundsOf(double x, double y, double width, double height, float scale) {
  // The cast truncates toward zero: at scale 1.5 a value of 10.5 becomes 15 and -10.5 becomes -15.
  const auto scaled = [scale](double v) {
    return static_cast<int32_t>(static_cast<float>(static_cast<float>(v) * scale));
  };
  return {scaled(x), scaled(y), scaled(width), scaled(height)};
}

CursorInfo CursorInfoAt(double pointerX, double pointerY, double hotX, double hotY, float scale,
                        const DisplayArea& area, int32_t imageWidth, int32_t imageHeight) {
  CursorInfo info;
  info.valid = 1;
  // The hot spot is truncated before it is subtracted below. With scale 2, pointer x 110, hot spot
  // x 4 and an area starting at 200, hotX is 8 and x is 220 - 200 - 8 = 12.
  info.hotX = static_cast<int32_t>(hotX * scale);
  info.hotY = static_cast<int32_t>(hotY * scale);
  // A negative width or height means the area extends back from its origin: x 100 with width -50
  // gives a left edge of 50.
  const double left = std::min(area.x, area.x + area.width);
  const double top = std::min(area.y, area.y + area.height);
  info.x = static_cast<int32_t>(pointerX * scale - left - info.hotX);
  info.y = static_cast<int32_t>(pointerY * scale - top - info.hotY);
  info.width = imageWidth;
  info.height = imageHeight;
  info.areaWidth = area.width;
  info.areaHeight = area.height;
  return info;
}

float CursorRateFor(double refreshHz) { return refreshHz <= 30.0 ? 30.0f : static_cast<float>(refreshHz); }

std::chrono::nanoseconds CursorPollInterval(float rate) {
  // The rate is cut to a whole number first, so 59.94 divides by 59 and gives 16949152 ns. A rate
  // below 1 would divide by zero; CursorRateFor keeps it at 30 or more.
  return std::chrono::nanoseconds(1000000000LL / static_cast<int64_t>(rate));
}

std::shared_ptr<DisplayConfig> DisplayConfig::Create(uint32_t display, std::shared_ptr<WorkHandler> handler,
                                                     CaptureCallback* callback) {
  std::shared_ptr<DisplayConfig> c(new DisplayConfig(display, std::move(handler), callback));
  // The watcher is owned by the object its callback refers to, so a strong capture would form a
  // cycle and the object would never be destroyed.
  std::weak_ptr<DisplayConfig> weak = c;
  c->watcher_ = std::make_unique<os::X11DisplayWatcher>([weak] {
    if (auto self = weak.lock()) self->OnDisplayConfigChanged();
  });
  // Started only once watcher_ is set. Create reports no bounds itself; OnFrameCapture sends the
  // first ones by calling NotifyDisplayArea.
  c->watcher_->Start();
  return c;
}

DisplayConfig::DisplayConfig(uint32_t display, std::shared_ptr<WorkHandler> handler, CaptureCallback* callback)
    : handler_(std::move(handler)), display_(display), callback_(callback) {}

DisplayConfig::~DisplayConfig() {
  if (watcher_) watcher_->Stop();
}

void DisplayConfig::OnDisplayConfigChanged() {
  // The change is handled on the work handler, not on the watcher's thread. The weak reference
  // lets a notice still queued after the object is released do nothing.
  std::weak_ptr<DisplayConfig> weak = weak_from_this();
  handler_->Post([weak] {
    if (auto self = weak.lock()) self->NotifyDisplayArea();
  });
}

void DisplayConfig::NotifyDisplayArea() {
  if (!callback_) {
    log::Write(2, "DisplayConfig callback is null.");
    return;
  }
  int x = 0, y = 0, w = 0, h = 0;
  // A display that has disappeared produces no report, so the receiver keeps the last area it was
  // given.
  if (!DisplayBounds(display_, &x, &y, &w, &h)) return;
  callback_->OnCaptureAreaChanged(nullptr, x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

NSCursorCapturer::NSCursorCapturer(std::shared_ptr<WorkHandler> handler, CaptureCallback* callback)
    : handler_(std::move(handler)), callback_(callback) {}

// Call this before StartCapture, which reads rate_ once to set the timer; a later change does not
// reach a running timer. If the display is not found, refresh stays 0 and the rate becomes 30.
void NSCursorCapturer::SetCaptureForDisplay(uint32_t display) {
  int x = 0, y = 0, w = 0, h = 0;
  double refresh = 0;
  DisplayBounds(display, &x, &y, &w, &h, &refresh);
  log::Write(3, "Cursor capture area:  " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                    "x" + std::to_string(h));
  rate_ = CursorRateFor(refresh);
  display_ = display;
}

void NSCursorCapturer::StartCapture() {
  // Each start needs a fresh timer, because a TimerHandler ignores Start while its handler is
  // alive. The first poll comes one interval after the start.
  timer_ = TimerHandler::Create([this] { CaptureOnce(); });
  timer_->Start(handler_, CursorPollInterval(rate_));
}

// Dropping the timer ends the polling: a tick still in the queue finds its weak references expired
// and returns.
void NSCursorCapturer::StopCapture() { timer_.reset(); }

void NSCursorCapturer::CaptureOnce() {
  std::optional<os::X11CursorImage> cursor = X11Desktop::CursorImage();
  if (!cursor) return;
  // Kept optional so that a failed query is not mistaken for a pointer at 0,0, which is a real
  // position.
  std::optional<std::pair<int, int>> pointer;
  int px = 0, py = 0;
  if (X11Desktop::QueryPointer(&px, &py)) pointer.emplace(px, py);
  int ax = 0, ay = 0, aw = 0, ah = 0;
  DisplayBounds(display_, &ax, &ay, &aw, &ah);
  OnSample(*cursor, pointer, PixelBoundsOf(ax, ay, aw, ah, 1.0f));
}

void NSCursorCapturer::OnSample(const os::X11CursorImage& cursor, const std::optional<std::pair<int, int>>& pointer,
                                const DisplayArea& area) {
  // An image without its pixels would export a plane larger than its data.
  if (cursor.width <= 0 || cursor.height <= 0 ||
      cursor.pixels.size() < static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height)) {
    return;
  }
  bool imageChanged = false;
  // The pixels are compared as well as the serial, so a new picture under an unchanged serial is
  // still noticed. haveImage_ makes the first sample count whatever its serial is.
  if (!haveImage_ || cursor.serial != lastSerial_ || cursor.pixels != lastPixels_) {
    auto pixels = std::make_shared<std::vector<uint32_t>>(cursor.pixels);
    auto* mb = new MemoryBuffer();
    mb->size = 152;
    mb->type = 1;
    mb->format = kFormatBA24;
    mb->width = cursor.width;
    mb->height = cursor.height;
    mb->planeCount = 1;
    mb->planes[0].data = reinterpret_cast<uint8_t*>(pixels->data());
    mb->planes[0].stride = cursor.width * 4;
    mb->planes[0].size = cursor.width * cursor.height * 4;
    // The plane only points into the pixel vector, so the deleter holds a reference to it. An
    // image already handed out therefore stays readable after image_ is replaced.
    image_ = Frame(mb, [pixels](GraphicBuffer* g) { delete static_cast<MemoryBuffer*>(g); });
    lastSerial_ = cursor.serial;
    lastPixels_ = cursor.pixels;
    haveImage_ = true;
    imageChanged = true;
  }
  // A new image stays to be reported until a position can go with it.
  if (imageChanged) imageUnreported_ = true;
  if (!pointer) return;
  // If poll 1 brings a new image without a pointer, it returns above with the flag set; poll 2
  // with the same image and a pointer then reports the image as changed.
  imageChanged = imageUnreported_;
  const CursorInfo info =
      CursorInfoAt(pointer->first, pointer->second, cursor.hot_x, cursor.hot_y, 1.0f, area, cursor.width, cursor.height);
  const bool positionChanged = info != info_;
  if (positionChanged) info_ = info;
  if ((positionChanged || imageChanged) && callback_) callback_->OnCursorChanged(nullptr, positionChanged, imageChanged);
  imageUnreported_ = false;
}

// cursor_ copies handler before handler_ moves from it. This depends on cursor_ being declared
// before handler_ in the class, as members are initialised in declaration order.
ScreenDupPixelbuffer::ScreenDupPixelbuffer(const CaptureConfig& config, CaptureCallback* callback,
                                           std::shared_ptr<WorkHandler> handler)
    : cursor_(std::make_shared<NSCursorCapturer>(handler, callback)), config_(config), callback_(callback),
      handler_(std::move(handler)), counter_(std::make_shared<FrameCounter>(0xFFFFFFFFu)) {}

bool ScreenDupPixelbuffer::StopCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  watcher_.reset();
  return true;
}

Frame ScreenDupPixelbuffer::TakeFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving the frame out gives up the backend's own reference, so the consumer alone decides how
  // long the buffer stays in use.
  return std::move(pending_);
}

void ScreenDupPixelbuffer::OnFrameCapture(Frame frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  counter_->MarkRequest();
  // Only the newest frame is kept; one that was not taken in time is replaced.
  pending_ = frame;
  if (frame) {
    // The notice is posted because mutex_ is held here and a callback calling TakeFrame would lock
    // it again. The task captures just the callback pointer, so the callback has to outlive the
    // queued tasks.
    CaptureCallback* cb = callback_;
    handler_->Post([cb] { cb->OnFrameAvailable(nullptr); });
    counter_->MarkFrame();
  }
  // Made with the first frame, and again with the first one after a stop. The first area report
  // runs on this thread under mutex_, so OnCaptureAreaChanged must not call a method that locks
  // it.
  if (!watcher_) {
    watcher_ = DisplayConfig::Create(static_cast<uint32_t>(config_.handle), handler_, callback_);
    watcher_->NotifyDisplayArea();
  }
}

// Uses only the descriptor's size, format and data space, not its planes. Returns null when the
// buffer cannot be created.
Frame ScreenDupPixelbuffer::AllocateFrame(const GraphicBuffer& descriptor) {
  const uint32_t type = PixelTypeForFormat(descriptor.format, descriptor.dataSpace);
  std::shared_ptr<os::PixelBuffer> buffer = os::PixelBuffer::Create(descriptor.width, descriptor.height, type);
  if (!buffer) {
    log::Write(1, "Alloc pixelbuffer failed code " + std::to_string(-6661) + ", format " +
                      FormatBytes(descriptor.format) + " ostype " + FormatBytes(type) + " " +
                      std::to_string(descriptor.width) + "x" + std::to_string(descriptor.height));
    return nullptr;
  }
  return WrapPixelbuffer(std::move(buffer), descriptor.dataSpace, descriptor.format);
}

// Returns a memory view of the frame's own pixels without copying them. The pixel buffer stays
// locked until the last reference to the view is released.
Frame ScreenDupPixelbuffer::MapFrame(const Frame& frame) {
  os::PixelBuffer* pb = PixelBufferOf(frame.get());
  if (!pb) return nullptr;
  if (!pb->Lock()) {
    log::Write(1, "Lock pixelbuffer failed.");
    return nullptr;
  }
  auto* mb = new MemoryBuffer();
  mb->size = 152;
  mb->type = 1;
  mb->width = frame->width;
  mb->height = frame->height;
  mb->format = frame->format;
  mb->dataSpace = frame->dataSpace;
  if (pb->planar()) {
    mb->planeCount = std::min(pb->plane_count(), 5);
    for (int i = 0; i < mb->planeCount; ++i) {
      const os::PixelBuffer::Plane& p = pb->plane(i);
      mb->planes[i] = {p.data, p.height * p.bytes_per_row, p.bytes_per_row, 0};
    }
  } else if (pb->type() == os::kPixelL008) {
    const std::vector<PlaneLayout>* layout = FindPlaneLayout(frame->format);
    if (!layout) {
      delete mb;
      // No view exists yet whose deleter would unlock the buffer, so this exit has to do it.
      pb->Unlock();
      return nullptr;
    }
    mb->planeCount = std::min<int>(static_cast<int>(layout->size()), 5);
    uint8_t* at = pb->base();
    for (int i = 0; i < mb->planeCount; ++i) {
      // The planes lie one after another in a single buffer and share its row size. With height
      // 1080, 1920 bytes per row and vertical subsampling 1 then 2, plane 0 takes 2073600 bytes
      // and plane 1 starts there with 1036800.
      const int size = static_cast<int>(frame->height / (*layout)[i].verticalSubsampling) * pb->bytes_per_row();
      mb->planes[i] = {at, size, pb->bytes_per_row(), 0};
      at += size;
    }
  } else {
    mb->planeCount = 1;
    mb->planes[0] = {pb->base(), pb->height() * pb->bytes_per_row(), pb->bytes_per_row(), 0};
  }
  // pb is a plain pointer, so the view holds the source frame to keep the buffer alive until it
  // has been unlocked.
  Frame source = frame;
  return Frame(mb, [source, pb](GraphicBuffer* g) {
    pb->Unlock();
    delete static_cast<MemoryBuffer*>(g);
  });
}

ScreenDupCaptureKit::ScreenDupCaptureKit(const CaptureConfig& config, CaptureCallback* callback,
                                         std::shared_ptr<WorkHandler> handler)
    : ScreenDupPixelbuffer(config, callback, std::move(handler)) {
  RegisterYuv444Planar();
  // Pixel buffers are reused once every frame showing them is released.
  pool_ = std::make_unique<AutoObjectPool<os::PixelBuffer>>(
      [this] { return os::PixelBuffer::Create(width_, height_, os::kPixelBGRA); }, 5);
}

// The thread works on this object, and destroying a std::thread that is still joinable would
// terminate the process.
ScreenDupCaptureKit::~ScreenDupCaptureKit() { JoinThread(); }

bool ScreenDupCaptureKit::Init() {
  // No X server (or one without MIT-SHM and RandR): fail at once.
  if (!X11Desktop::HasShmAndRandr()) return false;
  std::vector<os::X11Monitor> monitors;
  if (X11Desktop::Monitors(&monitors) != os::X11Status::kOk || monitors.empty()) {
    log::Write(3, "Get sharableContext failed.");
    return false;
  }
  const os::X11Monitor* chosen = nullptr;
  for (const auto& m : monitors) {
    // A handle of 0 selects the first monitor listed.
    if (config_.handle == 0 || static_cast<int64_t>(m.id) == config_.handle) {
      chosen = &m;
      break;
    }
  }
  if (!chosen) {
    log::Write(1, "Display " + std::to_string(config_.handle) + " not found");
    return false;
  }
  // Stores the real id in place of a possible 0, because the cursor poller and the display watcher
  // look the display up by it.
  config_.handle = chosen->id;
  x_ = chosen->x;
  y_ = chosen->y;
  width_ = chosen->width;
  height_ = chosen->height;
  refresh_ = chosen->refresh_hz;
  SetFrameRate(config_.frameRate);
  initialised_ = true;
  return true;
}

// May be called while the thread runs: the interval is atomic and is read after each grab. 30 fps
// gives 33333333 ns.
bool ScreenDupCaptureKit::SetFrameRate(int fps) {
  config_.frameRate = fps;
  // A rate of 0 or less grabs once per second.
  intervalNs_ = 1000000000LL / std::max(fps, 1);
  return true;
}

bool ScreenDupCaptureKit::StartCapture() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!initialised_) return false;
  {
    std::lock_guard<std::mutex> t(threadMutex_);
    if (thread_.joinable()) return true;
    stop_ = false;
    // Cleared before the thread exists, so the wait below cannot pick up the result of an earlier
    // run.
    firstGrab_ = 0;
  }
  thread_ = std::thread([this] { Run(); });
  lock.unlock();  // the first grab reports under the backend mutex
  bool started = false;
  {
    std::unique_lock<std::mutex> t(threadMutex_);
    // A failed first grab and a timeout are treated alike. JoinThread then waits for a grab in
    // progress, so a failed start can take longer than the two seconds.
    started = wake_.wait_for(t, std::chrono::seconds(2), [&] { return firstGrab_ != 0; }) && firstGrab_ == 1;
  }
  if (!started) {
    log::Write(3, "Start stream capture failed: first grab failed");
    JoinThread();
    return false;
  }
  log::Write(3, "Capture started");
  log::Write(3, "Start capture (SCK):");
  log::Write(3, "Diplay Id:   " + std::to_string(config_.handle));
  log::Write(3, "Screen fresh rate:   " + std::to_string(static_cast<int>(refresh_)) + "Hz");
  log::Write(3, "Screen logic size:   " + std::to_string(x_) + "," + std::to_string(y_) + " " + std::to_string(width_) +
                    "x" + std::to_string(height_));
  log::Write(3, "Screen pixel size:   " + std::to_string(width_) + "x" + std::to_string(height_));
  cursor_->SetCaptureForDisplay(static_cast<uint32_t>(config_.handle));
  cursor_->StartCapture();
  return true;
}

// Must not be called with mutex_ held: the grab thread locks it in OnFrameCapture, and the join
// would never end. Without a running thread it has no effect beyond setting stop_.
void ScreenDupCaptureKit::JoinThread() {
  {
    std::lock_guard<std::mutex> t(threadMutex_);
    // Set under the lock so that Run cannot check the flag, miss the change and then sleep through
    // the notification.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ScreenDupCaptureKit::StopCapture() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return false;
  }
  cursor_->StopCapture();
  JoinThread();
  std::lock_guard<std::mutex> lock(mutex_);
  // Reset only after the join, since a late frame would create the watcher again.
  watcher_.reset();
  return true;
}

bool ScreenDupCaptureKit::GrabOnce() {
  std::shared_ptr<os::PixelBuffer> buffer = pool_->Acquire();
  // With nothing available from the pool, a separate buffer is made so the frame is not lost.
  if (!buffer) buffer = os::PixelBuffer::Create(width_, height_, os::kPixelBGRA);
  if (!buffer) return false;
  if (X11Desktop::GrabScreen(x_, y_, width_, height_, buffer->base(), buffer->bytes_per_row()) !=
      X11Desktop::ComposeResult::kOk)
    return false;
  if (config_.showsCursor) {
    // X images never hold the cursor: draw the XFixes image in.
    std::optional<os::X11CursorImage> cursor = X11Desktop::CursorImage();
    int px = 0, py = 0;
    if (cursor && X11Desktop::QueryPointer(&px, &py)) {
      // Top-left corner of the cursor image relative to the captured display; negative when it
      // sticks out on the left or top.
      const int cx = px - x_ - cursor->hot_x, cy = py - y_ - cursor->hot_y;
      const int l = std::max(cx, 0), t = std::max(cy, 0);
      const int r = std::min(cx + cursor->width, width_), b = std::min(cy + cursor->height, height_);
      if (l < r && t < b) {
        // Skips the clipped part of the image. With cx -5, cy 10 and a cursor 24 wide, l is 0 and
        // r is 19, so reading starts 5 pixels (20 bytes) into the first row and 19 columns are
        // drawn.
        const uint8_t* fg = reinterpret_cast<const uint8_t*>(cursor->pixels.data()) +
                            (static_cast<size_t>(t - cy) * cursor->width + (l - cx)) * 4;
        uint8_t* bg = buffer->base() + static_cast<size_t>(t) * buffer->bytes_per_row() + static_cast<size_t>(l) * 4;
        libyuv::ARGBBlend(fg, cursor->width * 4, bg, buffer->bytes_per_row(), bg, buffer->bytes_per_row(), r - l, b - t);
      }
    }
  }
  OnFrameCapture(WrapPixelbuffer(std::move(buffer), 0, 0));
  return true;
}

void ScreenDupCaptureKit::Run() {
  auto next = Clock::now();
  bool first = true;
  while (true) {
    const bool ok = GrabOnce();
    if (first) {
      first = false;
      {
        std::lock_guard<std::mutex> t(threadMutex_);
        firstGrab_ = ok ? 1 : -1;
      }
      wake_.notify_all();
      // Only a failed first grab ends the thread; a later failure skips one frame and the loop
      // goes on.
      if (!ok) return;
    }
    // Counting from the previous due time keeps the grab's own duration out of the period. At 33
    // ms, a 10 ms grab is followed by a 23 ms wait; after a 50 ms grab the next one starts at
    // once, with no burst to catch up.
    next += std::chrono::nanoseconds(intervalNs_.load());
    const auto now = Clock::now();
    if (next < now) next = now;
    std::unique_lock<std::mutex> t(threadMutex_);
    if (wake_.wait_until(t, next, [&] { return stop_; })) return;
  }
}

}  // namespace zrtc::zxcapture::hwcapture
