#include "uibusiness/screenshot/zx_screenshot_common_helper.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QFile>
#include <QGuiApplication>
#include <QPair>
#include <QRegion>
#include <QVector>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "screenshot/x11_window_finder.h"

float zxScreenShotCommonHelper::m_fWidthMultiplyingPower = 0.0f;
float zxScreenShotCommonHelper::m_fHeightMultiplyingPower = 0.0f;

namespace {

QRect DesktopGeometry() {
  QDesktopWidget* desktop = QApplication::desktop();
  return desktop ? desktop->geometry() : QRect();
}

}  // namespace

float zxScreenShotCommonHelper::getWindowWidthMultiplyingPower() {
  if (m_fWidthMultiplyingPower == 0.0f) upWindowSizeMultiplyingPower();
  return m_fWidthMultiplyingPower;
}

float zxScreenShotCommonHelper::getWindowHeightMultiplyingPower() {
  if (m_fHeightMultiplyingPower == 0.0f) upWindowSizeMultiplyingPower();
  return m_fHeightMultiplyingPower;
}

void zxScreenShotCommonHelper::upWindowSizeMultiplyingPower() {
  const QRect desktop = DesktopGeometry();
  m_fWidthMultiplyingPower = static_cast<float>(desktop.width()) / 1920.0f;
  m_fHeightMultiplyingPower = static_cast<float>(desktop.height()) / 1080.0f;
}

namespace {

// The front-most of `windows` that holds `point`, or -1.
int FrontWindowAt(const QList<QRect>& windows, const QPoint& point) {
  for (int i = 0; i < windows.size(); ++i) {
    if (windows[i].contains(point)) return i;
  }
  return -1;
}

}  // namespace

QRect zxScreenShotCommonHelper::WindowAt(const QList<QRect>& windows, const QPoint& point, const QRect& desktop) {
  const int i = FrontWindowAt(windows, point);
  return i >= 0 ? windows[i] : desktop;
}

bool zxScreenShotCommonHelper::getCurrentWindowFromCursor(QRect& rect, QWidget* self) {
  static QPointer<QWidget> listedFor;
  static QList<QRect> windows;
  static const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!xcb) {
    rect = DesktopGeometry();
    return true;
  }
  // Listed once per overlay: the picture is frozen when the overlay opens, and
  // windows asked for again later no longer matched the picture the user picks on.
  if (!listedFor || listedFor != self) {
    listedFor = self;
    const uint32_t own = self && self->internalWinId() ? static_cast<uint32_t>(self->internalWinId()) : 0;
    windows.clear();
    // X11 answers device pixels; Qt's global coordinates are scaled by the ratio.
    const qreal ratio = qApp->devicePixelRatio();
    for (const QRect& native : uibusiness::screenshot::ListX11Windows(own)) {
      if (ratio == 1.0) {
        windows.append(native);
      } else {
        windows.append(QRect(static_cast<int>(std::floor(native.x() / ratio)),
                             static_cast<int>(std::floor(native.y() / ratio)),
                             static_cast<int>(std::round(native.width() / ratio)),
                             static_cast<int>(std::round(native.height() / ratio))));
      }
    }
  }
  // The desktop's geometry is only asked for when no window holds the cursor.
  const int i = FrontWindowAt(windows, QCursor::pos());
  rect = i >= 0 ? windows[i] : DesktopGeometry();
  return true;
}

void zxScreenShotCommonHelper::setStyle(const QString& path) {
  QFile file(path);
  QByteArray content;
  if (file.open(QIODevice::ReadOnly)) content = file.readAll();
  const int zero = content.indexOf('\0');
  if (zero >= 0) content.truncate(zero);
  qApp->setStyleSheet(QString::fromUtf8(content));
}

void zxScreenShotCommonHelper::moveCenter(QWidget* widget, QRect rc) {
  if (!widget) return;
  if (!rc.isValid()) {
    const QRect desktop = DesktopGeometry();
    rc = QRect(0, 0, desktop.width(), desktop.height());
  }
  const auto half = [](int v) { return static_cast<int>(std::floor(v / 2.0)); };
  widget->move(half(rc.width() - widget->width()), half(rc.height() - widget->height()));
}

