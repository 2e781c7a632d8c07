/*
 * Collects texts from registered handlers in a bounded queue and hands them out oldest first.
 * Handlers are registered first and connected by ConnectHandlers afterwards; from then on their
 * NewMsg emissions land in OnNewMsg, and PopNotify takes them out. The mutex guards the queue
 * alone, so the handler table and the instance pointer belong to one thread.
 */
#include "uisdk/uisdk_msg_monitor.h"

#include <utility>

namespace {
CUISDKMsgMonitor* g_pMonitor = nullptr;
}

void CUISDKMsgMonitorHandlerBase::OnNotifyInfo(const QString&, const QString&) {}

CUISDKMsgMonitor::CUISDKMsgMonitor() : QObject(nullptr) {
  connect(this, &CUISDKMsgMonitor::SignalNotifyInfoToHandler, this, &CUISDKMsgMonitor::SlotOnNotifyInfoToHandler);
}

CUISDKMsgMonitor* CUISDKMsgMonitor::Instance() {
  if (!g_pMonitor) g_pMonitor = new CUISDKMsgMonitor;
  return g_pMonitor;
}

void CUISDKMsgMonitor::DestroyInstance() {
  if (!g_pMonitor) return;
  // The pointer is emptied before the teardown, so Exists already answers false while the monitor
  // is being deleted.
  CUISDKMsgMonitor* monitor = std::exchange(g_pMonitor, nullptr);
  monitor->Clear();
  delete monitor;
}

bool CUISDKMsgMonitor::Exists() { return g_pMonitor != nullptr; }

void CUISDKMsgMonitor::RegisterHandler(const QString& name, CUISDKMsgMonitorHandlerBase* handler) {
  if (!handler || m_mapHandlers.contains(name)) return;
  m_mapHandlers.insert(name, handler);
  connect(handler, &CUISDKMsgMonitorHandlerBase::NewMsg, this, &CUISDKMsgMonitor::OnNewMsg);
}

void CUISDKMsgMonitor::ConnectHandlers() {
  for (CUISDKMsgMonitorHandlerBase* handler : std::as_const(m_mapHandlers)) handler->ConnectSignals();
}

void CUISDKMsgMonitor::OnNewMsg(std::string text) {
  std::lock_guard lock(m_mutex);
  // With 1025 texts held, one goes and the new one brings the count back to 1025.
  if (m_queue.size() >= kBound) m_queue.pop_front();
  m_queue.push_back(std::move(text));
}

std::string CUISDKMsgMonitor::PopNotify() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return {};
  std::string text = std::move(m_queue.front());
  m_queue.pop_front();
  return text;
}

void CUISDKMsgMonitor::Clear() {
  {
    std::lock_guard lock(m_mutex);
    m_queue.clear();
  }
  // Forgets the handlers without disconnecting them: a living one can still fill the queue.
  m_mapHandlers.clear();
}

size_t CUISDKMsgMonitor::Size() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void CUISDKMsgMonitor::SlotOnNotifyInfoToHandler(const QString& name, const QString& info, const QString& extra) {
  if (auto* handler = m_mapHandlers.value(name, nullptr)) handler->OnNotifyInfo(info, extra);
}
