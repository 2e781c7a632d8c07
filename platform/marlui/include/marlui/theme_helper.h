#pragma once
// The theme folder: style sheets (qss/<name>.qss), colours (colors.json) and
// pictures (image/). UI thread only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"
#include "marlui/zx_style.h"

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
  // A picture's file: the picture callback's answer when it gives one, else
  // the file in the drawing folder.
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
