#pragma once

// A room's BYOD side for the BYOD library's tests: a UCP client over msglink
// (TLS against a test CA) that connects to the computer's BYOD UCP server,
// sends /byod/v1 and /dpxctl/v1 messages and requests, and records what the
// computer sends it. Thread-safe; msglink calls in on its own thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "msglink/client.h"

namespace beamora::testing {

class ByodRoomClient {
 public:
  // `trustAnchorsFile`: the CA the computer's server certificate ends in;
  // empty connects without TLS.
  explicit ByodRoomClient(const std::string& trustAnchorsFile);
  ~ByodRoomClient();
  ByodRoomClient(const ByodRoomClient&) = delete;
  ByodRoomClient& operator=(const ByodRoomClient&) = delete;

  bool Connect(const std::string& address, std::uint16_t port, std::string* detail = nullptr);
  void Disconnect();
  bool Send(const std::string& path, const std::string& body);
  msglink::CallResult Call(const std::string& path, const std::string& body, std::chrono::milliseconds timeout);

  // Messages the computer sent, in arrival order.
  std::vector<msglink::Message> Received() const;
  // Waits for the first message on `path`.
  std::optional<msglink::Message> WaitForMessage(const std::string& path, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::unique_ptr<msglink::Client> m_client;
};

}  // namespace beamora::testing
