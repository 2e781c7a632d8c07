/*
 * Draws the magnifier that follows the cursor over a screenshot: an enlarged cut of the grab with
 * a cross-hair, and below it a band with the selection's size and the colour under the cursor.
 * onSizeChange and onPostionChange take logical coordinates and store them in grab pixels, and the
 * latter also moves the widget and asks for a repaint. paintEvent works from that stored state,
 * with Zoomed deciding whether the enlarged cut can be shown and opaqueRect which part hides what
 * lies beneath.
 */
#include "uibusiness/screenshot/zx_screenshot_amplifier.h"

#include <QPainter>
#include <cmath>
#include <cstring>

#include "marlui/zx_high_dpi.h"
#include "uibusiness/screenshot/zx_screenshot_common_helper.h"

namespace {

float Dpi() { return zxHighDpiObjectForMainWnd::getInstance()->getObjDpiValue(); }

}  // namespace

zxScreenShotAmplifier::zxScreenShotAmplifier(QSharedPointer<QPixmap> grab, QWidget* parent)
    : zxWidget(parent), m_grab(std::move(grab)) {
  setObjectName(QStringLiteral("zxScreenShotAmplifier"));
  const float m = zxScreenShotCommonHelper::getWindowHeightMultiplyingPower();
  // Both sides use the height factor, so the picture keeps its 136 to 90 shape on any desktop; at
  // Dpi 1 a desktop 2160 high gives 272 by 180.
  m_zoomWidth = static_cast<int>(Dpi() * m * 136.0);
  m_zoomHeight = static_cast<int>(Dpi() * m * 90.0);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
  setMouseTracking(true);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The widget is a square of the zoom width; what the picture leaves free at the bottom, 136 - 90
  // = 46 at scale 1, is the band for the two text lines.
  setFixedSize(m_zoomWidth, m_zoomWidth);
  m_font = font();
  // A font set in points reports a pixel size of -1, and the loop below needs a real pixel size to
  // count down from.
  if (m_font.pixelSize() <= 0) m_font.setPixelSize(static_cast<int>(12 * Dpi()));
  const int room = m_zoomWidth - static_cast<int>(Dpi() * 6.0) - 2;
  // Shrinks the font until the widest possible colour readout fits beside its left indent,
  // stopping at 6 pixels even if it still does not fit.
  while (m_font.pixelSize() > 6 && QFontMetrics(m_font).horizontalAdvance(QStringLiteral("RGB:(255,255,255)")) > room) {
    m_font.setPixelSize(m_font.pixelSize() - 1);
  }
  m_sizeText.setPerformanceHint(QStaticText::AggressiveCaching);
  m_colorText.setPerformanceHint(QStaticText::AggressiveCaching);
  hide();
}

qreal zxScreenShotAmplifier::Ratio() const { return m_grab ? m_grab->devicePixelRatio() : devicePixelRatioF(); }

// Takes a logical rectangle and keeps its size in grab pixels: at ratio 1.5 a width of 101 is
// shown as 152.
void zxScreenShotAmplifier::onSizeChange(const QRect& rc) {
  const qreal r = Ratio();
  m_shownSize = QSize(static_cast<int>(std::round(rc.width() * r)), static_cast<int>(std::round(rc.height() * r)));
}

void zxScreenShotAmplifier::onPostionChange(int x, int y) {
  const qreal r = Ratio();
  m_cursor = QPoint(static_cast<int>(std::round(x * r)), static_cast<int>(std::round(y * r)));
  raise();
  const int w = width();
  const int h = height();
  const int pw = parentWidget() ? parentWidget()->width() : 0;
  const int ph = parentWidget() ? parentWidget()->height() : 0;
  // Sits right of and below the cursor, and flips to the other side on each axis where it would
  // leave the parent. With a parent 1920 wide and a width of 136, x 1780 gives 1784, but x 1781
  // gives 1641.
  move(x + w + 4 <= pw ? x + 4 : x - w - 4, y + h + 26 <= ph ? y + 26 : y - h - 26);
  update();
}

QColor zxScreenShotAmplifier::CursorColor() const {
  const QImage& image = zxScreenShotCommonHelper::GrabImage(m_grab);
  // The cursor is kept in grab pixels, so the readout is the pixel under it at any ratio.
  if (!image.valid(m_cursor)) return QColor(0, 0, 0);
  return image.pixelColor(m_cursor);
}

