#include "marl/cast_connect/sessions/connect_session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marl/audio_relay/audio_relay.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/byod.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/core/capability_report.h"
#include "marl/cast_connect/core/neighbours.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/wifi_interface/system_wifi.h"
#include "marl/wifi_interface/system_wifi.h"

namespace marl::cast_connect {

ConnectSession::ConnectSession(ProtocolType type)
    : m_eProtocolType(type), m_baseLogger(base::log::LogManager::GetCommonLogger("marl.cast_connect.ConnectSession")) {
  m_audioRelay = FindModule<audio_relay::AudioRelay>();
  m_byod = FindModule<byod::Byod>();
  m_cast = FindModule<cast::Cast>();
  m_castTransfer = FindModule<cast_transfer::CastTransfer>();
  m_rpcClient = FindModule<rpc_client::RpcClient>();
  std::string name;
  if (base::profile::ProfileGet("general.product_name", name) && !name.empty()) m_strDevName = name;
}

ConnectSession::~ConnectSession() { m_connections.clear(); }

bool ConnectSession::SetConnectInfo(const ConnectInfo& info) {
  m_stConnectInfo = info;
  return true;
}

bool ConnectSession::SetHostConfigInfo(const HostDevConfigInfo& info) {
  m_stHostDevConfigInfo = info;
  if (m_cast) {
    cast::HostDevConfigInfo config;
    config.strDevName = info.strDevName;
    config.strWanIp = info.strWanIp;
    config.strQdsIp = info.strQdsIp;
    config.strApSsid = info.strApSsid;
    // The access point's pass phrase stays here.
    config.bApHiddenState = info.bApHiddenState;
    config.bSupportPCUCP = info.bSupportPCUCP;
    config.bSupportTls = info.bSupportTls;
    config.bPcRouteType = info.bPcRouteType;
    config.bSimplifiedChinese = info.bSimplifiedChinese;
    config.bReserved = info.bSupportPodPCBYOD;
    m_cast->SetHostConfigInfo(config);
  }
  return true;
}

bool ConnectSession::SetDpxBaseInfo(const DpxDevBaseInfo& info) {
  m_stDpxDevBaseInfo = info;
  return true;
}

bool ConnectSession::SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) {
  m_vecServiceInfo = ports;
  return true;
}

bool ConnectSession::SetDpxUcpHandle(long long handle) {
  m_handleDpxUcp = handle;
  return true;
}

bool ConnectSession::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_stAudioInfo = info;
  return true;
}

bool ConnectSession::IsAllowPcNetUCPLink() {
  bool enabled = true;
  base::profile::ProfileGet("dpx.pc_network.ucp.enable", enabled);
  return enabled;
}

bool ConnectSession::IsSystemLanguageSimplifiedChinese() {
  return GetSystemLanguage().find("zh-Hans") != std::string::npos;
}

bool ConnectSession::IsNeedPatentBypass() {
  bool answer;
  if (m_stDpxDevBaseInfo.bPositionedType) {
    answer = true;
  } else if (m_stHostDevConfigInfo.bSimplifiedChinese && IsSystemLanguageSimplifiedChinese()) {
    answer = false;
  } else {
    answer = m_stHostDevConfigInfo.bPcRouteType;
  }
  onNeedPatentBypass(answer);
  return answer;
}

void ConnectSession::DealCastConnectionStateChanged(cast::ConnectionState state) {
  if (state == cast::ConStateConnected) onConnectTaskResult(true);
}

std::string ConnectSession::MacText(const std::vector<uint8_t>& mac) {
  std::string text;
  for (uint8_t byte : mac) text += fmt::format("{:02X}", byte);
  return text;
}

cast::AudioInfo ConnectSession::ToCastAudioInfo(const AudioInfo& info, bool withExtraInfo) {
  cast::AudioInfo audio;
  audio.support = info.support;
  audio.netFieldType = info.netfieldType;
  audio.ip = info.ip;
  audio.port = info.port;
  audio.mac = info.mac;
  audio.id = info.id;
  audio.name = info.name;
  if (withExtraInfo) audio.reserved = info.extraInfo;
  audio.codecs = info.codecs;
  for (const auto& cap : info.caps) audio.caps.push_back({cap.ar, cap.ac, cap.ab});
  return audio;
}

std::vector<NetCardInfo> ConnectSession::SortNetCards(std::vector<NetCardInfo> cards) {
  std::vector<NetCardInfo> other;
  std::vector<NetCardInfo> typed;
  for (auto& card : cards) (card.nicType == 0 ? other : typed).push_back(std::move(card));
  std::sort(typed.begin(), typed.end(), [](const auto& a, const auto& b) { return a.nicType < b.nicType; });
  for (auto& card : other) typed.push_back(std::move(card));
  return typed;
}

