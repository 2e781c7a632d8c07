#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/desktop/desktop_types.h"

namespace zrtc::zxcapture {

// The capture settings a strategy receives from the capturer at creation.
struct CaptureSettings {
  int32_t ownPid = 0;
  int64_t target = 0;
  int32_t style = 0;  // 1 window, 2 display
  int32_t ownerPid = 0;
  bool cursorSplit = false;
  bool filterWindow = false;
  bool monitorFilterSelfProcess = false;
  bool singleWindowShare = false;
  bool whiteBoard = false;
};

// The result of one strategy run.
struct CapturerInfo {
  int64_t handle = 0;
  DisplayRecord display;
  std::vector<uint64_t> windows;  // front to back
  bool areaValid = false;
  DesktopRectLTRB windowRect;
  DesktopRectLTRB captureRect;
};

// Decides which windows and which rectangle one capture composes. Setters
// lock the strategy's mutex; CalcCaptureInfo and SetAppWindowClip run on the
// capture timer's thread only.
class DataCapturerFilterStrategy {
 public:
  using List = std::vector<uint64_t>;
  virtual ~DataCapturerFilterStrategy() = default;
  virtual int32_t CalcCaptureInfo(const DesktopConfig& config, CapturerInfo& info) = 0;
  virtual int32_t SetFilterHandles(const List& list) = 0;
  virtual int32_t SetNotFilterHandles(const List& list) = 0;
  virtual int32_t SetNotNecessaryHandles(const List& list) = 0;
  virtual int32_t SetNotFilterProcess(const List& list) = 0;
  virtual int32_t SetFilterProcess(const List& list) = 0;
  virtual int32_t SetAppWindowClip(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) = 0;

 protected:
  static bool Contains(const List& list, uint64_t value);
};

// Display capture: every on-screen window except those asked to be hidden.
class FilterStrategyMonitor final : public DataCapturerFilterStrategy {
 public:
  FilterStrategyMonitor(const CaptureSettings& settings, WindowProvider* provider);

  int32_t CalcCaptureInfo(const DesktopConfig& config, CapturerInfo& info) override;
  int32_t SetFilterHandles(const List& list) override;
  int32_t SetNotFilterHandles(const List& list) override;
  int32_t SetNotNecessaryHandles(const List& list) override;
  int32_t SetNotFilterProcess(const List& list) override;
  int32_t SetFilterProcess(const List& list) override;
  int32_t SetAppWindowClip(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }

  std::set<uint64_t> ExcludedProcessesForTesting();

 private:
  void RebuildExcludedLocked();

  const CaptureSettings settings_;
  WindowProvider* const provider_;
  webrtc::Mutex mutex_;
  List filterHandles_;
  List includeHandles_;
  List notNecessaryHandles_;
  List filterProcesses_;
  std::set<uint64_t> excludedProcesses_;
};

// Window capture: one application window with its companions, clipped to
// the display holding most of it.
class FilterStrategyApp final : public DataCapturerFilterStrategy {
 public:
  FilterStrategyApp(const CaptureSettings& settings, WindowProvider* provider);

  int32_t CalcCaptureInfo(const DesktopConfig& config, CapturerInfo& info) override;
  int32_t SetFilterHandles(const List& list) override;
  int32_t SetNotFilterHandles(const List& list) override;
  int32_t SetNotNecessaryHandles(const List& list) override;
  int32_t SetNotFilterProcess(const List& list) override;
  int32_t SetFilterProcess(const List&) override { return 0; }
  int32_t SetAppWindowClip(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) override;

  bool presentationApplication() const { return presentation_; }

 private:
  int32_t CalcWhiteBoard(const DesktopConfig& config, CapturerInfo& info);
  int32_t CalcNormal(const DesktopConfig& config, CapturerInfo& info);
  // Cuts the clip insets from `rect` when clipping is on.
  DesktopRectLTRB Clip(const DesktopRectLTRB& rect) const;

  const CaptureSettings settings_;
  WindowProvider* const provider_;
  webrtc::Mutex mutex_;
  bool clipOn_ = false;
  uint32_t clipLeft_ = 0, clipTop_ = 0, clipRight_ = 0, clipBottom_ = 0;
  List filterHandles_;
  List includeHandles_;
  List notNecessaryHandles_;
  List includeProcesses_;
  int32_t ownerPid_ = 0;
  bool presentation_ = false;
  DesktopRectLTRB savedCaptureRect_;
  bool initialised_ = false;
  bool valid_ = true;
};

// Picks the display holding the largest part of `rect` (the first on a tie)
// and sets the info's capture rectangle to that part with even size.
// 0, -3020006 (on no display) or -104 (empty after rounding).
int32_t ChooseDisplay(const DesktopConfig& config, const DesktopRectLTRB& rect, CapturerInfo& info);

// True when `rect` equals the bounds of one of the displays.
bool CoversDisplay(const DesktopConfig& config, const DesktopRectLTRB& rect);

}  // namespace zrtc::zxcapture
