/*
 * Runs two timers, one for window images and one for the cursor, and turns what they produce into
 * frames, rectangle reports and failure events on the source thread. An image goes from the
 * capture thread through OnDataCaptureResult into a locked one-slot mailbox; RunResultTask takes
 * it out, checks its start id, reports rectangle changes, draws the cursor in if it is not
 * delivered separately, and passes the frame to Deliver as ARGB or I420. Window moves take a
 * second, debounced route through RunWindowRectTask. SourceInit has to come before
 * StartCapturerWrapper, which returns -1 without a data timer.
 */
#include "zxcapture/desktop/data_capturer_source.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/api/video/i420_buffer.h"
#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/capture_result_codes.h"
#include "zxcapture/desktop/cursor_capturer_raw_impl.h"
#include "zxcapture/desktop/data_capturer_raw_impl.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/video_delivery_frame_impl.h"

namespace zrtc::zxcapture {

namespace {

std::atomic<int> g_liveDataProxies{0};
// A window rectangle must stay unchanged this long before the UI hears of it, and each check is
// posted with the same delay. With changes at 0 and 100 ms, the check at 160 sees 60 ms and waits
// again; the one at 320 sees 220 ms and reports once.
constexpr uint32_t kRectDebounceMs = 160;

// Wraps from 0xFFFFFF to 1 instead of overflowing. The callers log when the count modulo 30 is 1,
// so the first call logs, then the 31st.
void Advance(int32_t& counter) { counter = counter >= 0xFFFFFF ? 1 : counter + 1; }

// The tasks the source posts to its own thread; each reports done when run.
class DataCapturerResultQueueTask final : public webrtc::QueuedTask {
 public:
  explicit DataCapturerResultQueueTask(DataCapturerSource* s) : source_(s) {}
  bool Run() override {
    source_->RunResultTask();
    // In WebRTC, returning true lets the queue delete the task.
    return true;
  }

 private:
  // A raw pointer that keeps nothing alive: the source has to outlive each task queued on its
  // thread.
  DataCapturerSource* source_;
};

class DataCapturerWindowRectChangeToUIQueueTask final : public webrtc::QueuedTask {
 public:
  explicit DataCapturerWindowRectChangeToUIQueueTask(DataCapturerSource* s) : source_(s) {}
  bool Run() override {
    source_->RunWindowRectTask();
    return true;
  }

 private:
  DataCapturerSource* source_;
};

class DataCapturerFailedQueueTask final : public webrtc::QueuedTask {
 public:
  // The start id travels with the failure because another start may have begun by the time the
  // task runs.
  DataCapturerFailedQueueTask(DataCapturerSource* s, int32_t id, int32_t code) : source_(s), startId_(id), code_(code) {}
  bool Run() override {
    source_->RunFailedTask(startId_, code_);
    return true;
  }

 private:
  DataCapturerSource* source_;
  int32_t startId_;
  int32_t code_;
};

class DataCapturerPauseResumeQueueTask final : public webrtc::QueuedTask {
 public:
  DataCapturerPauseResumeQueueTask(DataCapturerSource* s, int32_t code) : source_(s), code_(code) {}
  bool Run() override {
    source_->ReportPauseResume(code_);
    return true;
  }

 private:
  DataCapturerSource* source_;
  int32_t code_;
};

class DataCapturerMagFailedQueueTask final : public webrtc::QueuedTask {
 public:
  DataCapturerMagFailedQueueTask(DataCapturerSource* s, int32_t code) : source_(s), code_(code) {}
  bool Run() override {
    source_->ReportMagFailed(code_);
    return true;
  }

 private:
  DataCapturerSource* source_;
  int32_t code_;
};

class CursorCapturerResultQueueTask final : public webrtc::QueuedTask {
 public:
  explicit CursorCapturerResultQueueTask(DataCapturerSource* s) : source_(s) {}
  bool Run() override {
    source_->RunCursorTask();
    return true;
  }

