#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "marl/cast_transfer/cast_transfer_signals.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/cast_transfer/ucp/ucp_common.h"
#include "msglink/client.h"

namespace marl::cast_transfer::ucp {

// One UCP client of the module. The connection is opened first as the
// authentication connection (report "/castproxy/v1/auth/report", answered by
// the peer's "auth" event); once authenticated it serves as the business
// connection and onOpen(id, handle) is raised. authType 0 skips the report.
// After every reconnect, resumed session or new, the report is sent again.
//
// Events go to the manager's `events` with this client's id. Events raised
// while Start is still connecting are held back until Start succeeded, so a
// caller learns the id before any event carrying it. The library's handlers
// hold only the shared state, never this object, so destroying it is safe
// from any thread but a handler.
class UcpClient {
 public:
  UcpClient(int id, const NetInfo& netInfo, const UcpTlsSettings& tls, std::shared_ptr<UcpEventSignals> events);
  ~UcpClient();
  UcpClient(const UcpClient&) = delete;
  UcpClient& operator=(const UcpClient&) = delete;

  int Id() const;
  const NetInfo& Info() const;
  long long Handle() const;
  UcpConnectStatus Status() const;

  // The first connect (blocks at most the library's connect time-out);
  // false, with the client disconnected, when it failed.
  bool Start();
  // Connects again: state Connecting, clears the closed-by-request mark. A
  // failed connect raises onClientClose.
  void Connect();
  // Marks the client closed by request and disconnects; no event follows.
  void Disconnect();
  // Idle, closed by request, disconnected; no event follows.
  void Stop();

  msglink::ErrorCode Send(const std::string& url, const std::string& data);
  // Answers a request of the server.
  msglink::ErrorCode Reply(int code, const std::string& reqid, const std::string& url, const std::string& data);
  msglink::CallResult Call(const std::string& url, const std::string& data, std::chrono::milliseconds timeout);

  struct State;

 private:
  msglink::ErrorCode ConnectNow(bool first);

  std::shared_ptr<State> m_state;
  std::unique_ptr<msglink::Client> m_client;
};

}  // namespace marl::cast_transfer::ucp
