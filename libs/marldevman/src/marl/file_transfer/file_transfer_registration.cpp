// The file-transfer module's registration with the library's modules.
#include "file_transfer_impl.h"
#include "marl/base/module/component_module.h"

namespace marl::file_transfer {
namespace {
MARL_REGISTER_COMPONENT_MODULE(FileTransfer, FileTransferImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard",
                               "castScreen", "osd", "zmk", "hardware", "zmrSlave", "castScreenSlave", "assist", "");
}  // namespace
}  // namespace marl::file_transfer
