#include "marlui/theme_helper.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "marlui/log.h"

namespace {

struct ThemeState {
  QString base;
  QHash<QString, QString> colors;
  ThemeHelper::ApplyOemCallBack oem;
};

ThemeState& State() {
  static ThemeState state;
  return state;
}

QString ThemeDir() { return QDir(State().base).filePath(ThemeHelper::GetDefaultTheme()); }

}  // namespace

void ThemeHelper::SetBaseDir(const QString& base) {
  State().base = base;
  RefreshColorTransMap();
  clearSheetTypeCache();
}

QString ThemeHelper::GetBaseDir() { return State().base; }

QString ThemeHelper::GetDrawPath() { return QDir(ThemeDir()).filePath(QStringLiteral("image")); }

void ThemeHelper::RefreshColorTransMap() {
  State().colors.clear();
  QFile file(QDir(ThemeDir()).filePath(QStringLiteral("colors.json")));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = object.begin(); it != object.end(); ++it) State().colors.insert(it.key(), it.value().toString());
}

void ThemeHelper::RegThemeApplyOemCallBack(ApplyOemCallBack callback) {
  State().oem = std::move(callback);
  clearSheetTypeCache();
}

QString ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO ratio, const QStringList& sheets) {
  static const QRegularExpression color(QStringLiteral("/\\*([A-Za-z0-9_]+)\\*/"));
  static const QRegularExpression picture(QStringLiteral("\"([A-Za-z0-9_.-]+\\.(?:svg|png|ico|gif|jpg))\""));
  const QString qssDir = QDir(ThemeDir()).filePath(QStringLiteral("qss"));
  const QString drawPath = GetDrawPath();
  QString all;
  for (const QString& name : sheets) {
    // A sheet name is a plain file name inside the theme's qss folder.
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral(".."))) continue;
    QFile file(QDir(qssDir).filePath(name + QStringLiteral(".qss")));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QString sheet = QString::fromUtf8(file.readAll());
    if (State().oem) State().oem(sheet);
    QString out;
    int last = 0;
    for (auto it = color.globalMatch(sheet); it.hasNext();) {
      const auto m = it.next();
      auto found = State().colors.constFind(m.captured(1));
      if (found == State().colors.constEnd()) continue;
      out += sheet.mid(last, m.capturedStart() - last) + found.value();
      last = m.capturedEnd();
    }
    out += sheet.mid(last);
    out.replace(picture, QStringLiteral("\"") + drawPath + QStringLiteral("/\\1\""));
    all += out;
    all += QLatin1Char('\n');
  }
  return ScaleSheetForRatio(all, ratio);
}
