/*
 * Runs a screen capture session on a work thread of its own. Control calls are sent to that
 * thread, where Init builds the backend, scaler and buffer pool that StartCapture needs. Backend
 * frames arrive in OnFrameAvailable, are converted if necessary, stored, and announced to the
 * client through the frame rate controller; the client then fetches them with TakeFrame. The
 * stored frames, cursor data and capture area are shared between threads under mutex_.
 */
#include "zxcapture/hwcapture/capture_session.h"

#include <cstdlib>
#include <cstring>

#include "zxcapture/hwcapture/hw_log.h"

namespace zrtc::zxcapture::hwcapture {

bool StreamBackendEnabled() {
  const char* v = std::getenv("HWCAPTURE_ENABLE_SCK");
  return !(v && std::strcmp(v, "0") == 0);
}

CaptureSession::CaptureSession(BackendFactory factory)
    : impl_(std::make_shared<CaptureSessionImpl>(this, std::move(factory))) {
  impl_->Begin();
}

// Shutdown joins the work thread, so owner_ still points to a living session in every callback
// made from that thread.
CaptureSession::~CaptureSession() { impl_->Shutdown(); }

bool CaptureSession::Init(const CaptureConfig& config, CaptureCallback* client) { return impl_->Init(config, client); }
bool CaptureSession::StartCapture() { return impl_->StartCapture(); }
bool CaptureSession::StopCapture() { return impl_->StopCapture(); }
bool CaptureSession::SetFrameRate(int fps) { return impl_->SetFrameRate(fps); }
Frame CaptureSession::TakeFrame() { return impl_->TakeFrame(); }
CursorInfo CaptureSession::GetCursorInfo() { return impl_->GetCursorInfo(); }
Frame CaptureSession::GetCursorImage() { return impl_->GetCursorImage(); }

CaptureSessionImpl::CaptureSessionImpl(CaptureSession* owner, CaptureSession::BackendFactory factory)
    : owner_(owner), factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](const CaptureConfig& c, CaptureCallback* cb, std::shared_ptr<WorkHandler> h) {
      return std::make_shared<ScreenDupCaptureKit>(c, cb, std::move(h));
    };
  }
}

CaptureSessionImpl::~CaptureSessionImpl() = default;

// Separate from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The controller's callback holds only a weak pointer: the session owns the
// controller, and a strong one would keep both alive forever.
void CaptureSessionImpl::Begin() {
  handler_ = std::make_shared<WorkHandler>();
  std::shared_ptr<WorkHandler> h = handler_;
  thread_ = std::make_shared<std::thread>([h] { h->Loop(); });
  std::weak_ptr<CaptureSessionImpl> weak = weak_from_this();
  controller_ = FrameRateController::Create(handler_, [weak](const FrameRequest&) {
    auto self = weak.lock();
    if (self && self->client_) self->client_->OnFrameAvailable(self->owner_);
    return true;
  });
}

// The order matters: StopCapture needs the work thread still running, and the members are released
// only after the join, when no task can be using them.
void CaptureSessionImpl::Shutdown() {
  StopCapture();
  handler_->Stop();
  if (thread_ && thread_->joinable()) thread_->join();
  std::lock_guard<std::mutex> lock(mutex_);
  backend_.reset();
  scaler_.reset();
  pool_.reset();
  controller_.reset();
  latest_.reset();
  last_.reset();
  repeatToken_.reset();
}

bool CaptureSessionImpl::Init(const CaptureConfig& config, CaptureCallback* client) {
  return handler_->Send([this, config, client] {
    // A non-null client_ marks the session as taken, and a further Init is refused.
    if (client_) {
      log::Write(1, "Duplication init session.");
      return false;
    }
    client_ = client;
    config_ = config;
    return InitScreendupDisplay();
  });
}

