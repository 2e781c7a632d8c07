#include "marl/rpc_client/transport/socket_dpx5_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "marl/base/log/log_manager.h"
#include "marl/rpc_client/transport/dpx_interface.h"
#include "tunnel_receivers.h"

namespace marl::rpc_client {
namespace {
constexpr const char* kLogTag = "marl.rpc_client.SocketDPX5Impl";
}

SocketDPX5Impl::SocketDPX5Impl(int32_t type)
    : m_iType(type), m_logger(base::log::LogManager::GetCommonLogger(kLogTag)) {}

SocketDPX5Impl::~SocketDPX5Impl() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_pHandle != nullptr) {
    m_logger->Warn("dpx socket not close:{}, {}", m_iLocalPort, m_pHandle);
    DestroyTunnelLocked();
  }
}

bool SocketDPX5Impl::IsOpen() const { return m_bHasHandle.load() && !m_bInterrupted.load(); }

bool SocketDPX5Impl::Open() {
  int32_t port = 0;
  int32_t priority = 0;
  bool local = false;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Also refused once interrupted: the interrupt stops a connection attempt,
    // and a tunnel made after it would hold a pod port nothing ever reads.
    if (m_pHandle != nullptr || m_bInterrupted.load()) return false;
    port = m_iRemotePort;
    priority = m_iPriority;
    local = m_strRemoteHost == "127.0.0.1";
  }
  const uint64_t id = tunnel_receivers::Register(weak_from_this(), &SocketDPX5Impl::Deliver);
  const uint64_t handle =
      createDPX5Socket(port, m_iType, priority, tunnel_receivers::ToContext(id), &SocketDPX5Impl::OnReceive, local);
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (handle == 0 || m_pHandle != nullptr || m_bInterrupted.load()) {
    tunnel_receivers::Unregister(id);
    if (handle != 0) destroyDPX5Socket(handle, port);
    return false;
  }
  m_receiverId = id;
  m_pHandle = reinterpret_cast<void*>(handle);
  m_bHasHandle = true;
  return true;
}

void SocketDPX5Impl::Close() {
  Interrupt();
  std::lock_guard<std::mutex> lock(m_stateMutex);
  DestroyTunnelLocked();
}

void SocketDPX5Impl::DestroyTunnelLocked() {
  if (m_pHandle == nullptr) return;
  tunnel_receivers::Unregister(m_receiverId);
  m_receiverId = 0;
  destroyDPX5Socket(reinterpret_cast<uint64_t>(m_pHandle), m_iRemotePort);
  m_pHandle = nullptr;
  m_bHasHandle = false;
}

void SocketDPX5Impl::SetLocalAddress(const std::string& host, int32_t port) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_strLocalHost = host;
  m_iLocalPort = port;
}

void SocketDPX5Impl::SetRemoteAddress(const std::string& host, int32_t port) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_strRemoteHost = host;
  m_iRemotePort = port;
}

void SocketDPX5Impl::SetReadFully(int32_t readFully) { m_iReadFully = readFully; }

void SocketDPX5Impl::SetPriority(int32_t priority) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_iPriority = priority;
}

void SocketDPX5Impl::SetReadTimeout(int32_t timeoutMs) { m_iReadTimeout = timeoutMs; }

int32_t SocketDPX5Impl::GetLocalPort() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_iLocalPort;
}

int32_t SocketDPX5Impl::GetRemotePort() const { return m_iRemotePort.load(); }

std::string SocketDPX5Impl::GetRemoteHost() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_strRemoteHost;
}

void SocketDPX5Impl::OnReceive(void* context, const uint8_t* data, int count) {
  const uint64_t id = tunnel_receivers::FromContext(context);
  if (!tunnel_receivers::Deliver(id, data, count)) {
    base::log::LogManager::GetCommonLogger(kLogTag)->Warn("on dpx5 recv error: magic num verify failed! {}, {}", 0,
                                                          id);
  }
}

void SocketDPX5Impl::Deliver(void* receiver, const uint8_t* data, int count) {
  static_cast<SocketDPX5Impl*>(receiver)->Enqueue(data, count);
}

void SocketDPX5Impl::Enqueue(const uint8_t* data, int count) {
  Block block{count, 0, nullptr};
  if (count < 1 || data == nullptr) {
    m_logger->Info("dpx5 socket close! port={} len = {}", GetRemotePort(), count);
    block.size = count < 1 ? count : 0;
  } else {
    block.data = std::make_unique<uint8_t[]>(static_cast<size_t>(count));
    std::memcpy(block.data.get(), data, static_cast<size_t>(count));
  }
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.push_back(std::move(block));
  m_dataReady.notify_all();
}

void SocketDPX5Impl::Interrupt() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_bInterrupted = true;
  m_dataReady.notify_all();
}

