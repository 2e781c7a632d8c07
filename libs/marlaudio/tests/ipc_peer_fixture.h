#pragma once
// A test with the real app-communication module filed with the module
// manager and testing/app_peer, a second process serving `prefix` as the main
// application.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>

#include "beamora/testing/app_peer.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/module/module_manager.h"

namespace marl::audio::test {

class IpcPeerFixture : public ::testing::Test {
 protected:
  explicit IpcPeerFixture(const std::string& prefix) : peer{{folder.Path(), "", {prefix}, {}}} {}
  void SetUp() override {
    auto* manager = base::module::ModuleManager::GetInstance();
    manager->Clear();
    manager->Add(std::type_index(typeid(app_communication::AppHelper)), helper);
    ASSERT_TRUE(peer.Started());
  }
  void TearDown() override { base::module::ModuleManager::GetInstance()->Clear(); }

  beamora::testing::IpcFolder folder;
  std::shared_ptr<app_communication::AppHelper> helper =
      app_communication::detail::MakeAppHelper("zmk", folder.Path());
  beamora::testing::AppPeer peer;
};

}  // namespace marl::audio::test
