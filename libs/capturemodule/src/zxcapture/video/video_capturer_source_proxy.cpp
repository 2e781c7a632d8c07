/*
 * Turns public calls on a capture source into blocking messages to the thread that source runs on,
 * and manages the source's lifetime. Control calls pass through Marshal, which logs them and
 * serialises callers from other threads, and then through Send, which wraps a lambda in a message
 * and hands back its result. Initialize has to succeed before the calls have a source to reach;
 * Teardown undoes it and may be repeated.
 */
#include "zxcapture/video/video_capturer_source_proxy.h"

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/base_message.h"

namespace zrtc::zxcapture {

namespace {

// One marshalled call: the data carries the source and the call, the handler
// runs it on the source thread and stores its result. Both live on the
// sender's stack for the duration of the synchronous send.
class SourceCallMessageData : public base_message::MessageDataWithResult {
 public:
  SourceCallMessageData(VideoCapturerSource* s, const std::function<int(VideoCapturerSource&)>& c)
      : source(s), call(c) {}
  VideoCapturerSource* source;
  // Held by reference, not copied: the temporary std::function built from a caller's lambda
  // outlives the blocking send, so it must not be used with a posted message.
  const std::function<int(VideoCapturerSource&)>& call;
};

class SourceCallMessageHandler : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    // The cast is unchecked, so this handler may be sent only with a SourceCallMessageData.
    auto* data = static_cast<SourceCallMessageData*>(msg->pdata);
    data->result = data->call(*data->source);
  }
};

// Empties a thread's queue from within that thread. It ignores its message, so it can be sent
// without data; a null handler with MQID_ANY matches the messages of every handler.
class ClearQueueMessageHandler : public rtc::MessageHandler {
 public:
  explicit ClearQueueMessageHandler(rtc::Thread* t) : thread(t) {}
  void OnMessage(rtc::Message*) override { thread->Clear(nullptr, rtc::MQID_ANY); }
  rtc::Thread* thread;
};

const rtc::Location kSendLocation("video_capturer_source_send", "666");

