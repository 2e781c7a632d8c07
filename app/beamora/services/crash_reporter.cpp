/*
 * Collects the logs, records and dumps found on disk, sends them off and clears up behind itself.
 * DoWork takes four steps under one mutex: slowness logs, view-latency records, crash dumps,
 * version markers. The first two share SendEvents, which turns a file into a JSON array through
 * StuckEvents or ViewLatencyEvents and posts it; both builders read m_device, so SendEvents fills
 * that first. Dumps take another road, one alarm whose callback is awaited before the dumps are
 * removed. Replacing the markers has to stay last, because the alarm carries the old ones along
 * with the dumps.
 */
#include "services/crash_reporter.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "marlui/log.h"
#include "services/apm_reporter.h"
#include "services/zip_writer.h"
#include "uibusiness/common/trace_dirs.h"
#include "uibusiness/crash/crash_recorder.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/package_info/package_version.h"

namespace {

constexpr const char* kTag = kCrashReporterTag;
constexpr int kCrashAlarmType = 480000;

// One mutex for the process, not one per object: two reporters running at once would read, post
// and delete the same files. As a function-local static it is built on first use, and that is
// thread-safe.
std::mutex& RunMutex() {
  static std::mutex mutex;
  return mutex;
}

QStringList AbsolutePaths(const QFileInfoList& infos) {
  QStringList paths;
  for (const QFileInfo& info : infos) paths << info.absoluteFilePath();
  return paths;
}

// The pattern is searched for in the name and has room for one optional digit:
// ui_slowly_detect.log and ui_slowly_detect3.log are taken, ui_slowly_detect12.log is not.
// Symbolic links are left out.
QStringList SlownessLogs(const QDir& folder) {
  static const QRegularExpression name(QStringLiteral("ui_slowly_detect[\\d]?\\.log"),
                                       QRegularExpression::CaseInsensitiveOption);
  QStringList paths;
  for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::NoSymLinks)) {
    if (name.match(info.fileName()).hasMatch()) paths << info.absoluteFilePath();
  }
  return paths;
}

void RemoveFiles(const QStringList& files) {
  for (const QString& file : files) {
    MARLUI_LOG_INFO(kTag, "remove file [path:{}]", file);
    QFile::remove(file);
  }
}

// A missing key as JSON null (an undefined value would drop the key).
QJsonValue Copied(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// The test for a usable record: a missing key, null, a number and an empty string all give false.
bool IsFilledText(const QJsonValue& value) { return value.isString() && !value.toString().isEmpty(); }

// The newest lines of a slowness log, at most kStuckBufferLimit characters.
class LineBuffer {
 public:
  // Drops whole lines from the front until the rest fits. With 1048570 characters held and a line
  // of 10 added, 1048580 is over the limit of 1048576 and the oldest line goes. m_size has to
  // follow each change of m_lines, or the limit is measured wrongly.
  void Append(QString line) {
    m_size += line.size();
    m_lines.push_back(std::move(line));
    // The last line is never popped here, which keeps front() below valid.
    while (m_size > CrashReporter::kStuckBufferLimit && m_lines.size() > 1) {
      m_size -= m_lines.front().size();
      m_lines.pop_front();
    }
    if (m_size > CrashReporter::kStuckBufferLimit) {
      // One line alone over the limit keeps its end.
      m_lines.front() = m_lines.front().right(CrashReporter::kStuckBufferLimit);
      m_size = m_lines.front().size();
    }
  }
  QString Text() const {
    QString text;
    // m_size is the exact length of all lines together, so one allocation is enough.
    text.reserve(m_size);
    for (const QString& line : m_lines) text += line;
    return text;
  }
  void Clear() {
    m_lines.clear();
    m_size = 0;
  }

 private:
  std::deque<QString> m_lines;
  qsizetype m_size = 0;
};

}  // namespace

// The folder is created on the way, so DoWork can list it even on a first run. AppDataLocation
// depends on the application's name, which must be set before the first call.
QString CrashReporter::LogFolder() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/marl/log");
  QDir().mkpath(folder);
  return folder;
}

// The file holds nothing, so its name has to carry the version: a SemanticVersion() of 1.2.3 gives
// "crash_version - 1.2.3.txt".
QString CrashReporter::VersionMarkerName() {
  return QStringLiteral("crash_version - %1.txt")
      .arg(PackageVersion(QCoreApplication::applicationVersion()).SemanticVersion());
}

