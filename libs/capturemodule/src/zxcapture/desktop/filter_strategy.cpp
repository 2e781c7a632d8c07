/*
 * Works out, for one capture pass, which windows to compose and which rectangle of which display
 * to take. The display variant starts from a display's bounds and leaves windows out of the
 * on-screen list. The window variant starts from a target window, gathers the windows that belong
 * with it, cuts the clip insets and lets ChooseDisplay pick the display and an even-sized
 * rectangle. List setters only store their input under the mutex, and the next CalcCaptureInfo
 * reads it. The window variant also carries state between runs, so its answer can depend on the
 * one before.
 */
#include "zxcapture/desktop/filter_strategy.h"

#include <algorithm>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/capture_result_codes.h"

namespace zrtc::zxcapture {

DesktopRectLTRB DesktopRectLTRB::Intersect(const DesktopRectLTRB& o) const {
  return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

int64_t DesktopRectLTRB::IntersectionArea(const DesktopRectLTRB& o) const {
  const DesktopRectLTRB i = Intersect(o);
  // The width is widened before multiplying, because 65536 x 65536 already exceeds 32 bits. The
  // emptiness test comes first, since two negative sides would multiply to a positive area.
  return i.IsEmpty() ? 0 : static_cast<int64_t>(i.Width()) * i.Height();
}

bool DesktopConfig::SameLayout(const DesktopConfig& o) const {
  if (bounds != o.bounds || pixelBounds != o.pixelBounds || scale != o.scale ||
      displays.size() != o.displays.size())
    return false;
  // Displays are compared by position, so the same displays listed in another order count as a
  // changed layout.
  for (size_t i = 0; i < displays.size(); ++i) {
    const DisplayRecord& a = displays[i];
    const DisplayRecord& b = o.displays[i];
    if (a.id != b.id || a.bounds != b.bounds || a.pixelBounds != b.pixelBounds || a.scale != b.scale) return false;
  }
  return true;
}

DesktopRectLTRB WindowDescription::Rect() const {
  if (!hasBounds) return {};
  const int32_t l = static_cast<int32_t>(x);
  const int32_t t = static_cast<int32_t>(y);
  // Position and size are converted separately and then added, so the result's width equals the
  // converted width wherever the window stands.
  return {l, t, l + static_cast<int32_t>(width), t + static_cast<int32_t>(height)};
}

bool DataCapturerFilterStrategy::Contains(const List& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

namespace {

// Going through uint32_t stops sign extension: -1 becomes 4294967295, not the largest 64-bit
// value. Set entries and lookups have to use the same key form to match.
uint64_t PidKey(int32_t pid) { return static_cast<uint64_t>(static_cast<uint32_t>(pid)); }

// Both names must match, so another program's window titled Cursor is still captured.
bool IsCursorWindow(const WindowDescription& w) { return w.name == "Cursor" && w.ownerName == "Window Server"; }

}  // namespace

// The match is exact and uses bounds, not pixelBounds; a window one unit short of the display edge
// does not count.
bool CoversDisplay(const DesktopConfig& config, const DesktopRectLTRB& rect) {
  for (const DisplayRecord& d : config.displays)
    if (d.bounds == rect) return true;
  return false;
}

int32_t ChooseDisplay(const DesktopConfig& config, const DesktopRectLTRB& rect, CapturerInfo& info) {
  int best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < config.displays.size(); ++i) {
    const int64_t area = rect.IntersectionArea(config.displays[i].bounds);
    // The strict comparison keeps the first display on a tie and leaves best at -1 when nothing
    // overlaps.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) return result::kWindowAreaEmpty;
  const DesktopRectLTRB part = rect.Intersect(config.displays[best].bounds);
  info.areaValid = true;
  // Clearing the low bit rounds each side down while the top left corner stays put: a part of 101
  // x 51 becomes 100 x 50. A part one unit wide becomes 0 wide and is refused below.
  info.captureRect = {part.left, part.top, part.left + (part.Width() & ~1), part.top + (part.Height() & ~1)};
  if (info.captureRect.IsEmpty()) return result::kAreaEmptyAfterRounding;
  info.display = config.displays[best];
  return 0;
}

FilterStrategyMonitor::FilterStrategyMonitor(const CaptureSettings& settings, WindowProvider* provider)
    : settings_(settings), provider_(provider) {
  RTC_LOG(LS_INFO) << "Filter Monitor, Init";
  webrtc::MutexLock guard(&mutex_);
  RebuildExcludedLocked();
}

// Requires mutex_ to be held. The set is rebuilt from nothing, so a new process list replaces the
// old one while the own pid is added back when the settings ask for it. With window filtering off
// the set stays empty.
void FilterStrategyMonitor::RebuildExcludedLocked() {
  excludedProcesses_.clear();
  if (!settings_.filterWindow) return;
  if (settings_.monitorFilterSelfProcess) excludedProcesses_.insert(PidKey(settings_.ownPid));
  excludedProcesses_.insert(filterProcesses_.begin(), filterProcesses_.end());
}

std::set<uint64_t> FilterStrategyMonitor::ExcludedProcessesForTesting() {
  webrtc::MutexLock guard(&mutex_);
  return excludedProcesses_;
}

int32_t FilterStrategyMonitor::SetFilterHandles(const List& list) {
  webrtc::MutexLock guard(&mutex_);
  filterHandles_ = list;
  return 0;
}

int32_t FilterStrategyMonitor::SetNotFilterHandles(const List& list) {
  webrtc::MutexLock guard(&mutex_);
  includeHandles_ = list;
  return 0;
}

int32_t FilterStrategyMonitor::SetNotNecessaryHandles(const List& list) {
  webrtc::MutexLock guard(&mutex_);
  notNecessaryHandles_ = list;
  return 0;
}

// Nothing is stored here, so an include list by process has no effect on display capture; the call
// still reports success.
int32_t FilterStrategyMonitor::SetNotFilterProcess(const List& list) {
  RTC_LOG(LS_INFO) << "Filter Monitor, Set Not Filter Process Count=" << list.size();
  return 0;
}

int32_t FilterStrategyMonitor::SetFilterProcess(const List& list) {
  RTC_LOG(LS_INFO) << "Filter Monitor, Set Filter Process Count=" << list.size();
  // One lock spans the new list and the rebuilt set, so a running CalcCaptureInfo sees either the
  // old exclusions or the new ones, not a mixture.
  webrtc::MutexLock guard(&mutex_);
  filterProcesses_ = list;
  RebuildExcludedLocked();
  return 0;
}

// Resolves the target display first, then filters the on-screen windows in the order the provider
// lists them. The capture rectangle is the display's full bounds, without the even rounding that
// ChooseDisplay applies.
int32_t FilterStrategyMonitor::CalcCaptureInfo(const DesktopConfig& config, CapturerInfo& info) {
  info.handle = settings_.target;
  info.areaValid = false;
  info.windowRect = {};
  info.captureRect = {};
  if (config.displays.empty()) return result::kDisplayNotConfigured;
  // A provisional choice, so info.display holds a configured display even when the target is not
  // found below.
  info.display = config.displays.front();
  info.windows.clear();
  const uint32_t id = static_cast<uint32_t>(settings_.target);
  const DisplayRecord* display = nullptr;
  // A built-in target is matched by the builtin flag instead of its id. There is no second try by
  // id: if no display carries the flag, the run ends with kDisplayNotConfigured.
  if (provider_->IsBuiltinDisplay(id)) {
    for (const DisplayRecord& d : config.displays)
      if (d.builtin) {
        display = &d;
        break;
      }
  } else {
    for (const DisplayRecord& d : config.displays)
      if (d.id == id) {
        display = &d;
        break;
      }
  }
  if (!display) return result::kDisplayNotConfigured;
  info.display = *display;
  info.areaValid = true;
  info.windowRect = info.captureRect = display->bounds;
  if (display->bounds.IsEmpty()) {
    info.areaValid = false;
    return result::kDisplayBoundsEmpty;
  }
  std::optional<std::vector<WindowDescription>> list = provider_->CopyWindowInfo(kWindowListOnScreenOnly, 0);
  if (!list || list->empty()) return result::kDisplayQueryFailed;
  // Taken only after the window query, so setters on other threads do not wait for the provider.
  webrtc::MutexLock guard(&mutex_);
  for (const WindowDescription& w : *list) {
    const uint64_t n = w.number;
    // With filtering off the handle and process lists are ignored and only the cursor window is
    // dropped.
    if (!settings_.filterWindow) {
      if (!IsCursorWindow(w)) info.windows.push_back(n);
      continue;
    }
    // The include list is tested first and so wins: a window that is in both the include and the
    // filter list is kept.
    if (Contains(includeHandles_, n)) {
      info.windows.push_back(n);
      continue;
    }
    if (Contains(filterHandles_, n) || Contains(notNecessaryHandles_, n) ||
        excludedProcesses_.count(PidKey(w.ownerPid)) || IsCursorWindow(w))
      continue;
    info.windows.push_back(n);
  }
  return 0;
}

FilterStrategyApp::FilterStrategyApp(const CaptureSettings& settings, WindowProvider* provider)
    : settings_(settings), provider_(provider) {
  // The owner is looked up only once, at construction. If the window is unknown then, ownerPid_
  // stays 0 and presentation handling stays off for the life of this object.
  std::optional<WindowDescription> target = provider_->DescribeWindow(static_cast<uint64_t>(settings_.target));
  ownerPid_ = target ? target->ownerPid : 0;
  const std::string owner = target ? target->ownerName : std::string();
  presentation_ = owner.find("Microsoft PowerPoint") != std::string::npos || owner.find("Keynote") != std::string::npos;
}

int32_t FilterStrategyApp::SetFilterHandles(const List& list) {
  RTC_LOG(LS_INFO) << "Filter App, Set Filter Handles Count=" << list.size();
  webrtc::MutexLock guard(&mutex_);
  filterHandles_ = list;
  return 0;
}

int32_t FilterStrategyApp::SetNotFilterHandles(const List& list) {
  RTC_LOG(LS_INFO) << "Filter App, Set Not Filter Handles Count=" << list.size();
  webrtc::MutexLock guard(&mutex_);
  includeHandles_ = list;
  return 0;
}

int32_t FilterStrategyApp::SetNotNecessaryHandles(const List& list) {
  RTC_LOG(LS_INFO) << "Filter App, Set Not Necessary Handles Count=" << list.size();
  webrtc::MutexLock guard(&mutex_);
  notNecessaryHandles_ = list;
  return 0;
}

int32_t FilterStrategyApp::SetNotFilterProcess(const List& list) {
  RTC_LOG(LS_INFO) << "Filter App, Set Not Filter Process Count=" << list.size();
  webrtc::MutexLock guard(&mutex_);
  includeProcesses_ = list;
  return 0;
}

int32_t FilterStrategyApp::SetAppWindowClip(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  // Four zeros mean no clipping. The values are insets from each edge, not coordinates. No lock is
  // taken because this runs on the same thread as CalcCaptureInfo.
  if (left == 0 && top == 0 && right == 0 && bottom == 0) {
    clipOn_ = false;
    return 0;
  }
  clipOn_ = true;
  clipLeft_ = left;
  clipTop_ = top;
  clipRight_ = right;
  clipBottom_ = bottom;
  RTC_LOG(LS_INFO) << "Filter App Window Clip left=" << left << " top=" << top << " right=" << right
                   << " bottomm=" << bottom;
  return 0;
}

DesktopRectLTRB FilterStrategyApp::Clip(const DesktopRectLTRB& r) const {
  if (!clipOn_) return r;
  // 64-bit so that large insets make the rectangle empty instead of wrapping.
  auto cut = [](int32_t v, int64_t d) {
    return static_cast<int32_t>(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX));
  };
  // Insets of 10, 20, 30 and 40 turn {100, 100, 500, 400} into {110, 120, 470, 360}. The right and
  // bottom insets are widened before the minus sign, as negating an unsigned 30 would give
  // 4294967266.
  return {cut(r.left, clipLeft_), cut(r.top, clipTop_), cut(r.right, -static_cast<int64_t>(clipRight_)),
          cut(r.bottom, -static_cast<int64_t>(clipBottom_))};
}

int32_t FilterStrategyApp::CalcCaptureInfo(const DesktopConfig& config, CapturerInfo& info) {
  const int32_t result = settings_.whiteBoard ? CalcWhiteBoard(config, info) : CalcNormal(config, info);
  // CalcNormal compares against this on the next run to stay on the same display. A run that fails
  // early saves the empty rectangle, which gives no preference.
  savedCaptureRect_ = info.captureRect;
  return result;
}

// Captures the target plus windows of the included processes. The handle lists, companion search
// and found/lost tracking of CalcNormal play no part here.
int32_t FilterStrategyApp::CalcWhiteBoard(const DesktopConfig& config, CapturerInfo& info) {
  const uint64_t target = static_cast<uint64_t>(settings_.target);
  info.handle = settings_.target;
  info.areaValid = false;
  info.windowRect = {};
  info.captureRect = {};
  if (config.displays.empty()) return result::kNoDisplayConfigured;
  info.display = config.displays.front();
  info.windows.clear();
  std::optional<WindowDescription> desc = provider_->DescribeWindow(target);
  if (!desc) return result::kWindowUnknown;
  if (!desc->onScreen) return result::kWindowNotOnScreen;
  info.windowRect = desc->Rect();
  if (info.windowRect.IsEmpty()) return result::kWindowAreaEmpty;
  const DesktopRectLTRB r = Clip(info.windowRect);
  if (r.IsEmpty()) return result::kWindowAreaEmpty;
  info.windows.push_back(target);
  List includeProcesses;
  {
    webrtc::MutexLock guard(&mutex_);
    includeProcesses = includeProcesses_;
  }
  if (!includeProcesses.empty()) {
    std::optional<std::vector<WindowDescription>> list = provider_->CopyWindowInfo(kWindowListRelative, target);
    if (!list || list->empty()) return result::kWindowUnknown;
    // The list is refilled in the provider's order, so the target keeps its place in the stacking
    // among the included windows.
    info.windows.clear();
    bool met = false;
    for (const WindowDescription& w : *list) {
      if (w.number == target) {
        info.windows.push_back(w.number);
        met = true;
      } else if (Contains(includeProcesses, PidKey(w.ownerPid))) {
        info.windows.push_back(w.number);
      }
    }
    // Included windows alone are not enough; the target itself must appear in the list.
    if (!met) return result::kWindowUnknown;
  }
  return ChooseDisplay(config, r, info);
}

int32_t FilterStrategyApp::CalcNormal(const DesktopConfig& config, CapturerInfo& info) {
  const uint64_t target = static_cast<uint64_t>(settings_.target);
  uint64_t captureHandle = target;
  std::optional<WindowDescription> targetDesc = provider_->DescribeWindow(target);
  // For a WPS Office target, the first WPS Office window that exactly covers a display is captured
  // in its place. A window number of 0 ends the search but keeps the original target.
  if (targetDesc && targetDesc->ownerName.find("WPS Office") != std::string::npos) {
    std::optional<std::vector<WindowDescription>> list = provider_->CopyWindowInfo(kWindowListRelative, target);
    if (list) {
      for (const WindowDescription& w : *list) {
        if (w.ownerName.find("WPS Office") != std::string::npos && CoversDisplay(config, w.Rect())) {
          if (w.number != 0) captureHandle = w.number;
          break;
        }
      }
    }
  }
  info.handle = static_cast<int64_t>(captureHandle);
  info.areaValid = false;
  info.windowRect = {};
  info.captureRect = {};
  // valid_ starts out true, so this flag keeps the first run from reporting a loss: a window
  // missing from that run's list gives kWindowNotFound, not kWindowLost.
  const bool wasInitialised = initialised_;
  initialised_ = true;
  if (config.displays.empty()) {
    RTC_LOG(LS_INFO) << "Filter App, Window Not In Any Monitor";
    return result::kNoDisplayConfigured;
  }
  info.display = config.displays.front();
  info.windows.clear();
  std::optional<std::vector<WindowDescription>> list = provider_->CopyWindowInfo(kWindowListRelative, captureHandle);
  if (!list || list->empty()) return result::kWindowNotFound;
  std::optional<WindowDescription> handleDesc =
      captureHandle == target ? targetDesc : provider_->DescribeWindow(captureHandle);
  // Without a description the layer falls back to -1, so windows on layer 0 and up count as above
  // the target.
  const int32_t targetLayer = handleDesc ? handleDesc->layer : -1;

  List includeHandles, filterHandles, notNecessary, includeProcesses;
  {
    webrtc::MutexLock guard(&mutex_);
    includeHandles = includeHandles_;
    filterHandles = filterHandles_;
    notNecessary = notNecessaryHandles_;
    includeProcesses = includeProcesses_;
  }
  // direct holds the windows kept by the plain rules, companions adds the owner's extra windows,
  // and base holds only those asked for by handle or process.
  List direct, companions, base;
  bool found = false;
  DesktopRectLTRB area;
  bool areaChosen = false;
  bool companionOpen = true;
  bool targetSeen = false;
  bool targetFullScreen = false;
  DesktopRectLTRB targetRect;
  for (const WindowDescription& e : *list) {
    const uint64_t w = e.number;
    if (Contains(includeHandles, w)) {
      direct.push_back(w);
      base.push_back(w);
      companions.push_back(w);
      continue;
    }
    if (Contains(filterHandles, w) || Contains(notNecessary, w)) continue;
    const int32_t p = e.ownerPid;
    if (Contains(includeProcesses, PidKey(p))) {
      direct.push_back(w);
      base.push_back(w);
      companions.push_back(w);
      continue;
    }
    const DesktopRectLTRB rect = e.Rect();
    if (presentation_) {
      if (p != ownerPid_) continue;
      direct.push_back(w);
      if (w == captureHandle) {
        targetRect = rect;
        targetSeen = true;
        found = true;
        // A target that fills a display settles the area, overriding a covering window met earlier
        // and shutting out later ones. Otherwise its rectangle is only provisional.
        if (CoversDisplay(config, rect)) {
          area = rect;
          areaChosen = true;
          targetFullScreen = true;
        } else if (!areaChosen) {
          area = rect;
        }
      } else if (!targetFullScreen && CoversDisplay(config, rect)) {
        found = true;
        if (!areaChosen) {
          area = rect;
          // Among several covering windows, the one overlapping the last capture more wins, which
          // keeps the picture from jumping between displays. If the last capture lay on the second
          // of two 1920 x 1080 displays, a window there scores 2073600 and one on the first scores
          // 0.
          areaChosen = true;
        } else if (rect.IntersectionArea(savedCaptureRect_) > area.IntersectionArea(savedCaptureRect_)) {
          area = rect;
        }
      }
      continue;
    }
    if (w == captureHandle) {
      area = rect;
      targetSeen = true;
      found = true;
      direct.push_back(w);
      companions.push_back(w);
      continue;
    }
    // Companions are matched against the pid from the settings, not the one looked up at
    // construction; a pid of 0 or less gives none.
    if (!companionOpen || p <= 0 || p != settings_.ownerPid) continue;
    if (e.layer > targetLayer) {
      companions.push_back(w);
    } else if (!e.name.empty()) {
      // A titled window at or below the target's layer ends the search and voids the companions
      // already gathered. With the target on layer 0, a layer 3 window is kept at first, but a
      // later layer 0 window with a title makes the result fall back to direct, without either.
      companionOpen = false;
    } else {
      companions.push_back(w);
    }
  }
  info.windows = (!presentation_ && companionOpen) ? companions : direct;

  const bool previous = valid_;
  valid_ = found;
  // The change is reported once, before any area is computed, so captureRect is still empty on
  // this run and the next one fills it.
  if (found && !previous) {
    RTC_LOG(LS_INFO) << "Filter App invalid to valid Window=" << info.handle;
    return result::kWindowFoundAgain;
  }
  if (!found && previous && wasInitialised) {
    RTC_LOG(LS_INFO) << "Filter App valid to invalid Window=" << info.handle;
    return result::kWindowLost;
  }
  if (!found) return result::kWindowNotFound;
  if (area.IsEmpty()) return result::kWindowAreaEmpty;
  if (presentation_ && !areaChosen) {
    if (targetSeen && !targetRect.IsEmpty()) {
      // No window fills a display, so the application's other windows are dropped. The target is
      // appended last, which places it behind the explicitly included windows.
      info.windows = base;
      info.windows.push_back(captureHandle);
      area = targetRect;
    } else {
      info.windows.clear();
      return targetSeen ? result::kWindowAreaEmpty : result::kWindowNotFound;
    }
  }
  // windowRect keeps the unclipped area; only the capture rectangle reflects the insets.
  info.windowRect = area;
  const DesktopRectLTRB r = Clip(area);
  if (clipOn_ && r.IsEmpty()) return result::kWindowAreaEmpty;
  const int32_t result = ChooseDisplay(config, r, info);
  RTC_LOG(LS_INFO) << "Filter App, cal_result " << result;
  return result;
}

}  // namespace zrtc::zxcapture
