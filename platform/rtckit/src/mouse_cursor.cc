/*
 * Deep-copies a cursor, image included when there is one; the caller must delete the result.
 */
#include "rtckit/modules/desktop_capture/mouse_cursor.h"

namespace webrtc {

MouseCursor* MouseCursor::CopyOf(const MouseCursor& cursor) {
  return new MouseCursor(cursor.image() ? BasicDesktopFrame::CopyOf(*cursor.image()).release() : nullptr,
                         cursor.hotspot());
}

}  // namespace webrtc