bool CaptureSessionImpl::InitScreendupDisplay() {
  log::Write(3, "Capture session init \"" + config_.name + "\" handle " + std::to_string(config_.handle) + " type " +
                    std::to_string(config_.type) + " format " + FormatBytes(config_.format));
  // Reached with a backend when the session is set up again after a status of -2. The pool goes
  // before the backend because its allocator calls into backend_.
  if (backend_) {
    scaler_.reset();
    pool_.reset();
    backend_->StopCapture();
    backend_.reset();
  }
  if (StreamBackendEnabled()) {
    std::shared_ptr<ScreenDup> backend = factory_(config_, this, handler_);
    // A backend is kept only if its own Init succeeds; otherwise backend_ stays empty and the
    // setup fails below.
    if (backend && backend->Init()) backend_ = std::move(backend);
  }
  if (!backend_) {
    log::Write(3, "Create dupper failed.");
    return false;
  }
  scaler_ = backend_->CreateScaler();
  if (scaler_) scaler_->SetHint(1);
  // The allocator reads backend_ and exportDescriptor_ at the time it is called, so new buffers
  // follow the current export size. Buffers made earlier do not, which is why OnFrameAvailable
  // clears the pool when that size changes.
  pool_ = std::make_unique<AutoObjectPool<GraphicBuffer>>(
      [this] { return backend_->AllocateFrame(exportDescriptor_); }, config_.poolSize);
  // Clamped before the cast: a rate of -1 would otherwise turn into 4294967295.
  controller_->SetTargetFps(static_cast<uint32_t>(std::max(config_.frameRate, 0)));
  controller_->SetMode(backend_->NeedsFramePacing() ? 0 : 1);
  return true;
}

bool CaptureSessionImpl::StartCapture() {
  return handler_->Send([this] {
    // Remembers the client's wish, so that a later setup after a status of -2 knows whether to
    // start the new backend.
    started_ = true;
    return backend_ ? backend_->StartCapture() : false;
  });
}

bool CaptureSessionImpl::StopCapture() {
  log::Write(3, "Capture stop.");
  return handler_->Send([this] {
    started_ = false;
    {
      // The token belongs to the pending repeat of the last frame; SetNewCaptureFrame replaces it
      // under the same lock.
      std::lock_guard<std::mutex> lock(mutex_);
      repeatToken_.reset();
    }
    if (backend_ && backend_->StopCapture()) {
      if (pool_) pool_->Clear();
      return true;
    }
    return false;
  });
}

bool CaptureSessionImpl::SetFrameRate(int fps) {
  return handler_->Send([this, fps] {
    controller_->SetTargetFps(static_cast<uint32_t>(std::max(fps, 0)));
    // Kept so that a new setup of the backend applies the latest rate, not the one given to Init.
    config_.frameRate = fps;
    return backend_ ? backend_->SetFrameRate(fps) : true;
  });
}

Frame CaptureSessionImpl::TakeFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moved out, so a delivered frame is taken once; last_ keeps its own reference for repeats.
  return std::move(latest_);
}

CursorInfo CaptureSessionImpl::GetCursorInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorInfo_;
}

Frame CaptureSessionImpl::GetCursorImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorImage_;
}

void CaptureSessionImpl::OnFrameAvailable(CaptureSession*) {
  if (!backend_) return;
  Frame frame = backend_->TakeFrame();
  if (!frame) return;
  const int rotation = backend_->GetRotation();
  int32_t w = frame->width, h = frame->height;
  // The export size is that of the upright picture: a 1920x1080 frame at 90 degrees is exported as
  // 1080x1920.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  if (w != exportDescriptor_.width || h != exportDescriptor_.height) {
    log::Write(3, "capture buffer changed reset convert pool.");
    // Takes over the frame's other properties, then sets the size, format and data space the
    // client is to receive.
    exportDescriptor_ = *frame;
    exportDescriptor_.width = w;
    exportDescriptor_.height = h;
    exportDescriptor_.format = config_.format;
    exportDescriptor_.dataSpace = config_.dataSpace;
    if (pool_) pool_->Clear();
    if (scaler_) scaler_->ResetContexts();
  }
  // A data space of 0 on either side counts as unspecified and does not force a conversion.
  // Without a scaler the frame goes on as it came.
  const bool convert = scaler_ && (!backend_->CanPassThrough() || config_.format != frame->format ||
                                   (frame->dataSpace && config_.dataSpace && frame->dataSpace != config_.dataSpace));
  if (convert) {
    Frame out = pool_ ? pool_->Acquire() : nullptr;
    beamora::os::PixelBuffer* src = PixelBufferOf(frame.get());
    beamora::os::PixelBuffer* dst = PixelBufferOf(out.get());
    if (!out || !dst) {
      log::Write(1, "Alloc export buffer failed.");
      return;
    }
    scaler_->SetTargetRect(0, 0, exportDescriptor_.width, exportDescriptor_.height);
    scaler_->SetRotation(rotation);
    scaler_->SetTargetLayout(config_.format);
    scaler_->SetInputDataSpace(0, 0, 0, 0);
    // Indexed by the value in bits 16 to 23 less one; values outside 1 to 6 give 0. For a
    // dataSpace of 0x10060000 that value is 6, so the code is 6, and bits 27 and 28 give a range
    // of 2.
    static const int kStandardCodes[6] = {1, 3, 0, 4, 0, 6};
    const int standard = static_cast<int>((out->dataSpace >> 16) & 0xFF);
    const int range = static_cast<int>((out->dataSpace >> 27) & 0x3);
    scaler_->SetOutputDataSpace(standard >= 1 && standard <= 6 ? kStandardCodes[standard - 1] : 0,
                                range == 1 ? 1 : range == 2 ? 2 : range == 3 ? 3 : 0, 0, 0);
    scaler_->EnablePartialUpdate(false);
    if (!src || !scaler_->Process(*src, *dst)) {
      log::Write(1, "Convert frame failed.");
      return;
    }
    frame = out;
  }
  // Drawn here only if the backend has not already done so. When showsCursor is off, the client
  // hears of cursor changes through OnCursorChanged instead.
  if (!backend_->ComposesCursor() && config_.showsCursor) backend_->CompositeCursor(frame);
  if (config_.type == 1) frame = backend_->MapFrame(frame);
  if (frame) SetNewCaptureFrame(frame);
}

