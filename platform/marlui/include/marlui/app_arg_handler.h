#pragma once
// One running instance per installation, the start argument and the work
// mode. UI thread only.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "marlui/marlui_export.h"

// This user's folder for instance files: XDG_RUNTIME_DIR when that is an
// absolute folder of this user with mode 0700, else the temporary folder.
MARLUI_EXPORT QString InstanceFolder();

// 16 lowercase hex digits: the first 8 bytes of the SHA-1 of the UTF-8 text
// "<uid>\n<data home>" (the data home as for AppArgHandler::InstanceKey):
// what one user's data home shares whichever program runs there.
MARLUI_EXPORT QString UserScopeKey();

// The activation channel of the installation whose instance key is `key`
// (empty: AppArgHandler::InstanceKey()): "com.CorvanePod.<key>" in
// XDG_RUNTIME_DIR when that is an absolute folder of this user with mode
// 0700, else in the temporary folder.
MARLUI_EXPORT QString ActivationChannelName(const QString& key = {});

// An exclusive lock file: the activation channel's name + ".lock", held open
// under flock(2) by its owner. A lock left by a process that ended (even by
// SIGKILL) is taken over, also when its pid runs another process since.
class MARLUI_EXPORT InstanceLock {
 public:
  explicit InstanceLock(const QString& key);
  // True when this object holds the lock now.
  bool TryLock();
  bool IsLocked() const { return m_lock.isLocked(); }
  QString FilePath() const { return m_path; }

 private:
  QString m_path;
  QLockFile m_lock;
};

class MARLUI_EXPORT AppArgHandler : public QObject {
  Q_OBJECT

 public:
  static AppArgHandler* Instance();

  // 16 lowercase hex digits: the first 8 bytes of the SHA-1 of the UTF-8
  // text "<canonical path of the running executable>\n<uid>\n<data home>"
  // (the data home is XDG_DATA_HOME or ~/.local/share, absolute); the
  // activation socket uses the same digits.
  static QString InstanceKey();

  // Takes the instance lock (of `key`; empty: InstanceKey()). Another
  // running instance leaves IsOtherInstanceRunning() true.
  void Init(const QString& key = {});
  bool IsOtherInstanceRunning() const { return m_otherRunning; }
  // Gives the instance lock up (its file goes); the application's end.
  void Release() { m_lock.reset(); }
  // The instance lock's file; empty before Init.
  QString LockPath() const { return m_lock ? m_lock->FilePath() : QString(); }
  void SetArg(const QString& arg) { m_arg = arg; }
  QString GetArg() const { return m_arg; }
  void SetWorkMode(const QString& mode) { m_workMode = mode; }
  QString GetWorkMode() const { return m_workMode; }
  // The application is ready for activations. Linux delivers none through
  // this handler (the activation socket does): Active never fires.
  void Ready();
  bool IsReady() const { return m_ready; }

 signals:
  void Active(QUrl url, QString arg);

 private:
  AppArgHandler() = default;

  std::unique_ptr<InstanceLock> m_lock;
  QString m_arg;
  QString m_workMode;
  bool m_otherRunning = false;
  bool m_ready = false;
};
