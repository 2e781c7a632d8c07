#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marl/cast_transfer/stp/stp_session.h"

namespace marl::cast_transfer::stp {

struct UdpEndpoint {
  std::string localIp = "0.0.0.0";
  uint16_t localPort = 0;   // 0: any free port
  std::string remoteIp;     // empty: learn the peer from its first authentic datagram
  uint16_t remotePort = 0;
  int socketBufferBytes = 4 << 20;
};

// An StpSession over a UDP socket of this computer, with its receiver
// threads (parallelInputs of them, reading the same socket, so that SRTP
// checks run in parallel) and one sender thread that sends what the session
// outputs in batches. With a remote set (or once learned), datagrams from any other
// source are dropped; everything the session sends goes to that peer.
// Callbacks arrive on a receiver thread or the session's worker threads.
class StpUdpTransport {
 public:
  static std::unique_ptr<StpUdpTransport> Create(const UdpEndpoint& endpoint, const StpConfig& config,
                                                 StpCallbacks callbacks, std::string* error = nullptr);
  // Stops the receiver and the session; no callback runs after it returns.
  ~StpUdpTransport();
  StpUdpTransport(const StpUdpTransport&) = delete;
  StpUdpTransport& operator=(const StpUdpTransport&) = delete;

  bool SendFrame(const FrameInfo& info, const uint8_t* data, size_t size) {
    return m_session->SendFrame(info, data, size);
  }
  void RequestKeyFrame() { m_session->RequestKeyFrame(); }
  // Aims the transport at a new peer; false for a text that is no IPv4 address.
  bool SetRemote(const std::string& ip, uint16_t port);
  uint16_t LocalPort() const { return m_localPort; }
  // Datagrams the session output that are not on the socket yet.
  size_t PendingDatagrams() const;
  StpSession& Session() { return *m_session; }

 private:
  StpUdpTransport() = default;
  void Receive();
  void Output(const uint8_t* data, size_t size);
  void SendLoop();
  void SendNow(const std::vector<std::vector<uint8_t>>& datagrams, const sockaddr_in& peer);

  int m_fd = -1;
  uint16_t m_localPort = 0;
  std::mutex m_peerMutex;
  std::optional<sockaddr_in> m_peer;
  bool m_peerFixed = false;
  std::unique_ptr<StpSession> m_session;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_receivers;
  // Datagrams leave through the sender thread, so that protecting and
  // sending overlap.
  mutable std::mutex m_sendMutex;
  std::condition_variable m_sendWake;
  std::vector<std::vector<uint8_t>> m_sendQueue;
  size_t m_sending = 0;  // taken from the queue, being sent
  bool m_sendStop = false;
  std::thread m_sender;
};

}  // namespace marl::cast_transfer::stp