void CrashReporter::DoWork() {
  // Held for the whole run, network waits included: a second caller blocks here and afterwards
  // finds only what is left.
  std::lock_guard<std::mutex> lock(RunMutex());
  const QDir logs(LogFolder());

  const QStringList slow = SlownessLogs(logs);
  if (!slow.isEmpty()) {
    const bool sent = SendEvents(slow, Kind::kStuck);
    for (const QString& file : slow) MARLUI_LOG_INFO(kTag, "upload log file [path:{}], result: {}", file, sent);
    if (sent) RemoveFiles(slow);
  }

  const QStringList latency =
      AbsolutePaths(logs.entryInfoList({QStringLiteral("performance_info*")}, QDir::Files | QDir::NoSymLinks));
  // An empty list makes SendEvents return false, so it needs no check of its own.
  if (SendEvents(latency, Kind::kViewLatency)) RemoveFiles(latency);

  ReportDumps();
  ReplaceVersionMarkers();
}

bool CrashReporter::SendEvents(const QStringList& files, Kind kind) {
  const QString server = ApmServer();
  MARLUI_LOG_INFO(kTag, "{}:{}", "apm.server", server);
  // False keeps the files: with no server known they wait on disk for a later run.
  if (server.isEmpty() || files.isEmpty()) return false;
  m_device = ApmDeviceInfo::Collect();
  bool sent = false;
  for (const QString& file : files) {
    const QJsonArray events = kind == Kind::kStuck ? StuckEvents(file, server) : ViewLatencyEvents(file);
    const ApmReply reply = ApmPostEvents(server, events);
    sent = reply.ok;
    if (sent) {
      MARLUI_LOG_INFO(kTag, "Post event log {} success.", file);
    } else {
      MARLUI_LOG_INFO(kTag, "Post event log {} error. qt error:{}, http error code:{}, response:{}", file, reply.error,
                      reply.status, QString::fromUtf8(reply.body));
    }
  }
  return sent;
}

// Reads the log as blocks, each closed by a #slowly line that has an end mark and JSON behind its
// first colon. Lines gather in the buffer until such a line comes; then the buffer is zipped and
// uploaded, and the JSON plus device data becomes one event. Lines after the last end line produce
// no event.
QJsonArray CrashReporter::StuckEvents(const QString& path, const QString& server) {
  QJsonArray events;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    MARLUI_LOG_INFO(kTag, "open file error, path:{}, error:{}", path, file.errorString());
    return events;
  }
  static const QRegularExpression endMark(QStringLiteral("end\\s*:\\s*"));
  QTextStream in(&file);
  // Byte for byte: the lines go back into the zip as Latin-1.
  in.setCodec("ISO-8859-1");
  LineBuffer buffer;
  const QString folder = QFileInfo(path).absolutePath();
  QString line;
  while (in.readLineInto(&line)) {
    // Reading strips the line ends, so they are put back for the zip. Appending comes before the
    // test below, which makes the end line itself part of stuck.log.
    buffer.Append(line + QStringLiteral("\r\n"));
    if (!line.startsWith(QLatin1String("#slowly"), Qt::CaseInsensitive) || !endMark.match(line).hasMatch()) continue;
    const int colon = line.indexOf(QLatin1Char(':'));
    // toLatin1() undoes the ISO-8859-1 decoding and gives the parser the file's own bytes, which
    // JSON expects as UTF-8. Broken JSON yields an empty object, and the app_version test skips
    // it.
    QJsonObject object = QJsonDocument::fromJson(line.mid(colon + 1).toLatin1()).object();
    if (!IsFilledText(object.value(QStringLiteral("app_version")))) continue;
    object.insert(QStringLiteral("device_mem"), m_device.memory);
    object.insert(QStringLiteral("cpu_type"), m_device.cpu);
    object.insert(QStringLiteral("serverType"), QStringLiteral("ZMS"));
    // JSON numbers are doubles, so the cast makes a whole number for the name: 1700000000000 gives
    // 1700000000000.zip. A missing timestamp becomes 0.
    const auto stamp = static_cast<qint64>(object.value(QStringLiteral("timestamp")).toDouble());
    const QString zipPath = folder + QStringLiteral("/%1.zip").arg(stamp);
    {
      ZipWriter zip;
      if (!zip.Open(zipPath)) continue;
      zip.AddFile(QStringLiteral("stuck.log"), buffer.Text().toLatin1());
      zip.Close();
    }
    // A copy, so that extra_info holds the record with its three added keys but without the shared
    // ones.
    QJsonObject event = object;
    const QJsonObject shared = m_device.SharedKeys();
    for (auto it = shared.begin(); it != shared.end(); ++it) event.insert(it.key(), it.value());
    event.insert(QStringLiteral("event_type"), QStringLiteral("alert"));
    event.insert(QStringLiteral("key"), QStringLiteral("anr"));
    event.insert(QStringLiteral("name"), QStringLiteral("UI Stuck"));
    event.insert(QStringLiteral("extra_info"),
                 QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    event.insert(QStringLiteral("attachment"), ApmUploadFile(server, zipPath, "stuck event log"));
    events.append(event);
    // Lines from here on belong to the next block; without this the next zip would repeat them.
    buffer.Clear();
    QFile::remove(zipPath);
  }
  return events;
}

