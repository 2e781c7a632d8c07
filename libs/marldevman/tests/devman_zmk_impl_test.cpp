// The forwarding variant of the module: its REST client, its uploader by app
// type and its subscription to the main application (testing/app_peer).
#include <gtest/gtest.h>

#include <memory>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/devman/devman_zmk_client.h"
#include "marl/devman/devman_zmk_impl.h"

namespace {

using marl::common::devman::DevmanZmkImpl;

const std::string kPrefix = "/marl/devman/Devman/";

class DevmanZmkImplTest : public beamora::testing::AppPeerFixture {
 protected:
  DevmanZmkImplTest() : AppPeerFixture(kPrefix) {}
  beamora::testing::TempProfile profile;
};

TEST_F(DevmanZmkImplTest, TheUploaderFollowsTheAppTypeAndTheClientSubscribes) {
  struct Case {
    const char* appType;
    bool rpcUploads;
  };
  for (const Case& c : {Case{"zmrSlave", true}, Case{"zmk", false}, Case{"castScreenSlave", false}}) {
    SCOPED_TRACE(c.appType);
    const int subscribed = peer.CountLines("subscribed " + kPrefix + "GetSignals");
    auto module = std::make_shared<DevmanZmkImpl>(c.appType);
    auto* client = dynamic_cast<marl::common::devman::DevmanZmkClient*>(module->Client().get());
    ASSERT_NE(client, nullptr);
    try {
      client->GetRuleHosts();
      ADD_FAILURE() << "no pairing guest, yet hosts";
    } catch (const marl::base::exception::MarlException& error) {
      EXPECT_EQ(error.Code(), 902001);
    }
    beamora::testing::LogCapture log;
    beamora::testing::OnLogic([&] { module->OnStartHook(); });
    EXPECT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals", subscribed + 1));
    // The RPC uploader answers progress queries itself (and knows no upload).
    EXPECT_EQ(beamora::testing::OnLogic([&] { return module->GetFeedBackProgress(1); }), -1);
    EXPECT_EQ(log.Contains("rpc upload not started"), c.rpcUploads);
    const int unsubscribed = peer.CountLines("unsubscribed " + kPrefix + "GetSignals");
    module.reset();
    EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals", unsubscribed + 1));
  }
}

}  // namespace
