#include "marl/cast/proxy/ucp_proxy.h"

#include <fmt/format.h>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/find_module.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::cast_proxy {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::threading::Fiber;

constexpr const char* kArea = "/share/v1";
constexpr const char* kCapability = "/share/v1/capability";
constexpr const char* kCapabilityNotify = "/share/v1/capability_notify";
constexpr const char* kIncoming = "/share/v1/incoming";
constexpr const char* kUpdate = "/share/v1/update";
constexpr const char* kStart = "/share/v1/start";
constexpr const char* kStop = "/share/v1/stop";
constexpr const char* kRelease = "/share/v1/release";

nlohmann::json ParseOrNull(const std::string& body) {
  try {
    return marl::base::json::Parse(body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The body with its "audio" address emptied, as compact JSON; a body that is
// not JSON goes on unchanged.
std::string ClearAudioAddress(const std::string& body) {
  nlohmann::json json = ParseOrNull(body);
  if (json.is_discarded() || (json.is_null() && body != "null")) return body;
  if (json.is_object()) {
    auto audio = json.find("audio");
    if (audio != json.end() && audio->is_object()) {
      (*audio)["ip"] = "";
      (*audio)["port"] = 0;
      (*audio)["mac"] = "";
    }
  }
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

}  // namespace

UcpProxy::UcpProxy(int rx9ChannelId, int hostChannelId)
    : m_iRx9ChannelId(rx9ChannelId),
      m_iHostChannelId(hostChannelId),
      m_pairs(std::make_shared<const ChannelPairs>()),
      m_castTransfer(marl::cast::FindModule<marl::cast_transfer::CastTransfer>()),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast_proxy")) {}

UcpProxy::~UcpProxy() {
  ReleaseChannels();
  m_connections.clear();
}

void UcpProxy::Init() {
  if (!m_castTransfer) {
    m_logger->Warn("UcpProxy cast transfer module absent, rx9:{} host:{} not relayed", m_iRx9ChannelId,
                   m_iHostChannelId);
    return;
  }
  std::weak_ptr<UcpProxy> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  auto& ucp = m_castTransfer->GetUcpEventSignals();
  m_connections.emplace_back(ucp.onRecvDataFromServer.Connect(
      [weak](int clientId, const marl::cast_transfer::UcpMessageInfo& message) {
        if (auto self = weak.lock()) self->OnRecvDataFromServer(clientId, message);
      },
      logic, "audioRelayProxy.UcpProxy.onRecvDataFromServer"));
  m_connections.emplace_back(m_castTransfer->GetTransportSignals().onRecvData.Connect(
      [weak](int channelId, const std::vector<int8_t>& data) {
        if (auto self = weak.lock()) self->OnRecvData(channelId, data);
      }));
  m_connections.emplace_back(ucp.onClientClose.Connect(
      [weak](int clientId) {
        if (auto self = weak.lock()) self->OnClientClose(clientId);
      },
      logic, "cast_connect.UcpClientSession.onClose"));
  RequestCapability();
}

bool UcpProxy::Send(int target, const std::string& url, const std::string& body) {
  if (!m_castTransfer) return false;
  try {
    return m_castTransfer->SendClientUcpData(target, url, body);
  } catch (const std::exception& e) {
    m_logger->Warn("SendClientUcpData exception occur:{} url:{}", e.what(), url);
    return false;
  }
}

void UcpProxy::RequestCapability() { Send(m_iRx9ChannelId, kCapability, ""); }

std::shared_ptr<const UcpProxy::ChannelPairs> UcpProxy::Pairs() const {
  std::lock_guard lock(m_pairsMutex);
  return m_pairs;
}

void UcpProxy::Publish(ChannelPairs pairs) {
  auto snapshot = std::make_shared<const ChannelPairs>(std::move(pairs));
  std::lock_guard lock(m_pairsMutex);
  m_pairs = std::move(snapshot);
}

void UcpProxy::OnRecvDataFromServer(int clientId, const marl::cast_transfer::UcpMessageInfo& message) {
  if (message.url.find(kArea) == std::string::npos || message.data.empty()) return;
  if (clientId != m_iHostChannelId && clientId != m_iRx9ChannelId) return;
  const bool fromHost = clientId == m_iHostChannelId;
  m_logger->Info("OnRecvDataFromServer recv channelId:{} url:{}", clientId, message.url);
  const int target = fromHost ? m_iRx9ChannelId : m_iHostChannelId;
  std::string url = message.url;
  std::string body = message.data;
  if (EqualIgnoreCase(url, kCapability)) {
    const nlohmann::json json = ParseOrNull(message.data);
    if (json.is_object()) marl::cast::ReadShareCapability(json, m_stCapability);
    body = MakeCapabilityNotify();
    url = kCapabilityNotify;
    m_bRecvCapability = true;
  } else if (EqualIgnoreCase(url, kIncoming)) {
    body = ClearAudioAddress(message.data);
    if (!m_bRecvCapability) {
      m_storedData = body;
      m_bHasStoredData = true;
      m_logger->Info(
          "Soft plantform has received capability, but the incoming has not been sent to the proxy, m_storedData {}",
          body);
      return;
    }
  } else if (EqualIgnoreCase(url, kUpdate)) {
    body = ClearAudioAddress(message.data);
  } else if (EqualIgnoreCase(url, kStart)) {
    body = HandleShareStart(message);
  } else if (EqualIgnoreCase(url, kStop) || EqualIgnoreCase(url, kRelease)) {
    ReleaseChannels();
  }
  m_logger->Info("OnRecvDataFromServer send channelId:{} url:{}", target, url);
  if (!Send(target, url, body)) {
    m_logger->Info("Failed to send data to channel {}", target);
    return;
  }
  if (EqualIgnoreCase(url, kCapabilityNotify) && m_bHasStoredData && m_bRecvCapability) {
    Send(target, kIncoming, m_storedData);
    m_bHasStoredData = false;
    m_storedData.clear();
  }
}

std::string UcpProxy::MakeCapabilityNotify() {
  marl::cast::ShareCapability capability = m_stCapability;
  for (auto* entry : {&capability.iocontrol.touch, &capability.iocontrol.keyboard}) {
    entry->mode = "server";
    entry->path = "server";
    entry->tls = 1;
  }
  m_stCapability = capability;
  return marl::cast::WriteShareCapability(capability);
}

std::string UcpProxy::IpToString(const std::vector<uint8_t>& ip) {
  if (ip.size() != 4) {
    m_logger->Warn("Invalid Ip address length");
    return {};
  }
  return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

std::string UcpProxy::HandleShareStart(const marl::cast_transfer::UcpMessageInfo& message) {
  const nlohmann::json json = ParseOrNull(message.data);
  if (json.is_object() && json.contains("code") && json.contains("uuid")) {
    m_logger->Info("It is just a transfer data, there is no need to create any channel");
    return message.data;
  }
  if (!json.is_object()) return message.data;
  marl::cast::ShareStartInfo start;
  marl::cast::ReadShareStartInfo(json, start);
  // The channel ids are not checked: a failed channel still makes a pair,
  // whose release at the share's end releases the channel that was made.
  std::string localIp;
  int hostChannel = 0;
  int rx9Channel = 0;
  try {
    marl::cast_transfer::ChannelInfo host;
    host.remoteIp = start.ip;
    host.remotePort = start.video.port;
    host.socketType = marl::cast_transfer::SocketType::Bsd;
    hostChannel = m_castTransfer->CreateChannel(host);
  } catch (const std::exception& e) {
    m_logger->Warn("HandleShareStart CreateChannel exception occur:{}", e.what());
  }
  try {
    localIp = IpToString(m_castTransfer->GetDpxVnetInfo().localIp);
    marl::cast_transfer::ChannelInfo rx9;
    rx9.localIp = localIp;
    rx9.localPort = start.video.port;
    rx9.socketType = marl::cast_transfer::SocketType::Vnet;
    rx9Channel = m_castTransfer->CreateChannel(rx9);
  } catch (const std::exception& e) {
    m_logger->Warn("HandleShareStart CreateChannel exception occur:{}", e.what());
  }
  for (const auto& [from, to] : {std::pair{rx9Channel, hostChannel}, std::pair{hostChannel, rx9Channel}}) {
    try {
      m_castTransfer->SetChannelForward(from, to);
    } catch (const std::exception& e) {
      m_logger->Warn("HandleShareStart SetChannelForward exception occur:{}", e.what());
    }
  }
  m_mapVideoChannel[rx9Channel] = hostChannel;
  Publish(m_mapVideoChannel);
  m_logger->Info(
      "HandleShareStart  hostChannelInfo:[channelId:{} remoteIp:{} remotePort:{}],rx9ChannelInfo:[channelId:{} "
      "localIp:{} localPort:{}]",
      hostChannel, start.ip, start.video.port, rx9Channel, localIp, start.video.port);
  start.ip = localIp;
  return marl::cast::WriteShareStartInfo(start);
}

void UcpProxy::OnRecvData(int channelId, const std::vector<int8_t>& data) {
  const uint64_t count = m_iRecvCount.fetch_add(1);
  if (count % 100 == 0) m_logger->Info("OnRecvData channelId:{} data.size {}", channelId, data.size());
  const auto pairs = Pairs();
  for (const auto& [rx9, host] : *pairs) {
    int partner = 0;
    if (rx9 == channelId) {
      partner = host;
    } else if (host == channelId) {
      partner = rx9;
    } else {
      continue;
    }
    bool sent = false;
    try {
      sent = m_castTransfer && m_castTransfer->SendData(partner, data);
    } catch (const std::exception& e) {
      m_logger->Warn("OnRecvData SendData exception occur:{}", e.what());
    }
    if (sent) {
      m_logger->Info("from channelId{} success to send data to video channelId:{}", channelId, partner);
    } else {
      m_logger->Warn("from channelId{} Failed to send data to video channelId:{}", channelId, partner);
    }
  }
}

void UcpProxy::OnClientClose(int clientId) {
  m_logger->Info("OnClientClose channelId {}", clientId);
  if (clientId == m_iRx9ChannelId || clientId == m_iHostChannelId) ReleaseChannels();
}

void UcpProxy::ReleaseVideoChannels(int rx9Channel, int hostChannel) {
  if (!m_castTransfer) return;
  for (int id : {rx9Channel, hostChannel}) {
    if (id <= 0) continue;
    try {
      m_castTransfer->ReleaseChannel(id);
    } catch (const std::exception& e) {
      m_logger->Warn("ReleaseChannel {} exception occur:{}", id, e.what());
    }
  }
  m_logger->Info("Released video channels with IDs: {} and {}", rx9Channel, hostChannel);
}

void UcpProxy::ReleaseChannels() {
  for (const auto& [rx9, host] : m_mapVideoChannel) ReleaseVideoChannels(rx9, host);
  m_mapVideoChannel.clear();
  Publish({});
  // A held share-incoming ends with the share.
  m_bHasStoredData = false;
  m_storedData.clear();
}

}  // namespace marl::cast_proxy