// One event per usable line, without an attachment. Some keys change their name: app_ver becomes
// app_version, begin becomes timestamp, end_mem becomes mem. Lines that are not JSON or lack
// app_ver are passed over.
QJsonArray CrashReporter::ViewLatencyEvents(const QString& path) {
  QJsonArray events;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    MARLUI_LOG_INFO(kTag, "open file error, path:{}, error:{}", path, file.errorString());
    return events;
  }
  QTextStream in(&file);
  in.setCodec("ISO-8859-1");
  QString line;
  while (in.readLineInto(&line)) {
    const QJsonObject record = QJsonDocument::fromJson(line.toLatin1()).object();
    if (!IsFilledText(record.value(QStringLiteral("app_ver")))) continue;
    QJsonObject event = m_device.SharedKeys();
    event.insert(QStringLiteral("app_version"), Copied(record, QStringLiteral("app_ver")));
    event.insert(QStringLiteral("app_id"), Copied(record, QStringLiteral("app_id")));
    event.insert(QStringLiteral("timestamp"), Copied(record, QStringLiteral("begin")));
    event.insert(QStringLiteral("cpu"), Copied(record, QStringLiteral("cpu")));
    event.insert(QStringLiteral("mem"), Copied(record, QStringLiteral("end_mem")));
    event.insert(QStringLiteral("launch_time"), Copied(record, QStringLiteral("launch_time")));
    event.insert(QStringLiteral("event_type"), QStringLiteral("alert"));
    event.insert(QStringLiteral("key"), QStringLiteral("viewLatency"));
    event.insert(QStringLiteral("name"), QStringLiteral("PCUI viewLatency"));
    event.insert(QStringLiteral("extra_info"), line);
    events.append(event);
  }
  return events;
}

void CrashReporter::ReportDumps() {
  const QDir dumps = CrashRecorder::GetInstance()->GetDumpFileQDir();
  const QStringList dumpFiles = AbsolutePaths(dumps.entryInfoList({QStringLiteral("*.dmp")}, QDir::Files));
  if (dumpFiles.isEmpty()) return;
  MARLUI_LOG_INFO(kTag, "Crash reporter work begin.");
  for (const QString& dump : dumpFiles) MARLUI_LOG_INFO(kTag, "dump file [path:{}]", dump);
  const QStringList markers =
      AbsolutePaths(uibusiness::common::GetTraceDumpDir().entryInfoList({QStringLiteral("*.txt")}, QDir::Files));
  for (const QString& marker : markers) MARLUI_LOG_INFO(kTag, "version file [path:{}]", marker);

  marl::devman::Alarm alarm;
  alarm.type = kCrashAlarmType;
  alarm.desc = "MAIN_PROCESS_CRASH";
  alarm.time = QDateTime::currentMSecsSinceEpoch();
  for (const QString& file : dumpFiles + markers) alarm.files.push_back(file.toUtf8().toStdString());
  alarm.appId = QCoreApplication::applicationName().toUtf8().toStdString();

  // The callback needs its own share of the promise; a std::promise can only be moved, so a
  // copyable pointer carries it.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> uploaded = done->get_future();
  marl::devman::UploadAlarm(alarm, [done](int code, const std::string& message) {
    const bool ok = code == marl::base::result::kSuccess;
    if (ok) {
      MARLUI_LOG_INFO(kTag, "Upload alaram done.");
    } else {
      MARLUI_LOG_WARN(kTag, "Upload crash alarm failed, ret: {} {}", code, message);
    }
    done->set_value(ok);
  });
  // Blocks until the callback has set the value. After a failure the dumps stay and the next run
  // lists them again.
  if (!uploaded.get()) return;
  // Only the dumps that went with the alarm: one written meanwhile waits for the next run.
  MARLUI_LOG_INFO(kTag, "Remove dump files begin.");
  for (const QString& dump : dumpFiles) {
    MARLUI_LOG_INFO(kTag, "dump file [path:{}]", dump);
    QFile::remove(dump);
  }
  MARLUI_LOG_INFO(kTag, "Remove dump files done.");
}

void CrashReporter::ReplaceVersionMarkers() {
  const QDir trace = uibusiness::common::GetTraceDumpDir();
  MARLUI_LOG_INFO(kTag, "Remove version files begin.");
  for (const QString& marker : AbsolutePaths(trace.entryInfoList({QStringLiteral("*.txt")}, QDir::Files))) {
    MARLUI_LOG_INFO(kTag, "version file [path:{}]", marker);
    QFile::remove(marker);
  }
  MARLUI_LOG_INFO(kTag, "Remove version files done.");
  const QString path = trace.filePath(VersionMarkerName());
  // The loop has just removed this name too; if that failed, the file left behind serves as it is.
  if (QFile::exists(path)) return;
  QFile marker(path);
  const bool created = marker.open(QIODevice::WriteOnly);
  marker.close();
  MARLUI_LOG_INFO(kTag, "create version file :{}", created);
}

