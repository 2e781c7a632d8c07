#include "common.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>

#include "wire.h"

namespace msglink {

const char* ErrorText(ErrorCode code) {
  switch (code) {
    case ErrorCode::kOk: return "ok";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kNotConnected: return "not connected";
    case ErrorCode::kUnknownHandle: return "unknown handle";
    case ErrorCode::kFrameTooLarge: return "frame too large";
    case ErrorCode::kTimeout: return "timed out";
    case ErrorCode::kClosed: return "connection closed";
    case ErrorCode::kTransportUnavailable: return "no transport for this socket type";
    case ErrorCode::kTlsError: return "TLS error";
    case ErrorCode::kIoError: return "I/O error";
    case ErrorCode::kAlreadyStarted: return "already started";
    case ErrorCode::kProtocolError: return "protocol error";
    case ErrorCode::kRefused: return "refused by peer";
  }
  return "unknown error";
}

UsbKeyAnswer::UsbKeyAnswer() : m_buffer(kUsbKeyAnswerCapacity, '\0') {}

bool UsbKeyAnswer::Complete(std::size_t length) {
  std::lock_guard lock(m_mutex);
  if (m_done || m_closed || length > m_buffer.size()) return false;
  m_done = true;
  m_length = length;
  m_cv.notify_all();
  return true;
}

std::string UsbKeyAnswer::Wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, bound, [this] { return m_done; });
  m_closed = true;
  if (!m_done) return {};
  return std::string(m_buffer.data(), m_length);
}

namespace detail {

Handle NextHandle() {
  static std::atomic<Handle> next{kFirstHandle};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Timeouts Normalize(const Timeouts& in) {
  const Timeouts defaults;
  Timeouts t = in;
  auto fix = [](std::chrono::milliseconds& v, std::chrono::milliseconds d) {
    if (v.count() <= 0) v = d;
  };
  fix(t.connect, defaults.connect);
  fix(t.idlePing, defaults.idlePing);
  fix(t.dead, defaults.dead);
  fix(t.resumeWindow, defaults.resumeWindow);
  fix(t.defaultCall, defaults.defaultCall);
  fix(t.usbKeyAnswer, defaults.usbKeyAnswer);
  fix(t.unansweredPing, defaults.unansweredPing);
  if (t.dead <= t.idlePing) t.dead = t.idlePing * 3;
  // The parallel resume must start well before the silence rule ends the link.
  t.unansweredPing = std::min(t.unansweredPing, (t.dead - t.idlePing) / 2);
  t.usbKeyAnswer = std::min(t.usbKeyAnswer, t.dead / 2);
  return t;
}

std::string RandomToken() {
  std::string token(wire::kTokenSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), static_cast<int>(token.size())) != 1) {
    return {};
  }
  return token;
}

}  // namespace detail
}  // namespace msglink
