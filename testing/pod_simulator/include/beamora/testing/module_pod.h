#pragma once
// A pod simulator plugged into a cast-transfer module's virtual network: the
// module's VnetInit over a link in a fresh temporary folder, the pod plugged
// there with its default options (the pod 192.168.100.1, the computer's
// lease 192.168.100.2), and the wait for the module's two addresses. The
// destructor exits the module's virtual network, unplugs the pod and removes
// the folder. The module's calls are made on the calling thread.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "beamora/pod_simulator.h"
#include "beamora/testing/wait.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace beamora::testing {

class ModulePod {
 public:
  explicit ModulePod(marl::cast_transfer::CastTransfer& transfer) : m_transfer(transfer) {}
  ~ModulePod() {
    if (m_started) m_transfer.VnetExit();
    if (m_pod) m_pod->Unplug(true);
    m_pod.reset();
    if (!m_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
    }
  }
  ModulePod(const ModulePod&) = delete;
  ModulePod& operator=(const ModulePod&) = delete;

  // False with `*error` naming the step that failed.
  bool Start(std::string* error) {
    auto fail = [&](const char* step) {
      if (error) *error = step;
      return false;
    };
    char pattern[] = "/tmp/beamora-module-pod-XXXXXX";
    if (!::mkdtemp(pattern)) return fail("mkdtemp");
    m_folder = pattern;
    std::ofstream(m_folder + "/vnet.cfg") << "link=" << m_folder << "/link\n";
    marl::cast_transfer::VnetConfig config;
    config.cfgFile = m_folder + "/vnet.cfg";
    config.vnetDevice = {{"pod0", 0x6993, 0xB06D, 0xFF02}};
    if (!m_transfer.VnetInit(config)) return fail("VnetInit");
    m_started = true;
    PodSimulator::Options options;
    options.linkPath = m_folder + "/link";
    m_pod = std::make_unique<PodSimulator>(options);
    if (!m_pod->Plug()) return fail("plug");
    if (!WaitUntil([&] {
          const auto info = m_transfer.GetDpxVnetInfo();
          return info.localIp.size() == 4 && info.serverIp.size() == 4;
        })) {
      return fail("addresses");
    }
    return true;
  }

  PodSimulator& Pod() { return *m_pod; }
  static constexpr const char* kPodIp = "192.168.100.1";
  static constexpr const char* kComputerIp = "192.168.100.2";

 private:
  marl::cast_transfer::CastTransfer& m_transfer;
  std::string m_folder;
  bool m_started = false;
  std::unique_ptr<PodSimulator> m_pod;
};

}  // namespace beamora::testing
