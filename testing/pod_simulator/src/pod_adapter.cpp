/*
 * Runs the two ends a test needs around a simulated pod. One half wraps the pod's network engine
 * as socket calls for code written against that interface. The other is a message server whose
 * callbacks queue each opened client and log each message. Start comes before Port or
 * WaitForClient, and the handle WaitForClient yields is what Send takes.
 */
#include "beamora/testing/pod_adapter.h"

#include "beamora/sockets/vnet_socket_calls.h"

namespace beamora::testing {

std::shared_ptr<beamora::sockets::SocketCalls> PodCalls(PodSimulator& pod) {
  return std::make_shared<beamora::sockets::EngineCalls<netlayer::Engine>>(pod.Net());
}

PodAdapterSimulator::PodAdapterSimulator(int socketType) {
  msglink::ServerOptions options;
  options.socketType = socketType;
  msglink::ServerEvents events;
  events.onOpen = [this](msglink::Handle handle) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(handle);
    m_cv.notify_all();
  };
  events.onMessage = [this](msglink::Handle handle, const msglink::Message& message) { m_log.Add(handle, message); };
  m_server = std::make_unique<msglink::Server>(options, events);
}

// The callbacks capture `this`, so the server is stopped before the members they use are
// destroyed.
PodAdapterSimulator::~PodAdapterSimulator() { Stop(); }

bool PodAdapterSimulator::Start(const std::string& address, std::string* detail) {
  return m_server->Listen(address, 0, detail) == msglink::ErrorCode::kOk;
}

void PodAdapterSimulator::Stop() { m_server->Stop(); }

std::uint16_t PodAdapterSimulator::Port() const { return m_server->LocalPort(); }

// Hands out each opened client once, in order of opening: with two queued, the first call answers
// m_opened[0], the next m_opened[1], and a third waits for another.
std::optional<msglink::Handle> PodAdapterSimulator::WaitForClient(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_cv.wait_for(lock, timeout, [this] { return m_opened.size() > m_openedTaken; })) return std::nullopt;
  return m_opened[m_openedTaken++];
}

bool PodAdapterSimulator::Send(msglink::Handle handle, const std::string& path, const std::string& body) {
  return m_server->Send(handle, path, body) == msglink::ErrorCode::kOk;
}

}  // namespace beamora::testing
