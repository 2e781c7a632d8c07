#pragma once
// Logs the memory figures of the computer and of the process to the UI log
// (tag "infocollector") at start-up and every minute after; each run is a
// task of the UI task pool. UI thread.

#include <QObject>

#include "marlui/ui_task_action.h"
#include "marlui/zx_timer.h"
#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT CInfoCollectorController : public QObject, public qTaskCallBack {
  Q_OBJECT

 public:
  static CInfoCollectorController* getInstance();

  // 60000 ms timer (connected once however often init runs), started, and
  // one run at once.
  void init();
  void uninit() { stopControllerTimer(); }
  void startControllerTimer();
  void stopControllerTimer();
  void OnTaskFinish(qTaskAction* action) override;

  const zxTimer& collectTimer() const { return m_collectTimer; }

 public slots:
  void slotTimeout();
  void logRuntimeInfo();

 private:
  CInfoCollectorController();

  zxTimer m_collectTimer;
};
