#include "uibusiness/screenshot/zx_screenshot_common_helper.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QFile>
#include <QGuiApplication>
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

QRect zxScreenShotCommonHelper::WindowAt(const QList<QRect>& windows, const QPoint& point, const QRect& desktop) {
  for (const QRect& window : windows) {
    if (window.contains(point)) return window;
  }
  return desktop;
}

bool zxScreenShotCommonHelper::getCurrentWindowFromCursor(QRect& rect, QWidget* self) {
  static QPointer<QWidget> listedFor;
  static QList<QRect> windows;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    rect = DesktopGeometry();
    return true;
  }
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
  rect = WindowAt(windows, QCursor::pos(), DesktopGeometry());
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
