#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include "beamora/testing/ui.h"
#include "marlui/zx_translate_mgr.h"

namespace beamora::testing {
namespace {

QString ShownText(QWidget* widget, bool* known) {
  *known = true;
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  *known = false;
  return {};
}

// Room the widget gives its text on one line (word-wrapped labels: any width).
bool TextFits(QWidget* widget, const QString& text) {
  const int advance = widget->fontMetrics().horizontalAdvance(text);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->wordWrap() || advance <= label->contentsRect().width();
  }
  // Buttons draw their text inside their style's margins: the hint is the room needed.
  return widget->sizeHint().width() <= widget->width() || advance <= widget->width();
}

::testing::AssertionResult TextsVisible(QWidget* window, const std::vector<std::pair<QString, QString>>& texts) {
  const QImage shot = window->grab().toImage();
  auto* mgr = zxTranslateMgr::GetInstance();
  for (const auto& [path, key] : texts) {
    const std::string where = path.toStdString();
    auto* widget = FindWidget<QWidget>(window, path);
    if (!widget) return ::testing::AssertionFailure() << where << ": not found";
    if (!widget->isVisibleTo(window)) return ::testing::AssertionFailure() << where << ": hidden";
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!window->rect().contains(area)) {
      const QRect room = window->rect();
      return ::testing::AssertionFailure() << where << ": outside the window (" << area.x() << "," << area.y() << " "
                                           << area.width() << "x" << area.height() << " in " << room.width() << "x"
                                           << room.height() << ")";
    }
    bool known = false;
    const QString shown = ShownText(widget, &known);
    const QString expected = mgr->GetTranslateResult(key);
    if (known && shown != expected) {
      return ::testing::AssertionFailure() << where << ": shows \"" << shown.toStdString() << "\", expected \""
                                           << expected.toStdString() << "\"";
    }
    if (known && !TextFits(widget, shown)) return ::testing::AssertionFailure() << where << ": text clipped";
    QSet<QRgb> colours;
    const QRect pixels = area.intersected(shot.rect());
    for (int y = pixels.top(); y <= pixels.bottom() && colours.size() < 2; ++y)
      for (int x = pixels.left(); x <= pixels.right() && colours.size() < 2; ++x) colours.insert(shot.pixel(x, y));
    if (colours.size() < 2) return ::testing::AssertionFailure() << where << ": one colour only, nothing drawn";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult ExpectTextsVisible(QWidget* window, const std::vector<std::pair<QString, QString>>& texts,
                                              std::chrono::milliseconds settle) {
  if (!window) return ::testing::AssertionFailure() << "no window";
  QPointer<QWidget> alive(window);
  QCoreApplication::processEvents();
  ::testing::AssertionResult result = TextsVisible(window, texts);
  if (result || settle <= std::chrono::milliseconds(0)) return result;
  WaitUntilUi([&] {
    if (!alive) return true;
    result = TextsVisible(window, texts);
    return static_cast<bool>(result);
  }, settle);
  if (!alive) return ::testing::AssertionFailure() << "the window was deleted";
  return result;
}

}  // namespace beamora::testing
