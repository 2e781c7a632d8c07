// The device-management IPC client against testing/app_peer serving the main
// application: the exact request bodies, the replies read, the host changes
// re-emitted; the RPC uploader's completions through it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/app_peer_fixture.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_ipc_client.h"
#include "marl/devman/devman_ipc_records.h"

namespace {

using marl::devman::DevmanIpcClient;

const std::string kPrefix = "/marl/devman/Devman/";

// Hands the path prefix to the peer fixture. The tests use its peer object to read the requests
// that arrived and to wait for subscription lines.
class DevmanIpcClientTest : public beamora::testing::AppPeerFixture {
 protected:
  DevmanIpcClientTest() : AppPeerFixture(kPrefix) {}
};

// Sets fields that travel in the request and one, imageFiles, that does not. The title holds an é
// as UTF-8 bytes to show that text outside ASCII arrives unchanged.
marl::devman::Feedback Sample() {
  marl::devman::Feedback feedback;
  feedback.feedbackTitle = "Ton \xc3\xa9";
  feedback.peerName = "peer";
  feedback.ratingScore = 4;
  feedback.talkBeginTime = 1700000000123;
  feedback.feedbackType = marl::devman::FeedbackTypeOther;
  feedback.logPath = "/remote/a.7z";
  feedback.imageFiles = {"/x.png"};
  return feedback;
}

TEST_F(DevmanIpcClientTest, RequestsSendTheirBodiesAndReadTheirReplies) {
  DevmanIpcClient client("");
  marl::devman::AlarmInfo alarm;
  alarm.type = 480001;
  alarm.desc = "d";
  alarm.time = 5;
  alarm.files = {{"/k", "v"}};
  alarm.appId = "a";
  // Each row gives the method, the peer's reply, the call to make and the exact body expected.
  // Getters send null and return the reply's string; setters and completions get an empty reply.
  // The bodies are compared as text, so their keys stand in alphabetical order, and a new field in
  // a record changes the expected string.
  ExpectRequestBodies(kPrefix, {
      {"GetDispatcherHost", R"("h1")", [&] { EXPECT_EQ(client.GetDispatcherHost(), "h1"); }, "null"},
      {"SetDispatcherHost", "", [&] { client.SetDispatcherHost("h2"); }, R"({"host":"h2"})"},
      {"GetDevmanDispatcherHost", R"("d1")", [&] { EXPECT_EQ(client.GetDevmanDispatcherHost(), "d1"); }, "null"},
      {"SetDevmanDispatcherHost", "", [&] { client.SetDevmanDispatcherHost("d2"); }, R"({"host":"d2"})"},
      {"FinishFeedbackUpload", "", [&] { client.FinishFeedbackUpload(Sample()); },
       R"({"feedback":{"activeFeedback":false,"contactInfo":"","feedbackCategory":"","feedbackContent":"",)"
       R"("feedbackTitle":"Ton é","feedbackType":2,"logPath":"/remote/a.7z","pairId":"","peerName":"peer",)"
       R"("peerNumber":"","ratingScore":4,"talkBeginTime":1700000000123,"talkType":0,"talkUuid":""}})"},
      {"FinishAlarmUpload", "", [&] { client.FinishAlarmUpload(alarm, "/tmp/a.7z"); },
       R"({"alarm":{"appId":"a","desc":"d","files":{"/k":"v"},"time":5,"type":480001},"logPath":"/tmp/a.7z"})"},
  });

  // Through the RPC uploader: its completions are these requests.
  auto shared = std::make_shared<DevmanIpcClient>("");
  marl::common::devman::RpcFileUploader uploader(shared);
  // The table above already sent a FinishAlarmUpload, so the new request is recognised by the
  // count growing by one.
  const std::size_t before = peer.Requests(kPrefix + "FinishAlarmUpload").size();
  // The IPC request has no place for a session id; the remote path is what has to arrive, as
  // logPath.
  uploader.FinishAlarmUpload(alarm, "ignored-session", "/remote/b.7z");
  const auto bodies = peer.Requests(kPrefix + "FinishAlarmUpload", before + 1);
  ASSERT_EQ(bodies.size(), before + 1);
  EXPECT_NE(bodies.back().find(R"("logPath":"/remote/b.7z")"), std::string::npos) << bodies.back();
}

TEST(DevmanIpcRecords, TheFeedbackReadsBackWithoutTheFieldsThatDoNotTravel) {
  using Json = marl::app_communication::ipc::IpcJson<marl::devman::Feedback>;
  marl::devman::Feedback read;
  Json::Read(Json::Write(Sample()), read);
  EXPECT_EQ(read.feedbackTitle, "Ton \xc3\xa9");
  EXPECT_EQ(read.talkBeginTime, 1700000000123);
  EXPECT_EQ(read.logPath, "/remote/a.7z");
  EXPECT_EQ(read.feedbackType, marl::devman::FeedbackTypeOther);
  // The peer name and the rating were set in Sample and appear in the request body above, yet
  // reading does not take them over, so they keep their defaults.
  EXPECT_EQ(read.peerName, "");
  EXPECT_EQ(read.ratingScore, 0);
  EXPECT_TRUE(read.imageFiles.empty());
  // Only the number 2 reads as Other. An unknown number such as 7 and the string "2" both fall
  // back to Normal. As read is reused, the row with 7 also shows that an earlier Other is
  // overwritten.
  for (const auto& [wire, type] : std::vector<std::pair<nlohmann::json, marl::devman::FeedbackType>>{
           {1, marl::devman::FeedbackTypeNormal}, {2, marl::devman::FeedbackTypeOther},
           {7, marl::devman::FeedbackTypeNormal}, {"2", marl::devman::FeedbackTypeNormal}}) {
    Json::Read({{"feedbackType", wire}}, read);
    EXPECT_EQ(read.feedbackType, type) << wire;
  }
  using Alarm = marl::app_communication::ipc::IpcJson<marl::devman::AlarmInfo>;
  marl::devman::AlarmInfo alarm;
  // A file entry whose value is not a string keeps its key and gets an empty value, so c is not
  // dropped.
  Alarm::Read(nlohmann::json::parse(R"({"type":3,"files":{"a":"b","c":1},"time":9})"), alarm);
  EXPECT_EQ(alarm.type, 3);
  EXPECT_EQ(alarm.time, 9);
  EXPECT_EQ(alarm.files, (std::map<std::string, std::string>{{"a", "b"}, {"c", ""}}));
}

TEST_F(DevmanIpcClientTest, HostChangesAreReemittedAndOthersIgnored) {
  auto client = std::make_unique<DevmanIpcClient>("");
  client->Subscribe();
  client->Subscribe();  // once only
  // Notifications may only be sent once the peer has seen the subscription, or the client would
  // miss them.
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  // The handler runs on the callback executor while the test thread reads the list, so both take
  // this lock.
  std::mutex mutex;
  std::vector<std::string> hosts;
  auto connection = client->Signals().onDispatcherHostChanged.Connect(
      [&](const std::string& host) {
        std::lock_guard lock(mutex);
        hosts.push_back(host);
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.host");
  ExpectNotificationCalls(kPrefix + "GetSignals",
                          {
                              {R"({"signal":"onDispatcherHostChanged","data":{"host":"h9"}})", "h9"},
                              {R"({"signal":"onDispatcherHostChanged","data":{}})", ""},
                              {R"({"signal":"onRegisterStateChanged","data":{"host":"x"}})", ""},
                              {R"({"signal":"onDispatcherHostChanged"})", ""},
                              {R"({"signal":"onDispatcherHostChanged","data":{"host":"h10"}})", "h10"},
                          },
                          [&] {
                            std::lock_guard lock(mutex);
                            std::vector<std::string> nonEmpty;
                            // Empty hosts are left out because the rows use an empty string where
                            // no named host is expected. The full list is checked afterwards.
                            for (const auto& h : hosts) {
                              if (!h.empty()) nonEmpty.push_back(h);
                            }
                            return nonEmpty;
                          });
  {
    std::lock_guard lock(mutex);
    // Five notifications lead to three emissions: a data object without a host emits an empty one,
    // while another signal's name or missing data emits nothing.
    EXPECT_EQ(hosts, (std::vector<std::string>{"h9", "", "h10"}));
  }
  // Destroying the client has to end the subscription, which the peer reports in its next line.
  client.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
}

}  // namespace
