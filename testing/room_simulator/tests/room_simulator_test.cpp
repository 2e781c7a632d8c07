#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "beamora/testing/room_simulator.h"
#include "beamora/testing/test_pki.h"
#include "msglink/client.h"

using namespace std::chrono_literals;

namespace beamora::testing {
namespace {

struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<msglink::Message> messages;
  std::optional<msglink::Message> Wait(const std::string& path) {
    std::unique_lock lock(mutex);
    std::optional<msglink::Message> found;
    cv.wait_for(lock, 5s, [&] {
      for (auto& m : messages) {
        if (m.path == path) found = m;
      }
      return found.has_value();
    });
    return found;
  }
};

msglink::ClientEvents InboxEvents(Inbox& inbox) {
  msglink::ClientEvents events;
  events.onMessage = [&inbox](msglink::Handle, const msglink::Message& m) {
    {
      std::lock_guard lock(inbox.mutex);
      inbox.messages.push_back(m);
    }
    inbox.cv.notify_all();
  };
  return events;
}

TEST(RoomSimulator, AuthenticatesRepliesAndNotifiesOverTls) {
  TestPki certs;
  RoomSimulatorOptions options;
  options.tls.enabled = true;
  options.tls.certificateFile = certs.Server().certificate;
  options.tls.privateKeyFile = certs.Server().privateKey;
  options.authCode = -3;
  RoomSimulator room(options);
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  room.SetReply("/share/v1/start", 200, "{\"ok\":true}");
  room.SetSilent("/share/v1/slow");

  Inbox inbox;
  msglink::ClientOptions co;
  co.tls.enabled = true;
  co.tls.trustAnchorsFile = certs.CaCertificate();
  msglink::Client client(co, InboxEvents(inbox));
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Connect("127.0.0.1", room.Port(), &detail)) << detail;
  auto handle = room.WaitForClient(5s);
  ASSERT_TRUE(handle.has_value());

  ASSERT_EQ(msglink::ErrorCode::kOk, client.Send(kAuthReportPath, "{\"role\":\"pc\"}"));
  auto event = inbox.Wait(kEventNotifyPath);
  ASSERT_TRUE(event.has_value());
  auto body = nlohmann::json::parse(event->body);
  EXPECT_EQ(body["event"], "auth");
  EXPECT_EQ(body["code"], -3);
  auto report = room.WaitForMessage(kAuthReportPath, 1s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message.body, "{\"role\":\"pc\"}");
  EXPECT_EQ(room.AuthenticatedClients(), std::vector<msglink::Handle>{*handle});

  EXPECT_EQ(client.Call("/share/v1/start", "{}", 2000ms).body, "{\"ok\":true}");
  EXPECT_EQ(client.Call("/share/v1/unknown", "{}", 2000ms).status, 404);
  EXPECT_EQ(client.Call("/share/v1/slow", "{}", 200ms).error, msglink::ErrorCode::kTimeout);

  EXPECT_TRUE(room.SendEvent(*handle, "/devctl/certificate/tls-crt/set", "waiting", 0));
  auto waiting = inbox.Wait("/devctl/certificate/tls-crt/set");
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->body, EventBody("waiting", 0));
  EXPECT_EQ(room.NotifyAll("/share/v1/stop", "{}"), 1);
  EXPECT_TRUE(inbox.Wait("/share/v1/stop").has_value());
  auto peer = room.PeerOf(*handle);
  ASSERT_TRUE(peer.has_value());
  EXPECT_TRUE(peer->tls);
}

TEST(RoomSimulator, AuthEventsTakeQueuedCodesThenTheDefaultAndCarryTheTokenOnSuccess) {
  RoomSimulatorOptions options;
  options.authCode = -2;
  RoomSimulator room(options);
  std::string detail;
  ASSERT_TRUE(room.Start(&detail)) << detail;
  room.QueueAuthCodes({0, -5});
  room.SetAuthToken("T-1");
  Inbox inbox;
  msglink::Client client(msglink::ClientOptions{}, InboxEvents(inbox));
  ASSERT_EQ(msglink::ErrorCode::kOk, client.Connect("127.0.0.1", room.Port(), &detail)) << detail;
  struct Expected {
    bool answered;
    int code;
    const char* token;  // nullptr: no token member
  };
  const Expected expected[] = {{true, 0, "T-1"}, {true, -5, nullptr}, {true, -2, nullptr}, {false, 0, nullptr},
                               {true, -2, nullptr}};
  int report = 0;
  for (const auto& e : expected) {
    room.SetAnswerReports(e.answered);
    const std::size_t before = [&] {
      std::lock_guard lock(inbox.mutex);
      return inbox.messages.size();
    }();
    ASSERT_EQ(msglink::ErrorCode::kOk, client.Send(kAuthReportPath, "{}"));
    ++report;
    ASSERT_TRUE(room.WaitForMessage(kAuthReportPath, 5s).has_value()) << report;
    EXPECT_EQ(room.CountMessages(kAuthReportPath), report);
    if (!e.answered) continue;
    std::unique_lock lock(inbox.mutex);
    ASSERT_TRUE(inbox.cv.wait_for(lock, 5s, [&] { return inbox.messages.size() > before; })) << report;
    const auto body = nlohmann::json::parse(inbox.messages.back().body);
    EXPECT_EQ(body["event"], "auth") << report;
    EXPECT_EQ(body["code"], e.code) << report;
    EXPECT_EQ(body.contains("token"), e.token != nullptr) << report;
    if (e.token) {
      EXPECT_EQ(body["token"], e.token);
    }
  }
  // The unanswered report got no event: every event seen answers a report before it.
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.messages.size(), 4u);
}

TEST(RoomSimulator, ProgramStartsAndPrintsItsPort) {
  auto result = RunCommand({ROOM_SIMULATOR_PROGRAM, "--port", "0", "--auth-code", "0"}, "", 1500ms);
  EXPECT_TRUE(result.timedOut);  // it runs until stopped; RunCommand killed it by pid
  EXPECT_NE(result.output.find("listening "), std::string::npos) << result.output;
  auto bad = RunCommand({ROOM_SIMULATOR_PROGRAM, "--bogus", "1"}, "", 5s);
  EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
}  // namespace beamora::testing
