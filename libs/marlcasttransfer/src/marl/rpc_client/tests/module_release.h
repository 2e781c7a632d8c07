#pragma once
// A test's RPC client module is gone before the next test makes its own: the
// module frees the process's encryption key when it is destroyed, and a task
// still holding it would otherwise destroy it, and the key, during the next
// test.

#include <gtest/gtest.h>

#include <memory>

#include "beamora/testing/wait.h"
#include "rpc_client_impl.h"

namespace marl::rpc_client::test {

inline void ReleaseModule(std::shared_ptr<RpcClientImpl>& module) {
  std::weak_ptr<RpcClientImpl> gone = module;
  module.reset();
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return gone.expired(); })) << "the RPC client module outlived its test";
}

}  // namespace marl::rpc_client::test
