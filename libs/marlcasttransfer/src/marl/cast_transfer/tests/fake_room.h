#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "msglink/server.h"

namespace marl::cast_transfer::testing {

// A room host on 127.0.0.1 over msglink for the module's UCP tests. It
// answers each authentication report with {"event":"auth","code":C} on
// "/castproxy/v1/event/notify", C taken from a queue (then the default),
// answers requests from a reply table and records what it receives.
class FakeRoom {
 public:
  struct Received {
    msglink::Handle handle = 0;
    msglink::Message message;
  };

  // Listens on `port` (0: any free port).
  explicit FakeRoom(bool usbKeyAuth = false, msglink::TlsOptions tls = {}, std::uint16_t port = 0);
  ~FakeRoom();

  std::uint16_t Port() const { return m_port; }
  void SetDefaultAuthCode(int code);
  void QueueAuthCodes(std::vector<int> codes);
  void SetAuthToken(const std::string& token);  // sent with successful auth events
  void SetAnswerReports(bool answer);
  void SetReply(const std::string& path, int status, const std::string& body);

  bool SendEvent(msglink::Handle handle, const std::string& path, const std::string& event, int code);
  msglink::CallResult RequestUsbKey(msglink::Handle handle, const std::string& body);

  std::optional<msglink::Handle> WaitForClient(std::chrono::milliseconds timeout);
  // The next message on `path` not yet taken by this call.
  std::optional<Received> WaitForMessage(const std::string& path, std::chrono::milliseconds timeout);
  int CountMessages(const std::string& path) const;
  // Closes every connection and stops listening.
  void Stop();

 private:
  void OnMessage(msglink::Handle handle, const msglink::Message& message);

  std::unique_ptr<msglink::Server> m_server;
  std::uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_defaultAuthCode = 0;
  bool m_answerReports = true;
  std::deque<int> m_authCodes;
  std::string m_token;
  std::map<std::string, std::pair<int, std::string>> m_replies;
  std::vector<msglink::Handle> m_clients;
  std::size_t m_clientsTaken = 0;
  std::vector<Received> m_received;
  std::map<std::string, std::size_t> m_taken;
};

}  // namespace marl::cast_transfer::testing