// Streams the parts one after another into a string: Args(", Count=", 3) gives ", Count=3".
// Separators are up to the caller, as Marshal appends the text directly after the instance tag.
template <typename... Parts>
std::string Args(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace

VideoCapturerSourceProxy::VideoCapturerSourceProxy() {
  RTC_LOG(LS_INFO) << "Video Capturer Source Proxy, Create" << ", Instance=" << InstanceTag(this);
}

// Teardown returns at once if the source is already gone, so an explicit Teardown before
// destruction does no harm.
VideoCapturerSourceProxy::~VideoCapturerSourceProxy() {
  Teardown();
  RTC_LOG(LS_INFO) << "Video Capturer Source Proxy, Destory" << ", Instance=" << InstanceTag(this);
}

// The counter serves as the message id and advances even when nothing is sent. A missing thread
// yields 0 rather than an error, which lets Teardown run on a source that never got its thread.
int VideoCapturerSourceProxy::Send(const std::function<int(VideoCapturerSource&)>& call) {
  ++messageCounter_;
  if (source_ == nullptr || source_->thread() == nullptr) {
    return 0;
  }
  SourceCallMessageHandler handler;
  SourceCallMessageData data(source_, call);
  source_->thread()->Send(kSendLocation, &handler, messageCounter_, &data);
  return data.result;
}

int VideoCapturerSourceProxy::Marshal(const char* text, const std::string& args,
                                      const std::function<int(VideoCapturerSource&)>& call) {
  // Built once and reused for the closing log line, so the start and the result of a call can be
  // matched by their text.
  const std::string line =
      Args("Video Capturer Source Proxy, ", text, ", Instance=", InstanceTag(this), args);
  RTC_LOG(LS_INFO) << line;
  // A missing source is an error here (-1), unlike a source without a thread, for which Send
  // returns 0.
  if (source_ == nullptr) {
    RTC_LOG(LS_INFO) << line << ", Capture Source Null";
    return -1;
  }
  int result = 0;
  if (source_->thread() != nullptr && source_->thread()->IsCurrent()) {
    // From the source's own thread (a sink's callback): it runs at once and
    // must not wait for a caller that waits for this thread.
    result = Send(call);
  } else {
    std::lock_guard<std::mutex> lock(controlMutex_);
    result = Send(call);
  }
  RTC_LOG(LS_INFO) << line << ", Result=" << result;
  return result;
}

// source_ is overwritten without deleting what it held, so call this once, or again only after
// Teardown.
int VideoCapturerSourceProxy::Initialize() {
  source_ = CreateSource();
  if (source_ == nullptr) {
    Teardown();
    return -1;
  }
  // A source that already has a thread after CreateSource keeps it; otherwise the kind supplies
  // one.
  if (source_->thread() == nullptr) {
    source_->SetThread(source_->AcquireSourceThread());
  }
  if (source_->thread() == nullptr) {
    Teardown();
    return -1;
  }
  const int result = Send([](VideoCapturerSource& s) { return s.SourceInit(); });
  // Teardown also runs Stop and SourceUninit after a failed SourceInit, so a kind's SourceUninit
  // must accept a partly initialised source. The init code was saved beforehand and is still what
  // the caller gets.
  if (result != 0) {
    Teardown();
  }
  return result;
}

void VideoCapturerSourceProxy::Teardown() {
  if (source_ == nullptr) {
    return;
  }
  // Capture ends before SourceUninit takes away what it runs on; for a source that is not started
  // this does nothing and returns 0.
  Stop();
  Send([](VideoCapturerSource& s) {
    s.SourceUninit();
    return 0;
  });
  // Taking the thread leaves the source without one, so from here on Send would return 0 instead
  // of queueing work.
  if (std::unique_ptr<rtc::Thread> thread = source_->TakeThread()) {
    // Clearing on the thread itself: once the send returns nothing of this
    // source is running there, and nothing is queued any more.
    ClearQueueMessageHandler clear(thread.get());
    thread->Send(kSendLocation, &clear);
    // Catches whatever was queued between the clearing on the thread and this line.
    thread->Clear(nullptr, rtc::MQID_ANY);
    // Called through the source, so it must come before the delete; ownership of the thread passes
    // to the kind.
    source_->ReleaseSourceThread(std::move(thread));
  }
  delete source_;
  // Later control calls now log a null source and return -1.
  source_ = nullptr;
}

int VideoCapturerSourceProxy::ConnectToDeliverySink(IVideoFrameDeliverySink* sink) {
  // Pointers are logged by their low 16 bits in decimal: an address ending in 0x5678 shows as
  // 22136.
  return Marshal("Connect To Delivery Sink", Args(", Sink=", InstanceTag(sink)),
                 [sink](VideoCapturerSource& s) { return s.ConnectToDeliverySink(sink); });
}

int VideoCapturerSourceProxy::DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) {
  return Marshal("Disconnect To Delivery Sink", Args(", Sink=", InstanceTag(sink)),
                 [sink](VideoCapturerSource& s) { return s.DisconnectToDeliverySink(sink); });
}

int VideoCapturerSourceProxy::Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) {
  return Marshal("Start",
                 Args(" Capture Type=", info.sourceType, " Width=", info.format.width, " Height=", info.format.height,
                      " FrameRate=", info.format.frameRate),
                 [&info, eventSink](VideoCapturerSource& s) { return s.Start(info, eventSink); });
}

int VideoCapturerSourceProxy::Stop() {
  return Marshal("Stop", std::string(), [](VideoCapturerSource& s) { return s.Stop(); });
}

int VideoCapturerSourceProxy::UpdateCapturedImageOrientation(int32_t orientation) {
  return Marshal("Update Captured Image Orientation", Args(", Orient=", orientation),
                 [orientation](VideoCapturerSource& s) { return s.UpdateCapturedImageOrientation(orientation); });
}

