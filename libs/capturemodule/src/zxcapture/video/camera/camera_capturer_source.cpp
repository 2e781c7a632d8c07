/*
 * Delivers camera frames from a capture wrapper to the source's consumers. The newest result sits
 * in a single slot under lock_, and one queued task on the source thread takes it, checks that it
 * belongs to the current start and delivers it. Failures make the same hop to that thread, each
 * with its own task. The wrapper proxy lives from SourceInit to SourceUninit, and a start outside
 * that span fails. File-wide counters supply instance ids, start ids and live counts.
 */
#include "zxcapture/video/camera/camera_capturer_source.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/video_delivery_frame_impl.h"

namespace zrtc::zxcapture {

namespace {

// Guards the next instance id and the live source count. LogPrefix takes it too, so release it
// before logging.
webrtc::Mutex g_instanceLock;
int32_t g_nextInstanceId = 0;
int g_liveSources = 0;
webrtc::Mutex g_startIdLock;
uint32_t g_startId = 0;
std::atomic<int> g_liveProxies{0};

class CameraCapturerResultQueueTask final : public webrtc::QueuedTask {
 public:
  // Keeps a plain pointer, so the source has to outlive its queued tasks.
  explicit CameraCapturerResultQueueTask(CameraCapturerSource* s) : source_(s) {}
  bool Run() override {
    source_->RunResultTask();
    // Returning true lets the queue delete the task.
    return true;
  }

 private:
  CameraCapturerSource* source_;
};

class CameraCapturerFailedQueueTask final : public webrtc::QueuedTask {
 public:
  CameraCapturerFailedQueueTask(CameraCapturerSource* s, int32_t id, int32_t reason)
      : source_(s), startId_(id), reason_(reason) {}
  bool Run() override {
    source_->RunFailedTask(startId_, reason_);
    return true;
  }

 private:
  CameraCapturerSource* source_;
  int32_t startId_;
  int32_t reason_;
};

}  // namespace

CameraCapturerSource::CameraCapturerSource()
    : VideoCapturerSource("CameraCapturer"), quality_(std::make_shared<QualityInfo>("Camera_collect")),
      pool_(FramePool::kDefaultCapacity) {
  {
    webrtc::MutexLock guard(&g_instanceLock);
    instanceId_ = g_nextInstanceId;
    // Ids run from 0 to 16777214 and then continue at 1, so 0 is given out only once.
    g_nextInstanceId = g_nextInstanceId < 16777214 ? g_nextInstanceId + 1 : 1;
    ++g_liveSources;
  }
  QualityHelper::Instance().Register(quality_);
  RTC_LOG(LS_INFO) << LogPrefix() << " , Create Instance";
}

CameraCapturerSource::~CameraCapturerSource() {
  {
    webrtc::MutexLock guard(&g_instanceLock);
    --g_liveSources;
  }
  RTC_LOG(LS_INFO) << LogPrefix() << " , Destory Instance";
}

int CameraCapturerSource::LiveCount() {
  webrtc::MutexLock guard(&g_instanceLock);
  return g_liveSources;
}

std::string CameraCapturerSource::LogPrefix() const {
  int live = 0;
  {
    webrtc::MutexLock guard(&g_instanceLock);
    live = g_liveSources;
  }
  return "Camera Capturer Source , Instance = " + std::to_string(VideoCapturerSourceProxy::InstanceTag(this)) +
         " , Camera Capture Source Count=" + std::to_string(live) +
         " , My Instance id = " + std::to_string(instanceId_);
}

int CameraCapturerSource::SourceInit() {
  RTC_LOG(LS_INFO) << LogPrefix() << " , Init Capturer Wrapper";
  // A repeated call keeps the existing proxy.
  if (!wrapperProxy_) {
    wrapperProxy_ = std::make_unique<CameraCapturerWrapperProxy>(this);
  }
  RTC_LOG(LS_INFO) << LogPrefix() << " , Init Capture Wrapper , Succeeded";
  return 0;
}

int CameraCapturerSource::SourceUninit() {
  RTC_LOG(LS_INFO) << LogPrefix() << " , Uninit Capturer Wrapper";
  if (wrapperProxy_) {
    // The proxy is shut down before it is destroyed; without one, the call does nothing but log.
    wrapperProxy_->Uninit();
    wrapperProxy_.reset();
  }
  RTC_LOG(LS_INFO) << LogPrefix() << " , Uninit Capturer Wrapper , End";
  return 0;
}

int CameraCapturerSource::StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) {
  // The id is logged by its length, not up to a terminator, and a negative length counts as empty.
  const VideoCaptureString& id = info.camera.deviceId;
  RTC_LOG(LS_INFO) << LogPrefix() << " , Start Capturer Wrapper, id=" << startId;
  RTC_LOG(LS_INFO) << LogPrefix() << " , Real Start Capturer Wrapper, id=" << startId << " Device-id="
                   << std::string(id.data, static_cast<size_t>(std::max(id.length, 0)))
                   << " Orientation=" << info.camera.orientation << " Width=" << info.format.width
                   << " Height=" << info.format.height << " FrameRate=" << info.format.frameRate;
  {
    webrtc::MutexLock guard(&lock_);
    // A flag left set by a task that never ran would make OnCameraCaptureResult return early each
    // time, and no frame of the new run would be delivered.
    resultPending_ = false;
  }
  if (!wrapperProxy_) {
    RTC_LOG(LS_INFO) << LogPrefix() << " ,Result is -1";
    return -1;
  }
  // Any nonzero wrapper result becomes -1, and the orientation is taken over only after a
  // successful start.
  const int result = wrapperProxy_->Start(static_cast<int32_t>(startId), info, mirrorType()) == 0 ? 0 : -1;
  if (result == 0) {
    SetOrientation(info.camera.orientation);
  }
  RTC_LOG(LS_INFO) << LogPrefix() << " ,Result=" << result;
  return result;
}