SocketDPX5Impl::WaitResult SocketDPX5Impl::WaitLocked(std::unique_lock<std::mutex>& lock, int32_t timeoutMs,
                                                      std::chrono::steady_clock::time_point* blockedSince) {
  auto ready = [this] { return !m_queue.empty() || !m_bHasHandle.load() || m_bInterrupted.load(); };
  // Most reads of a busy tunnel find a block queued: no clock for those.
  if (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    if (blockedSince != nullptr && *blockedSince == std::chrono::steady_clock::time_point{}) *blockedSince = now;
    if (timeoutMs >= 1) {
      m_dataReady.wait_until(lock, now + std::chrono::milliseconds(timeoutMs), ready);
    } else {
      m_dataReady.wait(lock, ready);
    }
  }
  if (m_bInterrupted.load() || !m_bHasHandle.load()) return WaitResult::kInterrupted;
  return m_queue.empty() ? WaitResult::kTimeout : WaitResult::kData;
}

int32_t SocketDPX5Impl::TakeLocked(uint8_t* buffer, int32_t length) {
  int32_t taken = 0;
  while (taken < length && !m_queue.empty()) {
    Block& front = m_queue.front();
    if (front.size < 1 || !front.data) break;  // the end mark stays
    const int32_t left = front.size - front.consumed;
    const int32_t n = std::min(left, length - taken);
    std::memcpy(buffer + taken, front.data.get() + front.consumed, static_cast<size_t>(n));
    taken += n;
    front.consumed += n;
    if (front.consumed >= front.size) m_queue.pop_front();
  }
  return taken;
}

int32_t SocketDPX5Impl::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) {
  if (!m_bHasHandle.load() || m_bInterrupted.load() || buffer == nullptr || length <= 0) return 0;
  const int32_t timeout = timeoutMs < 1 ? m_iReadTimeout.load() : timeoutMs;
  const int32_t port = GetRemotePort();
  // When the read first had to block: the span the failure logs name.
  std::chrono::steady_clock::time_point blockedSince{};
  auto blockedMs = [&blockedSince] {
    if (blockedSince == std::chrono::steady_clock::time_point{}) return 0ll;
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - blockedSince)
            .count());
  };
  std::unique_lock<std::mutex> lock(m_queueMutex);
  WaitResult waited = WaitLocked(lock, timeout, &blockedSince);
  if (waited != WaitResult::kData) {
    m_logger->Info("dpx5 wait data {}! {} ms, port:{}", waited == WaitResult::kInterrupted ? "interrupt" : "timeout",
                   blockedMs(), port);
    return 0;
  }
  if (m_iReadFully.load() == 0) return TakeLocked(buffer, length);
  int32_t got = 0;
  for (;;) {
    const int32_t n = TakeLocked(buffer + got, length - got);
    if (n == 0) return 0;
    got += n;
    if (got == length) return length;
    waited = WaitLocked(lock, timeout, &blockedSince);
    if (waited != WaitResult::kData) {
      m_logger->Info("dpx5 wait data {}! {}ms, port:{}", waited == WaitResult::kInterrupted ? "interrupt" : "timeout",
                     blockedMs(), port);
      return 0;
    }
  }
}

bool SocketDPX5Impl::WaitForData(int32_t timeoutMs) {
  const int32_t timeout = timeoutMs < 1 ? m_iReadTimeout.load() : timeoutMs;
  std::unique_lock<std::mutex> lock(m_queueMutex);
  return WaitLocked(lock, timeout) == WaitResult::kData;
}

int32_t SocketDPX5Impl::TryRead(uint8_t* buffer, int32_t length, bool oneBlock) {
  if (buffer == nullptr || length <= 0) return kNothingQueued;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_bInterrupted.load() || !m_bHasHandle.load()) return kEnded;
  if (m_queue.empty()) return kNothingQueued;
  Block& front = m_queue.front();
  if (front.size < 1 || !front.data) return kEnded;  // the end mark stays
  if (!oneBlock) return TakeLocked(buffer, length);
  const int32_t n = std::min(front.size - front.consumed, length);
  std::memcpy(buffer, front.data.get() + front.consumed, static_cast<size_t>(n));
  m_queue.pop_front();
  return n;
}

int32_t SocketDPX5Impl::Write(const uint8_t* buffer, int32_t length) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_pHandle == nullptr) {
    m_logger->Warn("dpx5SocketWarp::write error");
    return 0;
  }
  if (buffer == nullptr || length <= 0) return 0;
  return dpx5Send(reinterpret_cast<uint64_t>(m_pHandle), buffer, length, m_iRemotePort) == 0 ? length : 0;
}

}  // namespace marl::rpc_client
