/*
 * Connects to a room as a msglink client and keeps the messages that arrive, in order, for a test
 * to look up or wait for. The client's message handler fills a shared state under its mutex and
 * wakes waiters; the reading methods copy out of it under the same lock.
 */
#include "beamora/testing/byod_room.h"

#include <condition_variable>
#include <utility>

namespace beamora::testing {

struct ByodRoomClient::State {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<msglink::Message> received;
};

ByodRoomClient::ByodRoomClient(const std::string& trustAnchorsFile) : m_state(std::make_shared<State>()) {
  msglink::ClientOptions options;
  if (!trustAnchorsFile.empty()) {
    options.tls.enabled = true;
    options.tls.trustAnchorsFile = trustAnchorsFile;
  }
  // A lost connection stays lost until the test connects again.
  options.reconnect.enabled = false;
  msglink::ClientEvents events;
  // The handler holds no ownership, so a message that comes after the state is gone is ignored
  // instead of touching freed memory.
  std::weak_ptr<State> weak = m_state;
  events.onMessage = [weak](msglink::Handle, const msglink::Message& message) {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->received.push_back(message);
    state->cv.notify_all();
  };
  m_client = std::make_unique<msglink::Client>(std::move(options), std::move(events));
}

ByodRoomClient::~ByodRoomClient() { Disconnect(); }

bool ByodRoomClient::Connect(const std::string& address, std::uint16_t port, std::string* detail) {
  return m_client->Connect(address, port, detail) == msglink::ErrorCode::kOk;
}

void ByodRoomClient::Disconnect() { m_client->Disconnect(); }

bool ByodRoomClient::Send(const std::string& path, const std::string& body) {
  return m_client->Send(path, body) == msglink::ErrorCode::kOk;
}

msglink::CallResult ByodRoomClient::Call(const std::string& path, const std::string& body,
                                         std::chrono::milliseconds timeout) {
  return m_client->Call(path, body, timeout);
}

std::vector<msglink::Message> ByodRoomClient::Received() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->received;
}

std::optional<msglink::Message> ByodRoomClient::WaitForMessage(const std::string& path,
                                                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_state->mutex);
  std::optional<msglink::Message> found;
  // Checks what has already arrived before it sleeps, so a message that came early is not missed.
  // Nothing is taken out: a second call for the same path returns the same first match.
  m_state->cv.wait_for(lock, timeout, [&] {
    for (const auto& message : m_state->received) {
      if (message.path == path) {
        found = message;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace beamora::testing
