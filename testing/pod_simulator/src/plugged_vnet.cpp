#include "beamora/testing/plugged_vnet.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace beamora::testing {

PluggedVnet::~PluggedVnet() {
  if (m_running) vnet_exit();
  m_pod.reset();
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool PluggedVnet::Start(std::string* error, std::chrono::milliseconds limit) {
  auto fail = [&](const char* step) {
    if (error) *error = step;
    return false;
  };
  char pattern[] = "/tmp/beamora-vnet-XXXXXX";
  if (!::mkdtemp(pattern)) return fail("mkdtemp");
  m_dir = pattern;
  const std::string config = m_dir + "/vnet.cfg";
  std::ofstream(config) << "link=" << m_dir << "/link\n";
  static const vnet_device kDevice[] = {{"DPX7", 0x6993u | (0xB06Du << 16), 0xFF02}};
  if (vnet_init(config.c_str(), kDevice, 1, &PluggedVnet::Handler, this) != 0) return fail("vnet_init");
  m_running = true;
  PodSimulator::Options options;
  options.linkPath = m_dir + "/link";
  m_pod = std::make_unique<PodSimulator>(options);
  if (!m_pod->Plug()) return fail("plug");
  if (!WaitEvent(VNET_EVENT_DEVICE_CONNECTED, limit)) return fail("device connected");
  if (vnet_dhcp_start(DevId(), nullptr) != 0) return fail("vnet_dhcp_start");
  if (!WaitEvent(VNET_EVENT_ADDRESS_CHANGED, limit)) return fail("address changed");
  return true;
}

int PluggedVnet::DevId() {
  std::lock_guard lock(m_mutex);
  return m_devId;
}

bool PluggedVnet::WaitEvent(int type, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, limit,
                       [&] { return std::find(m_events.begin(), m_events.end(), type) != m_events.end(); });
}

void PluggedVnet::Handler(const vnet_event* event, void* user) {
  auto* self = static_cast<PluggedVnet*>(user);
  std::lock_guard lock(self->m_mutex);
  if (event->type == VNET_EVENT_DEVICE_CONNECTED) self->m_devId = event->dev_id;
  self->m_events.push_back(event->type);
  self->m_cv.notify_all();
}

}  // namespace beamora::testing
