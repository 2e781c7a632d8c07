/*
 * Acts as a single capture source in front of two interchangeable backends, a hardware one and a
 * window-list one, and chooses between them on each Start. Sinks and the settings passed through
 * RememberAndApply are kept here, so SwitchTo can hand them to a new backend once it has started.
 * Those settings may thus be given before Start; they return -1 while there is no backend but are
 * not lost. Frame rate and orientation are only forwarded and must be sent again after a switch.
 * Stop drops the backend but keeps sinks and settings.
 */
#include "zxcapture/desktop/video_hw_capture_source_switcher.h"

#include <mutex>

#include "beamora/os/x11_desktop.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/desktop/data_capturer_source.h"
#include "zxcapture/hwcapture/data_hw_capturer_source.h"
#include "zxcapture/hwcapture/hw_log.h"

namespace zrtc::zxcapture {

// No value means the query failed, while an empty list means it worked and found no monitor.
// Monitors after the twentieth are left out, so WantsHardware does not match them and they are
// captured through the window list.
std::optional<std::vector<uint32_t>> ActiveX11DisplayIds() {
  std::vector<beamora::os::X11Monitor> monitors;
  if (beamora::os::X11Desktop::Monitors(&monitors) != beamora::os::X11Status::kOk) return std::nullopt;
  std::vector<uint32_t> ids;
  for (const auto& m : monitors) {
    if (ids.size() >= 20) break;
    ids.push_back(m.id);
  }
  return ids;
}

namespace {

std::shared_ptr<IVideoCaptureSource> CreateWindowListBackend() {
  auto proxy = std::make_unique<DataCapturerSourceProxy>();
  if (proxy->Initialize() != 0) return nullptr;  // Initialize tore it down
  return std::shared_ptr<IVideoCaptureSource>(proxy.release());
}

}  // namespace

void VideoHWCaptureSourceSwitcher::InstallHwLogHook() {
  static std::once_flag once;
  std::call_once(once, [] {
    hwcapture::log::Sink forwarder = [](hwcapture::log::Level, const std::string& text) {
      RTC_LOG(LS_INFO) << text;
    };
    std::lock_guard<std::mutex> guard(hwcapture::log::LogMutex());
    hwcapture::log::SetLogSink(forwarder);
    // Locals are destroyed in reverse order, so at the end of the scope guard would unlock before
    // forwarder went away. Clearing it here keeps the destruction inside the lock.
    forwarder = nullptr;  // the previous sink, destroyed under the mutex
  });
}

VideoHWCaptureSourceSwitcher::VideoHWCaptureSourceSwitcher() : VideoHWCaptureSourceSwitcher(Factories()) {}

VideoHWCaptureSourceSwitcher::VideoHWCaptureSourceSwitcher(Factories factories) : factories_(std::move(factories)) {
  // Each empty factory is filled on its own, so a caller can replace one and keep the defaults for
  // the rest.
  if (!factories_.hardware) factories_.hardware = [] { return std::make_shared<DataHWCapturerSource>(); };
  if (!factories_.windowList) factories_.windowList = CreateWindowListBackend;
  if (!factories_.activeDisplays) factories_.activeDisplays = ActiveX11DisplayIds;
  InstallHwLogHook();
}

VideoHWCaptureSourceSwitcher::~VideoHWCaptureSourceSwitcher() = default;

int VideoHWCaptureSourceSwitcher::ConnectToDeliverySink(IVideoFrameDeliverySink* sink) {
  // The raw pointer is kept even when -1 is returned, and is used again at the next switch. A sink
  // must be disconnected before it is destroyed.
  sinks_.insert(sink);
  return current_ ? current_->ConnectToDeliverySink(sink) : -1;
}

int VideoHWCaptureSourceSwitcher::DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) {
  sinks_.erase(sink);
  return current_ ? current_->DisconnectToDeliverySink(sink) : -1;
}

