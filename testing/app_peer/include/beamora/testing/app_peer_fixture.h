#pragma once
// A test with the real app-communication module (as app type "zmk") filed
// with the module manager and testing/app_peer, a second process serving
// `prefix` as the main application.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/module/module_manager.h"

namespace beamora::testing {

class AppPeerFixture : public ::testing::Test {
 protected:
  explicit AppPeerFixture(const std::string& prefix) : peer{{folder.Path(), "", {prefix}, {}}} {}
  void SetUp() override {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Clear();
    manager->Add(std::type_index(typeid(marl::app_communication::AppHelper)), helper);
    ASSERT_TRUE(peer.Started());
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }

  // One request of a client: with `reply` scripted for `<prefix><operation>`,
  // `call` sends it (and checks what it answers); the peer must have
  // recorded exactly `body`.
  struct RequestRow {
    const char* operation;
    const char* reply;
    std::function<void()> call;
    const char* body;
  };
  void ExpectRequestBodies(const std::string& prefix, const std::vector<RequestRow>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.operation + std::string(" ") + row.reply);
      const std::string path = prefix + row.operation;
      const std::size_t before = peer.Requests(path).size();
      ASSERT_TRUE(peer.SetReply(path, row.reply));
      row.call();
      const auto bodies = peer.Requests(path, before + 1);
      ASSERT_EQ(bodies.size(), before + 1);
      EXPECT_EQ(bodies.back(), row.body);
    }
  }

  // One notification the peer publishes and the call an observer then hears
  // of it ("" when the client drops it).
  struct NotificationRow {
    std::string text;
    std::string call;
  };
  // Publishes every text under `path`; `heard` must then answer exactly the
  // calls of the rows that have one, in order.
  void ExpectNotificationCalls(const std::string& path, const std::vector<NotificationRow>& rows,
                               const std::function<std::vector<std::string>()>& heard) {
    std::vector<std::string> expected;
    for (const auto& row : rows) {
      ASSERT_TRUE(peer.Publish(path, row.text));
      if (!row.call.empty()) expected.push_back(row.call);
    }
    ASSERT_TRUE(WaitUntil([&] { return heard().size() == expected.size(); }));
    EXPECT_EQ(heard(), expected);
  }

  IpcFolder folder;
  std::shared_ptr<marl::app_communication::AppHelper> helper =
      marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
  AppPeer peer;
};

}  // namespace beamora::testing
