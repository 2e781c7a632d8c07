/*
 * Stands in for the room end of a msglink connection: it accepts clients, records what they send
 * and gives answers that a test has set beforehand. Server callbacks and test calls meet at one
 * mutex, which guards the settings and client lists. An incoming message has its answers chosen
 * under that mutex, is then logged, and only afterwards are the answers and the observer call made
 * without it. A condition variable wakes tests that wait for a client, while waits for messages go
 * through the message log.
 */
#include "beamora/testing/room_simulator.h"

#include "beamora/testing/share_room.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace beamora::testing {

std::string EventBody(const std::string& event, int code) {
  return nlohmann::json{{"event", event}, {"code", code}}.dump();
}

RoomSimulator::RoomSimulator(RoomSimulatorOptions options)
    : m_options(std::move(options)), m_authCode(m_options.authCode) {}

RoomSimulator::~RoomSimulator() {
  m_later.reset();  // no report leaves after this
  Stop();
}

bool RoomSimulator::Start(std::string* detail) {
  msglink::ServerOptions options;
  options.tls = m_options.tls;
  options.usbKeyAuth = m_options.usbKeyAuth;
  options.socketType = m_options.socketType;
  options.timeouts = m_options.timeouts;
  msglink::ServerEvents events;
  events.onOpen = [this](msglink::Handle h) { OnOpen(h); };
  events.onReconnect = [this](msglink::Handle h) { OnOpen(h); };
  events.onClose = [this](msglink::Handle h) { OnClose(h); };
  events.onMessage = [this](msglink::Handle h, const msglink::Message& m) { OnMessage(h, m); };
  // Assigned before Listen, since a callback may reach for m_server to reply as soon as a client
  // connects.
  m_server = std::make_unique<msglink::Server>(options, events);
  return m_server->Listen(m_options.address, m_options.port, detail) == msglink::ErrorCode::kOk;
}

void RoomSimulator::Stop() {
  if (m_server) m_server->Stop();
}

void RoomSimulator::PlayDeviceCertificate(DeviceCertificatePlay play) {
  std::lock_guard lock(m_mutex);
  // Replaced as a whole rather than edited: OnMessage copies the pointer and uses the play after
  // unlocking, so an older play lives on until that use ends.
  m_certificatePlay = std::make_shared<DeviceCertificatePlay>(std::move(play));
}

void RoomSimulator::PlayShare(const ShareReport& report) {
  std::lock_guard lock(m_mutex);
  m_shareReport = std::make_shared<ShareReport>(report);
  // Created with the first report and kept for later ones; OnMessage posts the delayed answer to
  // it.
  if (!m_later) m_later = std::make_unique<DelayedSender>();
}

void RoomSimulator::SetMessageObserver(std::function<void(msglink::Handle, const msglink::Message&)> observer) {
  std::lock_guard lock(m_mutex);
  m_messageObserver = std::move(observer);
}

void RoomSimulator::SetCloseObserver(std::function<void(msglink::Handle)> observer) {
  std::lock_guard lock(m_mutex);
  m_closeObserver = std::move(observer);
}

std::uint16_t RoomSimulator::Port() const { return m_server ? m_server->LocalPort() : 0; }

void RoomSimulator::SetAuthCode(int code) {
  std::lock_guard lock(m_mutex);
  m_authCode = code;
}

// Each answered auth report takes one code from the front, and m_authCode applies once the queue
// is empty. With codes {5, 7} queued and m_authCode 0, three reports get 5, 7 and 0.
void RoomSimulator::QueueAuthCodes(const std::vector<int>& codes) {
  std::lock_guard lock(m_mutex);
  m_queuedAuthCodes.insert(m_queuedAuthCodes.end(), codes.begin(), codes.end());
}

// From then on a report whose authValue is missing, not a string or different gets code -2, in
// place of a queued or default code.
void RoomSimulator::SetExpectedAuthValue(const std::string& code) {
  std::lock_guard lock(m_mutex);
  m_expectedAuthValue = code;
}

