#include "uibusiness/crash/crash_recorder.h"

#include <QCoreApplication>
#include <QFile>
#include <map>

#include "crashkit/crash_handler_client.h"
#include "marl/base/secrets/secrets.h"
#include "uibusiness/common/trace_dirs.h"

namespace {
// The Frameworks folder of the bundle: "lib" of the staged tree on Linux.
constexpr const char* kFrameworksFolder = "lib";
}  // namespace

CrashRecorder* CrashRecorder::GetInstance() {
  static CrashRecorder recorder;
  return &recorder;
}

CrashRecorder::CrashRecorder() : m_client(std::make_unique<crashkit::CrashHandlerClient>()) {}
CrashRecorder::~CrashRecorder() = default;

void CrashRecorder::InitModule() {
  QDir app(QCoreApplication::applicationDirPath());
  const QString database = uibusiness::common::GetTraceDumpDir().absolutePath();
  app.cdUp();
  app.cd(QLatin1String(kFrameworksFolder));
  const QString handler = app.absoluteFilePath(QStringLiteral("crash_reporter"));
  const std::string handlerPath = QFile::encodeName(handler).toStdString();
  const std::string databasePath = QFile::encodeName(database).toStdString();
  const std::map<std::string, std::string> annotations{{"format", "minidump"}};
  // The result is not looked at: without a handler the process runs on
  // without crash recording, and nothing is logged.
  m_client->StartHandler(handlerPath, databasePath, databasePath, std::string(), annotations, {}, true, true);
  // The texts the process must not hand to a dump, known now and later.
  marl::base::secrets::SetSensitiveTextSink(&crashkit::CrashHandlerClient::AddSensitiveText);
}

QDir CrashRecorder::GetDumpFileQDir() {
  QDir dir = uibusiness::common::GetTraceDumpDir();
  dir.cd(QStringLiteral("pending"));
  return dir;
}