void CaptureSessionImpl::SetNewCaptureFrame(Frame frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = frame;
    last_ = frame;
    // Each delivery posts a repeat of itself, and the repeat comes back through this method and
    // posts the next. With 500 ms, a still screen thus keeps yielding a frame about twice a
    // second.
    if (config_.repeatIntervalMs > 0) {
      std::weak_ptr<CaptureSessionImpl> weak = weak_from_this();
      repeatToken_ = handler_->PostRevocable(std::chrono::milliseconds(config_.repeatIntervalMs), [weak] {
        auto self = weak.lock();
        if (!self) return;
        Frame again;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          again = self->last_;
        }
        // Called after the inner lock has ended, since this method locks mutex_ again and
        // std::mutex is not recursive.
        if (again) self->SetNewCaptureFrame(again);
      });
    }
  }
  // Requested outside the lock, because the client's callback may call TakeFrame, which needs
  // mutex_.
  if (controller_) controller_->RequestFrame(FrameRequest{1, 0, 0, 0});
}

void CaptureSessionImpl::OnCursorChanged(CaptureSession*, bool positionChanged, bool imageChanged) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (positionChanged && backend_) cursorInfo_ = backend_->GetCursorInfo();
    if (imageChanged && backend_) cursorImage_ = backend_->GetCursorImage();
  }
  if (!config_.showsCursor && client_) client_->OnCursorChanged(owner_, positionChanged, imageChanged);
}

void CaptureSessionImpl::OnCaptureStatusChanged(CaptureSession*, CaptureStatus status) {
  std::weak_ptr<CaptureSessionImpl> weak = weak_from_this();
  // This status is not passed to the client. The backend is rebuilt after two seconds and
  // restarted if capture was on; if the rebuild fails, the client gets status 1.
  if (status == -2) {
    log::Write(3, "Capture session will reinit after 2s");
    handler_->PostAt(Clock::now() + std::chrono::seconds(2), [weak] {
      auto self = weak.lock();
      if (!self) return;
      if (!self->InitScreendupDisplay()) {
        self->OnCaptureStatusChanged(nullptr, 1);
      } else if (self->started_) {
        // Called directly, as this task already runs on the work thread.
        self->backend_->StartCapture();
      }
    });
    return;
  }
  // Posted, so the client hears of it on the work thread whichever thread reported it.
  handler_->Post([weak, status] {
    auto self = weak.lock();
    if (self && self->client_) self->client_->OnCaptureStatusChanged(self->owner_, status);
  });
}

void CaptureSessionImpl::OnCaptureAreaChanged(CaptureSession*, int32_t x, int32_t y, uint32_t width,
                                              uint32_t height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only real changes are reported. The stored area starts as all zeros, so a first report of
    // 0,0 0x0 is dropped too.
    if (x == areaX_ && y == areaY_ && width == areaW_ && height == areaH_) return;
    areaX_ = x, areaY_ = y, areaW_ = width, areaH_ = height;
  }
  log::Write(3, "Capture session area changed " + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(width) + "x" + std::to_string(height));
  if (client_) client_->OnCaptureAreaChanged(owner_, x, y, width, height);
}

}  // namespace zrtc::zxcapture::hwcapture
