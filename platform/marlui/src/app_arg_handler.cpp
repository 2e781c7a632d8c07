#include "marlui/app_arg_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "marlui/log.h"

namespace {
// XDG_RUNTIME_DIR when it is an absolute folder of this user with mode
// 0700; otherwise the temporary folder.
QString ChannelFolder() {
  const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  struct stat info {};
  if (!dir.isEmpty() && QDir::isAbsolutePath(dir) && ::stat(QFile::encodeName(dir).constData(), &info) == 0 &&
      S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700) {
    return dir;
  }
  const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  QDir(temp).mkpath(QStringLiteral("."));
  return temp;
}
}  // namespace

QString InstanceFolder() { return ChannelFolder(); }

QString ActivationChannelName(const QString& key) {
  return QDir(ChannelFolder())
      .filePath(QStringLiteral("com.CorvanePod.") + (key.isEmpty() ? AppArgHandler::InstanceKey() : key));
}

InstanceLock::InstanceLock(const QString& key)
    : m_path(ActivationChannelName(key) + QStringLiteral(".lock")), m_lock(m_path) {
  // Never stale by age alone, only by a dead owner.
  m_lock.setStaleLockTime(0);
}

namespace {
// An owner keeps its lock file open under flock(2) while it runs. A file
// nobody holds that way, with its owner's lines written (the owner writes
// them after taking the flock), is left over even when its pid is alive
// again as a process of the same name. Removes such a file; true when the
// path is free now.
bool RemoveUnheldLock(const QString& path) {
  QLockFile removing(path + QStringLiteral(".rmlock"));
  if (!removing.tryLock(0)) return false;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  struct stat opened {}, named {};
  const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_size > 0 &&
                      ::stat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
                      named.st_ino == opened.st_ino;
  const bool removed = unheld && ::unlink(name.constData()) == 0;
  ::close(fd);
  return removed;
}
}  // namespace

bool InstanceLock::TryLock() {
  if (m_lock.isLocked()) return true;
  // A lock whose owner process is gone is removed and taken here.
  if (m_lock.tryLock(0)) return true;
  // QLockFile counts a live pid whose program has the owner's name as the
  // owner; a reused pid is that too (another data home's instance).
  if (m_lock.error() != QLockFile::LockFailedError || !RemoveUnheldLock(m_path)) return false;
  MARLUI_LOG_INFO("AppArgHandler", "instance lock {}: left over, its pid no longer holds it", m_path);
  return m_lock.tryLock(0);
}

AppArgHandler* AppArgHandler::Instance() {
  static AppArgHandler* instance = new AppArgHandler;
  return instance;
}

namespace {
// "<uid>\n<data home>": another profile, or another user sharing the
// temporary folder, is a scope of its own.
QString UserScope() {
  const QString dataHome = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
  return QString::number(::getuid()) + QLatin1Char('\n') + dataHome;
}

QString KeyOf(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).left(8).toHex());
}
}  // namespace

QString UserScopeKey() { return KeyOf(UserScope()); }

QString AppArgHandler::InstanceKey() {
  // One instance per installation, user and data home.
  const QString path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  return KeyOf(path + QLatin1Char('\n') + UserScope());
}

void AppArgHandler::Init(const QString& key) {
  if (m_lock && m_lock->IsLocked()) return;
  m_lock = std::make_unique<InstanceLock>(key.isEmpty() ? InstanceKey() : key);
  m_otherRunning = !m_lock->TryLock();
  MARLUI_LOG_INFO("AppArgHandler", "instance lock {}: {}", m_lock->FilePath(),
                  m_otherRunning ? "held by another instance" : "taken");
}

void AppArgHandler::Ready() {
  m_ready = true;
  MARLUI_LOG_DEBUG("AppArgHandler", "ready, work mode '{}', arg '{}'", m_workMode, m_arg);
}
