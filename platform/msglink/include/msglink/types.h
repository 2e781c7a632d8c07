#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "msglink/msglink_export.h"

namespace msglink {

// Identifies one connection of a server or one client. Handles are unique
// across every server and client of the process, never reused within a run,
// and start at 2^32 so that they never collide with small ids of callers.
using Handle = long long;
inline constexpr Handle kFirstHandle = 1LL << 32;

// Byte stream kinds; 0 is always available, the others once a transport has
// been registered for them (see transport.h).
inline constexpr int kSocketTypeTcp = 0;
inline constexpr int kSocketTypeVirtualNetwork = 1;
inline constexpr int kSocketTypeUsbTunnel = 2;

enum class ErrorCode : int {
  kOk = 0,
  kInvalidArgument = 1,
  kNotConnected = 2,
  kUnknownHandle = 3,
  kFrameTooLarge = 4,
  kTimeout = 5,
  kClosed = 6,
  kTransportUnavailable = 7,
  kTlsError = 8,
  kIoError = 9,
  kAlreadyStarted = 10,
  kProtocolError = 11,
  kRefused = 12,
};

// Stable English text of a code ("ok", "not connected", ...).
MSGLINK_EXPORT const char* ErrorText(ErrorCode code);

// Status of a response that means success.
inline constexpr int kStatusOk = 200;

// One message as delivered to a handler. `requestId` is empty for one-way
// messages and set for requests, which the receiver answers with Reply.
struct Message {
  std::string path;
  std::string requestId;
  std::string body;  // raw bytes; body.size() is the length
  bool isRequest = false;
};

struct CallResult {
  ErrorCode error = ErrorCode::kOk;  // kOk once an answer arrived
  int status = 0;                    // the answer's status; 0 without answer
  std::string body;
  bool Succeeded() const { return error == ErrorCode::kOk && status == kStatusOk; }
};

struct PeerInfo {
  std::string address;  // numeric address text
  std::uint16_t port = 0;
  bool tls = false;
};

// TLS settings. PEM text and file paths are alternatives for each item; PEM
// text wins when both are given. Pass phrases and keys are never logged.
struct TlsOptions {
  bool enabled = false;
  std::string certificateFile;  // own identity (server: required; client: for mutual TLS)
  std::string certificatePem;
  std::string privateKeyFile;
  std::string privateKeyPem;
  std::string privateKeyPassword;
  std::string trustAnchorsFile;  // CA certificates the peer's chain must end in
  std::string trustAnchorsPem;
  // Client: verify the server's chain (on by default; without trust anchors
  // the system's default store is used). Ignored by servers.
  bool verifyPeer = true;
  // Server: ask for a client certificate and require it to verify against the
  // trust anchors (mutual TLS). Ignored by clients.
  bool requireClientCertificate = false;
  // Client only: when set, the server's certificate must also name this host
  // name or IP address.
  std::string expectedPeerName;
};

// Time limits; zero or negative values fall back to the defaults shown.
struct Timeouts {
  std::chrono::milliseconds connect{5000};      // TCP connect + TLS + hello, both sides, one deadline
  std::chrono::milliseconds idlePing{5000};     // send a ping after this long without input
  std::chrono::milliseconds dead{15000};        // close a connection silent this long
  std::chrono::milliseconds resumeWindow{15000};  // server keeps a lost session this long
  std::chrono::milliseconds defaultCall{10000};   // Call with a time-out <= 0
  std::chrono::milliseconds usbKeyAnswer{5000};   // bound on a USB-key handler's answer
  // Client: a ping unanswered this long starts a resume on a new connection
  // beside the silent one (the server drops the old one when it resumes).
  std::chrono::milliseconds unansweredPing{3000};
};

inline constexpr std::size_t kDefaultMaxFrameSize = 16u * 1024u * 1024u;
inline constexpr std::size_t kUsbKeyAnswerCapacity = 8192;

// Answer slot of a USB-key request. The library thread that raised the
// request waits (at most Timeouts::usbKeyAnswer) until Complete is called,
// from any thread; after that bound, or when Complete was never called, the
// peer receives an empty answer. The object stays valid as long as a handler
// holds it, so a late answer is harmless.
class MSGLINK_EXPORT UsbKeyAnswer {
 public:
  UsbKeyAnswer();
  UsbKeyAnswer(const UsbKeyAnswer&) = delete;
  UsbKeyAnswer& operator=(const UsbKeyAnswer&) = delete;

  char* Buffer() { return m_buffer.data(); }
  std::size_t Capacity() const { return m_buffer.size(); }
  // Marks the first `length` bytes of Buffer() as the answer (0: no answer).
  // Returns false, and changes nothing, when the library no longer waits or
  // the length exceeds Capacity(). Only the first call counts.
  bool Complete(std::size_t length);

  // Library side: waits until Complete or the deadline; returns the answer
  // (empty on time-out) and stops accepting later answers.
  std::string Wait(std::chrono::milliseconds bound);

 private:
  std::vector<char> m_buffer;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  bool m_closed = false;
  std::size_t m_length = 0;
};

}  // namespace msglink