// The display query runs only after the cheap checks pass. If it fails the answer is no, which
// leads Start to the window-list backend.
bool VideoHWCaptureSourceSwitcher::WantsHardware(const VideoCaptureSourceInfo& info) {
  if (info.sourceType != kCaptureSourceData || !info.format.hardware || info.screen.filterWindow) return false;
  std::optional<std::vector<uint32_t>> displays = factories_.activeDisplays();
  if (!displays) return false;
  RTC_LOG(LS_INFO) << " Find target handle " << info.screen.target;
  for (uint32_t id : *displays) {
    RTC_LOG(LS_INFO) << " Found display handle " << id;
    // The id is widened instead of the target being narrowed: a target of 4294967301 cut to 32
    // bits would wrongly match display 5.
    if (static_cast<int64_t>(id) == info.screen.target) return true;
  }
  return false;
}

// Expects a source that has already started, so one that failed to start is not given sinks or
// settings.
void VideoHWCaptureSourceSwitcher::SwitchTo(std::shared_ptr<IVideoCaptureSource> source) {
  if (current_) {
    current_->Stop();
    current_.reset();
  }
  for (IVideoFrameDeliverySink* sink : sinks_) source->ConnectToDeliverySink(sink);
  // The map replays in ascending SettingKind order. Results are ignored, so a setting the backend
  // refuses does not make Start fail.
  for (auto& [kind, replay] : settings_) replay(source.get());
  current_ = std::move(source);
}

int VideoHWCaptureSourceSwitcher::Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) {
  const bool hardware = WantsHardware(info);
  const int wanted = hardware ? 1 : 0;
  RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start backend " << wanted;
  if (current_) {
    // Nothing is replayed on a restart, since this backend received each remembered setting as it
    // was made. After a fallback backendKind_ is 0, so the next Start that wants hardware does not
    // match here and tries the hardware again.
    if (wanted == backendKind_) {
      RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start backend no changed restart capture";
      return current_->Start(info, eventSink);
    }
    RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start backend changed stop old capture";
    // The old backend goes before the new one is tried, so if the new start fails no backend
    // remains and later calls answer -1 until a Start succeeds.
    current_->Stop();
    current_.reset();
  }
  if (hardware) {
    RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start hardware backend";
    std::shared_ptr<IVideoCaptureSource> source = factories_.hardware();
    // A null source and a failed start are treated alike: both fall through to the window-list
    // backend with the same info and event sink.
    if (source && source->Start(info, eventSink) == 0) {
      SwitchTo(std::move(source));
      backendKind_ = 1;
      return 0;
    }
    RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start hardware backend failed. fallback to webrtc backedn.";
  }
  RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start webrtc backend";
  std::shared_ptr<IVideoCaptureSource> source = factories_.windowList();
  if (!source) return -1;
  if (source->Start(info, eventSink) != 0) {
    RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher start webrtc backend failed.";
    return -1;
  }
  SwitchTo(std::move(source));
  backendKind_ = 0;
  return 0;
}

int VideoHWCaptureSourceSwitcher::Stop() {
  RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher Stop.";
  if (!current_) return -1;
  // The backend is released only if it stopped; after a failure it stays, so Stop can be called
  // again.
  if (current_->Stop() == 0) {
    current_.reset();
    return 0;
  }
  return -1;
}

int VideoHWCaptureSourceSwitcher::UpdateCapturedImageOrientation(int32_t orientation) {
  return current_ ? current_->UpdateCapturedImageOrientation(orientation) : -1;
}

// Holds one replay per kind, so a later call replaces the earlier one. The replay is stored before
// it is applied and stays stored even if the backend rejects it.
int VideoHWCaptureSourceSwitcher::RememberAndApply(SettingKind kind, Replay replay) {
  settings_[kind] = std::move(replay);
  return current_ ? settings_[kind](current_.get()) : -1;
}