// Reports 0 even when there is no wrapper to stop.
int CameraCapturerSource::StopCapturerWrapper(uint32_t startId) {
  RTC_LOG(LS_INFO) << LogPrefix() << " , Stop Capturer Wrapper, id=" << startId;
  RTC_LOG(LS_INFO) << LogPrefix() << " , Real Stop Capturer Wrapper, id=" << startId;
  if (wrapperProxy_) {
    wrapperProxy_->Stop(static_cast<int32_t>(startId));
    RTC_LOG(LS_INFO) << LogPrefix() << " , Real Stop Capturer Wrapper Succeeded, id=" << startId;
  } else {
    RTC_LOG(LS_INFO) << LogPrefix() << " , Real Stop Capturer Wrapper Failed, id=" << startId;
  }
  return 0;
}

uint32_t CameraCapturerSource::NextStartId(uint32_t) {
  webrtc::MutexLock guard(&g_startIdLock);
  // Start ids are shared by all camera sources, run from 1 to 65534 and then return to 1, so 0 is
  // never handed out. The argument is ignored.
  g_startId = g_startId < 65534 ? g_startId + 1 : 1;
  return g_startId;
}

std::unique_ptr<rtc::Thread> CameraCapturerSource::AcquireSourceThread() {
  return zxCaptureSourceThreadCache::Instance().Acquire(SourceThreadKind::kCamera);
}

void CameraCapturerSource::ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) {
  zxCaptureSourceThreadCache::Instance().Release(SourceThreadKind::kCamera, std::move(thread));
}

void CameraCapturerSource::OnCaptureStopped() { StopCapturerWrapper(startId()); }

int CameraCapturerSource::UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) {
  RTC_LOG(LS_INFO) << LogPrefix() << " , Update Mirror Status, Mirror Type = " << static_cast<int32_t>(mirror);
  VideoCapturerSource::UpdateCapturedMirrorStatus(mirror);
  if (wrapperProxy_) {
    wrapperProxy_->UpdateMirrorStatus(mirror);
  }
  return 0;
}

