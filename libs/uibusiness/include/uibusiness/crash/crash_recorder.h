#pragma once
// Crash recording for the whole process: InitModule starts the crash
// handler "crash_reporter" of the Frameworks folder ("lib" beside the
// executable's folder on Linux), which writes a minidump of a crashing
// process into GetDumpFileQDir(). Main thread.

#include <QDir>
#include <QString>
#include <memory>

#include "uibusiness/uibusiness_export.h"

namespace crashkit {
class CrashHandlerClient;
}

class UIBUSINESS_EXPORT CrashRecorder {
 public:
  // Made on first use (any thread), destroyed at process exit.
  static CrashRecorder* GetInstance();

  // Once, right after the application object exists. Reports are never
  // uploaded; the handler is started again when it dies. Without a handler
  // the process runs on without recording and one warning says why.
  void InitModule();
  // No effect: recording lasts until the process ends.
  void UninitModule() {}
  void ReBindEvent() {}
  void exitProcess() {}
  void StartProcdump() {}

  // The pending folder, or the dump folder while there is none (never made here).
  QDir GetDumpFileQDir();
  QString GetHandlerIPCPipeName() { return QString(); }

  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

 private:
  CrashRecorder();
  ~CrashRecorder();

  std::unique_ptr<crashkit::CrashHandlerClient> m_client;
};
