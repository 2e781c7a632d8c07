/*
 * Looks up objects by a slash-separated name path, waits on a predicate while Qt events keep
 * running, and saves pictures of a widget or of the whole screen. Both picture functions run
 * pending events first, so late paints are included. The file name comes from the running test
 * plus the tag: two pictures in one test need different tags, or the later replaces the earlier.
 */
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "beamora/testing/ui.h"

namespace beamora::testing {

QList<QObject*> FindObjects(QObject* root, const QString& path) {
  QList<QObject*> matches;
  if (!root) return matches;
  const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QObject* current = root;
  for (int i = 0; i < names.size(); ++i) {
    // Each name is searched at any depth, and a name before the last keeps just its first match.
    // "A/B/C" gives the C objects under the first B under the first A; a second A is not tried.
    const QList<QObject*> found = current->findChildren<QObject*>(names[i]);
    if (found.isEmpty()) return {};
    if (i + 1 == names.size()) return found;
    current = found.first();
  }
  return matches;
}

bool WaitUntilUi(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  return WaitUntil(predicate, limit, [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents leaves deleteLater to the event loop it runs under.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
}

namespace {

QString ScreenshotPath(const QString& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString name = info ? QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name()) : QStringLiteral("screen");
  // Names of parameterized tests hold '/', which would be read as a folder.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (!tag.isEmpty()) name += QLatin1Char('.') + tag;
  QDir dir(QStringLiteral(BEAMORA_SCREENSHOT_DIR));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(name + QStringLiteral(".png"));
}

}  // namespace

QString SaveScreenshot(QWidget* widget, const QString& tag) {
  if (!widget) return {};
  QCoreApplication::processEvents();
  const QString path = ScreenshotPath(tag);
  return widget->grab().save(path, "PNG") ? path : QString();
}

QString SaveScreenScreenshot(const QString& tag) {
  if (UiDisplayName().empty()) return {};
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  QCoreApplication::processEvents();
  const QString path = ScreenshotPath(tag);
  return screen->grabWindow(0).save(path, "PNG") ? path : QString();
}

}  // namespace beamora::testing
