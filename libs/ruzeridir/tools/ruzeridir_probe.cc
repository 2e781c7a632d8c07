// ruzeridir-probe [--wait MS] [--port N]: starts the gadget library, waits for
// a pod (device 0) to connect, prints its versions and MAC, and with --port
// copies standard input through a tunnel to that pod port, printing what
// comes back. Exits 1 when no pod connected in time.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ruzeridir/ruzeridir.h"

namespace {

std::atomic<bool> g_connected{false};
std::atomic<bool> g_closed{false};

void OnEvent(void*, const gg_event_t* e) {
  if (e->devid != 0) return;
  if (e->id == GG_EVENTID_SYS_CONNECT) g_connected = true;
  if (e->id == GG_EVENTID_SYS_DISCONNECT) g_connected = false;
}

void OnData(void*, const uint8_t* data, int length) {
  if (!data) {
    g_closed = true;
    return;
  }
  (void)!::write(STDOUT_FILENO, data, static_cast<size_t>(length));
}

std::string Text(int (*get)(int, char*), size_t size) {
  std::string out(size, '\0');
  if (get(0, out.data()) != 0) return "?";
  out.resize(strnlen(out.data(), size));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int waitMs = 10000;
  long port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--wait")) waitMs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--port")) port = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: ruzeridir-probe [--wait MS] [--port N]\n");
    return 2;
  }
  gbase_log_set(0, 3);
  if (gbase_init() != 0 || gbase_evt_register(&OnEvent, nullptr) != 0) {
    std::fprintf(stderr, "ruzeridir-probe: the library did not start\n");
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!g_connected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!g_connected) {
    std::fprintf(stderr, "ruzeridir-probe: no pod connected within %d ms\n", waitMs);
    gbase_exit();
    return 1;
  }
  std::printf("swver=%s\nhwver=%s\nmac=%s\n", Text(gmisc_swver, 16).c_str(), Text(gmisc_hwver, 32).c_str(),
              Text(gmisc_mac, 16).c_str());
  std::fflush(stdout);
  int rc = 0;
  if (port > 0) {
    const uint32_t params[4] = {2, static_cast<uint32_t>(port), 0, 1};
    void* tunnel = nullptr;
    if (ghigh_create2(&tunnel, params, nullptr, &OnData) != 0) {
      std::fprintf(stderr, "ruzeridir-probe: the pod did not open port %ld\n", port);
      rc = 1;
    } else {
      char buffer[4096];
      ssize_t n;
      while (!g_closed && (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        if (ghigh_send(tunnel, buffer, static_cast<int>(n), nullptr) != 0) {
          rc = 1;
          break;
        }
      }
      // What the pod still sends back in the next second.
      for (int i = 0; i < 100 && !g_closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ghigh_destry(tunnel);
    }
  }
  gbase_evt_canceler(&OnEvent);
  gbase_exit();
  return rc;
}
