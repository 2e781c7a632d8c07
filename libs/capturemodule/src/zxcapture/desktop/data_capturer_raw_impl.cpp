/*
 * Captures a window or a display, one image per call, and withholds images taken while the scene
 * was changing. Start decides which of the two the target is and builds a matching filter strategy
 * over a window provider. Capture applies pending settings, takes an image with the current
 * selection of windows and area, then computes the selection again and compares the two. The
 * second selection is kept for the next call's image, so a steady scene needs one computation per
 * call. A change or a delay code starts a countdown in calls, during which images are taken but
 * not delivered.
 */
#include "zxcapture/desktop/data_capturer_raw_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/capture_result_codes.h"

namespace zrtc::zxcapture {

namespace {

// Runs from 1 to 0xFFFFFF and then back to 1, so a counter that has started never shows 0 and
// cannot overflow.
void Advance(int32_t& counter) { counter = counter >= 0xFFFFFF ? 1 : counter + 1; }

// Codes that start the hold-back countdown again. They still end the current capture, as any
// non-zero check result does.
bool IsDelayCode(int32_t r) {
  switch (r) {
    case result::kDesktopChanged:
    case result::kWindowStateDelay2:
    case result::kWindowStateDelay1:
    case result::kWindowLost:
    case result::kWindowFoundAgain:
    case result::kWindowStateChanged:
    case result::kAreaChanged:
    case result::kHoldBackStart106:
      return true;
    default:
      return false;
  }
}

// Shares no value with the delay codes. In Capture, these and the remaining non-zero codes fill
// the record alike; the split decides which log line is written.
bool IsMajorCode(int32_t r) {
  switch (r) {
    case result::kDisplayBoundsEmpty:
    case result::kDisplayNotConfigured:
    case result::kWindowUnknown:
    case result::kCaptureRefused2:
    case result::kCaptureRefused1:
    case result::kTargetGone:
    case -1:
    case 2:
      return true;
    default:
      return false;
  }
}

// Without a valid area the record's rectangles stay as they were, and rectValid is not touched.
void CopyArea(const CapturerInfo& info, DataCapturerResult& record) {
  if (!info.areaValid) return;
  record.screenInfo.rectValid = true;
  ScreenRect& app = record.screenInfo.appRect;
  app.left = info.windowRect.left;
  app.right = info.windowRect.right;
  app.top = info.windowRect.top;
  app.bottom = info.windowRect.bottom;
  ScreenRect& cap = record.screenInfo.appRectInMonitor;
  cap.left = info.captureRect.left;
  cap.right = info.captureRect.right;
  cap.top = info.captureRect.top;
  cap.bottom = info.captureRect.bottom;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // Longer text is cut to 511 characters plus the terminator.
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace

DataCapturerRawMacImpl::DataCapturerRawMacImpl(ProviderFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return CreateX11WindowProvider(); };
}

// The strategy was built with a raw pointer to the provider, so it is destroyed here, before the
// members go.
DataCapturerRawMacImpl::~DataCapturerRawMacImpl() {
  if (strategy_) {
    RTC_LOG(LS_INFO) << "Destory Filter Instance=" << strategy_.get();
    strategy_.reset();
  }
}

// Counted in calls of Capture: 30 frames per second give 15, about half a second at that pace,
// while 10 give 5, raised to the minimum of 6.
int32_t DataCapturerRawMacImpl::HoldBackCount() const {
  return std::max(6, description_.format.frameRate / 2);
}

// Leaves the provider and the last selection in place; Start replaces or clears them. Until then
// Capture answers -1.
int32_t DataCapturerRawMacImpl::Stop() {
  RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Stop Capture";
  if (strategy_) {
    RTC_LOG(LS_INFO) << "Destory Filter Instance=" << strategy_.get();
    strategy_.reset();
  }
  return 0;
}

// Answers 0, -1 for target 0, or -2 when the target is neither a display nor a window with an
// owning process. After a failure there is no strategy, so captures answer -1.
int32_t DataCapturerRawMacImpl::Start(const VideoCaptureSourceInfo& info) {
  // Has to come before provider_ is replaced below, since the old strategy was given a pointer to
  // the old provider.
  Stop();
  description_ = info;
  // Starts from defaults so that nothing from an earlier session carries over.
  settings_ = CaptureSettings();
  settings_.ownPid = static_cast<int32_t>(getpid());
  settings_.target = info.screen.target;
  settings_.cursorSplit = info.screen.cursorSplit;
  settings_.filterWindow = info.screen.filterWindow;
  settings_.monitorFilterSelfProcess = info.screen.monitorFilterSelfProcess;
  settings_.singleWindowShare = info.screen.singleWindowShare;
  settings_.whiteBoard = info.screen.whiteBoard;
  if (settings_.target == 0) {
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Start Failed For HWND Null";
    return -1;
  }
  provider_ = factory_();
  provider_->SetIncremental(settings_.cursorSplit);
  storedConfig_ = provider_->GetDesktopConfiguration();
  RTC_LOG(LS_INFO) << Printf("Data Capturer Raw Mac Start, Wnd=%lu, Displays Count=%zu",
                             static_cast<unsigned long>(settings_.target), storedConfig_.displays.size());
  for (size_t i = 0; i < storedConfig_.displays.size(); ++i) {
    const DisplayRecord& d = storedConfig_.displays[i];
    RTC_LOG(LS_INFO) << Printf(
        "Data Capturer Raw Mac Start, Displays Count=%zu , [%zu] display id=%d, builtin=%d, left=%d, top=%d, "
        "width=%d, height=%d ",
        storedConfig_.displays.size(), i, static_cast<int>(d.id), d.builtin ? 1 : 0, d.bounds.left, d.bounds.top,
        d.bounds.Width(), d.bounds.Height());
  }
  // One number can name a display or a window. Displays are looked up first, so a target equal to
  // a display id is captured as a display (style 2) and the window query is skipped.
  const uint32_t displayId = static_cast<uint32_t>(settings_.target);
  bool isDisplay = false;
  for (const DisplayRecord& d : storedConfig_.displays)
    if (d.id == displayId) isDisplay = true;
  if (isDisplay) {
    settings_.style = 2;
    strategy_ = std::make_unique<FilterStrategyMonitor>(settings_, provider_.get());
  } else {
    std::optional<WindowDescription> desc = provider_->DescribeWindow(static_cast<uint64_t>(settings_.target));
    if (!desc || desc->ownerPid == 0) {
      settings_.ownerPid = 0;
      RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Start Failed For HWND App Invalid Window=" << settings_.target;
      return -2;
    }
    // Owner and style are filled in before the strategy is constructed, because it receives
    // settings_ at that point.
    settings_.ownerPid = desc->ownerPid;
    settings_.style = 1;
    strategy_ = std::make_unique<FilterStrategyApp>(settings_, provider_.get());
  }
  RTC_LOG(LS_VERBOSE) << "Create Filter Strategy style =" << settings_.style << ",hwnd=" << settings_.target
                      << ",instance=" << strategy_.get();
  captureCounter_ = 0;
  // With no selection stored, the first Capture computes one from scratch.
  currentInfo_.reset();
  delayCounter_ = 0;
  RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Start Capture: Wnd = " << settings_.target;
  return 0;
}

// Needs a strategy, which Capture checks beforehand. An empty slot means no change to that
// setting, not an empty list.
void DataCapturerRawMacImpl::ApplySettings(DataCapturerSettings& s) {
  // Each list handed over once, in this order; process exclusions are only
  // logged (the strategy has no such filter).
  using Settings = DataCapturerSettings;
  using Strategy = DataCapturerFilterStrategy;
  // One row per list: the slot in the settings, the line to log and the strategy method that takes
  // it. A null method means the list is logged and dropped.
  struct ListSetting {
    std::unique_ptr<Settings::List> Settings::*slot;
    const char* line;
    int32_t (Strategy::*apply)(const Strategy::List&);
  };
  static constexpr ListSetting kLists[] = {
      {&Settings::filterHandles, "Data Capturer Raw Mac, Capture Frame Refresh Filter Window List",
       &Strategy::SetFilterHandles},
      {&Settings::notFilterHandles, "Data Capturer Raw Mac, Capture Frame Refresh Include Windows List",
       &Strategy::SetNotFilterHandles},
      {&Settings::notNecessaryHandles, "Data Capturer Raw Mac, Capture Frame Refresh Not Necessary Window List",
       &Strategy::SetNotNecessaryHandles},
      {&Settings::notFilterProcesses, "Data Capturer Raw Mac, Capture Frame Refresh Not Filter Process List", nullptr},
      {&Settings::monitorFilterProcesses, "Data Capturer Raw Mac, Capture Frame Refresh Monitor Filter Process",
       &Strategy::SetFilterProcess},
      {&Settings::appIncludeProcesses, "Data Capturer Raw Mac, Capture Frame Refresh App Include Process",
       &Strategy::SetNotFilterProcess},
  };
  for (const ListSetting& entry : kLists) {
    std::unique_ptr<Settings::List>& list = s.*entry.slot;
    if (!list) {
      continue;
    }
    RTC_LOG(LS_INFO) << entry.line;
    if (entry.apply != nullptr) {
      ((*strategy_).*entry.apply)(*list);
    }
    // Emptying the slot keeps a record that is passed in again from applying the same list twice.
    list.reset();
  }
  if (s.clip) {
    // Insets are distances: a negative one means none (stored unsigned it
    // would consume the whole window).
    auto inset = [](int32_t v) { return static_cast<uint32_t>(std::max(v, 0)); };
    strategy_->SetAppWindowClip(inset(s.clip->left), inset(s.clip->top), inset(s.clip->right),
                                inset(s.clip->bottom));
    s.clip.reset();
  }
}

// The outcome is in the record's code, and bufferValid becomes true only on the path that hands
// over a frame. The order matters: settings come before any selection, and the comparison needs
// both the selection behind the image and the one computed after it.
void DataCapturerRawMacImpl::Capture(std::unique_ptr<DataCapturerResult>& result) {
  // Both counters move even when the call is refused below, so the hold-back is measured in calls
  // and not in images.
  Advance(captureCounter_);
  if (delayCounter_ > 0) --delayCounter_;
  if (!result) {
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Result Instance Null, Capture Times="
                        << captureCounter_;
    return;
  }
  DataCapturerResult& record = *result;
  if (!strategy_) {
    record.code = -1;
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Failed For Filter Startegy Null, Capture Times="
                        << captureCounter_;
    return;
  }
  if (settings_.target == 0) {
    record.code = result::kTargetGone;
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Failed For Window Null1 Type=" << settings_.style
                        << " , Capture Times=" << captureCounter_;
    return;
  }
  const uint64_t target = static_cast<uint64_t>(settings_.target);
  // The window may have closed since the last call. Displays skip this test.
  if (settings_.style == 1 && !provider_->DescribeWindow(target)) {
    record.code = result::kTargetGone;
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Failed For App Window Invalid, Capture Times="
                        << captureCounter_;
    return;
  }
  const bool every30 = captureCounter_ % 30 == 0;
  if (every30) RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Times=" << captureCounter_;
  // When a selection from the last call is reused, new filters first take effect in the check
  // after the image, where they can show up as a changed window set.
  ApplySettings(record.settings);

  // Selection for this image.
  if (!currentInfo_) {
    currentInfo_ = std::make_unique<CapturerInfo>();
    // The layout is stored together with the selection computed from it. A layout change drops the
    // selection further down, so the next call passes here and takes the new layout as its
    // reference; otherwise the same change would be found on each call.
    storedConfig_ = provider_->GetDesktopConfiguration();
    const int32_t r = strategy_->CalcCaptureInfo(storedConfig_, *currentInfo_);
    // Copied before the result is looked at, so a failed selection can still report a valid area.
    CopyArea(*currentInfo_, record);
    if (currentInfo_->areaValid && every30) {
      const DesktopRectLTRB& c = currentInfo_->captureRect;
      RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Frame Cap Area left=" << c.left << " top=" << c.top
                       << " right=" << c.right << " bottom=" << c.bottom;
    }
    if (IsDelayCode(r)) delayCounter_ = HoldBackCount();
    if (r != 0) {
      record.code = r;
      record.bufferValid = false;
      // Forgetting the partial selection makes the next call compute it again.
      currentInfo_.reset();
      return;
    }
  } else {
    CopyArea(*currentInfo_, record);
  }

  // Image.
  Advance(imageCounter_);
  const int32_t maxWidth = currentInfo_->display.maxWidth;
  // Both limits are inclusive: a maximum width of 3360 or 4480 gets the best resolution, 3840 the
  // nominal one.
  const int32_t options = (maxWidth >= 3361 && maxWidth <= 4479) ? kImageNominalResolution : kImageBestResolution;
  lastImageOptions_ = options;
  // Logs when the image counter is at 1, 301, 601 and so on.
  if (imageCounter_ % 300 == 1) {
    RTC_LOG(LS_WARNING) << "Data Capturer Image Strategy Capture Frame , Use Best Capture = "
                        << (options == kImageBestResolution ? 1 : 0) << " , Max Width = " << maxWidth
                        << " , Max Height = " << currentInfo_->display.maxHeight;
  }
  // The previous frame is handed to the provider with the request, so latestFrame_ has to be
  // refilled from the returned image before it is read again.
  int32_t imageCode = 0;
  std::unique_ptr<webrtc::DesktopFrame> image =
      provider_->CreateImage(currentInfo_->windows, currentInfo_->captureRect, options, std::move(latestFrame_));
  if (!image) {
    // A missing image does not end the call. The check below still runs, refreshing the selection,
    // and its code replaces -2 if it finds a more specific cause.
    imageCode = -2;
    RTC_LOG(LS_WARNING) << "Data Capturer Image Strategy Capture Frame CG Image Null";
  } else {
    latestFrame_ = std::move(image);
  }
  record.code = imageCode;

  // Asked again because the window can close while its image is being taken.
  if (settings_.style == 1 && !provider_->DescribeWindow(target)) {
    record.code = result::kTargetGone;
    record.bufferValid = false;
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Failed For App Window Invalid2, Capture Times="
                        << captureCounter_;
    return;
  }

  // Check the selection against the current window stack and configuration.
  std::unique_ptr<CapturerInfo> oldInfo = std::move(currentInfo_);
  currentInfo_ = std::make_unique<CapturerInfo>();
  const DesktopConfig config = provider_->GetDesktopConfiguration();
  int32_t r = strategy_->CalcCaptureInfo(config, *currentInfo_);
  if (currentInfo_->areaValid) {
    CopyArea(*currentInfo_, record);
    if (every30) {
      const DesktopRectLTRB& c = currentInfo_->captureRect;
      RTC_LOG(LS_INFO) << "Data Capturer Raw Win Capture Frame2 Cap Area left=" << c.left << " top=" << c.top
                       << " right=" << c.right << " bottom=" << c.bottom;
    }
  }
  // A changed layout overrides whatever the selection returned, even a major code, since that
  // result was reached in the middle of a change.
  if (!config.SameLayout(storedConfig_)) {
    r = result::kDesktopChanged;
    RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Frame, Desktop Config Change";
    delayCounter_ = HoldBackCount();
  }
  // A selection that failed the check is not reused, so the next call computes a fresh one.
  if (r != 0) currentInfo_.reset();

  // This branch only restarts the countdown; the record is filled and the call ended by the
  // general non-zero case below.
  if (IsDelayCode(r)) {
    RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Frame, Capture Info Result Need Delay Cap, Result=" << r;
    delayCounter_ = HoldBackCount();
  } else if (IsMajorCode(r)) {
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Major Failed, Capturer Info Check Result=" << r;
    record.code = r;
    record.bufferValid = false;
    return;
  }
  if (r != 0) {
    RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Capture Info Check Result=" << r;
    record.code = r;
    record.bufferValid = false;
    return;
  }
  // Only a zero check result gets this far, so currentInfo_ is set and can be compared with the
  // old selection.
  const bool delayEnable = description_.screen.delayEnable;
  // A changed area or window set starts the hold-back (-108) when delays are
  // enabled and clears a running one otherwise; true ends this capture.
  auto holdBack = [&](bool changed, const char* what) {
    if (!changed) {
      return false;
    }
    RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Frame , " << what << " Change Enable Delay " << delayEnable;
    if (!delayEnable) {
      delayCounter_ = 0;
      return false;
    }
    delayCounter_ = HoldBackCount();
    record.code = result::kAreaChanged;
    record.bufferValid = false;
    return true;
  };
  // At 30 frames per second a window that moves once gives kAreaChanged on this call,
  // kStillHeldBack on the next 14, and a frame on the 15th. Each further move restarts the count,
  // so with delays enabled nothing is delivered during a steady drag. An area change that ends the
  // call skips the window comparison.
  if (holdBack(oldInfo->captureRect != currentInfo_->captureRect, "Capturer Area") ||
      holdBack(oldInfo->windows != currentInfo_->windows, "Display Window")) {
    return;
  }
  // Delay codes and layout changes start the countdown whatever delayEnable says, so frames can be
  // held back here even with delays off.
  if (delayCounter_ > 0) {
    record.code = result::kStillHeldBack;
    record.bufferValid = false;
    RTC_LOG(LS_INFO) << "Data Capturer Raw Mac Capture Frame Failed For Filter Info Change Delay Num="
                     << delayCounter_;
    return;
  }
  if (imageCode == 0) {
    if (latestFrame_) {
      // The swap leaves the record's earlier buffer in latestFrame_, from where it goes to the
      // provider with the next image request.
      std::swap(latestFrame_, record.frame);
      record.code = 0;
      record.bufferValid = true;
    } else {
      record.code = -2;
      record.bufferValid = false;
      RTC_LOG(LS_WARNING) << "Data Capturer Raw Mac Capture Frame Failed For Frame Result Null";
    }
  } else {
    // The code is still the -2 stored right after the image request.
    record.bufferValid = false;
    RTC_LOG(LS_WARNING)
        << "Data Capturer Raw Mac Capture Frame Failed For Capturer Startegy Capture Frame Failed, Result="
        << imageCode;
  }
}

}  // namespace zrtc::zxcapture