 private:
  DataCapturerSource* source_;
};

// The pointer values themselves serve as the window numbers; they are widened to 64 bits and never
// dereferenced. A null array gives an empty list.
std::vector<uint64_t> HandleList(void** handles, int count) {
  std::vector<uint64_t> v;
  for (int i = 0; handles && i < count; ++i) v.push_back(reinterpret_cast<uintptr_t>(handles[i]));
  return v;
}

std::vector<uint64_t> ProcessList(unsigned long* ids, int count) {
  std::vector<uint64_t> v;
  for (int i = 0; ids && i < count; ++i) v.push_back(ids[i]);
  return v;
}

}  // namespace

DataCapturerSource::DataCapturerSource() : DataCapturerSource(Backends()) {}

DataCapturerSource::DataCapturerSource(Backends backends)
    : VideoCapturerSource("DataCapturer"), backends_(std::move(backends)),
      quality_(std::make_shared<QualityInfo>("data_collect")) {
  // Only an empty factory is replaced, so a caller can supply one backend and keep the platform
  // default for the other.
  if (!backends_.data) backends_.data = [] { return std::make_unique<DataCapturerRawMacImpl>(); };
  if (!backends_.cursor) backends_.cursor = [] { return std::make_unique<CursorCapturerRawMacImpl>(); };
  QualityHelper::Instance().Register(quality_);
}

DataCapturerSource::~DataCapturerSource() = default;

// Can be called again: a timer that exists is kept. If the data timer's Init fails it is dropped,
// so the next call builds a new one from the factory, and the cursor timer is not created on that
// path.
int DataCapturerSource::SourceInit() {
  if (!timer_) {
    timer_ = std::make_unique<DataCapturerWrapper>(this, backends_.data());
    if (timer_->Init() != 0) {
      timer_.reset();
      return -1;
    }
  }
  if (!cursorTimer_) cursorTimer_ = std::make_unique<CursorCapturerWrapper>(this, backends_.cursor());
  return 0;
}

// Each timer was given this source as its callback, so it is shut down before its wrapper is
// destroyed. A later SourceInit asks the factories for new backends.
int DataCapturerSource::SourceUninit() {
  if (timer_) {
    timer_->Uninit();
    timer_.reset();
  }
  if (cursorTimer_) {
    cursorTimer_->Uninit();
    cursorTimer_.reset();
  }
  return 0;
}

int DataCapturerSource::StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) {
  const VideoScreenCaptureParam& s = info.screen;
  RTC_LOG(LS_INFO) << "Data Capturer Source Start Capturer Wrapper, id=" << startId << " Target=" << s.target
                   << " Cursor-Split=" << s.cursorSplit << " Cursor-FPS=" << s.cursorFps
                   << " Filter-Flag=" << s.filterWindow << " Single-Window-Share=" << s.singleWindowShare
                   << " White-Board=" << s.whiteBoard << " Detect Frame Rate=" << s.detectFrameRate
                   << " Detect Dirty Region=" << s.detectDirtyRegion << " FrameRate=" << info.format.frameRate
                   << " Raw Type=" << info.format.rawType << " Delay Enable=" << s.delayEnable;
  {
    // The old result stays in the mailbox but counts as read, so the first result of this start
    // replaces it whatever it holds. A task left over from before may still run; the start id
    // check in RunResultTask drops what is stale.
    webrtc::MutexLock guard(&resultLock_);
    mailboxFull_ = false;
    resultTaskQueued_ = false;
  }
  reportedRectKnown_ = false;
  frameSeen_ = false;
  frameHasCursor_ = false;
  cursor_.ResetForStart();
  magFailedReported_ = false;
  cursorSplit_ = s.cursorSplit;
  // OnDataCaptureResult reads this on the capture thread, so it is set before the data timer
  // starts.
  whiteBoard_ = s.whiteBoard;
  rawType_ = info.format.rawType;
  // Each start turns dirty regions back on; SetScreenDetectDirtyRegion(false) lasts only until the
  // next start.
  dirtyDetection_ = true;
  if (cursorTimer_) {
    // Without an explicit cursor rate the cursor runs at the frame rate but no slower than 60: 30
    // gives 60, 120 gives 120. The timer also runs when the cursor is not split, because
    // DrawCursor needs its latest image.
    const int32_t rate = s.cursorFps > 0 ? s.cursorFps : (info.format.frameRate >= 61 ? info.format.frameRate : 60);
    cursorTimer_->Start(static_cast<int32_t>(startId), rate);
  }
  if (!timer_) return -1;
  return timer_->Start(static_cast<int32_t>(startId), requestMode_, info);
}

