/*
 * Checks how a version text is split into numbers and a tag, formatted back, ordered, and used to
 * tell a test build. Each test walks a table of texts and expected results. The last test changes
 * the application version, which the whole process shares, and puts the old one back at its end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "uibusiness/package_info/package_version.h"

namespace {

TEST(PackageVersionTest, ParsesAndFormats) {
  struct Case {
    QString text;
    int major, minor, patch, build, revision;
    QString tag, semantic, digit;
    bool valid;
  };
  // A missing minor or patch becomes 0, while a missing build or revision stays -1 and is left out
  // of the semantic form. A part that is no number or overflows, such as 99999999999, counts as 0.
  // The tag starts at the first - or + and ends at a later -: "1.2.3-a-b" gives "a", but
  // "3.2.1-beta+qa" keeps "beta+qa".
  const std::vector<Case> cases = {
      {"3.2.1", 3, 2, 1, -1, -1, "default", "3.2.1", "3.2.1", true},
      {"3.2.1.40", 3, 2, 1, 40, -1, "default", "3.2.1.40", "3.2.1", true},
      {"3.2.1.40.7.9", 3, 2, 1, 40, 7, "default", "3.2.1.40.7", "3.2.1", true},
      {"3", 3, 0, 0, -1, -1, "default", "3.0.0", "3.0.0", true},
      {"3.2", 3, 2, 0, -1, -1, "default", "3.2.0", "3.2.0", true},
      {"abc", 0, 0, 0, -1, -1, "default", "0.0.0", "0.0.0", true},
      {"", -1, -1, -1, -1, -1, "default", "-1.-1.-1", "-1.-1.-1", false},
      {"3.2.1-qa", 3, 2, 1, -1, -1, "qa", "3.2.1", "3.2.1", true},
      {"3.2.1+qa", 3, 2, 1, -1, -1, "qa", "3.2.1", "3.2.1", true},
      {"3.2.1-", 3, 2, 1, -1, -1, "default", "3.2.1", "3.2.1", true},
      {"3.2.1-beta+qa", 3, 2, 1, -1, -1, "beta+qa", "3.2.1", "3.2.1", true},
      {"-3.2.1", 0, 0, 0, -1, -1, "3.2.1", "0.0.0", "0.0.0", true},
      {"1..3", 1, 0, 3, -1, -1, "default", "1.0.3", "1.0.3", true},
      {"1.99999999999.3", 1, 0, 3, -1, -1, "default", "1.0.3", "1.0.3", true},
      {"1.2.3-a-b", 1, 2, 3, -1, -1, "a", "1.2.3", "1.2.3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    for (int form = 0; form < 2; ++form) {
      // The second form starts with all five numbers and the tag filled, so a field that
      // assignment failed to reset would show.
      PackageVersion v(form == 0 ? c.text : QString("9.9.9.9.9-other"));
      if (form == 1) v = c.text;  // assignment parses afresh
      EXPECT_EQ(v.strText, c.text);
      EXPECT_EQ(v.Display(), c.text);
      EXPECT_EQ(v.nMajor, c.major);
      EXPECT_EQ(v.nMinor, c.minor);
      EXPECT_EQ(v.nPatch, c.patch);
      EXPECT_EQ(v.nBuild, c.build);
      EXPECT_EQ(v.nRevision, c.revision);
      EXPECT_EQ(v.nPreRelease, 3);
      EXPECT_EQ(v.strTag, c.tag);
      EXPECT_EQ(v.SemanticVersion(), c.semantic);
      EXPECT_EQ(v.DigitVersion(), c.digit);
      EXPECT_EQ(v.IsValid(), c.valid);
    }
  }
}

TEST(PackageVersionTest, PreReleaseNamesInSemanticForm) {
  PackageVersion v("1.2.3");
  const std::vector<std::pair<int, QString>> kinds = {
      {0, "1.2.3-alpha"}, {1, "1.2.3-beta"}, {2, "1.2.3-rc"}, {3, "1.2.3"}, {7, "1.2.3"}, {-1, "1.2.3"}};
  for (const auto& [kind, text] : kinds) {
    v.nPreRelease = kind;
    EXPECT_EQ(v.SemanticVersion(), text) << kind;
  }
  PackageVersion release("1.2.3"), rc("1.2.3");
  rc.nPreRelease = 2;
  // The numbers and tags are equal, so nPreRelease decides: 2 sorts before the 3 that parsing
  // leaves.
  EXPECT_TRUE(rc < release);
  EXPECT_FALSE(release < rc);
}

TEST(PackageVersionTest, Ordering) {
  struct Case {
    QString a, b;
    bool less, greater, equal;
  };
  const std::vector<Case> cases = {
      {"3.2.1-qa", "3.2.1", false, false, false},
      {"3.2.1-qa", "3.2.1-QA", false, false, true},
      {"1.2.3", "1.2.3.0", true, false, false},
      {"1.2.3.0", "1.2.3.1", true, false, false},
      {"1.2.3", "1.2.3.1", true, false, false},
      {"1.2.9", "1.2.10", true, false, false},
      {"1.2.3", "1.2.3", false, false, true},
      {"1.2.3", "1.2.3-default", false, false, true},
      {"2.0.0", "1.9.9.9.9", false, true, false},
      {"-1", "0.0.0", false, false, false},  // tag "1" against "default"
      {"", "0.0.0", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.a + " vs " + c.b).toStdString());
    const PackageVersion a(c.a), b(c.b);
    EXPECT_EQ(a < b, c.less);
    EXPECT_EQ(b < a, c.greater);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
  }
}

TEST(PackageVersionTest, TestVersionByTagOfApplicationVersion) {
  const QString saved = QCoreApplication::applicationVersion();
  // The whole tag has to match, in either case: "qa1" and "beta+qa" do not count as "qa".
  const std::vector<std::pair<QString, bool>> cases = {
      {"3.2.1-QA", true},   {"3.2.1-qa", true},     {"3.2.1+test", true}, {"3.2.1-Develop", true},
      {"3.2.1-hook", true}, {"3.2.1", false},       {"3.2.1-beta", false}, {"3.2.1-qa1", false},
      {"", false},          {"3.2.1-beta+qa", false},
  };
  for (const auto& [version, test] : cases) {
    QCoreApplication::setApplicationVersion(version);
    EXPECT_EQ(IsTestVersion(), test) << version.toStdString();
  }
  QCoreApplication::setApplicationVersion(saved);
}

}  // namespace
