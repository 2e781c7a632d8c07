#pragma once
// The top-level windows of an X11 display, front to back, on a connection
// of its own: the EWMH stacking list when a window manager publishes it,
// else the root's children. Errors are answered per request and never end
// the process.

#include <QList>
#include <QRect>
#include <cstdint>

namespace uibusiness::screenshot {

// Rectangles in root (device pixel) coordinates of the windows that are
// viewable, not override-redirect, not docks and not `exclude`. Empty when
// the display cannot be reached.
QList<QRect> ListX11Windows(uint32_t exclude);

}  // namespace uibusiness::screenshot