// Stops the timers but does not cancel tasks already posted; RunResultTask discards their results
// once the source is no longer started or has a new id.
int DataCapturerSource::StopCapturerWrapper(uint32_t startId) {
  RTC_LOG(LS_INFO) << "Data Capturer Source Stop Capturer Wrapper, id=" << startId;
  if (cursorTimer_) cursorTimer_->Stop();
  if (timer_) timer_->Stop();
  return 0;
}

// Threads come from a shared cache under the screen kind and go back under the same kind in
// ReleaseSourceThread.
std::unique_ptr<rtc::Thread> DataCapturerSource::AcquireSourceThread() {
  return zxCaptureSourceThreadCache::Instance().Acquire(SourceThreadKind::kScreen);
}

void DataCapturerSource::ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) {
  zxCaptureSourceThreadCache::Instance().Release(SourceThreadKind::kScreen, std::move(thread));
}

// Logs the count and calls the given DataCapturerWrapper member. Without a timer the list is not
// remembered and the result is still 0, so lists belong after SourceInit. The values live in the
// caller's local vector and are valid only during the call.
template <typename Setter>
int DataCapturerSource::ForwardList(const char* text, const uint64_t* values, int count, Setter setter) {
  RTC_LOG(LS_INFO) << text << count;
  if (timer_) (timer_.get()->*setter)(values, count);
  return 0;
}

int DataCapturerSource::SetFilterHandles(void** handles, int count) {
  const std::vector<uint64_t> v = HandleList(handles, count);
  return ForwardList("Data Capturer Source, Set Filter Handles, Count=", v.data(), count,
                     &DataCapturerWrapper::SetFilterHandles);
}

int DataCapturerSource::SetNotFilterHandles(void** handles, int count) {
  const std::vector<uint64_t> v = HandleList(handles, count);
  return ForwardList("Data Capturer Source, Set Not Filter Handles, Count=", v.data(), count,
                     &DataCapturerWrapper::SetNotFilterHandles);
}

int DataCapturerSource::SetNotNecessaryHandles(void** handles, int count) {
  const std::vector<uint64_t> v = HandleList(handles, count);
  return ForwardList("Data Capturer Source, Set Not Necessary Handles, Count=", v.data(), count,
                     &DataCapturerWrapper::SetNotNecessaryHandles);
}

int DataCapturerSource::SetMonitorFilterProcess(unsigned long* processIds, int count) {
  const std::vector<uint64_t> v = ProcessList(processIds, count);
  return ForwardList("Data Capturer Source, Set Monitor Filter Process, Count=", v.data(), count,
                     &DataCapturerWrapper::SetMonitorFilterProcess);
}

int DataCapturerSource::SetAppIncludeProcess(unsigned long* processIds, int count) {
  const std::vector<uint64_t> v = ProcessList(processIds, count);
  return ForwardList("Data Capturer Source, Set App Include Process, Count=", v.data(), count,
                     &DataCapturerWrapper::SetAppIncludeProcess);
}

int DataCapturerSource::SetAppWindowClip(int left, int top, int right, int bottom) {
  if (timer_) timer_->SetAppWindowClip(left, top, right, bottom);
  return 0;
}

int DataCapturerSource::UpdateCaptureFrameRate(int frameRate) {
  if (timer_) timer_->UpdateCaptureFrameRate(frameRate);
  return 0;
}

int DataCapturerSource::SetScreenDetectDirtyRegion(bool open) {
  dirtyDetection_ = open;
  return 0;
}

// Unlike the lists, the mode is remembered, so it can be set before SourceInit and is passed along
// at each start.
int DataCapturerSource::SetRequestMode(int mode) {
  requestMode_ = mode;
  if (timer_) timer_->SetRequestMode(mode);
  return 0;
}

