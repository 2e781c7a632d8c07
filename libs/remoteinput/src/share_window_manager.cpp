#include "share_window_manager.h"

#include "log.h"

namespace corvane::remoteinput {

ShareWindowManager& ShareWindowManager::GetInstance() {
  static ShareWindowManager instance;
  return instance;
}

void ShareWindowManager::SetWindowId(int64_t windowId, bool monitor) {
  Log(2, "SetWindowId: winid: %lld, monitor: %s", static_cast<long long>(windowId), monitor ? "true" : "false");
  std::lock_guard lock(m_mutex);
  m_windowId = windowId;
  m_monitor = monitor;
  if (monitor) m_windowRect = {};
}

void ShareWindowManager::SetWindowRect(const WindowRect& rect) {
  Log(2, "set window rect [%d] [%d] [%d] [%d]", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  std::lock_guard lock(m_mutex);
  m_windowRect = rect;
}

WindowRect ShareWindowManager::GetWindowRect() const {
  std::lock_guard lock(m_mutex);
  return m_windowRect;
}
int64_t ShareWindowManager::WindowId() const {
  std::lock_guard lock(m_mutex);
  return m_windowId;
}
bool ShareWindowManager::Monitor() const {
  std::lock_guard lock(m_mutex);
  return m_monitor;
}
bool ShareWindowManager::UseLocalKeyboardLayout() const {
  std::lock_guard lock(m_mutex);
  return m_useLocalKeyboardLayout;
}
void ShareWindowManager::SetUseLocalKeyboardLayout(bool use) {
  std::lock_guard lock(m_mutex);
  m_useLocalKeyboardLayout = use;
}

}  // namespace corvane::remoteinput
