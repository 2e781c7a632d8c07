#include "marl/base/module/module_manager.h"
#include "marl/connection/http_connection_manager.h"

namespace marl::connection {

ConnectionManagerStopper::ConnectionManagerStopper()
    : m_manager(base::module::ModuleManager::GetInstance()->Get<HttpConnectionManager>()) {}

ConnectionManagerStopper::~ConnectionManagerStopper() {
  try {
    if (m_manager) m_manager->StopMultiPerform();
  } catch (...) {
  }
  m_manager.reset();
}

}  // namespace marl::connection