// Takes the result by reference and may swap it: afterwards the caller holds either its own object
// or an older one from the mailbox, possibly null. References into the result are therefore used
// only before the swap.
void DataCapturerSource::OnDataCaptureResult(std::unique_ptr<DataCapturerResult>& result) {
  Advance(resultCounter_);
  const bool logNow = resultCounter_ % 30 == 1;
  if (!result) {
    if (logNow) RTC_LOG(LS_INFO) << "Data Capturer Source On Data Capture Result, Result=Null";
    return;
  }
  DataCapturerResult& r = *result;
  rtc::Thread* t = thread();
  // Reported at most once per start; StartCapturerWrapper clears the flag.
  if (r.magFailed && !magFailedReported_) {
    const int32_t code = r.code;
    if (t) t->PostTask(std::make_unique<DataCapturerMagFailedQueueTask>(this, code));
    RTC_LOG(LS_INFO) << "Data Capturer Source On Data Capture Result, Mag Failed";
    magFailedReported_ = true;
  }
  // A lost or found window becomes a pause or resume event, except for a whiteboard share, which
  // stays silent.
  if ((r.code == result::kWindowLost || r.code == result::kWindowFoundAgain) && !whiteBoard_) {
    const int32_t code = r.code;
    if (t) t->PostTask(std::make_unique<DataCapturerPauseResumeQueueTask>(this, code));
  }
  if (quality_->interval > 0) {
    const int32_t w = r.frame ? r.frame->size().width() : 0;
    const int32_t h = r.frame ? r.frame->size().height() : 0;
    quality_->CountFrame(w, h, 0);
  }
  const ScreenRect& cap = r.screenInfo.appRectInMonitor;
  const ScreenRect& app = r.screenInfo.appRect;
  if (logNow) {
    RTC_LOG(LS_INFO) << "Data Capturer Source On Data Capture Result, Result Type=" << r.code
                     << ", Capture Id=" << (r.request ? r.request->startId : -1) << ", Buffer_Valid=" << r.bufferValid
                     << ", Frame Width=" << (r.frame ? r.frame->size().width() : 0)
                     << ", Frame Height=" << (r.frame ? r.frame->size().height() : 0)
                     << ", Rect_Valid=" << r.screenInfo.rectValid << ", Capture Rect, Left=" << cap.left
                     << ", Top=" << cap.top << ", Right=" << cap.right << ", Bottom=" << cap.bottom
                     << ", App Rect, Left=" << app.left << ", Top=" << app.top << ", Right=" << app.right
                     << ", Bottom=" << app.bottom;
  }
  bool changed = false;
  bool wasQueued = false;
  {
    webrtc::MutexLock guard(&resultLock_);
    // An invalid rectangle leaves the last valid one in place, so it neither counts as a change
    // nor restarts the debounce.
    if (r.screenInfo.rectValid) {
      const int32_t c[4] = {cap.left, cap.top, cap.right, cap.bottom};
      const int32_t a[4] = {app.left, app.top, app.right, app.bottom};
      if (std::memcmp(c, captureRect_, sizeof(c)) != 0 || std::memcmp(a, appRect_, sizeof(a)) != 0) {
        std::memcpy(captureRect_, c, sizeof(c));
        std::memcpy(appRect_, a, sizeof(a));
        changed = true;
      }
    }
    // The newest result wins, with one exception: a result without an image must not push out an
    // unread one that has an image, or that frame would be lost. In that case the caller keeps its
    // object.
    if (r.bufferValid || !mailboxFull_ || !mailbox_ || !mailbox_->bufferValid) {
      std::swap(mailbox_, result);
      mailboxFull_ = true;
    }
    // At most one result task is pending. If three results arrive before it runs, it handles the
    // one the mailbox ends up with.
    wasQueued = resultTaskQueued_;
    resultTaskQueued_ = true;
  }
  if (changed) {
    bool post = false;
    {
      webrtc::MutexLock guard(&resultLock_);
      // Each change moves the time forward, but only the first posts a check; the pending check
      // reads the newest time and extends itself.
      lastRectChange_ = rtc::TimeMillis();
      if (!rectTaskQueued_) {
        rectTaskQueued_ = true;
        post = true;
      }
    }
    if (post && t) t->PostDelayedTask(std::make_unique<DataCapturerWindowRectChangeToUIQueueTask>(this), kRectDebounceMs);
  }
  if (!wasQueued && t) t->PostTask(std::make_unique<DataCapturerResultQueueTask>(this));
}

