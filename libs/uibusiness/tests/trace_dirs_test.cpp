#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "uibusiness/common/trace_dirs.h"
#include "uibusiness/crash/job_handler.h"

namespace {

using namespace uibusiness::common;

unsigned Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// XDG_DATA_HOME set to a folder of `tmp` that does not exist yet, several
// levels deep; restored at the end.
class FreshDataHome {
 public:
  explicit FreshDataHome(const QTemporaryDir& tmp) : m_old(qgetenv("XDG_DATA_HOME")) {
    m_home = tmp.path() + "/a/b/c";
    qputenv("XDG_DATA_HOME", m_home.toLocal8Bit());
  }
  ~FreshDataHome() { qputenv("XDG_DATA_HOME", m_old); }
  QString Data() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

 private:
  QByteArray m_old;
  QString m_home;
};

TEST(TraceDirs, FreshAccountGetsEveryLevelBelowTheDataLocation) {
  QTemporaryDir tmp;
  FreshDataHome home(tmp);
  const QString data = home.Data();
  ASSERT_TRUE(data.startsWith(tmp.path())) << data.toStdString();
  ASSERT_FALSE(QFileInfo::exists(data));

  struct Case {
    QDir (*get)();
    const char* leaf;
    unsigned mode;  // 0: not checked
  };
  const Case cases[] = {
      {&GetTraceDir, "", 0},
      {&GetTraceDumpDir, "/dump", 0700},
      {&GetWireDumpDir, "/wire", 0},
      {&GetAudioDumpDir, "/voice", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    const QDir dir = c.get();
    EXPECT_EQ(dir.absolutePath(), data + "/trace" + c.leaf);
    EXPECT_TRUE(dir.exists());
    if (c.mode) {
      EXPECT_EQ(Mode(dir.absolutePath()), c.mode);
    }
  }
  // Nothing landed below the current folder.
  EXPECT_FALSE(QFileInfo::exists(QDir::current().absoluteFilePath("trace")));
}

TEST(TraceDirs, ExistingDumpFolderIsEnteredAsItIs) {
  QTemporaryDir tmp;
  FreshDataHome home(tmp);
  ASSERT_TRUE(QDir().mkpath(home.Data() + "/trace/dump"));
  QFile::setPermissions(home.Data() + "/trace/dump", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadGroup | QFile::ExeGroup);
  EXPECT_EQ(GetTraceDumpDir().absolutePath(), home.Data() + "/trace/dump");
  EXPECT_EQ(Mode(home.Data() + "/trace/dump"), 0750u);
}

TEST(QtConfResources, SettingsFileBesideTheExecutableFolder) {
  QDir up(QCoreApplication::applicationDirPath());
  ASSERT_TRUE(up.cdUp());
  const QString resources = up.absoluteFilePath("Resources");
  const QString aside = resources + ".aside";
  const bool existed = QFileInfo::exists(resources);
  if (existed) {
    ASSERT_TRUE(QDir().rename(resources, aside));
  }
  EXPECT_EQ(GetQtConfPath(), up.absoluteFilePath("qt.conf"));
  EXPECT_TRUE(QDir().mkdir(resources));
  EXPECT_EQ(GetQtConfPath(), resources + "/qt.conf");
  EXPECT_FALSE(QFileInfo::exists(resources + "/qt.conf"));
  QDir(resources).removeRecursively();
  if (existed) {
    EXPECT_TRUE(QDir().rename(aside, resources));
  }
}

TEST(JobHandler, OneInstanceThatOnlyChecksTheHandle) {
  JobHandler* job = JobHandler::instance();
  EXPECT_EQ(job, JobHandler::instance());
  EXPECT_FALSE(job->AssignProcess(nullptr));
  int handle = 0;
  EXPECT_TRUE(job->AssignProcess(&handle));
  EXPECT_TRUE(JobHandler("named").AssignProcess(&handle));
}

}  // namespace
