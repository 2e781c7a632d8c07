/*
 * Delivers one decoded picture again and again as video frames. The timer object calls in on its
 * process thread, where the record is swapped into a one-place mailbox and a task is posted; on
 * the source thread that task swaps the record out, checks that it belongs to the current start
 * and delivers it. lock_ guards the mailbox and the flag that says a task is pending. SourceInit
 * must come before a start, since it creates the timer.
 */
#include "zxcapture/video/picture/picture_capturer_source.h"

#include <atomic>

#include <libyuv/convert_argb.h>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/video_delivery_frame_impl.h"

namespace zrtc::zxcapture {

namespace {

std::atomic<int> g_liveProxies{0};

// Keeps a bare pointer, so the source must outlive each task still queued; the same holds for the
// failure task below.
class PictureCapturerResultQueueTask final : public webrtc::QueuedTask {
 public:
  explicit PictureCapturerResultQueueTask(PictureCapturerSource* s) : source_(s) {}
  bool Run() override {
    source_->RunResultTask();
    return true;
  }

 private:
  PictureCapturerSource* source_;
};

class PictureCapturerFailedQueueTask final : public webrtc::QueuedTask {
 public:
  PictureCapturerFailedQueueTask(PictureCapturerSource* s, int32_t id, int32_t code)
      : source_(s), startId_(id), code_(code) {}
  bool Run() override {
    source_->RunFailedTask(startId_, code_);
    return true;
  }

 private:
  PictureCapturerSource* source_;
  int32_t startId_;
  int32_t code_;
};

}  // namespace

PictureCapturerSource::PictureCapturerSource()
    : VideoCapturerSource("PictureCapturer"), quality_(std::make_shared<QualityInfo>("picture_collect")) {
  QualityHelper::Instance().Register(quality_);
}

PictureCapturerSource::~PictureCapturerSource() = default;

int PictureCapturerSource::SourceInit() {
  if (!timer_) {
    timer_ = std::make_unique<PictureCapturerWrapper>(this);
  }
  return 0;
}

int PictureCapturerSource::SourceUninit() {
  if (timer_) {
    timer_->Uninit();
    timer_.reset();
  }
  return 0;
}

int PictureCapturerSource::StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) {
  RTC_LOG(LS_INFO) << "Picture Capturer Source Start Capturer Wrapper, id=" << startId
                   << " FrameRate=" << info.format.frameRate << " Type=" << info.format.rawType;
  {
    webrtc::MutexLock guard(&lock_);
    // If a task from an earlier start was dropped without running, the flag would stay set and no
    // result of this start would be posted.
    resultTaskQueued_ = false;
  }
  rawType_ = info.format.rawType;
  if (!timer_) {
    return -1;
  }
  return timer_->Start(static_cast<int32_t>(startId), info);
}

int PictureCapturerSource::StopCapturerWrapper(uint32_t startId) {
  RTC_LOG(LS_INFO) << "Picture Capturer Source Stop Capturer Wrapper, id=" << startId;
  if (timer_) {
    timer_->Stop();
  }
  return 0;
}

std::unique_ptr<rtc::Thread> PictureCapturerSource::AcquireSourceThread() {
  return zxCaptureSourceThreadCache::Instance().Acquire(SourceThreadKind::kPicture);
}

void PictureCapturerSource::ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) {
  zxCaptureSourceThreadCache::Instance().Release(SourceThreadKind::kPicture, std::move(thread));
}

void PictureCapturerSource::OnPictureCaptureResult(std::unique_ptr<PictureCapturerResult>& result) {
  if (!result) {
    return;
  }
  // Runs for each record received, even one that a later tick replaces before it is delivered.
  quality_->CountFrame(0, 0, 0);
  bool post = false;
  {
    webrtc::MutexLock guard(&lock_);
    // The newest record replaces an undelivered one, and the older record goes back to the timer
    // for reuse. If ticks 1, 2 and 3 arrive before the task runs, one task is queued and it
    // delivers only tick 3.
    std::swap(mailbox_, result);
    if (!resultTaskQueued_) {
      resultTaskQueued_ = true;
      post = true;
    }
  }
  if (post) {
    if (rtc::Thread* t = thread()) {
      t->PostTask(std::make_unique<PictureCapturerResultQueueTask>(this));
    }
  }
}

// Moves the report to the source thread; without a source thread it is dropped.
void PictureCapturerSource::OnPictureCaptureFailed(int32_t startId, int32_t code) {
  RTC_LOG(LS_INFO) << "Picture Capturer Source On Data Capture Failed, id=" << startId;
  if (rtc::Thread* t = thread()) {
    t->PostTask(std::make_unique<PictureCapturerFailedQueueTask>(this, startId, code));
  }
}

void PictureCapturerSource::RunFailedTask(int32_t startId, int32_t code) {
  HandleCaptureFailed(static_cast<uint32_t>(startId), code);
}

void PictureCapturerSource::RunResultTask() {
  {
    webrtc::MutexLock guard(&lock_);
    // Puts the last used record into the mailbox, from where the next tick returns it to the
    // timer. Records thus circulate between the timer, the mailbox and this member, and at most
    // three are allocated.
    std::swap(workingResult_, mailbox_);
    resultTaskQueued_ = false;
  }
  if (!workingResult_ || !workingResult_->request) {
    return;
  }
  const uint32_t id = static_cast<uint32_t>(workingResult_->request->startId);
  // Marks the record as used, so that it is not delivered twice if it is swapped back in before
  // the timer refills it.
  workingResult_->request.reset();
  // The id test drops leftovers of an earlier start: a record made for start 4 is ignored once
  // start 5 is current.
  if (workingResult_->code != 0 || !started() || id != startId() || !workingResult_->image) {
    return;
  }
  const rtc::scoped_refptr<webrtc::I420Buffer>& image = workingResult_->image;
  auto wrapper = std::make_shared<FrameWrapper>();
  wrapper->inUse = 1;
  // ARGB frames are converted anew into their own memory at each delivery, while I420 frames share
  // the one decoded buffer without a copy.
  if (rawType_ == kVideoARGB) {
    auto frame = std::make_shared<DataBasicFrame>(webrtc::DesktopSize(image->width(), image->height()));
    libyuv::I420ToARGB(image->DataY(), image->StrideY(), image->DataU(), image->StrideU(), image->DataV(),
                       image->StrideV(), frame->data(), frame->stride(), image->width(), image->height());
    wrapper->desktop = std::move(frame);
    VideoDeliveryFrameARGBImpl delivered(std::move(wrapper), DirtyRegion());
    delivery().DeliverFrame(delivered);
  } else {
    wrapper->i420 = image;
    VideoDeliveryFrameI420Impl delivered(std::move(wrapper), DirtyRegion());
    delivery().DeliverFrame(delivered);
  }
}

PictureCapturerSourceProxy::PictureCapturerSourceProxy() {
  const int count = ++g_liveProxies;
  RTC_LOG(LS_INFO) << "Picture Capturer Source Proxy, Create" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

PictureCapturerSourceProxy::~PictureCapturerSourceProxy() {
  // DestroyInstance calls Teardown just before deleting the proxy, so Teardown must tolerate a
  // second call.
  Teardown();
  const int count = --g_liveProxies;
  RTC_LOG(LS_INFO) << "Picture Capturer Source Proxy, Destory" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

VideoCapturerSource* PictureCapturerSourceProxy::CreateSource() { return new PictureCapturerSource(); }

int PictureCapturerSourceProxy::LiveCount() { return g_liveProxies.load(); }

}  // namespace zrtc::zxcapture
