/*
 * Runs a camera wrapper on a thread of its own, so callers queue starts, stops and mirror changes
 * without waiting for the camera. Each Start and Stop draws a number under stateLock_, and a
 * queued task acts only if its number is still the latest. With Start 7, Stop 8 and Start 9 all
 * waiting, tasks 7 and 8 do nothing and 9 runs. callbackLock_ separately guards the receiver of
 * results and failures, which Start and Stop detach before they queue anything. Init must come
 * first, since it creates the thread and the camera wrapper.
 */
#include "zxcapture/video/camera/camera_capturer_wrapper_with_thread.h"

#include <chrono>
#include <thread>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/base_message.h"

namespace zrtc::zxcapture {

namespace camera_wrapper {

class StartQueueTask final : public webrtc::QueuedTask {
 public:
  StartQueueTask(CameraCapturerWrapperWithThread* w, int32_t id, const VideoCaptureSourceInfo& i, int32_t m,
                 int32_t n)
      : wrapper(w), startId(id), info(i), mirrorType(m), number(n) {}
  bool Run() override {
    wrapper->RunStart(startId, info, mirrorType, number);
    return true;
  }
  // A raw pointer is enough here: the tasks run on the wrapper's own thread, which its destructor
  // stops before the members go away.
  CameraCapturerWrapperWithThread* wrapper;
  int32_t startId;
  VideoCaptureSourceInfo info;
  int32_t mirrorType;
  int32_t number;
};

class StopQueueTask final : public webrtc::QueuedTask {
 public:
  StopQueueTask(CameraCapturerWrapperWithThread* w, int32_t id, int32_t n) : wrapper(w), startId(id), number(n) {}
  bool Run() override {
    wrapper->RunStop(startId, number);
    return true;
  }
  CameraCapturerWrapperWithThread* wrapper;
  int32_t startId;
  int32_t number;
};

class UpdateCapturedMirrorStatusQueueTask final : public webrtc::QueuedTask {
 public:
  UpdateCapturedMirrorStatusQueueTask(CameraCapturerWrapperWithThread* w, int32_t m) : wrapper(w), mirrorType(m) {}
  bool Run() override {
    wrapper->RunUpdateMirror(mirrorType);
    return true;
  }
  CameraCapturerWrapperWithThread* wrapper;
  int32_t mirrorType;
};

class InitMessageData final : public base_message::MessageDataWithResult {
 public:
  explicit InitMessageData(CameraCapturerWrapperWithThread* w) : wrapper(w) {}
  CameraCapturerWrapperWithThread* wrapper;
};

class InitMessageHandler final : public rtc::MessageHandler {
 public:
  explicit InitMessageHandler(std::unique_ptr<CameraCapturerWrapper>* slot) : slot_(slot) {}
  void OnMessage(rtc::Message* msg) override {
    auto* data = static_cast<InitMessageData*>(msg->pdata);
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Deal Init, Begin";
    // Runs on the new thread and fills the owner's cameraWrapper_ through the slot pointer; an
    // existing wrapper is kept.
    if (!*slot_) {
      *slot_ = std::make_unique<CameraCapturerWrapper>(data->wrapper);
    }
    data->result = 0;
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Deal Init, Succeeded";
  }

