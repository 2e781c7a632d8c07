#include "marl/cast_transfer/vnet/vnet_wrapper_impl.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/net/ipv4.h"
#include "marl/cast_transfer/vnet/vnet_stream_transport.h"

namespace marl::cast_transfer::vnet {

namespace {

std::shared_ptr<marl::base::log::Logger> Logger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.cast_transfer");
}

std::vector<uint8_t> AddressBytes(uint32_t networkOrder) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &networkOrder, 4);
  return bytes;
}

// The first 6 bytes of the hex text, or nullopt (empty, not hex, or fewer).
std::optional<std::array<uint8_t, 6>> DecodeMac(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ':' && c != '-' && c != ' ' && c != '\t') digits += c;
  }
  std::string bytes;
  if (digits.empty() || !marl::base::algorithm::HexDecode(digits, bytes) || bytes.size() < 6) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  std::memcpy(mac.data(), bytes.data(), mac.size());
  return mac;
}

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Whether the stack would find a pod link: the file's "link=" line, else the
// stack's environment variable. An unreadable file counts as having one, so
// that the stack itself reports the file's error.
bool NamesLink(const std::string& cfgFile) {
  if (!cfgFile.empty()) {
    std::ifstream in(cfgFile);
    if (!in) return true;
    std::string line;
    while (std::getline(in, line)) {
      line = Trim(line.substr(0, line.find('#')));
      const auto eq = line.find('=');
      if (eq != std::string::npos && Trim(line.substr(0, eq)) == "link" && !Trim(line.substr(eq + 1)).empty())
        return true;
    }
  }
  const char* env = std::getenv("BEAMORA_VNET_LINK");
  return env != nullptr && *env != '\0';
}

}  // namespace

VnetWrapperImpl::~VnetWrapperImpl() { VnetExit(); }

bool VnetWrapperImpl::VnetInit(const VnetConfig& config) {
  std::vector<vnet_device> devices;
  devices.reserve(config.vnetDevice.size());
  for (const auto& device : config.vnetDevice) {
    devices.push_back({device.name.c_str(),
                       static_cast<uint32_t>(device.vid) | (static_cast<uint32_t>(device.pid) << 16),
                       device.usagePage});
  }
  std::lock_guard life(m_lifeMutex);
  if (m_started) {
    Logger()->Warn("VnetInit failed: the virtual network is already started");
    return false;
  }
  // Without a link the stack would run, but no pod could ever reach it.
  if (!NamesLink(config.cfgFile)) {
    Logger()->Warn("VnetInit failed cfgFile:{}: no pod link configured", config.cfgFile);
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    m_info = DpxVnetInfo{};
  }
  if (vnet_init(config.cfgFile.c_str(), devices.data(), static_cast<int>(devices.size()), &OnStackEvent, this) != 0) {
    const int err = errno;
    Logger()->Warn("VnetInit failed cfgFile:{} devices:{} error:{}", config.cfgFile, devices.size(),
                   std::strerror(err));
    return false;
  }
  RegisterVnetTransport();
  m_started = true;
  m_initState = true;
  Logger()->Info("VnetInit success cfgFile:{} devices:{}", config.cfgFile, devices.size());
  return true;
}

void VnetWrapperImpl::VnetExit() {
  std::lock_guard life(m_lifeMutex);
  m_initState = false;
  if (!m_started) return;
  AdvanceVnetEpoch();
  if (vnet_exit() != 0) {
    // Only on the stack's event thread, where no operation is called.
    Logger()->Error("VnetExit failed: {}", std::strerror(errno));
    return;
  }
  m_started = false;
  std::lock_guard lock(m_mutex);
  m_info = DpxVnetInfo{};
  Logger()->Info("VnetExit finish");
}

DpxVnetInfo VnetWrapperImpl::GetDpxVnetInfo() {
  std::lock_guard lock(m_mutex);
  return m_info;
}

void VnetWrapperImpl::SetVnetDHCPOptionMac(const std::string& mac) {
  std::lock_guard lock(m_mutex);
  m_dhcpMac = mac;
}

bool VnetWrapperImpl::SetVnetStaticIpInfo(const DpxVnetStaticInfo& info) {
  std::lock_guard lock(m_mutex);
  m_staticInfo = info;
  return false;
}

