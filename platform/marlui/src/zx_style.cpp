/*
 * Chooses and applies style sheets by widget kind and size ratio. A kind maps to a list of sheets,
 * which ThemeHelper turns into one text for the ratio of the widget's DPI; the result can be
 * cached under kind and ratio. The remaining helpers restyle widgets after a property that a sheet
 * selects on has changed.
 */
#include "marlui/zx_style.h"

#include <QHash>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "marlui/func_helper.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_high_dpi.h"

namespace {

// The library's own windows' kinds; callers register theirs.
QHash<QString, QStringList>& Kinds() {
  static QHash<QString, QStringList> kinds = {
      {QStringLiteral("MessageDialog"),
       {QStringLiteral("framebase"), QStringLiteral("combinewidgets"), QStringLiteral("message_dialog")}},
      {QStringLiteral("PopMenu"), {QStringLiteral("popmenu")}},
  };
  return kinds;
}

// Qt does not evaluate property selectors again when a property changes; unpolish and polish make
// it do so.
void Repolish(QWidget* widget) {
  QStyle* style = widget->style();
  style->unpolish(widget);
  style->polish(widget);
  widget->update();
}

}  // namespace

QSS_SIZE_RATIO RatioForWidget(const QWidget* widget) {
  return RatioForLogicalDpi(zxHighDpiManager::WidgetLogicalDpi(widget));
}

bool IsEnableQtHighDpiScaling() { return false; }
bool funMacIsSatisfyVersion() { return false; }
bool IsStyleSheetCacheEnable() { return FuncHelper::getInstance()->getEnableQssStyleSheetCache(); }

void modHighDpi_RegFunc(const QString& kind, const QStringList& sheets) {
  Kinds().insert(kind, sheets);
  // Cached sheets may have been built from the kind's former list, so they must go.
  clearSheetTypeCache();
}

QStringList getCommonTypeCombine(const QString& kind) {
  auto it = Kinds().constFind(kind);
  // An unregistered kind stands for a single sheet of the same name.
  return it != Kinds().constEnd() ? it.value() : QStringList{kind};
}

void zxSetStyleSheet(QWidget* widget, const QString& kind, bool useCache) {
  if (!widget) return;
  useCache = useCache && IsStyleSheetCacheEnable();
  if (kind.isEmpty()) {
    widget->setStyleSheet(QString());
    return;
  }
  const QSS_SIZE_RATIO ratio = RatioForWidget(widget);
  // The ratio is part of the key, or widgets on screens with different DPI would share one sheet;
  // "PopMenu" at ratio value 2 gives "PopMenu#2".
  const QString key = kind + QLatin1Char('#') + QString::number(ratio);
  QString sheet;
  if (!useCache || !FindCachedSheet(key, &sheet)) {
    sheet = ThemeHelper::GetStyleSheetByRatio(ratio, getCommonTypeCombine(kind));
    if (useCache) CacheSheet(key, sheet);
  }
  widget->setStyleSheet(sheet);
}

void SetAllChildStyle(QWidget* widget) {
  if (!widget) return;
  Repolish(widget);
  // findChildren searches all levels, so grandchildren are restyled as well.
  for (QWidget* child : widget->findChildren<QWidget*>()) Repolish(child);
}

void UICommon_SetObjectProperty(QWidget* widget, const char* name, const QVariant& value, bool repolish) {
  if (!widget) return;
  widget->setProperty(name, value);
  if (repolish) Repolish(widget);
}
