#pragma once
// The theme folder: style sheets (qss/<name>.qss), colours (colors.json) and
// pictures (image/). UI thread only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"
#include "marlui/zx_style.h"

class MARLUI_EXPORT ThemeHelper {
 public:
  // `base` holds one folder per theme ("default").
  static void SetBaseDir(const QString& base);
  static QString GetBaseDir();
  static QString GetDefaultTheme() { return QStringLiteral("default"); }
  static QString GetDrawPath();
  // Re-reads colors.json.
  static void RefreshColorTransMap();

  // Gets each named sheet's text in order (a name without a file adds
  // nothing), passes it through the OEM callback, replaces leftover
  // "/*name*/" colours from colors.json and quoted picture names with their
  // path in the drawing folder, and scales it for `ratio`.
  static QString GetStyleSheetByRatio(QSS_SIZE_RATIO ratio, const QStringList& sheets);

  using ApplyOemCallBack = std::function<void(QString& sheet)>;
  static void RegThemeApplyOemCallBack(ApplyOemCallBack callback);
};