void DataCapturerSource::OnDataCaptureFailed(int32_t startId, int32_t code) {
  RTC_LOG(LS_INFO) << "Data Capturer Source On Data Capture Failed, id=" << startId;
  if (rtc::Thread* t = thread()) {
    t->PostTask(std::make_unique<DataCapturerFailedQueueTask>(this, startId, code));
  }
}

void DataCapturerSource::RunFailedTask(int32_t startId, int32_t code) {
  HandleCaptureFailed(static_cast<uint32_t>(startId), code);
}

void DataCapturerSource::OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>& result) {
  // The delivery object decides by its return value whether a task is needed; a false result posts
  // nothing.
  if (cursor_.OnCursorCaptureResult(result)) {
    if (rtc::Thread* t = thread()) t->PostTask(std::make_unique<CursorCapturerResultQueueTask>(this));
  }
}

void DataCapturerSource::RunCursorTask() {
  // Gathers source-thread state into one snapshot for the cursor delivery, including whether a
  // capture rectangle has been reported and whether the frame already holds a cursor.
  CursorDelivery::Conditions c;
  c.started = started();
  c.currentStartId = startId();
  c.cursorSplit = cursorSplit_;
  c.rectKnown = reportedRectKnown_;
  c.frameHasCursor = frameHasCursor_;
  cursor_.RunTask(c, delivery());
}