void RoomSimulator::SetAuthToken(const std::string& token) {
  std::lock_guard lock(m_mutex);
  m_authToken = token;
}

void RoomSimulator::SetAnswerReports(bool answer) {
  std::lock_guard lock(m_mutex);
  m_answerReports = answer;
}

// A later call for the same path replaces the earlier reply. A request to a path without an entry
// gets a 404 from OnMessage.
void RoomSimulator::SetReply(const std::string& path, int status, const std::string& body) {
  std::lock_guard lock(m_mutex);
  m_replies[path] = Reply{status, body, false};
}

void RoomSimulator::PlayByod() { SetReply("/byod/v1/capability_notify", 200, R"({"code":0,"reason":""})"); }

void RoomSimulator::SetSilent(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_replies[path] = Reply{0, {}, true};
}

bool RoomSimulator::Notify(msglink::Handle handle, const std::string& path, const std::string& body) {
  return m_server && m_server->Send(handle, path, body) == msglink::ErrorCode::kOk;
}

int RoomSimulator::NotifyAll(const std::string& path, const std::string& body) {
  int sent = 0;
  // Clients() returns a copy, so the mutex is free while sending; each true result adds 1 to the
  // count.
  for (msglink::Handle h : Clients()) sent += Notify(h, path, body);
  return sent;
}

bool RoomSimulator::SendEvent(msglink::Handle handle, const std::string& path, const std::string& event, int code) {
  return Notify(handle, path, EventBody(event, code));
}

msglink::CallResult RoomSimulator::RequestUsbKey(msglink::Handle handle, const std::string& body,
                                                 std::chrono::milliseconds timeout) {
  if (!m_server) return msglink::CallResult{msglink::ErrorCode::kNotConnected, 0, {}};
  return m_server->RequestUsbKey(handle, "/castproxy/v1/usbkey/verify", body, timeout);
}

std::optional<msglink::PeerInfo> RoomSimulator::PeerOf(msglink::Handle handle) const {
  return m_server ? m_server->GetPeerInfo(handle) : std::nullopt;
}

std::vector<msglink::Handle> RoomSimulator::Clients() const {
  std::lock_guard lock(m_mutex);
  return m_clients;
}

std::vector<msglink::Handle> RoomSimulator::AuthenticatedClients() const {
  std::lock_guard lock(m_mutex);
  return m_authenticated;
}

std::vector<ReceivedMessage> RoomSimulator::Received() const { return m_log.All(); }

int RoomSimulator::CountMessages(const std::string& path) const { return m_log.Count(path); }

// Hands out each handle once, in the order first opened, with m_openedTaken as the cursor. A
// client that opened before the call counts, and one that has closed since is still returned,
// because OnClose leaves m_opened alone.
std::optional<msglink::Handle> RoomSimulator::WaitForClient(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_cv.wait_for(lock, timeout, [&] { return m_opened.size() > m_openedTaken; })) return std::nullopt;
  return m_opened[m_openedTaken++];
}

std::optional<ReceivedMessage> RoomSimulator::WaitForMessage(const std::string& path,
                                                             std::chrono::milliseconds timeout) {
  return m_log.WaitFor(path, timeout);
}

void RoomSimulator::OnOpen(msglink::Handle handle) {
  {
    std::lock_guard lock(m_mutex);
    if (std::find(m_clients.begin(), m_clients.end(), handle) == m_clients.end()) m_clients.push_back(handle);
    if (std::find(m_opened.begin(), m_opened.end(), handle) == m_opened.end()) m_opened.push_back(handle);
  }
  m_cv.notify_all();
}

void RoomSimulator::OnClose(msglink::Handle handle) {
  std::function<void(msglink::Handle)> observer;
  {
    std::lock_guard lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), handle), m_clients.end());
    observer = m_closeObserver;
  }
  m_cv.notify_all();
  // Called without the mutex, so the observer may use the simulator's own methods.
  if (observer) observer(handle);
}

