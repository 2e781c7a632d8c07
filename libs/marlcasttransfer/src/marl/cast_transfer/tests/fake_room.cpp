/*
 * Plays the room side of a connection for tests: a msglink server on the loopback address that
 * answers from scripted values and keeps a record of what arrives. The server's callbacks append
 * clients and messages under m_mutex and signal m_cv, and the Wait calls block on that same state
 * until an entry they have not handed out yet appears. A scripted answer has to be set before the
 * message it is meant for arrives, because OnMessage picks the answer on arrival.
 */
#include "fake_room.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace marl::cast_transfer::testing {

FakeRoom::FakeRoom(bool usbKeyAuth, msglink::TlsOptions tls, std::uint16_t port) {
  msglink::ServerOptions options;
  options.tls = std::move(tls);
  options.usbKeyAuth = usbKeyAuth;
  msglink::ServerEvents events;
  events.onOpen = [this](msglink::Handle handle) {
    std::lock_guard lock(m_mutex);
    m_clients.push_back(handle);
    m_cv.notify_all();
  };
  events.onMessage = [this](msglink::Handle handle, const msglink::Message& message) { OnMessage(handle, message); };
  m_server = std::make_unique<msglink::Server>(std::move(options), std::move(events));
  std::string detail;
  if (m_server->Listen("127.0.0.1", port, &detail) != msglink::ErrorCode::kOk) {
    throw std::runtime_error("room did not start: " + detail);
  }
  // With port 0 the real port is known only after Listen has succeeded, so it is read back here.
  m_port = m_server->LocalPort();
}

// Stops the server while the other members still exist: m_server is declared first and so
// destroyed last, after the mutex and containers its callbacks use.
FakeRoom::~FakeRoom() { Stop(); }

void FakeRoom::Stop() { m_server->Stop(); }

void FakeRoom::SetDefaultAuthCode(int code) {
  std::lock_guard lock(m_mutex);
  m_defaultAuthCode = code;
}

void FakeRoom::QueueAuthCodes(std::vector<int> codes) {
  std::lock_guard lock(m_mutex);
  m_authCodes.insert(m_authCodes.end(), codes.begin(), codes.end());
}

void FakeRoom::SetAuthToken(const std::string& token) {
  std::lock_guard lock(m_mutex);
  m_token = token;
}

void FakeRoom::SetAnswerReports(bool answer) {
  std::lock_guard lock(m_mutex);
  m_answerReports = answer;
}

void FakeRoom::SetReply(const std::string& path, int status, const std::string& body) {
  std::lock_guard lock(m_mutex);
  m_replies[path] = {status, body};
}

bool FakeRoom::SendEvent(msglink::Handle handle, const std::string& path, const std::string& event, int code) {
  nlohmann::json body{{"event", event}, {"code", code}};
  return m_server->Send(handle, path, body.dump()) == msglink::ErrorCode::kOk;
}

msglink::CallResult FakeRoom::RequestUsbKey(msglink::Handle handle, const std::string& body) {
  return m_server->RequestUsbKey(handle, "/castproxy/v1/usbkey/auth", body, std::chrono::milliseconds(8000));
}

void FakeRoom::OnMessage(msglink::Handle handle, const msglink::Message& message) {
  std::optional<std::pair<int, std::string>> reply;
  std::optional<nlohmann::json> authEvent;
  {
    std::lock_guard lock(m_mutex);
    m_received.push_back({handle, message});
    if (message.path == "/castproxy/v1/auth/report" && m_answerReports) {
      int code = m_defaultAuthCode;
      // Queued codes go first, one per report: with 5 and 0 queued and a default of 7, three
      // reports get 5, 0 and 7.
      if (!m_authCodes.empty()) {
        code = m_authCodes.front();
        m_authCodes.pop_front();
      }
      nlohmann::json event{{"event", "auth"}, {"code", code}};
      if (code == 0 && !m_token.empty()) event["token"] = m_token;
      authEvent = event;
    }
    if (message.isRequest) {
      auto it = m_replies.find(message.path);
      reply = it == m_replies.end() ? std::make_pair(404, std::string("{\"code\":404}")) : it->second;
    }
    m_cv.notify_all();
  }
  // Both sends happen after the lock is released, so no server call runs while m_mutex is held. A
  // report that is also a request gets the event first, then its reply.
  if (authEvent) m_server->Send(handle, "/castproxy/v1/event/notify", authEvent->dump());
  if (reply) m_server->Reply(handle, reply->first, message.requestId, message.path, reply->second);
}

std::optional<msglink::Handle> FakeRoom::WaitForClient(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // m_clients only grows and m_clientsTaken indexes it, so each connection is handed out once, in
  // the order of opening.
  if (!m_cv.wait_for(lock, timeout, [&] { return m_clients.size() > m_clientsTaken; })) return std::nullopt;
  return m_clients[m_clientsTaken++];
}

std::optional<FakeRoom::Received> FakeRoom::WaitForMessage(const std::string& path,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  std::optional<Received> found;
  // Each wake-up rescans the record for the first match not yet taken: with m_taken[path] at 2,
  // two matches are skipped and the third is returned. The count rises only on success, and a
  // timeout leaves `found` empty.
  m_cv.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& received : m_received) {
      if (received.message.path != path) continue;
      if (seen++ == m_taken[path]) {
        found = received;
        ++m_taken[path];
        return true;
      }
    }
    return false;
  });
  return found;
}

// Counts messages already taken by WaitForMessage too, since taking one does not remove it from
// the record.
int FakeRoom::CountMessages(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const auto& received : m_received) count += received.message.path == path ? 1 : 0;
  return count;
}

}  // namespace marl::cast_transfer::testing
