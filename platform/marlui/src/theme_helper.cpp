/*
 * Turns the theme's sheet files into one style sheet with colours, picture paths and pixel sizes
 * filled in. All calls share one static state: the base folder, the colour map and the callbacks.
 * The base folder must be set first, since theme paths and the colour map come from it. For each
 * sheet the OEM callback edits the raw bytes, then colour markers and picture names are replaced,
 * and the joined text is scaled last. Finished sheets can be kept in a separate cache, which is
 * emptied when the base folder, the theme or the OEM callback changes.
 */
#include "marlui/theme_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

#include "marlui/log.h"

namespace {

struct ThemeState {
  QString base;
  QHash<QString, QString> colors;
  ThemeHelper::ApplyOemCallBack oem;
  ThemeHelper::GetImgCallBack image;
  ThemeHelper::ColorTransCallBack colorTrans;
};

// Set while the OEM apply callback runs on this thread.
thread_local bool t_inOemApply = false;

QHash<QString, QString>& SheetCache() {
  static QHash<QString, QString> cache;
  return cache;
}

ThemeState& State() {
  static ThemeState state;
  return state;
}

// The folder holding the themes: the base folder itself, or its "theme"
// folder when the base is the application's resources folder.
QString ThemesRoot(const QString& name) {
  const QDir base(State().base);
  if (!base.exists(name) && base.exists(QStringLiteral("theme/") + name)) return base.filePath(QStringLiteral("theme"));
  return base.path();
}

QString ThemeDir() {
  const QString name = ThemeHelper::GetDefaultTheme().name;
  return QDir(ThemesRoot(name)).filePath(name);
}

// Returns an empty string when the theme lacks the picture, so callers can test for it without
// touching the disk themselves.
QString ExistingPicture(const ThemeInfo& theme, const char* file) {
  const QString path =
      QDir(ThemesRoot(theme.name)).filePath(theme.name + QStringLiteral("/image/") + QLatin1String(file));
  return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

// Picks the step by upper bounds that are inclusive: 96 gives 100 percent, 120 gives 125, 144
// gives 150, and anything above 160 gives 200.
QSS_SIZE_RATIO RatioForLogicalDpi(double dpi) {
  if (dpi <= 110) return QSS_SIZE_RATIO_100;
  if (dpi <= 130) return QSS_SIZE_RATIO_125;
  if (dpi <= 160) return QSS_SIZE_RATIO_150;
  return QSS_SIZE_RATIO_200;
}

QString ScaleSheetForRatio(const QString& sheet, QSS_SIZE_RATIO ratio) {
  static const int kPercent[] = {100, 125, 150, 200};
  // The ratio is used directly as an index, so the enumerators must stay in the order of this
  // table, starting at zero.
  const int percent = kPercent[ratio];
  if (percent == 100) return sheet;
  // The look-behind skips digits that follow a letter, digit, underscore or dot, so the 5px within
  // 1.5px is left alone, as is a number inside an identifier.
  static const QRegularExpression px(QStringLiteral("(?<![\\w.])(\\d+)px"));
  QString out;
  int last = 0;
  for (auto it = px.globalMatch(sheet); it.hasNext();) {
    const auto m = it.next();
    out += sheet.mid(last, m.capturedStart() - last);
    const long long value = m.captured(1).toLongLong();
    // Rounds half away from zero: 10px at 125 percent is 12.5 and becomes 13px, while 1px gives
    // 1.25 and stays 1px.
    out += QString::number(std::llround(value * percent / 100.0)) + QStringLiteral("px");
    last = m.capturedEnd();
  }
  out += sheet.mid(last);
  return out;
}

bool FindCachedSheet(const QString& key, QString* sheet) {
  auto it = SheetCache().constFind(key);
  if (it == SheetCache().constEnd()) return false;
  *sheet = it.value();
  return true;
}

void CacheSheet(const QString& key, const QString& sheet) { SheetCache().insert(key, sheet); }

void clearSheetTypeCache() { SheetCache().clear(); }

void ThemeHelper::SetBaseDir(const QString& base) {
  State().base = base;
  // Has to follow the assignment, because the colour file is found through the new base folder.
  RefreshColorTransMap();
  clearSheetTypeCache();
}

ThemeHelper* ThemeHelper::getHelperInstance() {
  static ThemeHelper instance;
  return &instance;
}

void ThemeHelper::LoadAllQssFile(const ThemeInfo&) {
  RefreshColorTransMap();
  clearSheetTypeCache();
}

// Resolves a picture name to a path. The image callback may answer with an absolute path, used as
// it is, or a relative one, looked up in the theme's image folder; an empty answer keeps the
// original name.
QString ThemeHelper::GetDrawPathWrap(const QString& name) {
  QString file = name;
  // While the OEM callback runs on this thread the image callback is passed over, so paths it asks
  // for are the theme's own.
  if (State().image && !t_inOemApply) {
    const QString answer = State().image(name);
    if (!answer.isEmpty()) file = answer;
  }
  if (QDir::isAbsolutePath(file)) return file;
  return QDir(GetDrawPath()).filePath(file);
}

void ThemeHelper::RegisterGetImgCallBack(GetImgCallBack callback) { State().image = std::move(callback); }

QString ThemeHelper::GetShareCoverFile(const ThemeInfo& theme) { return ExistingPicture(theme, "share_cover.png"); }
QString ThemeHelper::GetCameraMuteFile(const ThemeInfo& theme) { return ExistingPicture(theme, "camera_mute.png"); }
QString ThemeHelper::GetCameraDummyFile(const ThemeInfo& theme) { return ExistingPicture(theme, "camera_dummy.png"); }

QString ThemeHelper::GetBaseDir() { return State().base; }

QString ThemeHelper::GetDrawPath() { return QDir(ThemeDir()).filePath(QStringLiteral("image")); }

void ThemeHelper::RefreshColorTransMap() {
  State().colors.clear();
  QFile file(QDir(ThemeDir()).filePath(QStringLiteral("colors.json")));
  if (file.open(QIODevice::ReadOnly)) {
    // Malformed JSON yields an empty object and so adds no colours. A value that is not a string
    // is stored as an empty string.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) State().colors.insert(it.key(), it.value().toString());
  }
  // Inserted after the file's colours, so an OEM colour replaces the theme's colour of the same
  // name.
  if (State().colorTrans) {
    const QMap<QString, QString> oem = State().colorTrans();
    for (auto it = oem.begin(); it != oem.end(); ++it) State().colors.insert(it.key(), it.value());
  }
}

// Stored only: the colour map takes in the callback's colours at the next RefreshColorTransMap.
void ThemeHelper::RegThemeColorTransCallBack(ColorTransCallBack callback) { State().colorTrans = std::move(callback); }

QString ThemeHelper::GetColor(const QString& name) { return State().colors.value(name); }

void ThemeHelper::RegThemeApplyOemCallBack(ApplyOemCallBack callback) {
  State().oem = std::move(callback);
  clearSheetTypeCache();
}

// Reads the files again on each call and does not consult the sheet cache. Sheets that cannot be
// opened are skipped, so the result may be empty.
QString ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO ratio, const QStringList& sheets) {
  static const QRegularExpression color(QStringLiteral("/\\*([A-Za-z0-9_]+)\\*/"));
  static const QRegularExpression picture(QStringLiteral("\"([A-Za-z0-9_.-]+\\.(?:svg|png|ico|gif|jpg))\""));
  const QString qssDir = QDir(ThemeDir()).filePath(QStringLiteral("qss"));
  QString all;
  for (const QString& name : sheets) {
    // A sheet name is a plain file name inside the theme's qss folder.
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral(".."))) continue;
    QFile file(QDir(qssDir).filePath(name + QStringLiteral(".qss")));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = file.readAll();
    if (State().oem) {
      t_inOemApply = true;
      try {
        State().oem(bytes);
      } catch (...) {
        MARLUI_LOG_ERROR("ThemeHelper", "OEM apply callback threw on sheet {}", name);
      }
      // Reached after a throw as well, so the flag cannot stay set. The sheet then goes on with
      // the bytes as the callback left them.
      t_inOemApply = false;
    }
    const QString sheet = QString::fromUtf8(bytes);
    QString out;
    int last = 0;
    for (auto it = color.globalMatch(sheet); it.hasNext();) {
      const auto m = it.next();
      auto found = State().colors.constFind(m.captured(1));
      // An unknown marker is left in the text, where it is an ordinary comment. As last does not
      // move, the next piece copied includes it.
      if (found == State().colors.constEnd()) continue;
      out += sheet.mid(last, m.capturedStart() - last) + found.value();
      last = m.capturedEnd();
    }
    out += sheet.mid(last);
    QString pictured;
    last = 0;
    // Works on the text with colours already in place. Only a quoted bare file name matches; one
    // with a slash is left alone.
    for (auto it = picture.globalMatch(out); it.hasNext();) {
      const auto m = it.next();
      pictured += out.mid(last, m.capturedStart() - last) + QLatin1Char('"') + GetDrawPathWrap(m.captured(1)) +
                  QLatin1Char('"');
      last = m.capturedEnd();
    }
    pictured += out.mid(last);
    all += pictured;
    all += QLatin1Char('\n');
  }
  // Scaling comes last, so pixel sizes brought in by the OEM callback or the colour values are
  // scaled too.
  return ScaleSheetForRatio(all, ratio);
}