// The mode picks the answer: silent sends nothing, error sends an error event with the play's
// code, and sign sends a waiting event before the signed certificate. Any other mode sends the
// garbage text as the certificate.
void RoomSimulator::AnswerCertificateRequest(msglink::Handle handle, const DeviceCertificatePlay& play,
                                             const std::string& body) {
  constexpr char kPath[] = "/devctl/certificate/tls-crt/set";
  if (play.mode == "silent") return;
  if (play.mode == "error") {
    Notify(handle, kPath, EventBody("error", play.code));
    return;
  }
  std::string certificate = play.garbage;
  if (play.mode == "sign") {
    Notify(handle, kPath, EventBody("waiting", 0));
    // The non-throwing parse gives a discarded value on bad JSON, which is no object, so find is
    // skipped and the end iterator leads to the return below. The client has then had only the
    // waiting event.
    const auto request = nlohmann::json::parse(body, nullptr, false);
    const auto csr = request.is_object() ? request.find("csr") : request.end();
    if (csr == request.end() || !csr->is_string() || !play.sign) return;
    certificate = play.sign(csr->get<std::string>());
  }
  Notify(handle, kPath, nlohmann::json{{"event", "certificate"}, {"code", 0}, {"certificate", certificate}}.dump());
}

void RoomSimulator::OnMessage(msglink::Handle handle, const msglink::Message& message) {
  std::optional<Reply> reply;
  std::optional<std::string> authEvent;
  std::optional<std::pair<decltype(m_shareReport->delay), std::string>> shareReport;
  std::function<void(msglink::Handle, const msglink::Message&)> observer;
  std::shared_ptr<DeviceCertificatePlay> certificatePlay;
  {
    std::lock_guard lock(m_mutex);
    observer = m_messageObserver;
    if (message.path == "/devctl/certificate/tls-csr/report") certificatePlay = m_certificatePlay;
    if (m_shareReport && message.path == kShareInfoQuery && !m_shareReport->silent) {
      shareReport.emplace(m_shareReport->delay, QueryReportBody(*m_shareReport));
    }
    if (message.path == kAuthReportPath) {
      // Added for every auth report whatever code it gets, so a handle that reports twice is
      // listed twice.
      m_authenticated.push_back(handle);
      if (m_answerReports) {
        int code = m_authCode;
        if (!m_queuedAuthCodes.empty()) {
          code = m_queuedAuthCodes.front();
          m_queuedAuthCodes.pop_front();
        }
        if (m_expectedAuthValue) {
          auto report = nlohmann::json::parse(message.body, nullptr, false);
          const auto value = report.is_object() ? report.find("authValue") : report.end();
          // Checked after the queue was read, so a mismatch still uses up a queued code.
          if (value == report.end() || !value->is_string() || value->get<std::string>() != *m_expectedAuthValue) {
            code = -2;
          }
        }
        nlohmann::json event{{"event", "auth"}, {"code", code}};
        if (code == 0 && !m_authToken.empty()) event["token"] = m_authToken;
        authEvent = event.dump();
      }
    }
    if (message.isRequest) {
      auto it = m_replies.find(message.path);
      reply = it != m_replies.end() ? it->second : Reply{404, "{\"code\":404}", false};
    }
  }
  // Logged once its answer is decided, so a test that saw it may change the
  // answer settings for the next message.
  m_log.Add(handle, message);
  m_cv.notify_all();
  if (shareReport) {
    // Posted instead of slept on, so this handler goes on at once; the body was built from the
    // settings at the time of the query.
    m_later->Post(shareReport->first,
                  [this, handle, body = shareReport->second] { Notify(handle, kShareInfoQueryReport, body); });
  }
  if (authEvent) Notify(handle, kEventNotifyPath, *authEvent);
  if (certificatePlay) AnswerCertificateRequest(handle, *certificatePlay, message.body);
  if (reply && !reply->silent) m_server->Reply(handle, reply->status, message.requestId, message.path, reply->body);
  if (observer) observer(handle, message);
}

}  // namespace beamora::testing
