/*
 * Hands out one process-wide handler, created on first use, that accepts a non-null process while
 * m_hJob is null.
 */
#include "uibusiness/crash/job_handler.h"

#include <QUuid>

JobHandler* JobHandler::instance() {
  static JobHandler handler(QUuid::createUuid().toString());
  return &handler;
}

JobHandler::JobHandler(const QString& name) { Q_UNUSED(name); }

bool JobHandler::AssignProcess(void* process) { return process != nullptr && m_hJob == nullptr; }
