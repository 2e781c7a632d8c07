#pragma once
// One collection run: five info lines (tag "infocollector") with the memory
// figures of the computer (/proc/meminfo) and of this process
// (/proc/self/status), its open files and its threads. Any thread.

#include <QObject>
#include <QString>
#include <string>

#include "marlui/ui_task_action.h"
#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT CInfoCollectAction : public QObject, public qTaskAction {
  Q_OBJECT

 public:
  QString GetTaskName() const override { return QStringLiteral("CInfoCollectAction"); }

  void logProcessInfo();
  void logComputerInfo() {}
  void logComputerMemoryInfo() {}
  void logComputerDiskInfo() {}
  void logComputerVideoMemoryInfo() {}
  bool postJsonToHttpServer() { return false; }
  bool getIsNeedPostToHttpServer() { return false; }
  std::string getPostHttpServer() { return std::string(); }
  // Megabytes: the byte count without its low 10 bits, / 1024.
  static double DWordLongToDouble(unsigned long long bytes);

 protected:
  void doTask() override;
};

class UIBUSINESS_EXPORT CProcessHandleInfoHelp {
 public:
  static CProcessHandleInfoHelp* getInstance();
  virtual ~CProcessHandleInfoHelp() = default;
  void logProcessHandleInfo(void* process, int pid) {
    (void)process;
    (void)pid;
  }
};

class UIBUSINESS_EXPORT CProcessorMemoryInfoHelp {
 public:
  static CProcessorMemoryInfoHelp* getInstance();
  virtual ~CProcessorMemoryInfoHelp() = default;
  void logProcessMemoryInfo(void* process, int pid) {
    (void)process;
    (void)pid;
  }
  static double ULongToDouble(unsigned long bytes) { return CInfoCollectAction::DWordLongToDouble(bytes); }
  int getThreadCount() { return 0; }
};