void ConnectSession::RefreshNetCardInfo() {
  m_vecNetCasdInfo.clear();
  try {
    m_vecNetCasdInfo = SortNetCards(base::net::GetLocalNetworkInfoList());
    m_baseLogger->Info("m_vecNetCasdInfo count:{} ", m_vecNetCasdInfo.size());
    for (std::size_t i = 0; i < m_vecNetCasdInfo.size(); ++i) {
      const auto& card = m_vecNetCasdInfo[i];
      std::string v4;
      for (const auto& ip : card.ipv4Addrs) v4 += ip + ".";
      std::string v6;
      for (const auto& ip : card.ipv6Addrs) v6 += ip + " ";
      m_baseLogger->Info("NetCardInfo index[{}]: nicType:{} name:{} mac:{} ipv4:{} ipv6:{}", i, card.nicType,
                         card.name, MacText(card.mac), v4, v6);
    }
  } catch (const std::exception& e) {
    m_baseLogger->Warn("RefreshNetCardInfo exception occur:{}", e.what());
  }
}

bool ConnectSession::TakeTopOneNetCardInfo(NetCardInfo& out) {
  while (!m_vecNetCasdInfo.empty() && m_vecNetCasdInfo.front().ipv4Addrs.empty()) {
    m_baseLogger->Warn("TakeTopOneNetCardInfo netcard:{} not ipv4 ip here. skip.", m_vecNetCasdInfo.front().name);
    m_vecNetCasdInfo.erase(m_vecNetCasdInfo.begin());
  }
  if (m_vecNetCasdInfo.empty()) return false;
  out = m_vecNetCasdInfo.front();
  m_vecNetCasdInfo.erase(m_vecNetCasdInfo.begin());
  return true;
}

std::vector<int> ConnectSession::ParsePortList(const std::string& text) {
  std::vector<int> ports;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return ports;
  auto it = value.find("port");
  if (it == value.end() || !it->is_array()) return ports;
  for (const auto& element : *it) {
    if (element.is_number_integer()) ports.push_back(element.get<int>());
  }
  return ports;
}

