#include "marl/base/module/component_module.h"
#include "rpc_client_impl.h"

// The module is made for the empty app type only, the one the application
// starts the framework with.
MARL_REGISTER_COMPONENT_MODULE(marl::rpc_client::RpcClient, marl::rpc_client::RpcClientImpl, "");
