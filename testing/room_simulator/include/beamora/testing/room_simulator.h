#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/message_log.h"
#include "msglink/server.h"

namespace beamora::testing {

// Paths of the room's side of the authentication exchange.
inline constexpr char kAuthReportPath[] = "/castproxy/v1/auth/report";
inline constexpr char kEventNotifyPath[] = "/castproxy/v1/event/notify";

// Body of the room's events: one compact JSON object
//   {"event":"<name>","code":<int>}
// e.g. {"event":"auth","code":0} after an authentication report (code 0 is
// success, -1..-7 the failures), {"event":"disconnect","code":-1}, or, on
// "/devctl/certificate/tls-crt/set", {"event":"waiting","code":0}.
std::string EventBody(const std::string& event, int code);

struct RoomSimulatorOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  msglink::TlsOptions tls;  // the room's identity when enabled
  bool usbKeyAuth = false;
  // The byte stream the room listens on: msglink's TCP, or a transport a test
  // registered (the pod's side of the virtual network).
  int socketType = msglink::kSocketTypeTcp;
  int authCode = 0;  // code of the "auth" event answering an authentication report
  msglink::Timeouts timeouts;
};

struct ShareReport;

// How the room answers a device-certificate request
// ("/devctl/certificate/tls-csr/report" {"csr","cn"}) on
// "/devctl/certificate/tls-crt/set":
//   "sign"    {"event":"waiting","code":0}, then
//             {"event":"certificate","code":0,"certificate":sign(csr)}
//   "error"   {"event":"error","code":code}
//   "silent"  nothing
//   "garbage" {"event":"certificate","code":0,"certificate":garbage}
struct DeviceCertificatePlay {
  std::string mode = "sign";
  int code = -3;
  std::function<std::string(const std::string& csrPem)> sign;
  std::string garbage;
};

// Plays a room host on 127.0.0.1 over msglink: accepts UCP connections,
// answers each authentication report ("/castproxy/v1/auth/report") with an
// "auth" event on "/castproxy/v1/event/notify" (its code from the queue of
// QueueAuthCodes, then the default; a successful one carries the token of
// SetAuthToken as "token" when there is one), answers requests from a table
// of replies (404 {"code":404} for paths not in it), records every message
// and sends notifications on demand. Thread-safe; the library calls in on its
// own threads.
class RoomSimulator {
 public:
  explicit RoomSimulator(RoomSimulatorOptions options = {});
  ~RoomSimulator();
  RoomSimulator(const RoomSimulator&) = delete;
  RoomSimulator& operator=(const RoomSimulator&) = delete;

  bool Start(std::string* detail = nullptr);
  void Stop();
  std::uint16_t Port() const;

  // The code of the "auth" events when no queued code is left.
  void SetAuthCode(int code);
  // A room that checks its share code: a report whose "authValue" is not
  // `code` is answered -2 (wrong share code), whatever code was queued.
  void SetExpectedAuthValue(const std::string& code);
  // Codes for the next reports, in order, before the default again.
  void QueueAuthCodes(const std::vector<int>& codes);
  void SetAuthToken(const std::string& token);
  // false: reports are recorded but not answered.
  void SetAnswerReports(bool answer);
  // Requests on `path` are answered with `status` and `body`.
  void SetReply(const std::string& path, int status, const std::string& body);
  // Requests on `path` get no answer at all (for time-out tests).
  void SetSilent(const std::string& path);
  // Plays the room of the share exchange (share_room.h): each
  // "/share/v1/info/query" is answered by a new message
  // "/share/v1/info/query_report" as `report` says. Again to change it.
  void PlayShare(const ShareReport& report);
  void PlayDeviceCertificate(DeviceCertificatePlay play);
  // Plays the room host's side of a BYOD link over the computer's UCP client
  // channel: "/byod/v1/capability_notify" is answered 200
  // {"code":0,"reason":""}; the room's requests go out with Notify.
  void PlayByod();
  // Called for every message once it is logged and answered, and for every
  // closed connection, on the library's threads: the room's behaviour beyond
  // the table of replies. Set before Start.
  void SetMessageObserver(std::function<void(msglink::Handle, const msglink::Message&)> observer);
  void SetCloseObserver(std::function<void(msglink::Handle)> observer);

  bool Notify(msglink::Handle handle, const std::string& path, const std::string& body);
  int NotifyAll(const std::string& path, const std::string& body);  // how many were sent
  bool SendEvent(msglink::Handle handle, const std::string& path, const std::string& event, int code);
  // Asks the client on "/castproxy/v1/usbkey/verify".
  msglink::CallResult RequestUsbKey(msglink::Handle handle, const std::string& body,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(8));
  std::optional<msglink::PeerInfo> PeerOf(msglink::Handle handle) const;

  // Connected clients, in the order they opened.
  std::vector<msglink::Handle> Clients() const;
  // Clients that sent an authentication report.
  std::vector<msglink::Handle> AuthenticatedClients() const;
  std::vector<ReceivedMessage> Received() const;
  // How many messages arrived on `path`.
  int CountMessages(const std::string& path) const;
  // Waits for a connection (the first not yet returned by this call).
  std::optional<msglink::Handle> WaitForClient(std::chrono::milliseconds timeout);
  // Waits for the first message on `path` not yet returned by this call.
  std::optional<ReceivedMessage> WaitForMessage(const std::string& path, std::chrono::milliseconds timeout);

 private:
  struct Reply {
    int status = 0;
    std::string body;
    bool silent = false;
  };
  void OnOpen(msglink::Handle handle);
  void OnClose(msglink::Handle handle);
  void OnMessage(msglink::Handle handle, const msglink::Message& message);
  void AnswerCertificateRequest(msglink::Handle handle, const DeviceCertificatePlay& play, const std::string& body);

  RoomSimulatorOptions m_options;
  std::unique_ptr<msglink::Server> m_server;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_authCode;
  std::deque<int> m_queuedAuthCodes;
  std::string m_authToken;
  std::optional<std::string> m_expectedAuthValue;
  bool m_answerReports = true;
  std::map<std::string, Reply> m_replies;
  std::vector<msglink::Handle> m_clients;  // connected now
  std::vector<msglink::Handle> m_opened;   // every new session, in order
  std::size_t m_openedTaken = 0;
  std::vector<msglink::Handle> m_authenticated;
  MessageLog m_log;
  std::shared_ptr<ShareReport> m_shareReport;
  std::shared_ptr<DeviceCertificatePlay> m_certificatePlay;
  std::function<void(msglink::Handle, const msglink::Message&)> m_messageObserver;
  std::function<void(msglink::Handle)> m_closeObserver;
  std::unique_ptr<DelayedSender> m_later;
};

}  // namespace beamora::testing