 private:
  std::unique_ptr<CameraCapturerWrapper>* slot_;
};

}  // namespace camera_wrapper

namespace {

// Decides whether a running camera must be stopped before a new start: 640x480 at 15 and at 30
// frames per second count as different. The device id is not compared, as the manager keeps a
// separate wrapper for each id.
bool SameCaptureParams(const VideoCaptureSourceInfo& a, const VideoCaptureSourceInfo& b) {
  return a.format.width == b.format.width && a.format.height == b.format.height &&
         a.format.frameRate == b.format.frameRate;
}

}  // namespace

CameraCapturerWrapperWithThread::CameraCapturerWrapperWithThread() = default;

CameraCapturerWrapperWithThread::~CameraCapturerWrapperWithThread() {
  if (thread_) {
    // The camera wrapper is made and used on the thread; end it there.
    struct EndHandler final : rtc::MessageHandler {
      explicit EndHandler(CameraCapturerWrapperWithThread* w) : wrapper(w) {}
      void OnMessage(rtc::Message*) override {
        wrapper->RealStopCapturerWrapper();
        wrapper->cameraWrapper_.reset();
      }
      CameraCapturerWrapperWithThread* wrapper;
    } end(this);
    // Send blocks until the handler has run, so the stack object outlives its use and the camera
    // is stopped before the thread is.
    thread_->Send(RTC_FROM_HERE, &end);
    thread_->Stop();
  }
  cameraWrapper_.reset();
}

// The caller holds stateLock_. Numbers wrap without passing through 0: 16777213 is followed by
// 16777214, and that by 1.
int32_t CameraCapturerWrapperWithThread::NextNumberLocked() {
  startStopNumber_ = startStopNumber_ < 16777214 ? startStopNumber_ + 1 : 1;
  return startStopNumber_;
}

int CameraCapturerWrapperWithThread::Init() {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread, Init Begin";
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread, Create Task Queue";
  thread_ = std::make_unique<rtc::Thread>(std::make_unique<rtc::NullSocketServer>());
  if (!thread_->Start()) {
    thread_.reset();
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread, Init End, Result=" << -1;
    return -1;
  }
  messageNumber_ = messageNumber_ + 1 < 16777215 ? messageNumber_ + 1 : 1;
  camera_wrapper::InitMessageHandler handler(&cameraWrapper_);
  camera_wrapper::InitMessageData data(this);
  // Preset to failure, so Init returns 0 only if the handler really ran. Send waits for it, which
  // keeps the handler and data on the stack valid.
  data.result = -1;
  thread_->Send(RTC_FROM_HERE, &handler, static_cast<uint32_t>(messageNumber_), &data);
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread, Init End, Result=" << data.result;
  return data.result;
}

bool CameraCapturerWrapperWithThread::Start(int32_t startId, const VideoCaptureSourceInfo& info,
                                            int32_t mirrorType, CameraCapturerResultCallback* callback) {
  {
    webrtc::MutexLock guard(&callbackLock_);
    // Detaches the previous receiver, so frames from a camera that is still running are not
    // delivered while the new start is being queued.
    currentCallback_ = nullptr;
  }
  int32_t number = 0;
  {
    webrtc::MutexLock guard(&stateLock_);
    needStart_ = true;
    // Drawing a new number also cancels a stop that is still queued. If the capture parameters
    // match, the camera then keeps running and only its request is replaced.
    number = NextNumberLocked();
  }
  if (!thread_) {
    return false;
  }
  thread_->PostTask(std::make_unique<camera_wrapper::StartQueueTask>(this, startId, info, mirrorType, number));
  {
    webrtc::MutexLock guard(&callbackLock_);
    // Frames that arrive before this point find no receiver and are dropped.
    currentCallback_ = callback;
  }
  return true;
}

void CameraCapturerWrapperWithThread::Stop(int32_t startId) {
  {
    webrtc::MutexLock guard(&callbackLock_);
    // Delivery holds callbackLock_ for the whole call, so this waits for one in progress, and
    // afterwards the old receiver is not called again. A receiver must not call Start or Stop from
    // inside a callback, as it would wait for a lock its own thread holds.
    currentCallback_ = nullptr;
  }
  int32_t number = 0;
  {
    webrtc::MutexLock guard(&stateLock_);
    needStart_ = false;
    number = NextNumberLocked();
  }
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Next Stop id = " << number;
  if (thread_) {
    thread_->PostTask(std::make_unique<camera_wrapper::StopQueueTask>(this, startId, number));
  }
}

void CameraCapturerWrapperWithThread::UpdateCapturedMirrorStatus(int32_t mirrorType) {
  if (thread_) {
    thread_->PostTask(std::make_unique<camera_wrapper::UpdateCapturedMirrorStatusQueueTask>(this, mirrorType));
  }
}

void CameraCapturerWrapperWithThread::RunUpdateMirror(int32_t mirrorType) {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Update Mirror Status, Mirror Type = " << mirrorType;
  if (cameraWrapper_) {
    cameraWrapper_->UpdateMirrorStatus(mirrorType);
  }
}

void CameraCapturerWrapperWithThread::RunStart(int32_t startId, const VideoCaptureSourceInfo& info,
                                               int32_t mirrorType, int32_t number) {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , On Capture Start Task Event, id=" << startId
                   << " , Start Stop id = " << number;
  bool proceed = false;
  bool needStop = false;
  {
    // Start and Stop change the number and needStart_ from the caller's thread, hence the lock.
    // started_ and currentInfo_ are written only on this thread.
    webrtc::MutexLock guard(&stateLock_);
    proceed = number == startStopNumber_ && needStart_;
    needStop = proceed && started_ && !SameCaptureParams(currentInfo_, info);
  }
  if (!proceed) {
    return;
  }
  if (needStop) {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Need Stop Capturer Wrapper";
    // StartCapture on a running module would only swap the request, so going from 640x480 to
    // 1280x720 takes a real stop first.
    RealStopCapturerWrapper();
  }
  int result = -1;
  if (cameraWrapper_) {
    result = cameraWrapper_->StartCapture(startId, info, mirrorType);
  } else {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Result is -1";
  }
  if (result == 0) {
    currentInfo_ = info;
    started_ = true;
    return;
  }
  started_ = false;
  // Also needed after a failed start, because the camera wrapper may still hold a module that was
  // created but did not start.
  RealStopCapturerWrapper();
  // Holds up this thread's queue for 100 ms without holding stateLock_, so callers can still queue
  // a Start or Stop meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool current = false;
  {
    webrtc::MutexLock guard(&stateLock_);
    // If a newer Start or Stop drew a number during the wait, this failure is out of date and goes
    // unreported.
    current = number == startStopNumber_;
  }
  if (current) {
    RealCameraCaptureFailed(startId, result);
  }
}

void CameraCapturerWrapperWithThread::RunStop(int32_t startId, int32_t number) {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , On Capture Stop Task Event, id=" << startId
                   << " , Stop id = " << number;
  bool stop = false;
  {
    webrtc::MutexLock guard(&stateLock_);
    // Skipped when a later Start has taken over, or when nothing is running because the start
    // failed and has already cleaned up.
    stop = number == startStopNumber_ && started_ && !needStart_;
  }
  if (stop) {
    RealStopCapturerWrapper();
    started_ = false;
  }
}

void CameraCapturerWrapperWithThread::RealStopCapturerWrapper() {
  // Forgets the old parameters, so 0x0 is left rather than the size of a capture that has ended.
  currentInfo_.format.width = 0;
  currentInfo_.format.height = 0;
  currentInfo_.format.frameRate = 1;
  if (!cameraWrapper_) {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Real Stop Capturer Wrapper Failed";
    return;
  }
  cameraWrapper_->StopCapture();
}

void CameraCapturerWrapperWithThread::RealCameraCaptureFailed(int32_t startId, int32_t reason) {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper With Thread" << " , Real Camera Capture Failed, id=" << startId
                   << " , Failed Reason = " << reason;
  webrtc::MutexLock guard(&callbackLock_);
  if (currentCallback_ != nullptr) {
    currentCallback_->OnCameraCaptureFailed(startId, reason);
  }
}

// Runs on the capture thread with the camera wrapper's lock_ already held, so callbackLock_ is
// always the inner of the two. Without a receiver the record stays with the camera wrapper, which
// reuses it for the next frame.
void CameraCapturerWrapperWithThread::OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) {
  webrtc::MutexLock guard(&callbackLock_);
  if (currentCallback_ != nullptr) {
    currentCallback_->OnCameraCaptureResult(result);
  }
}

void CameraCapturerWrapperWithThread::OnCameraCaptureFailed(int32_t startId, int32_t reason) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  RealCameraCaptureFailed(startId, reason);
}

}  // namespace zrtc::zxcapture
