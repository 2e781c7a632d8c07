// The device-management IPC server over the real app-communication module:
// a second helper of this user (another application name, the same private
// folder) sends the requests and subscribes; the module is the recording
// fake; the IPC client's requests make the round trip.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_ipc_client.h"
#include "marl/devman/devman_ipc_server.h"

namespace {

using marl::app_communication::AppHelper;
using beamora::testing::WaitUntil;

// The operation's name is appended to this to make the request path, so "GetDispatcherHost" goes
// out as "/marl/devman/Devman/GetDispatcherHost". The signal subscription uses the same prefix
// with "GetSignals".
const std::string kPrefix = "/marl/devman/Devman/";

// Both helpers live in this process and meet through one folder: the server helper is the one the
// module manager hands out, the client helper plays the other process. Member order matters. The
// folder comes before the helpers that take its path, and the mutex and list before the server
// helper whose callback uses them. ipcServer comes last, so it is destroyed first, while the
// helpers and the fake still exist.
class DevmanIpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    // The manager is one instance for the whole process, so entries from an earlier test are
    // dropped before this test's own are added.
    manager->Clear();
    manager->Add(std::type_index(typeid(AppHelper)), server);
    manager->Add(std::type_index(typeid(marl::devman::Devman)), module);
    // The fake's answers by operation name. The getters return strings, the path "/refused" makes
    // the alarm operation throw, and everything else gets an empty std::any, which is enough for
    // operations without a result.
    module->SetScript([](const beamora::testing::FakeDevman::Call& call) -> std::any {
      const std::string name = call.name;
      if (name == "GetDispatcherHost") return std::string("h1");
      if (name == "GetDevmanDispatcherHost") return std::string("d\xc3\xa9");
      if (name == "FinishAlarmUpload") {
        const auto& [alarm, path] = std::any_cast<const std::tuple<marl::devman::AlarmInfo, std::string>&>(call.arguments);
        if (path == "/refused") throw marl::base::exception::MarlException("alarm path refused", 900599);
        (void)alarm;
      }
      return {};
    });
    // Built only after the helper and the module are registered, because the server takes what it
    // serves from the module manager.
    ipcServer = std::make_unique<marl::devman::DevmanIpcServer>();
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }

  // Sends one request as the second helper and returns the raw reply text. The empty first
  // argument is the same name the server helper was made with. An exception thrown by the request
  // passes through to the test.
  std::string Request(const std::string& operation, const std::string& body) {
    return client->Request("", kPrefix + operation, body);
  }
  // Reads the single argument of a recorded call. The index counts the calls to the module from 0,
  // getters included. The cast needs the exact type, so T must be std::string for a string
  // argument; a wrong type or an index past the end throws and fails the test.
  template <typename T>
  T Argument(std::size_t index) {
    return std::get<0>(std::any_cast<std::tuple<T>>(module->Calls().at(index).arguments));
  }

  beamora::testing::IpcFolder folder;
  std::mutex mutex;
  std::vector<std::string> subscriptions;
  std::shared_ptr<AppHelper> server = marl::app_communication::detail::MakeAppHelper(
      "", folder.Path(), [this](const std::string& path, bool on) {
        // The tests poll this list while the helper may be calling back, so both sides take the
        // mutex. Only the start of a subscription is noted; an unsubscribe leaves the list as it
        // was, and it therefore never shrinks.
        std::lock_guard lock(mutex);
        if (on) subscriptions.push_back(path);
      });
  std::shared_ptr<AppHelper> client = marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
  std::shared_ptr<beamora::testing::FakeDevman> module = std::make_shared<beamora::testing::FakeDevman>();
  std::unique_ptr<marl::devman::DevmanIpcServer> ipcServer;
};

