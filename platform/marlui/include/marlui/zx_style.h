#pragma once
// Style sheets by kind, scaled for the widget's DPI, and re-polishing; the
// ratios, the sheets' text and the cache of composed sheets are the theme's
// (theme_helper.h). UI thread only.

#include <QString>
#include <QStringList>
#include <QVariant>

#include "marlui/marlui_export.h"
#include "marlui/theme_helper.h"

class QWidget;

MARLUI_EXPORT QSS_SIZE_RATIO RatioForWidget(const QWidget* widget);

MARLUI_EXPORT bool IsEnableQtHighDpiScaling();
// The macOS version test behind the "…MacLowVersion" object names: false
// here, so pages use their "…MacHighVersion" names.
MARLUI_EXPORT bool funMacIsSatisfyVersion();
// FuncHelper's sheet-cache answer (on without one).
MARLUI_EXPORT bool IsStyleSheetCacheEnable();

// Registers the sheet names a kind expands to, in order (a second
// registration replaces the first).
MARLUI_EXPORT void modHighDpi_RegFunc(const QString& kind, const QStringList& sheets);
// The registered sheets of `kind`; an unregistered kind is one sheet of that name.
MARLUI_EXPORT QStringList getCommonTypeCombine(const QString& kind);
// Applies the sheets of `kind` at the widget's ratio; an empty kind clears
// the widget's sheet. With `useCache` (and the cache enabled) the composed
// text of (kind, ratio) is kept until clearSheetTypeCache().
MARLUI_EXPORT void zxSetStyleSheet(QWidget* widget, const QString& kind, bool useCache = true);
// Re-polishes the widget and every descendant (after a property change).
MARLUI_EXPORT void SetAllChildStyle(QWidget* widget);
// Sets a dynamic property and, with `repolish`, re-polishes the widget so
// that sheets selecting on it apply.
MARLUI_EXPORT void UICommon_SetObjectProperty(QWidget* widget, const char* name, const QVariant& value,
                                              bool repolish = true);