std::string ConnectSession::FormatIpAddress(const std::vector<uint8_t>& bytes) const {
  if (bytes.size() != 4) {
    m_baseLogger->Warn("FormatIpAddress Invalid Ip address length");
    return {};
  }
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool ConnectSession::GetCurWifiConnectApSsid(std::string& ssid) {
  // Without a known network every candidate may be tried.
  ssid = marl::wifi_interface::getCurConnectedAPSSID();
  m_baseLogger->Info("GetCurWifiConnectApSsid strSsid:{} ", ssid);
  return !ssid.empty();
}

bool ConnectSession::CheckAllowConnectTargetIp(const std::string& targetIp, const HostDevConfigInfo& cfg) {
  m_baseLogger->Info("CheckAllowConnectTargetIp strTargetIp:{} strQdsIp:{}", targetIp, cfg.strQdsIp);
  if (!IsSameIpAddress(targetIp, cfg.strQdsIp)) return true;
  std::string ssid;
  if (!GetCurWifiConnectApSsid(ssid)) return true;
  m_baseLogger->Info("CheckAllowConnectTargetIp strCurConnectSSID:{} strApSsid:{}", ssid, cfg.strApSsid);
  if (cfg.strApSsid.empty()) return true;
  if (ssid != cfg.strApSsid) {
    m_baseLogger->Info("SSID is not target,skip connect this time. strTargetIp:{}", targetIp);
    return false;
  }
  return true;
}

bool ConnectSession::IsSameIpAddress(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const auto aParts = marl::base::algorithm::StringSplit(a, ".");
  const auto bParts = marl::base::algorithm::StringSplit(b, ".");
  // Texts that are not both four dotted parts count as the same address.
  if (aParts.size() != 4 || aParts.size() != bParts.size()) return true;
  for (std::size_t i = 0; i < 4; ++i) {
    if (aParts[i].empty() || bParts[i].empty()) return false;
    if (std::atoi(aParts[i].c_str()) != std::atoi(bParts[i].c_str())) return false;
  }
  return true;
}

bool ConnectSession::IsHardByodRule(int byodType, bool bSupportHardByod) {
  switch (static_cast<uint32_t>(byodType)) {
    case 0:
    case 1:
      return true;
    case 2:
    case 0xFFFFFFFFu:
      return bSupportHardByod;
    default:
      return false;
  }
}

std::vector<std::string> ConnectSession::CandidateTargets(const char* kind) const {
  std::vector<std::string> targets;
  auto add = [&](const std::string& ip, const char* field) {
    if (ip.empty()) return;
    m_baseLogger->Info("{} RefreshTargetInfo {}: {}", kind, field, ip);
    targets.push_back(ip);
  };
  add(m_stHostDevConfigInfo.strQdsIp, "m_stHostDevConfigInfo.strQdsIp");
  add(m_stHostDevConfigInfo.strWanIp, "m_stHostDevConfigInfo.strWanIp");
  add(m_stConnectInfo.remoteIp, "m_stConnectInfo.remoteIp");
  return targets;
}

int ConnectSession::StartUcpClientKeepingEvents(const cast_transfer::NetInfo& net, std::weak_ptr<ConnectSession> self) {
  m_connecting = true;
  int channelId = -1;
  try {
    channelId = m_castTransfer->StartUcpClient(net);
  } catch (...) {
    m_connecting = false;
    m_earlyEvents.clear();
    throw;
  }
  m_connecting = false;
  if (channelId < 1) {
    m_earlyEvents.clear();
  } else if (!m_earlyEvents.empty()) {
    base::threading::Fiber::GetLogicExecutor()->Post(
        [self] {
          if (auto session = self.lock()) session->ReplayEarlyEvents();
        },
        "cast_connect.ConnectSession.replay");
  }
  return channelId;
}

void ConnectSession::KeepOrRun(int channelId, std::function<void()> event) {
  const bool known = channelId > 0 && (channelId == m_clientChannel || channelId == m_clientVNetChannel);
  if (m_connecting && !known) {
    m_earlyEvents.emplace_back(channelId, std::move(event));
    return;
  }
  event();
}

void ConnectSession::ReplayEarlyEvents() {
  auto early = std::move(m_earlyEvents);
  m_earlyEvents.clear();
  for (auto& [channelId, event] : early) {
    if (channelId > 0 && (channelId == m_clientChannel || channelId == m_clientVNetChannel)) event();
  }
}

bool ConnectSession::IsHardByod() {
  m_baseLogger->Info("IsHardByod iByodType {} bSupportHardByod {}", m_stHostDevConfigInfo.bHardByod,
                     m_stDpxDevBaseInfo.bSupportHardByod);
  return IsHardByodRule(m_stHostDevConfigInfo.bHardByod, m_stDpxDevBaseInfo.bSupportHardByod);
}

std::string ConnectSession::FormatHwVersion2(const std::string& version) {
  const auto first = version.find('.');
  if (first == std::string::npos) return version;
  const auto second = version.find('.', first + 1);
  if (second == std::string::npos) return version;
  const char* begin = version.data() + first + 1;
  const char* end = version.data() + second;
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  if (begin < end && *begin == '+') ++begin;
  int value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop == begin) return version;
  const unsigned nibble = (static_cast<unsigned>(value) >> 4) & 15u;
  return version.substr(0, first + 1) + std::to_string(nibble) + version.substr(second);
}

bool UcpKindSession::SetDpxUcpHandle(long long handle) {
  m_handleDpxUcp = handle;
  if (m_cast) m_cast->SetDpxDeviceComHandle(handle);
  if (handle != 0 && m_byod && IsHardByod() && !m_stHostDevConfigInfo.strQdsIp.empty()) {
    m_byod->SetByodHandle(handle, static_cast<byod::ByodChannelType>(3), byod::HostInfo{m_stHostDevConfigInfo.strQdsIp, 0});
  }
  return true;
}

bool UcpKindSession::SetDpxDpSupportState(bool support, bool bNotifyCast) {
  m_baseLogger->Info("SetDpxDpSupportState m_bSupportDp:{} support:{} bNotifyCast:{}", m_bSupportDp, support,
                     bNotifyCast);
  if (support == m_bSupportDp) return true;
  m_bSupportDp = support;
  if (!bNotifyCast || !m_cast) return true;
  return m_cast->SetDpxDpSupportState(support);
}

bool UcpKindSession::SetHostTlsSupportState(bool support) {
  return m_cast ? m_cast->SetHostTlsSupportState(support) : false;
}

bool UcpKindSession::SetDpxAudioDeviceInfo(const AudioInfo& info) {
  m_stAudioInfo = info;
  return m_cast ? m_cast->SetDpxAudioDeviceInfo(ToCastAudioInfo(info, false)) : false;
}

}  // namespace marl::cast_connect
