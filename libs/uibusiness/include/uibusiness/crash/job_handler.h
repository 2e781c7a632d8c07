#pragma once
// The process's job object. On this platform it holds no native job: it
// only checks the handles given to it.

#include <QObject>
#include <QString>

#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT JobHandler : public QObject {
  Q_OBJECT

 public:
  // Made on first use (named by a new UUID), destroyed at process exit; any thread.
  static JobHandler* instance();

  // The name is not kept on this platform.
  explicit JobHandler(const QString& name);

  // True for a non-null handle; nothing else happens.
  bool AssignProcess(void* process);

 private:
  void* m_hJob = nullptr;
};
