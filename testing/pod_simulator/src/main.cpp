// pod_simulator: plays a pod on the computer's virtual-network link until
// SIGINT or SIGTERM.
//   pod_simulator --link PATH [--scenario FILE] [--dev-id N] [--link-value N] [--vid HEX] [--pid HEX]
//                 [--usage-page HEX] [--pod-ip IP] [--computer-ip IP] [--no-dhcp]
//                 [--tcp-echo PORT]... [--udp-echo PORT]...
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/pod_simulator.h"

int main(int argc, char** argv) {
  beamora::testing::PodSimulator::Options options;
  std::vector<uint16_t> tcpEcho;
  std::vector<uint16_t> udpEcho;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&] { return static_cast<uint32_t>(std::strtoul(value(), nullptr, 0)); };
    if (arg == "--link") options.linkPath = value();
    else if (arg == "--scenario") {
      // The "vnet" face of a pod scenario file, over what came before it.
      const char* path = value();
      std::ifstream in(path);
      const auto file = nlohmann::json::parse(in, nullptr, false);
      if (!file.is_object() || !file.contains("vnet") ||
          !beamora::testing::PodSimulator::OptionsFromScenario(file["vnet"], &options, &tcpEcho, &udpEcho)) {
        std::fprintf(stderr, "%s has no usable \"vnet\" face\n", path);
        return 2;
      }
    }
    else if (arg == "--dev-id") options.devId = number();
    else if (arg == "--link-value") options.linkValue = number();
    else if (arg == "--vid") options.vid = static_cast<uint16_t>(number());
    else if (arg == "--pid") options.pid = static_cast<uint16_t>(number());
    else if (arg == "--usage-page") options.usagePage = static_cast<uint16_t>(number());
    else if (arg == "--pod-ip") options.podIp = options.gatewayIp = value();
    else if (arg == "--computer-ip") options.computerIp = value();
    else if (arg == "--no-dhcp") options.answerDhcp = false;
    else if (arg == "--tcp-echo") tcpEcho.push_back(static_cast<uint16_t>(number()));
    else if (arg == "--udp-echo") udpEcho.push_back(static_cast<uint16_t>(number()));
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (options.linkPath.empty()) {
    std::fprintf(stderr, "--link PATH is required\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts

  beamora::testing::PodSimulator pod(options);
  for (uint16_t port : tcpEcho) {
    if (!pod.StartTcpEcho("0.0.0.0", port)) {
      std::fprintf(stderr, "tcp echo on %u failed\n", port);
      return 1;
    }
  }
  for (uint16_t port : udpEcho) {
    if (!pod.StartUdpEcho("0.0.0.0", port)) {
      std::fprintf(stderr, "udp echo on %u failed\n", port);
      return 1;
    }
  }
  if (!pod.Plug(std::chrono::seconds(10))) {
    std::fprintf(stderr, "no link at %s\n", options.linkPath.c_str());
    return 1;
  }
  std::printf("pod_simulator ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  pod.Unplug(true);
  return 0;
}
