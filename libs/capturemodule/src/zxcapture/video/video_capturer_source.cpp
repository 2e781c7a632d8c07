/*
 * Keeps the start and stop state of one capture source and supplies do-nothing defaults for hooks
 * that concrete kinds override. A start draws a fresh id, wires the event sink into the delivery
 * wrapper and then starts the kind's capturer; a stop or an accepted failure report clears the
 * started flag first and then unhooks the delivery. The id and the flag together decide whether a
 * failure report still counts.
 */
#include "zxcapture/video/video_capturer_source.h"

#include "rtckit/rtc_base/logging.h"

namespace zrtc::zxcapture {

// name_ is declared before delivery_, so delivery_ receives the finished name, fallback included.
VideoCapturerSource::VideoCapturerSource(std::string name)
    : name_(name.empty() ? std::string("VideoCapturer") : std::move(name)), delivery_(name_) {}

VideoCapturerSource::~VideoCapturerSource() = default;

int VideoCapturerSource::ConnectToDeliverySink(IVideoFrameDeliverySink* sink) { return delivery_.ConnectSink(sink); }

int VideoCapturerSource::DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) {
  return delivery_.DisconnectSink(sink);
}

// Frame sinks stay connected, so a later Start reaches them without a new connect.
void VideoCapturerSource::StopDelivery() {
  delivery_.ClearEventSink();
  delivery_.ResetFrameCount();
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Stop";
}

int VideoCapturerSource::Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) {
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start Begin, is Start= " << (started_ ? 1 : 0)
                   << " ,Start Id=" << startId_.load();
  // Checked before the running capture is touched, so a wrong type returns -1 and leaves that
  // capture going.
  if (GetSourceType() != info.sourceType) {
    RTC_LOG(LS_INFO) << "Video Capturer Source Start Failed For Invalid Source Type " << info.sourceType;
    return -1;
  }
  if (started_) {
    started_ = false;
    RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start, Stop Wrapper";
    StopCapturerWrapper(startId_);
    RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start, Stop Delivery";
    StopDelivery();
  }
  const uint32_t oldId = startId_;
  // The id moves on even if this start then fails, so reports from the previous capturer no longer
  // match.
  const uint32_t newId = NextStartId(oldId);
  startId_ = newId;
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start, Start New Delivery" << " , Old Start id="
                   << oldId << " , New Start id=" << newId;
  // Set up before the capturer starts, because frames may be delivered before StartCapturerWrapper
  // returns.
  delivery_.SetEventSink(eventSink);
  delivery_.ResetFrameCount();
  RTC_LOG(LS_INFO) << "Video Delivery Wrapper(" << name_ << ") Start";
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start, Start New Wrapper";
  const int r = StartCapturerWrapper(newId, info);
  if (r == 0) {
    started_ = true;
  }
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Start Capture, Result: " << r << " ,id: " << newId;
  if (r != 0) {
    started_ = false;
    StopDelivery();
    // Runs for a start that failed, so a kind's StopCapturerWrapper must cope with a half-started
    // id.
    StopCapturerWrapper(newId);
    return r;
  }
  return 0;
}

int VideoCapturerSource::Stop() {
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Stop Begin, is Start= " << (started_ ? 1 : 0);
  if (!started_) {
    return 0;
  }
  started_ = false;
  StopDelivery();
  StopCapturerWrapper(startId_);
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Stop Capture, id: " << startId_.load();
  return 0;
}

void VideoCapturerSource::HandleCaptureFailed(uint32_t id, int32_t reason) {
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Capture Failed: id = " << id
                   << " , Failed Reason = " << reason << " , Is Start = " << (started_ ? 1 : 0)
                   << " , Start id = " << startId_.load();
  // After a restart from id 5 to 6, a late report for 5 ends here and cannot stop the new capture.
  if (!started_ || id != startId_) {
    return;
  }
  started_ = false;
  OnCaptureStopped();
  // Has to precede StopDelivery, which drops the event sink that this call notifies.
  delivery_.ReportCaptureFailed(reason);
  StopDelivery();
  RTC_LOG(LS_INFO) << "Video Capturer Source(" << name_ << ") Capture Failed: id = " << id << " , End";
}

int VideoCapturerSource::UpdateCapturedImageOrientation(int32_t orientation) {
  orientation_ = orientation;
  return 0;
}

// These defaults ignore their arguments and return 0, which the caller reads as success.
int VideoCapturerSource::SetFilterHandles(void**, int) { return 0; }
int VideoCapturerSource::SetNotFilterHandles(void**, int) { return 0; }
int VideoCapturerSource::SetNotNecessaryHandles(void**, int) { return 0; }
int VideoCapturerSource::SetMonitorFilterProcess(unsigned long*, int) { return 0; }
int VideoCapturerSource::SetAppIncludeProcess(unsigned long*, int) { return 0; }
int VideoCapturerSource::SetAppWindowClip(int, int, int, int) { return 0; }
int VideoCapturerSource::UpdateCaptureFrameRate(int) { return 0; }

int VideoCapturerSource::UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) {
  mirrorType_ = mirror;
  return 0;
}

int VideoCapturerSource::SetScreenDetectDirtyRegion(bool) { return 0; }
int VideoCapturerSource::SetRequestMode(int) { return 0; }
int VideoCapturerSource::GetSourceType() { return -1; }
int VideoCapturerSource::SourceInit() { return 0; }
int VideoCapturerSource::SourceUninit() { return 0; }
int VideoCapturerSource::StartCapturerWrapper(uint32_t, const VideoCaptureSourceInfo&) { return 0; }
int VideoCapturerSource::StopCapturerWrapper(uint32_t) { return 0; }

// Ids run from 1 to 65534 and then wrap: 0 gives 1, 65533 gives 65534, 65534 gives 1. 0 stays the
// value before the first start.
uint32_t VideoCapturerSource::NextStartId(uint32_t current) {
  return static_cast<int32_t>(current) < 65534 ? current + 1 : 1;
}

void VideoCapturerSource::OnCaptureStopped() {}

}  // namespace zrtc::zxcapture
