#include "http_connection_manager_impl.h"

namespace marl::connection {

void HttpConnectionManagerImpl::RegisterConsoleMenu() {}

}  // namespace marl::connection