namespace {

// The copy lets the replay outlive the caller's array. A null array with count 3 becomes three
// null handles. Callers must refuse a negative count first, as the cast to size_t would turn -1
// into a huge size.
std::vector<void*> CopyHandles(void** handles, int count) {
  return handles ? std::vector<void*>(handles, handles + count) : std::vector<void*>(static_cast<size_t>(count));
}

std::vector<unsigned long> CopyIds(unsigned long* ids, int count) {
  return ids ? std::vector<unsigned long>(ids, ids + count) : std::vector<unsigned long>(static_cast<size_t>(count));
}

}  // namespace

int VideoHWCaptureSourceSwitcher::SetFilterHandles(void** handles, int count) {
  if (count < 0) return -1;
  // The lambda is mutable because the setter takes a non-const pointer, which a captured vector
  // only gives in a mutable lambda.
  return RememberAndApply(kFilterHandles, [v = CopyHandles(handles, count)](IVideoCaptureSource* s) mutable {
    return s->SetFilterHandles(v.data(), static_cast<int>(v.size()));
  });
}

int VideoHWCaptureSourceSwitcher::SetNotFilterHandles(void** handles, int count) {
  if (count < 0) return -1;
  return RememberAndApply(kNotFilterHandles, [v = CopyHandles(handles, count)](IVideoCaptureSource* s) mutable {
    return s->SetNotFilterHandles(v.data(), static_cast<int>(v.size()));
  });
}

int VideoHWCaptureSourceSwitcher::SetNotNecessaryHandles(void** handles, int count) {
  if (count < 0) return -1;
  return RememberAndApply(kNotNecessaryHandles, [v = CopyHandles(handles, count)](IVideoCaptureSource* s) mutable {
    return s->SetNotNecessaryHandles(v.data(), static_cast<int>(v.size()));
  });
}

int VideoHWCaptureSourceSwitcher::SetMonitorFilterProcess(unsigned long* processIds, int count) {
  if (count < 0) return -1;
  // The ids are copied for the same reason as the handles; a null array yields count zeros.
  return RememberAndApply(kMonitorFilterProcess, [v = CopyIds(processIds, count)](IVideoCaptureSource* s) mutable {
    return s->SetMonitorFilterProcess(v.data(), static_cast<int>(v.size()));
  });
}

int VideoHWCaptureSourceSwitcher::SetAppIncludeProcess(unsigned long* processIds, int count) {
  if (count < 0) return -1;
  return RememberAndApply(kAppIncludeProcess, [v = CopyIds(processIds, count)](IVideoCaptureSource* s) mutable {
    return s->SetAppIncludeProcess(v.data(), static_cast<int>(v.size()));
  });
}

int VideoHWCaptureSourceSwitcher::SetAppWindowClip(int left, int top, int right, int bottom) {
  return RememberAndApply(kAppWindowClip, [=](IVideoCaptureSource* s) {
    return s->SetAppWindowClip(left, top, right, bottom);
  });
}

int VideoHWCaptureSourceSwitcher::UpdateCaptureFrameRate(int frameRate) {
  RTC_LOG(LS_INFO) << "VideoHWCaptureSourceSwitcher UpdateCaptureFrameRate " << frameRate;
  // Not remembered: a rate given while there is no backend is dropped, and a new backend does not
  // receive the earlier one.
  return current_ ? current_->UpdateCaptureFrameRate(frameRate) : -1;
}

int VideoHWCaptureSourceSwitcher::UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) {
  return RememberAndApply(kMirrorStatus, [=](IVideoCaptureSource* s) { return s->UpdateCapturedMirrorStatus(mirror); });
}

int VideoHWCaptureSourceSwitcher::SetScreenDetectDirtyRegion(bool open) {
  return RememberAndApply(kDirtyRegion, [=](IVideoCaptureSource* s) { return s->SetScreenDetectDirtyRegion(open); });
}

int VideoHWCaptureSourceSwitcher::PostFrame(const VideoDeliveryFrame& frame) {
  return current_ ? current_->PostFrame(frame) : -1;
}

}  // namespace zrtc::zxcapture