void DataCapturerSource::RunResultTask() {
  Advance(taskCounter_);
  {
    webrtc::MutexLock guard(&resultLock_);
    // The previous working result goes back into the mailbox marked as read, and the next capture
    // swap returns it to the capture side. The objects thus circulate instead of being allocated
    // for each frame, and the lock is held only for the swap.
    std::swap(workingResult_, mailbox_);
    mailboxFull_ = false;
    resultTaskQueued_ = false;
  }
  const bool logNow = taskCounter_ % 30 == 1;
  if (!workingResult_) {
    if (logNow)
      RTC_LOG(LS_INFO) << "Data Capturer Source, On Data Capture Result Task Event, Capturer Result= Null";
    return;
  }
  DataCapturerResult& r = *workingResult_;
  if (logNow) {
    const ScreenRect& cap = r.screenInfo.appRectInMonitor;
    const ScreenRect& app = r.screenInfo.appRect;
    RTC_LOG(LS_INFO) << "Data Capturer Source, On Data Capture Result Task Event, Result Type=" << r.code
                     << ", Capture Id=" << (r.request ? r.request->startId : -1) << ", Buffer_Valid=" << r.bufferValid
                     << ", Cursor inband=" << (r.frame ? r.frame->may_contain_cursor() : false)
                     << ", Call Back Capture Rect, Left=" << cap.left << ", Top=" << cap.top
                     << ", Right=" << cap.right << ", Bottom=" << cap.bottom << ", App Rect, Left=" << app.left
                     << ", Top=" << app.top << ", Right=" << app.right << ", Bottom=" << app.bottom
                     << ", My Rect Capture, Left=" << reportedCaptureRect_.left
                     << ", Top=" << reportedCaptureRect_.top << ", Right=" << reportedCaptureRect_.right
                     << ", Bottom=" << reportedCaptureRect_.bottom;
  }
  // The request doubles as an unread mark: it is cleared once its id is taken, so a recycled
  // object that comes round again is ignored here.
  if (!r.request) return;
  const uint32_t id = static_cast<uint32_t>(r.request->startId);
  r.request.reset();
  if (!started() || id != startId()) return;

  IVideoCaptureSourceEventSink* events = delivery().eventSink();
  // Any incomplete result forgets the reported rectangle, so the next full frame reports it again
  // even if it has not moved.
  if (!(r.bufferValid && r.screenInfo.rectValid && r.frame)) reportedRectKnown_ = false;
  // A flip of validity is reported by itself, without the frame size. On a new source, the first
  // valid frame only reports the flip; the second one reports the rectangle with its frame size
  // and makes it known.
  if (r.screenInfo.rectValid != reportedRectValid_) {
    const bool old = reportedRectValid_;
    reportedRectValid_ = r.screenInfo.rectValid;
    if (events) events->OnCaptureRectChange(r.screenInfo);
    RTC_LOG(LS_INFO) << "Data Capturer Source Deal Screen Info Change, old rect valid = " << old
                     << ", new rect valid = " << reportedRectValid_;
  } else if (r.frame && (!reportedRectKnown_ || r.screenInfo.appRectInMonitor != reportedCaptureRect_)) {
    reportedCaptureRect_ = r.screenInfo.appRectInMonitor;
    reportedRectKnown_ = true;
    reportedRectValid_ = r.screenInfo.rectValid;
    r.screenInfo.rectChanged = true;
    r.screenInfo.frameWidth = static_cast<uint32_t>(r.frame->size().width());
    r.screenInfo.frameHeight = static_cast<uint32_t>(r.frame->size().height());
    if (events) events->OnCaptureRectChange(r.screenInfo);
    const ScreenRect& c = r.screenInfo.appRectInMonitor;
    const ScreenRect& a = r.screenInfo.appRect;
    RTC_LOG(LS_INFO) << "Data Capturer Source Deal Screen Info Change, Is Rect Changed=" << 1
                     << " Capture Rect left=" << c.left << " top=" << c.top << " right=" << c.right
                     << " bottom=" << c.bottom << " App Rect left=" << a.left << " top=" << a.top
                     << " right=" << a.right << " bootom=" << a.bottom << " , Frame Width=" << r.screenInfo.frameWidth
                     << " , Frmae Height=" << r.screenInfo.frameHeight;
  }
  if (!r.bufferValid || !r.frame) return;
  frameSeen_ = true;
  webrtc::DesktopFrame& frame = *r.frame;
  // The cursor is painted in only when it is neither delivered separately nor already in the
  // captured image. frameHasCursor_ is updated just in the other branch, from what the image
  // itself contains.
  if (!cursorSplit_ && !frame.may_contain_cursor()) {
    DrawCursor(frame);
  } else {
    frameHasCursor_ = cursorSplit_ ? frame.may_contain_cursor() : true;
  }
  if (dirtyDetection_) {
    for (webrtc::DesktopRegion::Iterator it(frame.updated_region()); !it.IsAtEnd(); it.Advance()) {
      const webrtc::DesktopRect& d = it.rect();
      DirtyRect rect;
      rect.left = d.left();
      rect.right = d.right();
      rect.top = d.top();
      rect.bottom = d.bottom();
      dirtyRegion_.AddRect(rect);
    }
  }
  Deliver(r);
  // Deliver has taken its own copy; without clearing, the next frame would also carry these
  // rectangles.
  if (dirtyDetection_) dirtyRegion_.clear();
}

