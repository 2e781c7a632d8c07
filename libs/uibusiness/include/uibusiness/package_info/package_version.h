#pragma once
// A package version: up to five dot-separated numbers and an optional tag
// after the first "-" (or, when there is none, the first "+").

#include <QString>

#include "uibusiness/uibusiness_export.h"

// A plain value, copied freely. Parsing cannot fail: non-numeric pieces count
// as 0, and an empty text sets every number to -1 (invalid).
//
// operator< is no strict weak ordering: versions whose tags differ are
// unordered (false both ways) though not equal. Never sort with it or use it
// as the key of an ordered container.
class UIBUSINESS_EXPORT PackageVersion {
 public:
  PackageVersion(const QString& text);  // NOLINT: converts like a text
  PackageVersion& operator=(const QString& text);

  // Same tag (case ignored), then major, minor, patch, build, revision and
  // pre-release kind as signed ints in this order.
  bool operator<(const PackageVersion& other) const;
  // Tags equal without regard to case and every number equal.
  bool operator==(const PackageVersion& other) const;

  const QString& Display() const { return strText; }
  // "M.m.p", "M.m.p.b" or "M.m.p.b.r", then "-alpha"/"-beta"/"-rc" for a pre-release.
  QString SemanticVersion() const;
  // Always "M.m.p" (-1 written as -1).
  QString DigitVersion() const;
  // Major, minor and patch all 0 or greater.
  bool IsValid() const;

  QString strText;
  int nMajor = -1;
  int nMinor = -1;
  int nPatch = -1;
  int nBuild = -1;     // -1: absent
  int nRevision = -1;  // -1: absent
  int nPreRelease = 3; // 0 alpha, 1 beta, 2 rc, 3 release; parsing leaves 3
  QString strTag = QStringLiteral("default");

 private:
  void Parse(const QString& text);
};

// True when the tag of the application's version is "qa", "test", "develop"
// or "hook" (case ignored).
UIBUSINESS_EXPORT bool IsTestVersion();
