#pragma once
// Static helpers of the screenshot tool: the size multipliers of its fixed
// sizes, the window under the cursor, the grab as an image, small utilities.
// UI thread only.

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSharedPointer>
#include <QString>

#include "uibusiness/uibusiness_export.h"

class QPainter;
class QPen;
class QWidget;

class UIBUSINESS_EXPORT zxScreenShotCommonHelper {
 public:
  static float getWindowWidthMultiplyingPower();
  static float getWindowHeightMultiplyingPower();
  static void upWindowSizeMultiplyingPower();

  // The global rectangle of the front-most window under the global cursor,
  // `self`'s own window excepted; the whole desktop when there is none.
  // The window list is taken once for each `self` (the picture it shows is
  // frozen) and kept. Always true.
  static bool getCurrentWindowFromCursor(QRect& rect, QWidget* self);
  static bool getCurrentWindowFromCursor(QRect&) { return false; }
  static bool getSmallestWindowFromCursor(QRect&) { return false; }
  // The front-most rectangle of `windows` (front first) that contains
  // `point`, else `desktop`.
  static QRect WindowAt(const QList<QRect>& windows, const QPoint& point, const QRect& desktop);

  static void setStyle(const QString& path);
  static void setLanguagePack(const QString&) {}
  static void moveCenter(QWidget* widget, QRect rc);

  // `grab` converted to an image; converted once per pixmap and kept while
  // the same pixmap is asked for. A null image for a null pointer.
  static const QImage& GrabImage(const QSharedPointer<QPixmap>& grab);
  // Drops the kept image (the overlay that showed it is gone).
  static void ReleaseGrabImage();

  // Paints the pixels painter.drawRect(rect) paints with `pen` (the painter's
  // brush aside), as up to four filled rectangles: the stroker is slow for
  // the long edges of a frame. Falls back to drawRect where the pixels could
  // differ (antialiasing, a transform, a fractional pixel ratio, a pattern
  // or translucent pen, a rectangle too small for a hole).
  static void DrawRectOutline(QPainter& painter, const QPen& pen, const QRect& rect);

 private:
  static float m_fWidthMultiplyingPower;
  static float m_fHeightMultiplyingPower;
};
