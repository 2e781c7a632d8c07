// beamora_devsim --control PATH --devices FILE.json: serves the devices of
// FILE.json ({"devices":[…]}) at the control socket PATH until SIGTERM/SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "beamora/testing/devsim/simulator.h"

int main(int argc, char** argv) {
  const char* control = nullptr;
  const char* devices = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--control") == 0) control = argv[i + 1];
    if (std::strcmp(argv[i], "--devices") == 0) devices = argv[i + 1];
  }
  if (!control || !devices) {
    std::fprintf(stderr, "usage: beamora_devsim --control PATH --devices FILE.json\n");
    return 2;
  }
  std::ifstream in(devices);
  const auto file = nlohmann::json::parse(in, nullptr, false);
  if (file.is_discarded() || !file.contains("devices") || !file["devices"].is_array()) {
    std::fprintf(stderr, "beamora_devsim: %s is not a devices file\n", devices);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the service thread starts

  beamora::testing::devsim::Simulator simulator;
  for (const auto& entry : file["devices"]) {
    beamora::testing::devsim::DeviceModel model;
    if (!beamora::testing::devsim::DeviceModel::FromJson(entry, &model)) {
      std::fprintf(stderr, "beamora_devsim: bad device entry %s\n", entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      return 2;
    }
    simulator.Plug(model);
  }
  if (!simulator.Listen(control)) {
    std::fprintf(stderr, "beamora_devsim: cannot listen at %s\n", control);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
