#pragma once
// Result codes of the screen, window and cursor capture path. The values are
// part of the module's contract (callers and logs see them); only the names
// are ours. Operations answer 0 for success; -1 (not started, or a general
// failure) and -2 (no image this cycle) are used as bare numbers.

#include <cstdint>

namespace zrtc::zxcapture::result {

// Window-list capturer.
inline constexpr int32_t kTargetGone = -101;           // target 0, or the window no longer exists
inline constexpr int32_t kAreaEmptyAfterRounding = -104;
inline constexpr int32_t kNoDisplayConfigured = -105;
inline constexpr int32_t kHoldBackStart106 = -106;     // a delay code no backend of this system raises
inline constexpr int32_t kAreaChanged = -108;          // frames are held back after a change
inline constexpr int32_t kStillHeldBack = -109;

// Cursor capturer refusals.
inline constexpr int32_t kCursorNotStarted = -801;
inline constexpr int32_t kCursorNoWindowRect = -802;
inline constexpr int32_t kCursorNoNotification = -803;
inline constexpr int32_t kCursorNoImage = -804;
inline constexpr int32_t kCursorImageEmpty = -805;

// Window state changes. Only -1020002 and -1020003 are raised here; the rest
// are classified for backends of the other platforms.
inline constexpr int32_t kWindowStateChanged = -1020001;
inline constexpr int32_t kWindowFoundAgain = -1020002;
inline constexpr int32_t kWindowLost = -1020003;
inline constexpr int32_t kWindowStateDelay1 = -1030001;
inline constexpr int32_t kWindowStateDelay2 = -1030002;
inline constexpr int32_t kWindowStateFailed = -1030003;

// Terminal refusals no backend of this system raises.
inline constexpr int32_t kCaptureRefused1 = -2010101;
inline constexpr int32_t kCaptureRefused2 = -2010102;

// Window and desktop configuration.
inline constexpr int32_t kWindowUnknown = -3020001;     // no description, failed query, not listed
inline constexpr int32_t kWindowNotOnScreen = -3020002;
inline constexpr int32_t kWindowNotFound = -3020005;
inline constexpr int32_t kWindowAreaEmpty = -3020006;   // empty, clipped away, or on no display
inline constexpr int32_t kDesktopChanged = -3020007;

// Display.
inline constexpr int32_t kDisplayNotConfigured = -3030001;
inline constexpr int32_t kDisplayQueryFailed = -3030002;
inline constexpr int32_t kDisplayBoundsEmpty = -3030003;

// Reasons the delivery wrapper reports to the event sink for a failed capture.
inline constexpr int32_t kReportedWindowFailure = -899101;
inline constexpr int32_t kReportedDisplayFailure = -899201;

}  // namespace zrtc::zxcapture::result
