#pragma once
// The theme folder: style sheets (qss/<name>.qss), colours (colors.json) and
// pictures (image/). UI thread only.

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"

// The size step of a style sheet: 100, 125, 150 and 200 % of its px values.
enum QSS_SIZE_RATIO { QSS_SIZE_RATIO_100 = 0, QSS_SIZE_RATIO_125 = 1, QSS_SIZE_RATIO_150 = 2, QSS_SIZE_RATIO_200 = 3 };

// Logical DPI ≤ 110 → 0, ≤ 130 → 1, ≤ 160 → 2, else 3.
MARLUI_EXPORT QSS_SIZE_RATIO RatioForLogicalDpi(double dpi);
// Every integer "Npx" of `sheet` scaled for `ratio` (rounded).
MARLUI_EXPORT QString ScaleSheetForRatio(const QString& sheet, QSS_SIZE_RATIO ratio);

// Composed sheets by key (zxSetStyleSheet's kind and ratio), kept until the
// theme, its callbacks or the cache setting change.
bool FindCachedSheet(const QString& key, QString* sheet);
void CacheSheet(const QString& key, const QString& sheet);
MARLUI_EXPORT void clearSheetTypeCache();

struct MARLUI_EXPORT ThemeInfo {
  QString name = QStringLiteral("default");
};

class MARLUI_EXPORT ThemeHelper {
 public:
  static ThemeHelper* getHelperInstance();

  // `base` holds one folder per theme ("default").
  static void SetBaseDir(const QString& base);
  static QString GetBaseDir();
  static ThemeInfo GetDefaultTheme() { return ThemeInfo{}; }
  // Re-reads the colours and forgets every composed sheet, so that the next
  // request reads the theme's sheets (through the OEM callback) again.
  static void LoadAllQssFile(const ThemeInfo& theme);
  static QString GetDrawPath();
  // A picture's file. The picture callback may answer another file: an
  // absolute path is used as it stands, a name (the same one when it has
  // nothing else) is looked up in the drawing folder. Inside the OEM apply
  // callback the picture callback is not asked (the two share the OEM
  // side's locks): the name goes straight to the drawing folder.
  static QString GetDrawPathWrap(const QString& name);
  using GetImgCallBack = std::function<QString(const QString& name)>;
  static void RegisterGetImgCallBack(GetImgCallBack callback);
  // The theme's pictures for the video paths; empty while the theme has none.
  static QString GetShareCoverFile(const ThemeInfo& theme);
  static QString GetCameraMuteFile(const ThemeInfo& theme);
  static QString GetCameraDummyFile(const ThemeInfo& theme);
  // No sounds ship: always empty.
  static QString GetRingWavFile(const ThemeInfo&) { return {}; }
  static QString GetMeetingInviteRingWavFile(const ThemeInfo&) { return {}; }
  static QString GetIncomingWavFile(const ThemeInfo&) { return {}; }
  static QString GetTestWavFile(const ThemeInfo&) { return {}; }
  // Re-reads colors.json, then lays the colour callback's map over it.
  static void RefreshColorTransMap();
  // The colour of a "/*name*/" placeholder (empty when unknown).
  static QString GetColor(const QString& name);
  using ColorTransCallBack = std::function<QMap<QString, QString>()>;
  static void RegThemeColorTransCallBack(ColorTransCallBack callback);

  // Gets each named sheet's text in order (a name without a file adds
  // nothing), passes it through the OEM callback, replaces leftover
  // "/*name*/" colours from colors.json and quoted picture names with their
  // path in the drawing folder, and scales it for `ratio`.
  static QString GetStyleSheetByRatio(QSS_SIZE_RATIO ratio, const QStringList& sheets);

  // Each sheet's UTF-8 bytes, as read, pass through `callback` (empty
  // clears) before anything else is done with them.
  using ApplyOemCallBack = std::function<void(QByteArray& sheet)>;
  static void RegThemeApplyOemCallBack(ApplyOemCallBack callback);
};
