#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// The screen and window source handed out by the data factory. It owns at
// most one backend (the hardware display stream, or the window-list source)
// and replays the sinks and the last settings into each new backend. Not
// thread-safe: the caller uses it from one thread at a time.
class VideoHWCaptureSourceSwitcher final : public IVideoCaptureSource {
 public:
  struct Factories {
    // The hardware backend (may answer null).
    std::function<std::shared_ptr<IVideoCaptureSource>()> hardware;
    // The window-list backend, initialised; null when it cannot be made.
    std::function<std::shared_ptr<IVideoCaptureSource>()> windowList;
    // The active display ids (room for 20); nothing when the query failed.
    std::function<std::optional<std::vector<uint32_t>>()> activeDisplays;
  };

  VideoHWCaptureSourceSwitcher();
  explicit VideoHWCaptureSourceSwitcher(Factories factories);
  ~VideoHWCaptureSourceSwitcher() override;

  int ConnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
  int DisconnectToDeliverySink(IVideoFrameDeliverySink* sink) override;
  int Start(const VideoCaptureSourceInfo& info, IVideoCaptureSourceEventSink* eventSink) override;
  int Stop() override;
  int UpdateCapturedImageOrientation(int32_t orientation) override;
  int SetFilterHandles(void** handles, int count) override;
  int SetNotFilterHandles(void** handles, int count) override;
  int SetNotNecessaryHandles(void** handles, int count) override;
  int SetMonitorFilterProcess(unsigned long* processIds, int count) override;
  int SetAppIncludeProcess(unsigned long* processIds, int count) override;
  int SetAppWindowClip(int left, int top, int right, int bottom) override;
  int UpdateCaptureFrameRate(int frameRate) override;
  int UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) override;
  int SetScreenDetectDirtyRegion(bool open) override;
  int PostFrame(const VideoDeliveryFrame& frame) override;

  // 1 hardware, 0 window list.
  int backendKind() const { return backendKind_; }
  IVideoCaptureSource* current() const { return current_.get(); }

  // Installs the forwarder of the hardware path's log into the module log
  // (once per process).
  static void InstallHwLogHook();

 private:
  enum SettingKind {
    kFilterHandles = 1,
    kNotFilterHandles,
    kNotNecessaryHandles,
    kMonitorFilterProcess,
    kAppIncludeProcess,
    kAppWindowClip,
    kMirrorStatus,
    kDirtyRegion,
  };
  using Replay = std::function<int(IVideoCaptureSource*)>;

  bool WantsHardware(const VideoCaptureSourceInfo& info);
  int RememberAndApply(SettingKind kind, Replay replay);
  void SwitchTo(std::shared_ptr<IVideoCaptureSource> source);

  Factories factories_;
  int backendKind_ = 0;
  std::shared_ptr<IVideoCaptureSource> current_;
  std::set<IVideoFrameDeliverySink*> sinks_;
  std::map<int, Replay> settings_;
};

// The X11 display ids (RandR output ids) of the active monitors.
std::optional<std::vector<uint32_t>> ActiveX11DisplayIds();

}  // namespace zrtc::zxcapture
