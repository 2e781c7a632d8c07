#pragma once

// What runs behind the pod in tests: the pod simulator's socket layer as a
// socket-call table (a msglink transport on the pod's side of the virtual
// network is made over it), and an adapter that listens there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "beamora/pod_simulator.h"
#include "beamora/sockets/socket_calls.h"
#include "beamora/testing/message_log.h"
#include "msglink/server.h"

namespace beamora::testing {

// The pod simulator's sockets as the table of a stream transport.
std::shared_ptr<beamora::sockets::SocketCalls> PodCalls(PodSimulator& pod);

// An adapter on the pod's side: a msglink server over the transport the
// caller registered for `socketType`, recording every message it gets and
// sending messages to its clients on demand. Its media sockets are the
// pod's (PodSimulator::UdpOpen).
class PodAdapterSimulator {
 public:
  explicit PodAdapterSimulator(int socketType);
  ~PodAdapterSimulator();
  PodAdapterSimulator(const PodAdapterSimulator&) = delete;
  PodAdapterSimulator& operator=(const PodAdapterSimulator&) = delete;

  bool Start(const std::string& address, std::string* detail = nullptr);
  void Stop();
  std::uint16_t Port() const;

  // Waits for a connection (the first not yet returned by this call).
  std::optional<msglink::Handle> WaitForClient(std::chrono::milliseconds timeout);
  bool Send(msglink::Handle handle, const std::string& path, const std::string& body);
  MessageLog& Received() { return m_log; }

 private:
  MessageLog m_log;
  std::unique_ptr<msglink::Server> m_server;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<msglink::Handle> m_opened;
  std::size_t m_openedTaken = 0;
};

}  // namespace beamora::testing
