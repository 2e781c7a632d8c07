#pragma once
// The process's one gadget library, opened by a wrapper against the
// simulator's pod through the device seam, and a pod plugged in per test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/gadget_device.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/gadget/gadget_wrapper_impl.h"
#include "marl/rpc_client/transport/dpx_interface.h"
#include "ruzeridir/ruzeridir.h"

namespace marl::cast_transfer::gadget::testing {

using beamora::testing::WaitUntil;
using beamora::testing::devsim::GadgetDevice;
using beamora::testing::devsim::Simulator;
using namespace std::chrono_literals;

// `n` bytes of a seeded random pattern.
template <typename Byte = uint8_t>
std::vector<Byte> Pattern(size_t n, unsigned seed) {
  std::vector<Byte> v(n);
  std::mt19937 gen(seed);
  for (auto& b : v) b = static_cast<Byte>(gen());
  return v;
}

// What the wrapper's signals raised, in order.
struct Raised {
  std::mutex mutex;
  std::vector<int> system;
  std::vector<GadgetEventNetData> network;
  std::vector<GadgetEventKeypadData> keys;
  bool HasSystem(int id) {
    std::lock_guard lock(mutex);
    for (int e : system) {
      if (e == id) return true;
    }
    return false;
  }
  bool HasNetwork(int id) {
    std::lock_guard lock(mutex);
    for (const auto& e : network) {
      if (static_cast<int>(e.eEventType) == id) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    system.clear();
    network.clear();
    keys.clear();
  }
};

struct Rig {
  Simulator sim;
  beamora::testing::TempDir dir{"gadget_link"};
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("gadgettest", 1);
  std::shared_ptr<GadgetWrapperImpl> wrapper;
  Raised raised;
  std::vector<marl::base::threading::SignalConnection> connections;
  bool open = false;

  Rig() {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    wrapper = std::make_shared<GadgetWrapperImpl>(dir.path.string());
    auto& signals = wrapper->Signals();
    connections.push_back(signals.onSystemEvent.Connect(
        [this](const GadgetEventSysData& e) {
          std::lock_guard lock(raised.mutex);
          raised.system.push_back(static_cast<int>(e.eEventType));
        },
        executor, "test.onSystemEvent"));
    connections.push_back(signals.onNetworkEvent.Connect(
        [this](const GadgetEventNetData& e) {
          std::lock_guard lock(raised.mutex);
          raised.network.push_back(e);
        },
        executor, "test.onNetworkEvent"));
    connections.push_back(signals.onKeypadEvent.Connect(
        [this](const GadgetEventKeypadData& e) {
          std::lock_guard lock(raised.mutex);
          raised.keys.push_back(e);
        },
        executor, "test.onKeypadEvent"));
  }
};

// Library threads use the rig until the process ends; the program's
// environment closes the library and removes the folder.
inline Rig& TheRig() {
  static Rig* rig = new Rig;
  return *rig;
}

// A pod plugged in for each test, reported connected with its network up.
class PodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rig& rig = TheRig();
    if (!rig.open) {
      ASSERT_TRUE(rig.wrapper->GadgetInit());
      rig.open = true;
    }
    // The pod device service sets this once the library is open.
    marl::rpc_client::StoreGadgetLibInitState(true);
    Plug();
  }
  void TearDown() override { Unplug(); }

  void Plug(std::function<void(GadgetDevice&)> script = {}) {
    Rig& rig = TheRig();
    name = "pod" + std::to_string(++s_count);
    pod = std::make_unique<GadgetDevice>(rig.sim, GadgetDevice::PathOf(name));
    if (script) script(*pod);
    rig.sim.SetHandler(GadgetDevice::PathOf(name), pod->Handler());
    rig.raised.Clear();
    rig.sim.Plug(GadgetDevice::Model(name));
    ASSERT_TRUE(WaitUntil([&] { return rig.raised.HasSystem(3) && rig.raised.HasNetwork(11); }, 10s))
        << "the pod was not reported";
    ASSERT_TRUE(rig.wrapper->IsPodConnected());
  }
  void Unplug() {
    if (!pod) return;
    Rig& rig = TheRig();
    rig.sim.Unplug(name);
    EXPECT_TRUE(WaitUntil([&] { return rig.raised.HasSystem(2) && !rig.wrapper->IsPodConnected(); }, 10s));
    rig.sim.SetHandler(GadgetDevice::PathOf(name), nullptr);
    pod.reset();
  }

  GadgetWrapperImpl& Wrapper() { return *TheRig().wrapper; }

  std::unique_ptr<GadgetDevice> pod;
  std::string name;
  static inline int s_count = 0;
};

}  // namespace marl::cast_transfer::gadget::testing
