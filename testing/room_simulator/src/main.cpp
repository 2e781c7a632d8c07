// Runs a room simulator until SIGINT or SIGTERM. Prints "listening <port>"
// once it accepts connections.
//   room_simulator [--address A] [--port N] [--cert F --key F [--ca F]] [--auth-code N]
// With --ca, clients must present a certificate issued by that CA.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "beamora/testing/room_simulator.h"

int main(int argc, char** argv) {
  beamora::testing::RoomSimulatorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      std::fprintf(stderr, "missing value for %s\n", arg.c_str());
      return 2;
    }
    ++i;
    if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (arg == "--cert") {
      options.tls.enabled = true;
      options.tls.certificateFile = value;
    } else if (arg == "--key") {
      options.tls.privateKeyFile = value;
    } else if (arg == "--ca") {
      options.tls.trustAnchorsFile = value;
      options.tls.requireClientCertificate = true;
    } else if (arg == "--auth-code") {
      options.authCode = std::atoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the library starts threads

  beamora::testing::RoomSimulator room(options);
  std::string detail;
  if (!room.Start(&detail)) {
    std::fprintf(stderr, "cannot start: %s\n", detail.c_str());
    return 1;
  }
  std::printf("listening %u\n", room.Port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  room.Stop();
  return 0;
}