// Scales the latest cursor image to the frame and blends it in place. Because this writes into the
// captured frame, a provider must not be in incremental mode while it is used; see
// WindowProvider::SetIncremental.
void DataCapturerSource::DrawCursor(webrtc::DesktopFrame& frame) {
  const CursorCapturerResult* c = cursor_.latest();
  if (!c || !c->visible || !c->image) return;
  const webrtc::DesktopFrame& image = *c->image;
  const int64_t wr = c->referenceWidth;
  const int64_t W = frame.size().width();
  const int64_t H = frame.size().height();
  const int64_t x = image.top_left().x();
  const int64_t y = image.top_left().y();
  // A cursor whose top-left lies left of or above the origin is not drawn, even if part of it
  // would overlap.
  if (wr <= 0 || W <= 0 || x < 0 || y < 0) return;
  double s = 1.0;
  const int dx = image.dpi().x(), dy = image.dpi().y();
  // Brings the cursor to its size at 96 dpi: a 48 pixel image at 192 dpi counts as 24. A dpi that
  // is zero or differs between the axes leaves the size unchanged.
  if (dx == 0 && dy == 0) {
    s = 1.0;
  } else if (dx == dy) {
    s = dx / 96.0;
  }
  const int64_t cw = static_cast<int64_t>(image.size().width() / s);
  const int64_t ch = static_cast<int64_t>(image.size().height() / s);
  if (cw <= 0 || ch <= 0) return;
  // Both axes use the width ratio, which keeps the cursor's shape. With a frame 1920 wide and a
  // reference width of 960, x = 100 becomes 200 and a width of 24 becomes 48.
  const int64_t xs = x * W / wr, ys = y * W / wr, ws = cw * W / wr, hs = ch * W / wr;
  if (xs + ws < 0 || ys + hs < 0 || ws <= 0 || hs <= 0) return;
  // The scratch buffer is kept between frames and reallocated only when the scaled size changes.
  if (!scaledCursor_ || scaledCursorWidth_ != ws || scaledCursorHeight_ != hs) {
    scaledCursorWidth_ = static_cast<int32_t>(ws);
    scaledCursorHeight_ = static_cast<int32_t>(hs);
    scaledCursor_.reset(new uint8_t[static_cast<size_t>(ws) * hs * 4]());
  }
  libyuv::ARGBScale(image.data(), image.stride(), image.size().width(), image.size().height(), scaledCursor_.get(),
                    scaledCursorWidth_ * 4, scaledCursorWidth_, scaledCursorHeight_, libyuv::kFilterBox);
  // Clips to the frame: at xs = 1900 with a width of 48 in a 1920 wide frame, 20 columns are
  // blended. The foreground pointer skips whatever is cut off at the left and top.
  const int64_t l = std::max<int64_t>(xs, 0), t = std::max<int64_t>(ys, 0);
  const int64_t rgt = std::min(xs + ws, W), btm = std::min(ys + hs, H);
  if (l >= rgt || t >= btm) return;
  const uint8_t* fg = scaledCursor_.get() + (t - ys) * scaledCursorWidth_ * 4 + (l - xs) * 4;
  uint8_t* bg = frame.data() + t * frame.stride() + l * 4;
  // libyuv expects the foreground premultiplied by its alpha, so cursor images have to arrive that
  // way; it sets the destination alpha to 255.
  libyuv::ARGBBlend(fg, scaledCursorWidth_ * 4, bg, frame.stride(), bg, frame.stride(), static_cast<int>(rgt - l),
                    static_cast<int>(btm - t));
}

// The ARGB path moves the image out of the result, which is then recycled without a frame. The
// I420 path converts into a new buffer and leaves the image in the result. On either path a frame
// that gets no pool slot is dropped.
void DataCapturerSource::Deliver(DataCapturerResult& r) {
  const DirtyRegion region = dirtyDetection_ ? dirtyRegion_ : DirtyRegion();
  if (rawType_ == kVideoARGB) {
    std::shared_ptr<webrtc::DesktopFrame> shared(std::move(r.frame));
    std::shared_ptr<FrameWrapper> slot = argbPool_.Acquire(shared);
    if (!slot) return;
    VideoDeliveryFrameARGBImpl delivered(std::move(slot), region);
    delivery().DeliverFrame(delivered);
    return;
  }
  const webrtc::DesktopFrame& frame = *r.frame;
  const int w = frame.size().width(), h = frame.size().height();
  // Below 2 pixels, rounding down to even would give an empty image; the stride must cover 4 bytes
  // per pixel.
  if (w < 2 || h < 2 || frame.stride() < w * 4 || !frame.data()) {
    RTC_LOG(LS_WARNING) << "Data Capturer Source Deal Result Success Trans I420 Failed";
    return;
  }
  // I420 stores one chroma sample per 2x2 block, so odd sizes lose their last column or row:
  // 1919x1081 becomes 1918x1080.
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(w & ~1, h & ~1);
  if (!buffer ||
      libyuv::ARGBToI420(frame.data(), frame.stride(), buffer->MutableDataY(), buffer->StrideY(),
                         buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(),
                         w & ~1, h & ~1) != 0) {
    RTC_LOG(LS_WARNING) << "Data Capturer Source Deal Result Success Trans I420 Failed";
    return;
  }
  std::shared_ptr<FrameWrapper> slot = i420Pool_.Acquire(rtc::scoped_refptr<webrtc::I420BufferInterface>(buffer));
  if (!slot) return;
  VideoDeliveryFrameI420Impl delivered(std::move(slot), region);
  delivery().DeliverFrame(delivered);
}

