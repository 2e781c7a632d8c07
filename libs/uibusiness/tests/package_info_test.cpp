#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "marl/base/profile/profile.h"

namespace {

// One run of the probe program copied into <tmp>/bin, its package file in
// <tmp>/Resources/data: what it printed.
QString RunProbe(const QByteArray* file, bool enableSdk) {
  beamora::testing::TempProfile profile;
  if (enableSdk) marl::base::profile::ProfileSet("general.enable_sdk", true);
  QTemporaryDir tree;
  if (!tree.isValid()) return "no temporary folder";
  QDir(tree.path()).mkpath("bin");
  QDir(tree.path()).mkpath("Resources/data");
  const QString probe = tree.filePath("bin/package_info_probe");
  if (!QFile::copy(UIBUSINESS_PACKAGE_INFO_PROBE, probe)) return "no probe copy";
  const QString path = tree.filePath("Resources/data/package-info.json");
  if (file) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*file) != file->size()) return "no package file";
  }
  QProcess process;
  process.start(probe, {QString::fromStdString(profile.folder() + "/store"), path});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return "probe failed";
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(PackageInfoTest, PublishLocationPerFile) {
  struct Case {
    const char* name;
    QByteArray file;  // null: no file
    bool enableSdk;
    QString line;
  };
  const std::vector<Case> cases = {
      {"international", R"({"location": "international", "other": 1})", false, "1 [international]"},
      {"capital I", R"({"location": "International"})", false, "0 [International]"},
      {"cn", R"({"location": "cn"})", false, "0 [cn]"},
      {"no file", QByteArray(), false, "0 [cn]"},
      {"not json", "location=international", false, "0 [cn]"},
      {"array", R"(["international"])", false, "0 [cn]"},
      {"no key", R"({"place": "international"})", false, "0 [cn]"},
      {"null", R"({"location": null})", false, "0 [cn]"},
      {"number", R"({"location": 5})", false, "0 []"},
      {"sdk", R"({"location": "international"})", true, "0 [cn]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read once per process: the second pair, after the file went, is the same.
    // While the SDK setting holds the file is never read.
    EXPECT_EQ(RunProbe(c.file.isNull() ? nullptr : &c.file, c.enableSdk), c.line + "\n" + c.line + "\n");
  }
}

}  // namespace
