#include "marlui/zx_style.h"

#include <QHash>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <cmath>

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

QHash<QString, QString>& SheetCache() {
  static QHash<QString, QString> cache;
  return cache;
}

void Repolish(QWidget* widget) {
  QStyle* style = widget->style();
  style->unpolish(widget);
  style->polish(widget);
  widget->update();
}

}  // namespace

QSS_SIZE_RATIO RatioForLogicalDpi(double dpi) {
  if (dpi <= 110) return QSS_SIZE_RATIO_100;
  if (dpi <= 130) return QSS_SIZE_RATIO_125;
  if (dpi <= 160) return QSS_SIZE_RATIO_150;
  return QSS_SIZE_RATIO_200;
}

QSS_SIZE_RATIO RatioForWidget(const QWidget* widget) {
  return RatioForLogicalDpi(zxHighDpiManager::WidgetLogicalDpi(widget));
}

QString ScaleSheetForRatio(const QString& sheet, QSS_SIZE_RATIO ratio) {
  static const int kPercent[] = {100, 125, 150, 200};
  const int percent = kPercent[ratio];
  if (percent == 100) return sheet;
  static const QRegularExpression px(QStringLiteral("(?<![\\w.])(\\d+)px"));
  QString out;
  int last = 0;
  for (auto it = px.globalMatch(sheet); it.hasNext();) {
    const auto m = it.next();
    out += sheet.mid(last, m.capturedStart() - last);
    const long long value = m.captured(1).toLongLong();
    out += QString::number(std::llround(value * percent / 100.0)) + QStringLiteral("px");
    last = m.capturedEnd();
  }
  out += sheet.mid(last);
  return out;
}

bool IsEnableQtHighDpiScaling() { return false; }
bool funMacIsSatisfyVersion() { return false; }
bool IsStyleSheetCacheEnable() { return FuncHelper::getInstance()->getEnableQssStyleSheetCache(); }

void modHighDpi_RegFunc(const QString& kind, const QStringList& sheets) {
  Kinds().insert(kind, sheets);
  clearSheetTypeCache();
}

QStringList getCommonTypeCombine(const QString& kind) {
  auto it = Kinds().constFind(kind);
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
  const QString key = kind + QLatin1Char('#') + QString::number(ratio);
  QString sheet;
  auto it = SheetCache().constFind(key);
  if (useCache && it != SheetCache().constEnd()) {
    sheet = it.value();
  } else {
    sheet = ThemeHelper::GetStyleSheetByRatio(ratio, getCommonTypeCombine(kind));
    if (useCache) SheetCache().insert(key, sheet);
  }
  widget->setStyleSheet(sheet);
}

void clearSheetTypeCache() { SheetCache().clear(); }

void SetAllChildStyle(QWidget* widget) {
  if (!widget) return;
  Repolish(widget);
  for (QWidget* child : widget->findChildren<QWidget*>()) Repolish(child);
}

void UICommon_SetObjectProperty(QWidget* widget, const char* name, const QVariant& value, bool repolish) {
  if (!widget) return;
  widget->setProperty(name, value);
  if (repolish) Repolish(widget);
}
