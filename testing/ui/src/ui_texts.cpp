/*
 * Checks that the texts of a window really reach the eye: not hidden, outside the window, cut by a
 * parent, wrong, clipped or undrawn. Both public checks go through OnceSettled, which runs events
 * and repeats the look until it holds or time is up. A look grabs the window once and hands its
 * widgets one by one to TextVisible, stopping at the first failure. One check takes widgets from a
 * list of paths and keys, the other finds those that carry a translation source.
 */
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QWidget>
#include <functional>

#include "beamora/testing/ui.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"

namespace beamora::testing {
namespace {

// `known` separates an empty text from a widget of another kind. For the latter TextVisible skips
// the text comparisons but still looks at the position and the pixels.
QString ShownText(QWidget* widget, bool* known) {
  *known = true;
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  *known = false;
  return {};
}

// Room the widget gives its text: on one line, or a word-wrapped label's
// lines at its width within its height.
bool TextFits(QWidget* widget, const QString& text) {
  const int advance = widget->fontMetrics().horizontalAdvance(text);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // The one-line width says nothing about a wrapped label: 120 pixels of text may fit a width of
    // 40 on several lines. The height needed at the present width decides.
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
    return advance <= label->contentsRect().width();
  }
  // Buttons draw their text inside their style's margins: the hint is the room needed.
  return widget->sizeHint().width() <= widget->width() || advance <= widget->width();
}

// The first widget between `widget` and `window` whose area does not hold
// all of `widget`, which it then cuts; null when none does. A scroll area's
// viewport is passed over: what it hides is reached by scrolling.
QWidget* CuttingAncestor(QWidget* window, QWidget* widget) {
  // The window itself is left out, as TextVisible has tested it before.
  for (QWidget* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
    // A viewport is a direct child of its scroll area, so the parent's own parent is asked.
    auto* scroll = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
    if (scroll && scroll->viewport() == parent) continue;
    // The area is compared in the parent's coordinates: a 300x30 widget at (10, 10) ends at 310
    // and is cut by a panel 120 wide.
    if (!parent->rect().contains(QRect(widget->mapTo(parent, QPoint(0, 0)), widget->size()))) return parent;
  }
  return nullptr;
}

// "%1" of `expected` stands for any argument the widget filled in.
bool ShowsText(const QString& shown, const QString& expected) {
  const int place = expected.indexOf(QStringLiteral("%1"));
  if (place < 0) return shown == expected;
  // The length test keeps the two halves from sharing characters: "a%1a" needs at least 4 - 2 = 2,
  // so a lone "a" fails although it starts and ends rightly. "Join %1" accepts "Join Room 4", and
  // also an empty argument.
  return shown.size() >= expected.size() - 2 && shown.startsWith(expected.left(place)) &&
         shown.endsWith(expected.mid(place + 2));
}

::testing::AssertionResult TextVisible(QWidget* window, const QImage& shot, QWidget* widget, const std::string& where,
                                       const QString& expected) {
  // isVisibleTo asks whether the widget would show along with the window, so it does not depend on
  // the window being shown already.
  if (!widget->isVisibleTo(window)) return ::testing::AssertionFailure() << where << ": hidden";
  const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
  if (!window->rect().contains(area)) {
    const QRect room = window->rect();
    return ::testing::AssertionFailure() << where << ": outside the window (" << area.x() << "," << area.y() << " "
                                         << area.width() << "x" << area.height() << " in " << room.width() << "x"
                                         << room.height() << ")";
  }
  if (QWidget* cutter = CuttingAncestor(window, widget)) {
    const QRect within(widget->mapTo(cutter, QPoint(0, 0)), widget->size());
    return ::testing::AssertionFailure() << where << ": cut by " << cutter->objectName().toStdString() << " ("
                                         << within.x() << "," << within.y() << " " << within.width() << "x"
                                         << within.height() << " in " << cutter->width() << "x" << cutter->height()
                                         << ")";
  }
  bool known = false;
  const QString shown = ShownText(widget, &known);
  if (known && !ShowsText(shown, expected)) {
    return ::testing::AssertionFailure() << where << ": shows \"" << shown.toStdString() << "\", expected \""
                                         << expected.toStdString() << "\"";
  }
  // The shown text is measured, not the expected one, whose "%1" may be shorter or longer than the
  // argument in its place.
  if (known && !TextFits(widget, shown)) {
    return ::testing::AssertionFailure() << where << ": text \"" << shown.toStdString() << "\" clipped";
  }
  // A second colour is taken as the sign that something was drawn, and both loops stop as soon as
  // it is found. A plain empty area has one colour and fails.
  QSet<QRgb> colours;
  // Keeps the scan inside the picture, since pixel() must not be asked for a point outside it.
  const QRect pixels = area.intersected(shot.rect());
  for (int y = pixels.top(); y <= pixels.bottom() && colours.size() < 2; ++y)
    for (int x = pixels.left(); x <= pixels.right() && colours.size() < 2; ++x) colours.insert(shot.pixel(x, y));
  if (colours.size() < 2) return ::testing::AssertionFailure() << where << ": one colour only, nothing drawn";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TextsVisible(QWidget* window, const std::vector<std::pair<QString, QString>>& texts) {
  // One picture serves the whole list, so the texts are judged in the same state of the window.
  const QImage shot = window->grab().toImage();
  auto* mgr = zxTranslateMgr::GetInstance();
  for (const auto& [path, key] : texts) {
    const std::string where = path.toStdString();
    auto* widget = FindWidget<QWidget>(window, path);
    if (!widget) return ::testing::AssertionFailure() << where << ": not found";
    if (auto result = TextVisible(window, shot, widget, where, mgr->GetTranslateResult(key)); !result) return result;
  }
  return ::testing::AssertionSuccess();
}

// The translation source a zx widget was given, empty for other texts.
QString SourceOf(QWidget* widget) {
  QString raw;
  if (auto* label = qobject_cast<zxLabel*>(widget)) raw = label->GetTextTran();
  if (auto* button = qobject_cast<zxPushButton*>(widget)) raw = button->GetTextTran();
  if (auto* box = qobject_cast<zxCheckBox*>(widget)) raw = box->GetTextTran();
  // A raw text that is no translation source turns empty, which makes the caller pass over the
  // widget.
  return zxTranslateMgr::IsTranslateSource(raw) ? raw : QString();
}

std::string PathOf(QWidget* widget, QWidget* window) {
  std::string path;
  for (QWidget* w = widget; w && w != window; w = w->parentWidget()) {
    // Names are put in front on the way up, giving "Panel/Label". An unnamed parent leaves an
    // empty part, as in "/Label".
    path = w->objectName().toStdString() + (path.empty() ? "" : "/" + path);
  }
  return path;
}

::testing::AssertionResult TranslatedTextsVisible(QWidget* window, QStringList* keys) {
  const QImage shot = window->grab().toImage();
  auto* mgr = zxTranslateMgr::GetInstance();
  QStringList seen;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const QString source = SourceOf(widget);
    // A hidden widget is passed over here, while in the list of paths it is a failure, because
    // there the test asked for it by name.
    if (source.isEmpty() || !widget->isVisibleTo(window)) continue;
    const std::string where = PathOf(widget, window) + " (" + zxTranslateMgr::KeyOfSource(source).toStdString() + ")";
    if (auto result = TextVisible(window, shot, widget, where, mgr->GetTranslateResult(source)); !result) return result;
    seen << zxTranslateMgr::KeyOfSource(source);
  }
  // Written only when the whole look has passed. Failed looks leave the caller's list as it was,
  // and repeated looks do not pile up keys.
  if (keys) *keys = seen;
  return ::testing::AssertionSuccess();
}

// `look` at `window` once its pending events ran, and again until it holds
// or `settle` has passed.
::testing::AssertionResult OnceSettled(QWidget* window, const std::function<::testing::AssertionResult()>& look,
                                       std::chrono::milliseconds settle) {
  if (!window) return ::testing::AssertionFailure() << "no window";
  // Turns null when an event deletes the window during the wait; the predicate tests it before
  // each further look.
  QPointer<QWidget> alive(window);
  QCoreApplication::processEvents();
  ::testing::AssertionResult result = look();
  // A settle time of zero gives exactly one look.
  if (result || settle <= std::chrono::milliseconds(0)) return result;
  WaitUntilUi([&] {
    // Ends the wait early; the test after it reports the deletion instead of the last result.
    if (!alive) return true;
    result = look();
    return static_cast<bool>(result);
  }, settle);
  if (!alive) return ::testing::AssertionFailure() << "the window was deleted";
  return result;
}

}  // namespace

::testing::AssertionResult ExpectTextsVisible(QWidget* window, const std::vector<std::pair<QString, QString>>& texts,
                                              std::chrono::milliseconds settle) {
  return OnceSettled(window, [&] { return TextsVisible(window, texts); }, settle);
}

::testing::AssertionResult ExpectTranslatedTextsVisible(QWidget* window, QStringList* keys,
                                                        std::chrono::milliseconds settle) {
  return OnceSettled(window, [&] { return TranslatedTextsVisible(window, keys); }, settle);
}

}  // namespace beamora::testing