// True when the 30 by 22 block around the cursor lies inside the parent, measured in grab pixels,
// with at least one pixel to spare on each side. At px 16 the block starts at column 1; at px 15
// there is no zoom.
bool zxScreenShotAmplifier::Zoomed() const {
  if (!m_grab || m_grab->isNull()) return false;
  const qreal d = m_grab->devicePixelRatio();
  const int pw = parentWidget() ? static_cast<int>(std::round(parentWidget()->width() * d)) : 0;
  const int ph = parentWidget() ? static_cast<int>(std::round(parentWidget()->height() * d)) : 0;
  const int px = m_cursor.x();
  const int py = m_cursor.y();
  return !(px < 16 || px + 15 >= pw || py < 12 || py + 11 >= ph);
}

// The area, in widget coordinates, that the picture covers completely; null when something beneath
// may show through. paintEvent relies on it to leave out the dimming there.
QRect zxScreenShotAmplifier::opaqueRect() const {
  if (!Zoomed() || zxScreenShotCommonHelper::GrabImage(m_grab).hasAlphaChannel()) return {};
  // At a fractional ratio the picture's edges need not fall on whole device pixels.
  const qreal ratio = devicePixelRatioF();
  if (ratio != std::floor(ratio)) return {};
  return QRect(0, 0, m_zoomWidth, m_zoomHeight);
}

void zxScreenShotAmplifier::paintEvent(QPaintEvent*) {
  if (!m_grab || m_grab->isNull()) return;
  QPainter painter(this);
  const int zw = m_zoomWidth;
  const int zh = m_zoomHeight;
  const int px = m_cursor.x();
  const int py = m_cursor.y();
  const QImage& image = zxScreenShotCommonHelper::GrabImage(m_grab);
  const QRect zoom(0, 0, zw, zh);
  const bool zoomed = Zoomed();
  // An opaque zoomed picture hides the dimming under it, so only the band
  // below it is dimmed then.
  const QRegion dimmed = !opaqueRect().isNull() ? QRegion(rect()).subtracted(zoom) : QRegion(rect());
  for (const QRect& part : dimmed) painter.fillRect(part, QColor(0, 0, 0, 160));
  if (zoomed) {
    // The block is taken from the grab's own pixels, so the cross-hair's centre is the pixel under the cursor;
    // copied into a kept buffer, not a new image per paint.
    const QRect block(px - 15, py - 11, 30, 22);
    // Row copying needs the block fully inside the image and whole bytes per pixel. Otherwise
    // QImage::copy does the work, which also accepts a block reaching over the edge.
    if (image.rect().contains(block) && image.depth() % 8 == 0) {
      if (m_block.format() != image.format()) m_block = QImage(block.size(), image.format());
      const int bytes = image.depth() / 8;
      for (int row = 0; row < block.height(); ++row) {
        std::memcpy(m_block.scanLine(row), image.constScanLine(block.y() + row) + block.x() * bytes,
                    static_cast<size_t>(block.width() * bytes));
      }
    } else {
      m_block = image.copy(block);
    }
    painter.drawImage(zoom, m_block);
  }
  QPen cross(QColor(0, 180, 255, 180), 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(cross);
  // The square cap adds half the pen's width, so a line ending at zh - 4 reaches zh - 2 and stays
  // out of the text band.
  painter.drawLine(zw / 2, 0, zw / 2, zh - 4);
  painter.drawLine(0, zh / 2, zw, zh / 2);
  zxScreenShotCommonHelper::DrawRectOutline(painter, QPen(Qt::white, 2), QRect(QPoint(2, 2), QPoint(width() - 3, zh - 3)));
  // drawRect strokes its right and bottom edges one pixel past the QRect's own, so width() - 2
  // puts the line on the widget's last column.
  zxScreenShotCommonHelper::DrawRectOutline(painter, QPen(Qt::black, 1), QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2)));
  painter.setPen(Qt::white);
  painter.setFont(m_font);
  const float dpi = Dpi();
  const QColor color = CursorColor();
  const QString size = QStringLiteral("%1*%2").arg(m_shownSize.width()).arg(m_shownSize.height());
  const QString readout = QStringLiteral("RGB:(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
  // Setting the text discards the prepared layout, so it is done only when the string has changed.
  if (m_sizeText.text() != size) m_sizeText.setText(size);
  if (m_colorText.text() != readout) m_colorText.setText(readout);
  // Static texts are placed by their top-left corner; the readouts sit on their baselines.
  const int ascent = QFontMetrics(m_font).ascent();
  painter.drawStaticText(QPoint(static_cast<int>(dpi * 6.0), static_cast<int>(dpi * 14.0 + zh) - ascent), m_sizeText);
  painter.drawStaticText(QPoint(static_cast<int>(dpi * 6.0), static_cast<int>(dpi * 27.0 + zh) - ascent), m_colorText);
}
