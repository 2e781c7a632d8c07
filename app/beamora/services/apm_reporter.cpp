#include "services/apm_reporter.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>
#include <mutex>

#include "marlui/log.h"
#include "marlui/ui_startup.h"
#include "services/zip_writer.h"

namespace {

constexpr const char* kTag = kCrashReporterTag;

std::mutex& RunMutex() {
  static std::mutex mutex;
  return mutex;
}

bool IsReported(const QString& name) { return name.endsWith(QLatin1String(APMReporter::kReportedSuffix)); }

QStringList Subfolders(const QDir& folder) {
  return folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray ReadAll(const QString& path, bool* opened = nullptr) {
  QFile file(path);
  const bool ok = file.open(QIODevice::ReadOnly);
  if (opened) *opened = ok;
  return ok ? file.readAll() : QByteArray();
}

}  // namespace

QString APMReporter::MemoryCrashFolder() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/zxcrashwatch");
  QDir().mkpath(folder);
  return folder;
}

void APMReporter::DoWork() {
  std::lock_guard<std::mutex> lock(RunMutex());
  QStringList packed;
  const QString zipPath = Pack(packed);
  if (zipPath.isEmpty()) {
    MARLUI_LOG_INFO(kTag, "No Memory Crash Log waiting to be uploaded.");
    return;
  }
  if (Send(zipPath)) {
    MARLUI_LOG_INFO(kTag, "Upload Memory Crash Log to APM Server success.");
    CleanUp(zipPath, packed);
  } else {
    MARLUI_LOG_INFO(kTag, "Upload Memory Crash Log to APM Server failed.");
    QFile::remove(zipPath);
  }
}

QString APMReporter::Pack(QStringList& packed) {
  const QDir folder(MemoryCrashFolder());
  packed.clear();
  for (const QString& name : Subfolders(folder)) {
    if (!IsReported(name)) packed << name;
  }
  if (packed.isEmpty()) return {};
  const QString zipPath = folder.filePath(QStringLiteral("%1.zip").arg(QStringLiteral("memcrashreport")));
  ZipWriter zip;
  if (!zip.Open(zipPath)) return zipPath;
  for (const QString& name : packed) {
    zip.AddDirectory(name);
    const QDir sub(folder.filePath(name));
    for (const QString& file : sub.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
      bool opened = false;
      const QByteArray bytes = ReadAll(sub.filePath(file), &opened);
      if (opened) zip.AddFile(name + QLatin1Char('/') + file, bytes);
    }
  }
  bool opened = false;
  const QByteArray appInfo = ReadAll(folder.filePath(QStringLiteral("app_info.txt")), &opened);
  if (opened) zip.AddFile(QStringLiteral("app_info.txt"), appInfo);
  for (const QString& file : folder.entryList({QStringLiteral("log_heart*")}, QDir::Files, QDir::Name)) {
    const QByteArray bytes = ReadAll(folder.filePath(file), &opened);
    if (opened) zip.AddFile(file, bytes);
  }
  zip.AddFile(QStringLiteral("Version"),
              QStringLiteral("appname=%1\r\nappversion=%2\r\nplatform=%3\r\narch=%4")
                  .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                       QStringLiteral("linux"), QSysInfo::currentCpuArchitecture())
                  .toLatin1());
  zip.Close();
  return zipPath;
}

bool APMReporter::Send(const QString& zipPath) {
  const QString server = ApmServer();
  if (server.isEmpty()) return false;
  MARLUI_LOG_INFO(kTag, "MEMCRASH_APM_UPLOAD_URL:{}", server);
  m_device = ApmDeviceInfo::Collect();
  QJsonObject event = m_device.SharedKeys();
  event.insert(QStringLiteral("device_mem"), m_device.memory);
  event.insert(QStringLiteral("cpu_type"), m_device.cpu);
  event.insert(QStringLiteral("serverType"), QStringLiteral("CLOUD"));
  event.insert(QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch());
  event.insert(QStringLiteral("app_version"), QCoreApplication::applicationVersion());
  event.insert(QStringLiteral("event_type"), QStringLiteral("error"));
  event.insert(QStringLiteral("key"), QStringLiteral("memcrash"));
  event.insert(QStringLiteral("name"), QStringLiteral("memory error"));
  event.insert(QStringLiteral("extra_info"), QString());
  event.insert(QStringLiteral("attachment"), ApmUploadFile(server, zipPath, "APM log"));
  event.insert(QStringLiteral("process_id"), QStringLiteral("%1").arg(getpid()));
  event.insert(QStringLiteral("app_id"), GetAppId());
  event.insert(QStringLiteral("app_name"), QCoreApplication::applicationName());
  const ApmReply reply = ApmPostEvents(server, QJsonArray{event});
  if (reply.ok) {
    MARLUI_LOG_INFO(kTag, "Post MemCrash file {} success.", zipPath);
  } else {
    MARLUI_LOG_INFO(kTag, "Post MemCrash file {} error. qt error:{}, http error code:{}, response:{}", zipPath,
                    reply.error, reply.status, QString::fromUtf8(reply.body));
  }
  return reply.ok;
}

void APMReporter::CleanUp(const QString& zipPath, const QStringList& packed) {
  if (QFile::exists(zipPath)) QFile::remove(zipPath);
  QDir folder(MemoryCrashFolder());
  // A folder that arrived after the packing is neither deleted nor marked:
  // it goes with the next report.
  QStringList names;
  for (const QString& name : Subfolders(folder)) {
    if (IsReported(name) || packed.contains(name)) names << name;
  }
  const qsizetype first = names.size() > kKeptFolders ? names.size() - kKeptFolders : 0;
  for (qsizetype i = 0; i < first; ++i) QDir(folder.filePath(names[i])).removeRecursively();
  for (qsizetype i = first; i < names.size(); ++i) {
    if (!IsReported(names[i])) folder.rename(names[i], names[i] + QLatin1String(kReportedSuffix));
  }
}
