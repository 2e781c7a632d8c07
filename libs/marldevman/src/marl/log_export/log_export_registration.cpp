// The log-export module exists in the application's own process only.
#include "log_export_impl.h"
#include "marl/base/module/component_module.h"

namespace marl::log_export {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::log_export::LogExport, LogExportImpl, "");
}  // namespace
}  // namespace marl::log_export
