// Virtual-network link frames: the computer's socket engine reads a link on
// which the pod side sends the fuzz input, with a listener and a datagram
// socket open so that connects, data and datagrams meet real sockets. The
// pod side then closes the link; the input is done when the engine has read
// to the end of it and closed its side.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "fuzz_input.h"
#include "netlayer/engine.h"

namespace {

constexpr std::uint32_t kLocalIp = 0x0A000002;  // 10.0.0.2

struct Link {
  netlayer::Engine engine{netlayer::Engine::Role::Computer};
  std::string dir;
  std::string path;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t downs = 0;
  int listener = -1;
  int datagrams = -1;

  Link() {
    char made[] = "/tmp/beamora-fuzz-XXXXXX";
    BEAMORA_FUZZ_CHECK(::mkdtemp(made) != nullptr);
    dir = made;
    path = dir + "/link";
    netlayer::Engine::Hooks hooks;
    hooks.linkDown = [this] {
      std::lock_guard lock(mutex);
      ++downs;
      changed.notify_all();
    };
    BEAMORA_FUZZ_CHECK(engine.Start(hooks, path) == 0);
    engine.SetLocalIp(kLocalIp);
    listener = Bound(VNET_SOCK_STREAM, 5000);
    BEAMORA_FUZZ_CHECK(engine.Listen(listener, 8) == 0);
    datagrams = Bound(VNET_SOCK_DGRAM, 6000);
  }

  ~Link() {
    engine.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  int Bound(int type, std::uint16_t port) {
    const int s = engine.Socket(VNET_AF_INET, type, 0);
    BEAMORA_FUZZ_CHECK(s >= 0);
    vnet_sockaddr_in address{};
    address.sin_family = VNET_AF_INET;
    address.sin_port = htons(port);
    BEAMORA_FUZZ_CHECK(engine.Bind(s, reinterpret_cast<const vnet_sockaddr*>(&address), sizeof(address)) == 0);
    return s;
  }

  // Takes what the input left on the sockets, so that every input starts alike.
  void Drain() {
    for (;;) {
      vnet_fd_set readable;
      VNET_FD_ZERO(&readable);
      VNET_FD_SET(listener, &readable);
      VNET_FD_SET(datagrams, &readable);
      vnet_timeval none{0, 0};
      if (engine.Select(VNET_FD_FIRST + VNET_FD_SETSIZE, &readable, nullptr, nullptr, &none) <= 0) return;
      if (VNET_FD_ISSET(listener, &readable)) {
        const int accepted = engine.Accept(listener, nullptr, nullptr);
        if (accepted >= 0) engine.Close(accepted);
      }
      if (VNET_FD_ISSET(datagrams, &readable)) {
        char buffer[2048];
        engine.RecvFrom(datagrams, buffer, sizeof(buffer), VNET_MSG_DONTWAIT, nullptr, nullptr);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Link instance;
  Link* const link = &instance;
  std::uint64_t downsBefore;
  {
    std::lock_guard lock(link->mutex);
    downsBefore = link->downs;
  }
  const int pod = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  BEAMORA_FUZZ_CHECK(pod >= 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, link->path.c_str(), sizeof(address.sun_path) - 1);
  BEAMORA_FUZZ_CHECK(::connect(pod, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
  // A refused frame ends the link early; the rest of the input is then not sent.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pod, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pod, SHUT_WR);
  char sink[4096];
  while (::read(pod, sink, sizeof(sink)) > 0) {
  }
  ::close(pod);
  {
    // The engine saw the link only when it accepted it; one that it never
    // accepted (refused at once) raises no linkDown.
    std::unique_lock lock(link->mutex);
    link->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return link->downs != downsBefore; });
  }
  link->Drain();
  return 0;
}