void DataCapturerSource::RunWindowRectTask() {
  bool build = false;
  bool repost = false;
  int32_t cap[4];
  int32_t app[4];
  {
    // Copies the rectangles and decides under the lock; the cursor timer and the event sink are
    // called after it is released.
    webrtc::MutexLock guard(&resultLock_);
    std::memcpy(cap, captureRect_, sizeof(cap));
    std::memcpy(app, appRect_, sizeof(app));
    if (rectTaskQueued_) {
      if (rtc::TimeMillis() - lastRectChange_ < kRectDebounceMs) {
        // The queued flag stays set while the check is reposted, so the capture thread does not
        // add a second one.
        repost = true;
      } else {
        rectTaskQueued_ = false;
        build = true;
      }
    }
  }
  // The cursor timer gets the rectangle on each run, settled or not; only the UI event waits for
  // the window to come to rest.
  if (cursorTimer_) cursorTimer_->UpdateWindowRect(cap[0], cap[1], cap[2], cap[3]);
  if (build) {
    VideoScreenInfo info;
    info.appRect.left = app[0];
    info.appRect.top = app[1];
    info.appRect.right = app[2];
    info.appRect.bottom = app[3];
    info.appRectInMonitor.left = cap[0];
    info.appRectInMonitor.top = cap[1];
    info.appRectInMonitor.right = cap[2];
    info.appRectInMonitor.bottom = cap[3];
    info.rectChanged = true;
    info.rectValid = true;
    if (IVideoCaptureSourceEventSink* events = delivery().eventSink()) events->OnWindowRectChangeToUI(info);
  }
  if (repost) {
    if (rtc::Thread* t = thread())
      t->PostDelayedTask(std::make_unique<DataCapturerWindowRectChangeToUIQueueTask>(this), kRectDebounceMs);
  }
}

void DataCapturerSource::ReportPauseResume(int32_t code) {
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name() << ") Capture Pause Resume: Reason = " << code
                   << " , Is Start = " << started() << " , Start id = " << startId();
  IVideoCaptureSourceEventSink* events = delivery().eventSink();
  if (!events) return;
  // Any code other than these two raises no event. The started state and id are logged but do not
  // filter.
  if (code == result::kWindowFoundAgain) events->OnCaptureResume();
  if (code == result::kWindowLost) events->OnCapturePause();
}

void DataCapturerSource::ReportMagFailed(int32_t code) {
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name() << ") Capture Mag Failed: Reason = " << code
                   << " , Is Start = " << started() << " , Start id = " << startId();
  if (IVideoCaptureSourceEventSink* events = delivery().eventSink()) events->OnCaptureMagFailed();
}

DataCapturerSourceProxy::DataCapturerSourceProxy() : DataCapturerSourceProxy(DataCapturerSource::Backends()) {}

DataCapturerSourceProxy::DataCapturerSourceProxy(DataCapturerSource::Backends backends)
    : backends_(std::move(backends)) {
  const int count = ++g_liveDataProxies;
  RTC_LOG(LS_INFO) << "Data Capturer Source Proxy, Create" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

DataCapturerSourceProxy::~DataCapturerSourceProxy() {
  // Teardown runs here while this class's members and overrides still exist; from a base
  // destructor, virtual calls would no longer reach them.
  Teardown();
  const int count = --g_liveDataProxies;
  RTC_LOG(LS_INFO) << "Data Capturer Source Proxy, Destory" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

// Returns a new object through a raw pointer, so the caller takes ownership. The backends are
// copied, which lets one proxy create several sources.
VideoCapturerSource* DataCapturerSourceProxy::CreateSource() { return new DataCapturerSource(backends_); }

int DataCapturerSourceProxy::LiveCount() { return g_liveDataProxies.load(); }

}  // namespace zrtc::zxcapture
