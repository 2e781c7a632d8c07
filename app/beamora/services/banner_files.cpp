#include "services/banner_files.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

QString BannerStoreName(const QString& messageId) {
  // Anchored whole: "$" would also match before a final newline.
  static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
  if (plain.match(messageId).hasMatch()) return messageId;
  return QString::fromLatin1(QCryptographicHash::hash(messageId.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString BannerSuffix(const QUrl& url) {
  static const QStringList known = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("gif"), QStringLiteral("webp")};
  const QString file = QFileInfo(url.path()).fileName();
  const int dot = file.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    const QString suffix = file.mid(dot + 1).toLower();
    if (known.contains(suffix)) return suffix;
  }
  return QStringLiteral("png");
}

BannerFileNames MakeBannerFileNames(const QString& messageId, const QUrl& url, const QString& prefix) {
  return {BannerStoreName(messageId) + QStringLiteral(".dl"), prefix + BannerSuffix(url)};
}

bool IsInsideFolder(const QDir& folder, const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return false;
  const QString base = QDir::cleanPath(folder.absolutePath());
  const QString full = QDir::cleanPath(base + QLatin1Char('/') + name);
  return QFileInfo(full).path() == base && QFileInfo(full).fileName() == name;
}