TEST_F(DevmanIpcServerTest, TheSixPathsCallTheModule) {
  // A getter ignores its body: text that is no JSON is accepted. The reply is the result as a JSON
  // string, quotes included.
  EXPECT_EQ(Request("GetDispatcherHost", "anything"), R"("h1")");
  EXPECT_EQ(Request("GetDevmanDispatcherHost", "null"), "\"d\xc3\xa9\"");
  EXPECT_EQ(Request("SetDispatcherHost", R"({"host":"h2"})"), "");
  // A body without "host" is no error; the module gets an empty string, checked below as call 3.
  EXPECT_EQ(Request("SetDispatcherHost", "{}"), "");
  EXPECT_EQ(Request("SetDevmanDispatcherHost", R"({"host":"d2"})"), "");
  const auto calls = module->Calls();
  // Five requests, five calls. This asserts rather than expects, because the lines below index up
  // to 4.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(Argument<std::string>(2), "h2");
  EXPECT_EQ(Argument<std::string>(3), "");
  EXPECT_EQ(calls[4].name, std::string("SetDevmanDispatcherHost"));
  EXPECT_EQ(Argument<std::string>(4), "d2");

  // The feedback is handed to the module's signal; what does not travel stays empty.
  std::mutex seenMutex;
  std::vector<marl::devman::Feedback> seen;
  auto connection = module->signals.onFeedbackUpload.Connect(
      [&](const marl::devman::Feedback& feedback) {
        std::lock_guard lock(seenMutex);
        seen.push_back(feedback);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.feedback");
  beamora::testing::LogCapture log;
  // The number 2 must arrive as FeedbackTypeOther. peerName and ratingScore are sent with real
  // values on purpose: the checks below expect them empty and 0, so they are dropped on the way
  // and not merely absent from the request.
  EXPECT_EQ(Request("FinishFeedbackUpload",
                    R"({"feedback":{"feedbackTitle":"t","logPath":"/r/a.7z","feedbackType":2,"peerName":"p",)"
                    R"("ratingScore":5,"contactInfo":"me@example.org","talkBeginTime":17}})"),
            "");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(seenMutex);
    return seen.size() == 1;
  }));
  EXPECT_EQ(seen[0].feedbackTitle, "t");
  EXPECT_EQ(seen[0].logPath, "/r/a.7z");
  EXPECT_EQ(seen[0].feedbackType, marl::devman::FeedbackTypeOther);
  EXPECT_EQ(seen[0].contactInfo, "me@example.org");
  EXPECT_EQ(seen[0].talkBeginTime, 17);
  EXPECT_EQ(seen[0].peerName, "");
  EXPECT_EQ(seen[0].ratingScore, 0);
  // The operation is logged by name, but the sender's contact details must stay out of the log.
  EXPECT_TRUE(log.Contains("FinishFeedbackUpload: "));
  EXPECT_FALSE(log.Contains("me@example.org"));

  // The alarm: answered after the module's operation; its failure reaches the requester.
  EXPECT_EQ(Request("FinishAlarmUpload", R"({"alarm":{"type":480003,"files":{"a":"b"}},"logPath":"/tmp/x.7z"})"), "");
  // The cast by value makes a copy whose life the reference extends, so alarm and path stay valid
  // after the temporary call record is gone.
  const auto& [alarm, path] =
      std::any_cast<std::tuple<marl::devman::AlarmInfo, std::string>>(module->LastCall().arguments);
  EXPECT_EQ(alarm.type, 480003);
  EXPECT_EQ(alarm.files, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(path, "/tmp/x.7z");
  try {
    Request("FinishAlarmUpload", R"({"alarm":{},"logPath":"/refused"})");
    // Reached only when the request returned normally. The expected way out is the catch, where
    // code and text must be those the fake threw.
    ADD_FAILURE() << "no failure";
  } catch (const marl::base::exception::MarlException& error) {
    EXPECT_EQ(error.Code(), 900599);
    EXPECT_STREQ(error.what(), "alarm path refused");
  }
}

TEST_F(DevmanIpcServerTest, HostChangesArePublishedAndTheClientHearsThem) {
  std::mutex heardMutex;
  std::vector<std::string> heard;
  const auto handle = client->Subscribe("", kPrefix + "GetSignals", [&](const std::string& text) {
    std::lock_guard lock(heardMutex);
    heard.push_back(text);
  });
  // The host change must wait for this: a signal raised before the server side knows of the
  // subscription could go out with nobody listening, and the wait for heard would run out.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !subscriptions.empty();
  }));
  module->signals.onDispatcherHostChanged(std::string("h9"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(heardMutex);
    return heard.size() == 1;
  }));
  // Compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(heard[0], R"({"data":{"host":"h9"},"signal":"onDispatcherHostChanged"})");
  client->Unsubscribe(handle);

  // The IPC client of a forwarding process, round trip through the server.
  marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(AppHelper)), client);
  marl::devman::DevmanIpcClient ipc("");
  EXPECT_EQ(ipc.GetDispatcherHost(), "h1");
  ipc.SetDevmanDispatcherHost("d3");
  EXPECT_EQ(Argument<std::string>(module->Calls().size() - 1), "d3");
  ipc.Subscribe();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    // Two, because the earlier subscription is still in the list although it was ended above.
    return subscriptions.size() == 2;
  }));
  std::mutex hostsMutex;
  std::vector<std::string> hosts;
  auto connection = ipc.Signals().onDispatcherHostChanged.Connect(
      [&](const std::string& host) {
        std::lock_guard lock(hostsMutex);
        hosts.push_back(host);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.host");
  // The change is raised on the fake module and must come out at the IPC client's own signal,
  // decoded to the plain host.
  module->signals.onDispatcherHostChanged(std::string("h10"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(hostsMutex);
    return hosts == std::vector<std::string>{"h10"};
  }));
}

TEST(DevmanIpcServerAlone, WithoutTheAppCommunicationModuleItServesNothing) {
  marl::base::module::ModuleManager::GetInstance()->Clear();
  marl::devman::DevmanIpcServer server;  // nothing to look up: no error
  SUCCEED();
}

}  // namespace