int VideoCapturerSourceProxy::SetFilterHandles(void** handles, int count) {
  return Marshal("Set Filter Handles List", Args(", Count=", count), [handles, count](VideoCapturerSource& s) {
    // A null list returns 0 without reaching the source whatever the count, so it does not clear a
    // list set earlier. The proxy itself needs the array only until this call returns.
    return handles == nullptr ? 0 : s.SetFilterHandles(handles, count);
  });
}

int VideoCapturerSourceProxy::SetNotFilterHandles(void** handles, int count) {
  return Marshal("Set Not Filter Handles", Args(", Count=", count), [handles, count](VideoCapturerSource& s) {
    return handles == nullptr ? 0 : s.SetNotFilterHandles(handles, count);
  });
}

int VideoCapturerSourceProxy::SetNotNecessaryHandles(void** handles, int count) {
  return Marshal("Set Not Necessary Handles", Args(", Count=", count), [handles, count](VideoCapturerSource& s) {
    return handles == nullptr ? 0 : s.SetNotNecessaryHandles(handles, count);
  });
}

int VideoCapturerSourceProxy::SetMonitorFilterProcess(unsigned long* processIds, int count) {
  return Marshal("Set Monitor Filter Process List", Args(", Count=", count),
                 [processIds, count](VideoCapturerSource& s) {
                   // Same rule as for the handle lists: null is accepted and leaves the source
                   // untouched.
                   return processIds == nullptr ? 0 : s.SetMonitorFilterProcess(processIds, count);
                 });
}

int VideoCapturerSourceProxy::SetAppIncludeProcess(unsigned long* processIds, int count) {
  return Marshal("Set App Include Process List", Args(", Count=", count),
                 [processIds, count](VideoCapturerSource& s) {
                   return processIds == nullptr ? 0 : s.SetAppIncludeProcess(processIds, count);
                 });
}

int VideoCapturerSourceProxy::SetAppWindowClip(int left, int top, int right, int bottom) {
  return Marshal("Set App Window Clip",
                 Args(", Left=", left, ", Top=", top, ", Right=", right, ", Bottom=", bottom),
                 [=](VideoCapturerSource& s) { return s.SetAppWindowClip(left, top, right, bottom); });
}

int VideoCapturerSourceProxy::UpdateCaptureFrameRate(int frameRate) {
  return Marshal("Update Capture Frame Rate", Args(", New Frame Rate=", frameRate),
                 [frameRate](VideoCapturerSource& s) { return s.UpdateCaptureFrameRate(frameRate); });
}

int VideoCapturerSourceProxy::UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) {
  return Marshal("Update Captured Mirror Status", Args(", Mirror Type=", static_cast<int32_t>(mirror)),
                 [mirror](VideoCapturerSource& s) { return s.UpdateCapturedMirrorStatus(mirror); });
}

int VideoCapturerSourceProxy::SetScreenDetectDirtyRegion(bool open) {
  return Marshal("Set Screen Detect Dirty Region", Args(", Open=", open ? 1 : 0),
                 [open](VideoCapturerSource& s) { return s.SetScreenDetectDirtyRegion(open); });
}

// Goes straight to Send, so a frame that has a source logs nothing here. The caller blocks until
// the source has taken the frame, which is why a reference to it is enough.
int VideoCapturerSourceProxy::PostFrame(const VideoDeliveryFrame& frame) {
  if (source_ == nullptr) {
    RTC_LOG(LS_INFO) << "Video Capturer Source Proxy, Post Frame" << ", Instance=" << InstanceTag(this)
                     << ", width= " << frame.GetWidth() << ", height= " << frame.GetHeight()
                     << ", Capture Source Null";
    return -1;
  }
  return Send([&frame](VideoCapturerSource& s) { return s.PostFrame(frame); });
}

// A kind's proxy may override this; nothing in this class acts on the value.
int VideoCapturerSourceProxy::NeedDeferredDestroy() { return 0; }

}  // namespace zrtc::zxcapture