void VnetWrapperImpl::OnStackEvent(const vnet_event* event, void* user) {
  auto* self = static_cast<VnetWrapperImpl*>(user);
  switch (event->type) {
    case VNET_EVENT_DEVICE_CONNECTED:
      self->OnDeviceConnected(*event);
      break;
    case VNET_EVENT_ADDRESS_CHANGED:
      self->OnAddressChanged(*event);
      break;
    case VNET_EVENT_DEVICE_DISCONNECTED:
      self->OnDeviceDisconnected(*event);
      break;
    default:
      Logger()->Warn("vnet unknown event type:{}", event->type);
      break;
  }
}

void VnetWrapperImpl::OnDeviceConnected(const vnet_event& event) {
  DpxVnetInfo copy;
  std::optional<std::array<uint8_t, 6>> mac;
  DpxVnetStaticInfo staticInfo;
  {
    std::lock_guard lock(m_mutex);
    m_info.connectState = static_cast<int32_t>(event.link);
    m_info.devId = event.dev_id;
    mac = DecodeMac(m_dhcpMac);
    staticInfo = m_staticInfo;
  }
  Logger()->Info("vnet device connected devId:{} link:{}", event.dev_id, event.link);
  auto local = base::net::ParseIpv4NetworkOrder(staticInfo.localIp);
  auto router = base::net::ParseIpv4NetworkOrder(staticInfo.routerIp);
  auto mask = base::net::ParseIpv4NetworkOrder(staticInfo.maskIp);
  bool useStatic = local && router && mask;
  if (!useStatic && (!staticInfo.localIp.empty() || !staticInfo.routerIp.empty() || !staticInfo.maskIp.empty())) {
    Logger()->Info("vnet static address incomplete localIp:{} routerIp:{} maskIp:{}, using DHCP", staticInfo.localIp,
                   staticInfo.routerIp, staticInfo.maskIp);
  }
  if (useStatic) {
    uint32_t pod = base::net::ParseIpv4NetworkOrder(staticInfo.dpxIp).value_or(0);
    if (vnet_set_static_ip(event.dev_id, *local, *router, *mask, pod) != 0) {
      Logger()->Warn("vnet_set_static_ip failed devId:{} error:{}", event.dev_id, std::strerror(errno));
    } else {
      Logger()->Info("vnet static address localIp:{} routerIp:{} maskIp:{} dpxIp:{}", staticInfo.localIp,
                     staticInfo.routerIp, staticInfo.maskIp, staticInfo.dpxIp);
    }
  } else if (vnet_dhcp_start(event.dev_id, mac ? mac->data() : nullptr) != 0) {
    Logger()->Warn("vnet_dhcp_start failed devId:{} error:{}", event.dev_id, std::strerror(errno));
  } else {
    Logger()->Info("vnet DHCP started devId:{} macOption:{}", event.dev_id, mac.has_value());
  }
  {
    std::lock_guard lock(m_mutex);
    copy = m_info;
  }
  OnVnetEvent()(VnetEvent::DeviceChanged, copy);
}

void VnetWrapperImpl::OnAddressChanged(const vnet_event& event) {
  DpxVnetInfo copy;
  {
    std::lock_guard lock(m_mutex);
    m_info.devName.assign(event.name, sizeof event.name);
    m_info.localIp = AddressBytes(event.local_addr);
    m_info.serverIp = AddressBytes(event.server_addr);
    m_info.gatewayIp = AddressBytes(event.gateway_addr);
    m_info.mac.assign(event.mac, event.mac + sizeof event.mac);
    copy = m_info;
  }
  Logger()->Info("vnet address changed devId:{} localIp:{}", event.dev_id,
                 base::net::Ipv4TextNetworkOrder(event.local_addr));
  OnVnetEvent()(VnetEvent::AddressChanged, copy);
}

void VnetWrapperImpl::OnDeviceDisconnected(const vnet_event& event) {
  if (vnet_dhcp_stop(event.dev_id) != 0) {
    Logger()->Warn("vnet_dhcp_stop failed devId:{} error:{}", event.dev_id, std::strerror(errno));
  }
  DpxVnetInfo copy;
  {
    std::lock_guard lock(m_mutex);
    m_info = DpxVnetInfo{};
    copy = m_info;
  }
  Logger()->Info("vnet device disconnected devId:{}", event.dev_id);
  OnVnetEvent()(VnetEvent::DeviceChanged, copy);
}

}  // namespace marl::cast_transfer::vnet
