#pragma once
// The computer's libnetlayer started over a link in a fresh temporary folder,
// with a pod simulator plugged in that leases 192.168.100.2 and is
// 192.168.100.1 itself (its default options). One per process at a time.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/pod_simulator.h"
#include "netlayer/netlayer.h"

namespace beamora::testing {

class PluggedVnet {
 public:
  PluggedVnet() = default;
  // Stops the stack, then the pod, and removes the folder.
  ~PluggedVnet();
  PluggedVnet(const PluggedVnet&) = delete;
  PluggedVnet& operator=(const PluggedVnet&) = delete;

  // Starts the stack, plugs the pod and waits (at most `limit` per step)
  // for the device and its address. False with `*error` telling the step.
  bool Start(std::string* error, std::chrono::milliseconds limit = std::chrono::seconds(5));

  PodSimulator& Pod() { return *m_pod; }
  int DevId();
  const std::string& Folder() const { return m_dir; }
  // Whether an event of `type` came, waited for at most `limit`.
  bool WaitEvent(int type, std::chrono::milliseconds limit);

 private:
  static void Handler(const vnet_event* event, void* user);

  std::string m_dir;
  bool m_running = false;
  std::unique_ptr<PodSimulator> m_pod;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<int> m_events;
  int m_devId = 0;
};

}  // namespace beamora::testing
