/*
 * Queues a runtime report task as soon as init runs and then every minute from a repeating timer.
 */
#include "uibusiness/info_collector/info_collector_controller.h"

#include "uibusiness/info_collector/info_collect_action.h"

CInfoCollectorController* CInfoCollectorController::getInstance() {
  static CInfoCollectorController controller;
  return &controller;
}

CInfoCollectorController::CInfoCollectorController() : m_collectTimer(this) {}

// Call it once: a second call would connect the timer again, and each tick would then queue two
// reports.
void CInfoCollectorController::init() {
  m_collectTimer.setInterval(60000);
  connect(&m_collectTimer, SIGNAL(timeout()), this, SLOT(slotTimeout()));
  startControllerTimer();
  logRuntimeInfo();
}

void CInfoCollectorController::startControllerTimer() {
  if (!m_collectTimer.isActive()) m_collectTimer.start();
}

void CInfoCollectorController::stopControllerTimer() {
  if (m_collectTimer.isActive()) m_collectTimer.stop();
}

void CInfoCollectorController::OnTaskFinish(qTaskAction* action) { Q_UNUSED(action); }

void CInfoCollectorController::slotTimeout() { logRuntimeInfo(); }

// Makes a new action for each report and hands it over; nothing here keeps or deletes it.
void CInfoCollectorController::logRuntimeInfo() { UITaskAction_AddTask(new CInfoCollectAction, this, 0); }
