#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace marl::base::log {
class Logger;
}

namespace marl::rpc_client {

// A byte stream through one pod tunnel (createDPX5Socket and friends). Bytes
// written go to the tunnel unchanged; blocks the tunnel delivers are queued
// until a reader takes them. One connection per object: once interrupted or
// closed it stays unusable. Always made by std::make_shared.
//
// Threads: the gadget library's threads deliver blocks; one reader; any
// thread may write, interrupt or close. Close (and the destructor) unregister
// the tunnel's callback context first, so a late callback finds nothing.
class SocketDPX5Impl final : public std::enable_shared_from_this<SocketDPX5Impl> {
 public:
  explicit SocketDPX5Impl(int32_t type);
  ~SocketDPX5Impl();  // closes a tunnel still open, logging "dpx socket not close:{}, {}"
  SocketDPX5Impl(const SocketDPX5Impl&) = delete;
  SocketDPX5Impl& operator=(const SocketDPX5Impl&) = delete;

  int32_t GetType() const { return m_iType; }
  // A tunnel exists and the socket was not interrupted.
  bool IsOpen() const;
  // Creates the tunnel to the remote port; false when one exists already, the
  // socket was interrupted, or the tunnel cannot be made. A remote host of
  // exactly "127.0.0.1" asks for a service on the pod itself.
  bool Open();
  // Interrupts, then destroys the tunnel.
  void Close();
  void SetLocalAddress(const std::string& host, int32_t port);
  void SetRemoteAddress(const std::string& host, int32_t port);
  void SetReadFully(int32_t readFully);
  void SetPriority(int32_t priority);
  // Sends the whole buffer in one tunnel send; the length, or 0 on failure.
  // Does not wait for the far end.
  int32_t Write(const uint8_t* buffer, int32_t length);
  // Takes up to `length` queued bytes (all of them with read-fully on),
  // waiting at most `timeoutMs` (below 1: the default read time-out; both
  // below 1: without limit). 0 on time-out, interruption, close or the end of
  // the stream; after the end of the stream every read answers 0.
  int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs);
  void SetReadTimeout(int32_t timeoutMs);
  // Wakes every reader; every later read answers 0 at once.
  void Interrupt();
  int32_t GetLocalPort() const;
  int32_t GetRemotePort() const;
  std::string GetRemoteHost() const;
  // True when data is ready within `timeoutMs` (rules of Read).
  bool WaitForData(int32_t timeoutMs);
  // Never waits. With `oneBlock` takes the next block only (one datagram of a
  // direct tunnel, cut to `length`), else up to `length` bytes as Read does.
  // kNothingQueued when no block waits; kEnded once the tunnel ended, was
  // never opened, or the socket was interrupted.
  static constexpr int32_t kNothingQueued = -2;
  static constexpr int32_t kEnded = -1;
  int32_t TryRead(uint8_t* buffer, int32_t length, bool oneBlock);

 private:
  enum class WaitResult { kData = 0, kTimeout = 1, kInterrupted = 2 };
  struct Block {
    int32_t size;        // below 1: end of the stream
    int32_t consumed;
    std::unique_ptr<uint8_t[]> data;
  };

  static void OnReceive(void* context, const uint8_t* data, int count);
  static void Deliver(void* receiver, const uint8_t* data, int count);
  void Enqueue(const uint8_t* data, int count);
  // Waits with the queue lock held until data, the end or an interruption
  // (at most `timeoutMs` when at least 1). The clock is read only when the
  // wait has to block; the first such wait stores when it began in
  // `blockedSince` (left alone when already set).
  WaitResult WaitLocked(std::unique_lock<std::mutex>& lock, int32_t timeoutMs,
                        std::chrono::steady_clock::time_point* blockedSince = nullptr);
  int32_t TakeLocked(uint8_t* buffer, int32_t length);
  void DestroyTunnelLocked();

  const int32_t m_iType;
  uint64_t m_receiverId = 0;              // callback context; guarded by m_stateMutex
  void* m_pHandle = nullptr;              // guarded by m_stateMutex
  std::atomic<bool> m_bHasHandle{false};  // mirrors m_pHandle for the readers' wait
  int32_t m_iLocalPort = 0;
  std::string m_strLocalHost;
  std::atomic<int32_t> m_iRemotePort{0};  // read by the callback, which takes no state lock
  std::string m_strRemoteHost;
  std::atomic<int32_t> m_iReadFully{0};
  std::atomic<bool> m_bInterrupted{false};
  int32_t m_iPriority = 0;
  std::atomic<int32_t> m_iReadTimeout{0};
  std::mutex m_queueMutex;
  mutable std::mutex m_stateMutex;
  std::deque<Block> m_queue;              // guarded by m_queueMutex
  std::condition_variable m_dataReady;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::rpc_client