namespace {

qint64 g_grabKey = -1;
QImage g_grabImage;

}  // namespace

void zxScreenShotCommonHelper::ReleaseGrabImage() {
  g_grabKey = -1;
  g_grabImage = QImage();
}

const QImage& zxScreenShotCommonHelper::GrabImage(const QSharedPointer<QPixmap>& grab) {
  qint64& key = g_grabKey;
  QImage& image = g_grabImage;
  if (!grab || grab->isNull()) {
    static const QImage empty;
    return empty;
  }
  if (grab->cacheKey() != key) {
    image = grab->toImage();
    key = grab->cacheKey();
  }
  return image;
}

namespace {

// What drawRect's pen covers around a probe rectangle, in device pixels,
// cut into its four corners (kept as they are) and the column and row through
// the middle (stretched to a larger rectangle's size). Unusable when the
// pen's pixels are not all opaque or the cut does not give back what the pen
// paints around a second, larger rectangle.
struct OutlineModel {
  bool usable = false;
  QPoint cut;
  QVector<QPair<QRect, int>> corners;  // quadrant: 1 right, 2 bottom
  QVector<QPair<QRect, int>> columns;  // runs of the middle column; 2 bottom
  QVector<QPair<QRect, int>> rows;     // runs of the middle row; 1 right
  bool centre = false;
};

const QRect kProbe(16, 16, 32, 32);

// drawRect's pixels as an opaque mask; null when any pixel is partly covered.
QImage StrokedMask(const QPen& pen, int ratio, const QRect& rect, const QSize& size) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    QPen probe(pen);
    probe.setColor(Qt::black);
    painter.setPen(probe);
    painter.drawRect(rect);
  }
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) != 0 && qAlpha(line[x]) != 255) return {};
    }
  }
  return image;
}

QRegion Covered(const QImage& mask) {
  QRegion region;
  for (int y = 0; y < mask.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
    for (int x = 0; x < mask.width();) {
      if (qAlpha(line[x]) == 0) {
        ++x;
        continue;
      }
      int end = x;
      while (end < mask.width() && qAlpha(line[end]) != 0) ++end;
      region += QRect(x, y, end - x, 1);
      x = end;
    }
  }
  return region;
}

QVector<QRect> PlaceOutline(const OutlineModel& model, const QRect& rect, int ratio) {
  const QPoint shift = (rect.topLeft() - kProbe.topLeft()) * ratio;
  const QPoint grow = QPoint(rect.width() - kProbe.width(), rect.height() - kProbe.height()) * ratio;
  const auto offset = [&](int quadrant) {
    return shift + QPoint(quadrant & 1 ? grow.x() : 0, quadrant & 2 ? grow.y() : 0);
  };
  QVector<QRect> out;
  for (const auto& corner : model.corners) out.append(corner.first.translated(offset(corner.second)));
  for (const auto& run : model.columns) {
    const QPoint at = run.first.topLeft() + shift + QPoint(0, run.second & 2 ? grow.y() : 0);
    out.append(QRect(at, QSize(grow.x(), run.first.height())));
  }
  for (const auto& run : model.rows) {
    const QPoint at = run.first.topLeft() + shift + QPoint(run.second & 1 ? grow.x() : 0, 0);
    out.append(QRect(at, QSize(run.first.width(), grow.y())));
  }
  if (model.centre) out.append(QRect(model.cut + shift, QSize(grow.x(), grow.y())));
  return out;
}