void CameraCapturerSource::OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) {
  // The statistics are refreshed only when the rate counter says so; a result without a buffer is
  // recorded as 0x0.
  if (quality_->UpdateFrameRate()) {
    const webrtc::I420Buffer* buffer = result ? result->buffer.get() : nullptr;
    webrtc::MutexLock guard(&quality_->lock);
    quality_->width = buffer ? buffer->width() : 0;
    quality_->height = buffer ? buffer->height() : 0;
    quality_->id = 0;
    ++quality_->count;
  }
  bool wasPending = false;
  {
    webrtc::MutexLock guard(&lock_);
    // The swap hands the unread older result back to the caller through the reference, so it is
    // not destroyed under the lock.
    std::swap(latestResult_, result);
    wasPending = resultPending_;
    resultPending_ = true;
  }
  // The task already queued will pick up the newer result. If A, B and C arrive before it runs,
  // only A posts a task, and that task delivers C.
  if (wasPending) {
    return;
  }
  if (rtc::Thread* t = thread()) {
    t->PostTask(std::make_unique<CameraCapturerResultQueueTask>(this));
  }
}

void CameraCapturerSource::RunResultTask() {
  std::unique_ptr<CameraCapturerResult> result;
  {
    webrtc::MutexLock guard(&lock_);
    result = std::move(latestResult_);
    // Cleared under the same lock that empties the slot, so a result arriving from now on posts a
    // new task.
    resultPending_ = false;
  }
  // Drops failed results and those of an earlier start: a frame requested under start id 7 is
  // ignored once the source runs under 8.
  if (!result || !result->request || result->code != 0 || !started() ||
      static_cast<uint32_t>(result->request->startId) != startId()) {
    return;
  }
  // Takes its own reference, so the pixels do not depend on result staying alive.
  rtc::scoped_refptr<webrtc::I420BufferInterface> buffer(result->buffer.get());
  std::shared_ptr<FrameWrapper> wrapper = pool_.Acquire(buffer);
  // Without a wrapper from the pool this frame is dropped and the next result is handled as usual.
  if (!wrapper) {
    return;
  }
  VideoDeliveryFrameI420Impl frame(std::move(wrapper), DirtyRegion());
  delivery().DeliverFrame(frame);
}

void CameraCapturerSource::OnCameraCaptureFailed(int32_t startId, int32_t reason) {
  RTC_LOG(LS_INFO) << LogPrefix() << " , On Camera Capture Failed, id=" << startId;
  // The start id travels with the failure, so the handler knows which start it concerns. Without a
  // source thread the failure is only logged.
  if (rtc::Thread* t = thread()) {
    t->PostTask(std::make_unique<CameraCapturerFailedQueueTask>(this, startId, reason));
  }
}

void CameraCapturerSource::RunFailedTask(int32_t startId, int32_t reason) {
  HandleCaptureFailed(static_cast<uint32_t>(startId), reason);
}

CameraCapturerSourceProxy::CameraCapturerSourceProxy() {
  const int count = ++g_liveProxies;
  RTC_LOG(LS_INFO) << "Camera Capturer Source Proxy, Create" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

CameraCapturerSourceProxy::~CameraCapturerSourceProxy() {
  // Done here while this class still exists; from the base destructor, virtual calls would no
  // longer reach its overrides.
  Teardown();
  const int count = --g_liveProxies;
  RTC_LOG(LS_INFO) << "Camera Capturer Source Proxy, Destory" << ", Instance=" << InstanceTag(this)
                   << ", Count=" << count;
}

VideoCapturerSource* CameraCapturerSourceProxy::CreateSource() { return new CameraCapturerSource(); }

int CameraCapturerSourceProxy::LiveCount() { return g_liveProxies.load(); }

}  // namespace zrtc::zxcapture
