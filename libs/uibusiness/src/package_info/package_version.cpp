#include "uibusiness/package_info/package_version.h"

#include <QCoreApplication>
#include <QStringList>
#include <array>
#include <tuple>

PackageVersion::PackageVersion(const QString& text) { Parse(text); }

PackageVersion& PackageVersion::operator=(const QString& text) {
  Parse(text);
  return *this;
}

void PackageVersion::Parse(const QString& text) {
  strText = text;
  nMajor = nMinor = nPatch = nBuild = nRevision = -1;
  nPreRelease = 3;
  strTag.clear();
  if (!text.isEmpty()) {
    QStringList pieces = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (pieces.size() < 2) pieces = text.split(QLatin1Char('+'), Qt::KeepEmptyParts);
    if (pieces.size() > 1) strTag = pieces.at(1);
    const QStringList numbers = pieces.at(0).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const auto number = [&numbers](int i) { return numbers.at(i).toInt(nullptr, 10); };
    const int n = numbers.size();
    nMajor = number(0);
    nMinor = n >= 2 ? number(1) : 0;
    nPatch = n >= 3 ? number(2) : 0;
    nBuild = n >= 4 ? number(3) : -1;
    nRevision = n >= 5 ? number(4) : -1;
  }
  if (strTag.isEmpty()) strTag = QStringLiteral("default");
}

bool PackageVersion::operator<(const PackageVersion& other) const {
  if (strTag.compare(other.strTag, Qt::CaseInsensitive) != 0) return false;
  return std::tie(nMajor, nMinor, nPatch, nBuild, nRevision, nPreRelease) <
         std::tie(other.nMajor, other.nMinor, other.nPatch, other.nBuild, other.nRevision, other.nPreRelease);
}

bool PackageVersion::operator==(const PackageVersion& other) const {
  return strTag.compare(other.strTag, Qt::CaseInsensitive) == 0 &&
         std::tie(nMajor, nMinor, nPatch, nBuild, nRevision, nPreRelease) ==
             std::tie(other.nMajor, other.nMinor, other.nPatch, other.nBuild, other.nRevision, other.nPreRelease);
}

QString PackageVersion::SemanticVersion() const {
  QString text;
  if (nRevision == -1) {
    text = nBuild == -1 ? QStringLiteral("%1.%2.%3").arg(nMajor).arg(nMinor).arg(nPatch)
                        : QStringLiteral("%1.%2.%3.%4").arg(nMajor).arg(nMinor).arg(nPatch).arg(nBuild);
  } else {
    text = QStringLiteral("%1.%2.%3.%4.%5").arg(nMajor).arg(nMinor).arg(nPatch).arg(nBuild).arg(nRevision);
  }
  static const std::array<QString, 3> kPreRelease = {QStringLiteral("alpha"), QStringLiteral("beta"),
                                                     QStringLiteral("rc")};
  if (nPreRelease >= 0 && nPreRelease < 3) text += QLatin1Char('-') + kPreRelease[nPreRelease];
  return text;
}

QString PackageVersion::DigitVersion() const {
  return QStringLiteral("%1.%2.%3").arg(nMajor).arg(nMinor).arg(nPatch);
}

bool PackageVersion::IsValid() const { return nMajor >= 0 && nMinor >= 0 && nPatch >= 0; }

bool IsTestVersion() {
  const QString tag = PackageVersion(QCoreApplication::applicationVersion()).strTag;
  for (const char* word : {"qa", "test", "develop", "hook"}) {
    if (tag.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}
