/*
 * Fetches the library's exported module registry and checks its entry typed RpcClient: the app
 * types it is listed for, that its factory's product casts to RpcClient, and how that module
 * answers before it is started.
 */
#include <gtest/gtest.h>

#include <memory>
#include <typeindex>

#include "marl/base/module/component_module.h"
#include "marl/rpc_client/rpc_client.h"

// The library's exported registry (libmarlcasttransfer.so).
extern "C" void GetComponentModules(marl::base::module::ComponentModules& out);

namespace marl::rpc_client {
namespace {

TEST(RpcClientRegistration, TheLibraryHandsOutTheModuleForTheEmptyAppType) {
  marl::base::module::ComponentModules modules;
  GetComponentModules(modules);
  int found = 0;
  for (const auto& entry : modules.modules) {
    if (entry.type != std::type_index(typeid(RpcClient))) continue;
    ++found;
    EXPECT_EQ(entry.appTypes, (std::set<std::string>{""}));
    auto module = entry.factory();
    auto client = std::dynamic_pointer_cast<RpcClient>(module);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetPodControllerTransportState(), ConnectState::Disconnected);
    EXPECT_FALSE(client->Connect("127.0.0.1"));  // not started
  }
  // Without a matching entry the loop's checks never run, so this count is what fails then, or on
  // a duplicate.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace marl::rpc_client
