#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "marl/base/profile/profile.h"

namespace {

// One run of the probe program copied into <tmp>/bin, its package file in
// <tmp>/Resources/data: what it printed. `prepare` writes settings first;
// with `hosts` the probe also prints the environment functions' hosts.
QString RunProbe(const QByteArray* file, bool enableSdk, const std::function<void()>& prepare = {},
                 bool hosts = false, bool testBuild = false) {
  beamora::testing::TempProfile profile;
  if (enableSdk) marl::base::profile::ProfileSet("general.enable_sdk", true);
  if (prepare) prepare();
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
  if (hosts) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("UIBUSINESS_PROBE_HOSTS", "1");
    if (testBuild) environment.insert("UIBUSINESS_PROBE_TEST_BUILD", "1");
    process.setProcessEnvironment(environment);
  }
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

// The cloud host by build: an international release build takes the
// international pair, a test build of the same package the other one; the
// web hosts take the international keys.
TEST(PackageInfoTest, HostsOfAnInternationalBuild) {
  const QByteArray international = R"({"location": "international"})";
  auto hosts = [] {
    marl::base::profile::ProfileSet("general.default_international_service_cloud_host", std::string("intl.default"));
    marl::base::profile::ProfileSet("general.service_cloud_host", std::string("domestic.cloud"));
    marl::base::profile::ProfileSet("general.internation_portal_host", std::string("intl.portal"));
    marl::base::profile::ProfileSet("general.portal_domestic_host ", std::string("domestic.portal"));
  };
  const QString release = RunProbe(&international, false, hosts, true);
  EXPECT_TRUE(release.contains("cloud [intl.default] portal [intl.portal]")) << release.toStdString();
  const QString test = RunProbe(&international, false, hosts, true, true);
  EXPECT_TRUE(test.contains("cloud [domestic.cloud] portal [intl.portal]")) << test.toStdString();
  const QString domestic = RunProbe(nullptr, false, hosts, true);
  EXPECT_TRUE(domestic.contains("cloud [domestic.cloud] portal [domestic.portal]")) << domestic.toStdString();
}

}  // namespace
