#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "marl/cast_transfer/cast_transfer_parts.h"
#include "netlayer/netlayer.h"

namespace marl::cast_transfer::vnet {

// The virtual network over libnetlayer. The module's one DpxVnetInfo follows
// the stack's events, which arrive on the stack's event thread one at a time:
//   device connected    -> connectState (link value), devId; DHCP (with the
//                          kept MAC option) or the kept static addresses;
//                          OnVnetEvent(DeviceChanged, record)
//   address changed     -> devName, localIp, serverIp, gatewayIp, mac;
//                          OnVnetEvent(AddressChanged, record)
//   device disconnected -> DHCP stopped, record reset;
//                          OnVnetEvent(DeviceChanged, empty record)
// VnetInit also installs msglink's socket type 1 over the stack's TCP
// sockets (see vnet_stream_transport.h). libnetlayer runs one stack per
// process: while one wrapper has it started, VnetInit of another fails.
// Every operation is thread-safe; none may be called from the stack's event
// thread (OnVnetEvent handlers run on their executors, never there).
class VnetWrapperImpl final : public VnetWrapper {
 public:
  VnetWrapperImpl() = default;
  // Stops the stack when this wrapper started it.
  ~VnetWrapperImpl() override;
  VnetWrapperImpl(const VnetWrapperImpl&) = delete;
  VnetWrapperImpl& operator=(const VnetWrapperImpl&) = delete;

  // True when the stack started; false when neither the configuration
  // file ("link=<path>") nor BEAMORA_VNET_LINK names the pod link, for a
  // missing or unreadable file, a link path in use, or a stack already
  // running.
  bool VnetInit(const VnetConfig& config) override;
  // Clears the init state, stops the stack (closing its sockets) and resets
  // the record; raises no event.
  void VnetExit() override;
  bool GetVnetLibInitState() override { return m_initState.load(); }
  DpxVnetInfo GetDpxVnetInfo() override;
  // Hex text (':' '-' and blanks between digits allowed); used at the next
  // device connection, where fewer than 6 decoded bytes mean no MAC option.
  void SetVnetDHCPOptionMac(const std::string& mac) override;
  // Kept for the next device connection; answers false in every case.
  bool SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) override;

 private:
  static void OnStackEvent(const vnet_event* event, void* user);
  void OnDeviceConnected(const vnet_event& event);
  void OnAddressChanged(const vnet_event& event);
  void OnDeviceDisconnected(const vnet_event& event);

  std::mutex m_lifeMutex;  // orders VnetInit and VnetExit
  bool m_started = false;  // under m_lifeMutex
  std::atomic<bool> m_initState{false};

  std::mutex m_mutex;  // guards the members below
  DpxVnetInfo m_info;
  std::string m_dhcpMac;
  DpxVnetStaticInfo m_staticInfo;
};

}  // namespace marl::cast_transfer::vnet