OutlineModel BuildOutline(const QPen& pen, int ratio) {
  const QImage probe = StrokedMask(pen, ratio, kProbe, QSize(64, 64));
  if (probe.isNull()) return {};
  const QRegion covered = Covered(probe);
  OutlineModel model;
  model.cut = kProbe.center() * ratio;
  const int w = probe.width();
  const int h = probe.height();
  const QPoint c = model.cut;
  const QRect quadrants[] = {QRect(0, 0, c.x(), c.y()), QRect(c.x(), 0, w - c.x(), c.y()),
                             QRect(0, c.y(), c.x(), h - c.y()), QRect(c.x(), c.y(), w - c.x(), h - c.y())};
  for (int q = 0; q < 4; ++q) {
    for (const QRect& r : covered & quadrants[q]) model.corners.append({r, q});
  }
  for (const QRect& r : covered & QRect(c.x(), 0, 1, c.y())) model.columns.append({r, 0});
  for (const QRect& r : covered & QRect(c.x(), c.y(), 1, h - c.y())) model.columns.append({r, 2});
  for (const QRect& r : covered & QRect(0, c.y(), c.x(), 1)) model.rows.append({r, 0});
  for (const QRect& r : covered & QRect(c.x(), c.y(), w - c.x(), 1)) model.rows.append({r, 1});
  model.centre = covered.contains(c);
  // The cut must give back the pen's pixels around a larger rectangle.
  const QRect larger = kProbe.adjusted(0, 0, 9, 5);
  const QImage check = StrokedMask(pen, ratio, larger, QSize(80, 80));
  if (check.isNull()) return {};
  QRegion placed;
  for (const QRect& r : PlaceOutline(model, larger, ratio)) placed += r;
  model.usable = placed.xored(Covered(check)).isEmpty();  // operator== compares the rectangle lists
  return model;
}

// By value: its lists are shared, not copied.
OutlineModel OutlineFor(const QPen& pen, int ratio) {
  // A handful of pens: a short list, searched without building a key.
  struct Entry {
    qreal width;
    Qt::PenCapStyle cap;
    Qt::PenJoinStyle join;
    qreal miter;
    bool cosmetic;
    int ratio;
    OutlineModel model;
  };
  static QVector<Entry> models;
  for (const Entry& e : models) {
    if (e.width == pen.widthF() && e.cap == pen.capStyle() && e.join == pen.joinStyle() && e.miter == pen.miterLimit() &&
        e.cosmetic == pen.isCosmetic() && e.ratio == ratio) {
      return e.model;
    }
  }
  models.append({pen.widthF(), pen.capStyle(), pen.joinStyle(), pen.miterLimit(), pen.isCosmetic(), ratio,
                 BuildOutline(pen, ratio)});
  return models.last().model;
}

}  // namespace

void zxScreenShotCommonHelper::DrawRectOutline(QPainter& painter, const QPen& pen, const QRect& rect) {
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int ratio = static_cast<int>(dpr);
  const bool plain = ratio >= 1 && ratio == dpr && pen.style() == Qt::SolidLine &&
                     pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255 &&
                     !painter.testRenderHint(QPainter::Antialiasing) && painter.worldTransform().isIdentity() &&
                     painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                     rect.width() >= kProbe.width() && rect.height() >= kProbe.height();
  const auto stroked = [&] {
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.restore();
  };
  if (!plain) return stroked();
  const OutlineModel model = OutlineFor(pen, ratio);
  if (!model.usable) return stroked();
  const QVector<QRect> parts = PlaceOutline(model, rect, ratio);
  // One-pixel pens go through the line stroker, which drops a corner pixel
  // where it clips a frame at the device's edge.
  const bool thin = pen.isCosmetic() || pen.widthF() * ratio <= 1.0;
  if (thin) {
    const QRect device(QPoint(0, 0), QSize(painter.device()->width(), painter.device()->height()) * ratio);
    for (const QRect& part : parts) {
      if (!part.isEmpty() && !device.contains(part)) return stroked();
    }
  }
  const QColor color = pen.color();
  for (const QRect& part : parts) {
    if (part.isEmpty()) continue;
    painter.fillRect(QRectF(part.x() / dpr, part.y() / dpr, part.width() / dpr, part.height() / dpr), color);
  }
}
