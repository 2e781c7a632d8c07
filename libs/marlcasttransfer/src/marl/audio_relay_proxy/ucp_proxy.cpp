/*
 * Passes audio relay requests from the host's channel on to the adapter's and joins the media of
 * each started relay by two channels. A start is parsed, its endpoint checked, the channels
 * created and joined, and the request sent on with its socket rewritten to a virtual-network
 * address. Two tables under m_mutex hold the state: receiving channel to sending partner, and
 * relay type to receiving channel, so a type has at most one recorded pair. Media threads read the
 * first table in OnRecvData, while releases empty entries under the lock and free the channels
 * after it.
 */
#include "ucp_proxy.h"

#include <arpa/inet.h>

#include <charconv>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "marl/audio_relay/audio_relay_records.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_redact.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "relay_records.h"

namespace marl::audio_relay_proxy {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::json::RedactSecrets;
using marl::cast_transfer::ChannelInfo;
using marl::cast_transfer::SocketType;
using marl::cast_transfer::UcpMessageInfo;

// Relay types, the keys of m_typeChannels. A start derives its type from the channel texts and a
// stop from the uuid, so both ways must agree on these values for a stop to find its pair.
constexpr int kAdapterToHostDev2 = 1;
constexpr int kAdapterToHostDev3 = 2;
constexpr int kHostToAdapter = 3;
constexpr int kLogEveryPackets = 200;

// "key=value" as its two parts; false for any other number of parts.
bool SplitPair(const std::string& text, char separator, std::string& first, std::string& second) {
  // "dev=3" gives "dev" and "3", while "a=b=c" fails on its second separator. An empty part is
  // accepted, and on failure the outputs keep their old values.
  const auto at = text.find(separator);
  if (at == std::string::npos || text.find(separator, at + 1) != std::string::npos) return false;
  first = text.substr(0, at);
  second = text.substr(at + 1);
  return true;
}

// Case counts here, unlike in the EqualIgnoreCase comparisons.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

struct SocketEndpoint {
  std::string address;
  int port = 0;
};

}  // namespace

UcpProxy::UcpProxy(int rx9ChannelId, int hostChannelId)
    : m_rx9ChannelId(rx9ChannelId),
      m_hostChannelId(hostChannelId),
      m_castTransfer(marl::base::module::ModuleManager::GetInstance()
                         ->TryGet<marl::cast_transfer::CastTransfer>()
                         .lock()),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio_relay_proxy")) {
  // Throwing here lets the other methods use m_castTransfer without a null check.
  if (!m_castTransfer) {
    m_logger->Warn("m_castTransfer is null.");
    throw marl::base::exception::MarlException("m_castTransfer is null", marl::base::result::kModuleNotInit);
  }
}

// After Release the tables are empty, so this frees nothing a second time.
UcpProxy::~UcpProxy() { ReleaseAll(); }

void UcpProxy::Init() {
  // The handlers hold a weak pointer, so the connections do not keep the proxy alive, and lock()
  // keeps it alive for the length of a call. The object must already be owned by a shared_ptr:
  // otherwise this pointer is empty and the handlers do nothing.
  std::weak_ptr<UcpProxy> weak = weak_from_this();
  auto executor = marl::base::threading::Fiber::GetLogicExecutor();
  auto& ucp = m_castTransfer->GetUcpEventSignals();
  m_connections.emplace_back(ucp.onRecvDataFromServer.Connect(
      [weak](int channelId, const UcpMessageInfo& message) {
        if (auto self = weak.lock()) self->DealUcpOnRecvData(channelId, message);
      },
      executor, "audioRelayProxy.UcpProxy.onRecvDataFromServer"));
  // Connected without an executor, unlike the other two, so that media is handled on the receiving
  // thread and does not queue on the logic executor.
  m_connections.emplace_back(m_castTransfer->GetTransportSignals().onRecvData.Connect(
      [weak](int channelId, const std::vector<int8_t>& data) {
        if (auto self = weak.lock()) self->OnRecvData(channelId, data);
      }));
  m_connections.emplace_back(ucp.onClientClose.Connect(
      [weak](int channelId) {
        if (auto self = weak.lock()) self->OnClientClose(channelId);
      },
      executor, "cast_connect.UcpClientSession.onClose"));
}

void UcpProxy::Release() {
  // The connections go before the pairs, so that packets stop being handed to OnRecvData before
  // their partner channels disappear.
  m_connections.clear();
  ReleaseAll();
}

void UcpProxy::DealUcpOnRecvData(int channelId, const UcpMessageInfo& message) {
  // "audiorelay" has ten characters, so the length test rules out a url that could not contain it.
  if (message.url.size() < 10 || !Contains(message.url, "audiorelay")) return;
  if (channelId != m_hostChannelId) return;
  m_logger->Info("recv DealUcpOnRecvData channelId {} url:{} data:{}", channelId, message.url,
                 RedactSecrets(message.data));
  if (EqualIgnoreCase(message.url, marl::audio_relay::kVersionPath)) {
    // The computer is the client on the host channel: the answer goes back on
    // it as a one-way message.
    m_castTransfer->SendClientUcpData(m_hostChannelId, message.url, marl::audio_relay::VersionBody());
  } else if (EqualIgnoreCase(message.url, marl::audio_relay::kStartPath)) {
    OnAudioRelayStart(message);
  } else if (EqualIgnoreCase(message.url, marl::audio_relay::kStopPath)) {
    const int type = ParseRelayType(message.data);
    // The adapter gets the stop unchanged and before the local pair goes, even when no pair of
    // this type is recorded.
    m_castTransfer->SendClientUcpData(m_rx9ChannelId, message.url, message.data);
    ReleaseRelayType(type);
    m_logger->Info("recv url:{} data:{} onRequestStop type {}", message.url, RedactSecrets(message.data), type);
  }
}

// A start ends in one of three ways. Channel texts that are not "key=value" or a bad endpoint drop
// it; an unknown combination of keys is passed on without media channels; a known one gets its
// pair first and is passed on with the new socket.
void UcpProxy::OnAudioRelayStart(const UcpMessageInfo& message) {
  RelayInfo info = ReadRelayInfo(message.data);
  m_logger->Info("OnAudioRelayStart ar {} ac {} ar {} ac {} uuid:{} ip:{} input channel:{} ouput channel:{}",
                 info.input.ar, info.input.ac, info.output.ar, info.output.ac, info.uuid, info.ip,
                 info.input.channel, info.output.channel);
  std::string inputKey, inputValue, outputKey, outputValue;
  if (!SplitPair(info.input.channel, '=', inputKey, inputValue) ||
      !SplitPair(info.output.channel, '=', outputKey, outputValue)) {
    return;
  }
  // Input "dev=2" with a socket output gives 1, input "dev=3" gives 2, and a socket input with
  // output "dev=3" gives 3. A socket input with output "dev=2" stays 0.
  int type = 0;
  if (EqualIgnoreCase(inputKey, "dev") && (inputValue == "3" || inputValue == "2") &&
      EqualIgnoreCase(outputKey, "socket")) {
    type = inputValue == "3" ? kAdapterToHostDev3 : kAdapterToHostDev2;
  } else if (EqualIgnoreCase(outputKey, "dev") && outputValue == "3" && EqualIgnoreCase(inputKey, "socket")) {
    type = kHostToAdapter;
  }

  if (type != 0) {
    // The host's socket: a dotted IPv4 address and a port of 1 to 65535. The
    // peer's text is checked, not converted leniently: a malformed one would
    // make a channel bound to or aimed at an address nobody asked for.
    const std::string& socketText = type == kHostToAdapter ? inputValue : outputValue;
    std::string unquoted;
    for (char c : socketText) {
      if (c != '"') unquoted.push_back(c);
    }
    SocketEndpoint host;
    std::string portText;
    in_addr parsed{};
    bool valid = SplitPair(unquoted, ':', host.address, portText);
    if (valid) {
      // from_chars stops at the first character that is not a digit, so "5000x" yields 5000 and
      // only the check of `end` rejects it. "70000" parses whole and fails the range.
      const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), host.port);
      valid = ::inet_pton(AF_INET, host.address.c_str(), &parsed) == 1 && error == std::errc() &&
              end == portText.data() + portText.size() && host.port >= 1 && host.port <= 65535;
    }
    // Checked before the older pair is released, so a malformed restart leaves a running relay as
    // it is.
    if (!valid) {
      m_logger->Warn("OnAudioRelayStart invalid socket endpoint:{}", socketText);
      return;
    }
    // A restart of the same type replaces its older pair: kept, the older pair
    // would go on relaying and hold its port, so a restart on it could not bind.
    ReleaseRelayType(type);

    // -1 marks a channel not yet created, which lets the handler below tell what it has to
    // release.
    int hostChannel = -1;
    int rx9Channel = -1;
    try {
      const auto vnet = m_castTransfer->GetDpxVnetInfo();
      const std::string local = IpToString(vnet.localIp);
      ChannelInfo hostInfo;
      ChannelInfo rx9Info;
      rx9Info.socketType = SocketType::Vnet;
      std::string rewritten;
      // Both sides use the port of the request. Towards the adapter, the host side listens on the
      // request's endpoint and the virtual side sends to the adapter's address; in the other
      // direction the virtual side listens on the local address and the host side sends to the
      // endpoint.
      if (type == kHostToAdapter) {
        const std::string far = IpToString(vnet.serverIp);
        hostInfo.localIp = host.address;
        hostInfo.localPort = host.port;
        // The host's datagrams come from the host of the UCP channel the
        // start came on; the port is learned from its first one. Bound to the
        // request's address alone, the channel would relay whoever sends
        // there first, or after 2 s of the host's silence.
        hostInfo.remoteIp = m_castTransfer->GetUcpClientPeerIp(m_hostChannelId);
        rx9Info.localIp = local;
        rx9Info.remoteIp = far;
        rx9Info.remotePort = host.port;
        rewritten = far;
      } else {
        hostInfo.remoteIp = host.address;
        hostInfo.remotePort = host.port;
        rx9Info.localIp = local;
        rx9Info.localPort = host.port;
        rewritten = local;
      }
      hostChannel = m_castTransfer->CreateChannel(hostInfo);
      if (hostChannel < 0) return;
      rx9Channel = m_castTransfer->CreateChannel(rx9Info);
      // The host channel is in no table yet, so nothing else would release it.
      if (rx9Channel < 0) {
        m_castTransfer->ReleaseChannel(hostChannel);
        return;
      }
      // Media flows from the adapter to the host unless the type is kHostToAdapter, which swaps
      // the two roles.
      int receiving = rx9Channel;
      int sending = hostChannel;
      if (type == kHostToAdapter) {
        m_logger->Info(
            "OnAudioRelayStart dev=0 hostChannelInfo:[channelId:{} localIp:{} localPort:{}],rx9ChannelInfo:"
            "[channelId:{} remoteIp:{} remotePort:{}],type {}",
            hostChannel, host.address, host.port, rx9Channel, rx9Info.remoteIp, host.port, type);
        std::swap(receiving, sending);
      }
      // Joined before the pair is recorded: if this throws, the handler frees both channels and no
      // table entry is left pointing at them.
      m_castTransfer->SetChannelForward(receiving, sending);
      {
        std::lock_guard lock(m_mutex);
        // Keyed by the receiving channel, since that is the id OnRecvData is called with.
        m_channelPairs[receiving] = sending;
        m_typeChannels[type] = receiving;
      }
      if (type != kHostToAdapter) {
        m_logger->Info(
            "OnAudioRelayStart dev=2 hostChannelInfo:[channelId:{} remoteIp:{} remotePort:{}],rx9ChannelInfo:"
            "[channelId:{} localIp:{} localPort:{}],type {}",
            hostChannel, host.address, host.port, rx9Channel, local, host.port, type);
      }
      auto& endpoint = type == kHostToAdapter ? info.input : info.output;
      endpoint.channel = fmt::format("socket=\"{}:{}\"", rewritten, host.port);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // Only the forwarding throws, before the pair is recorded.
      m_logger->Warn("OnAudioRelayStart failed: {}", e.what());
      if (hostChannel > 0) m_castTransfer->ReleaseChannel(hostChannel);
      if (rx9Channel > 0) m_castTransfer->ReleaseChannel(rx9Channel);
      return;
    }
  }
  const std::string text = ToJsonText(info);
  m_castTransfer->SendClientUcpData(m_rx9ChannelId, message.url, text);
  m_logger->Info("send m_rx9ChannelId:{} url:{} uuid:{} onRequestStart data:{}", m_rx9ChannelId, message.url,
                 info.uuid, RedactSecrets(text));
}

int UcpProxy::ParseRelayType(const std::string& text) {
  const std::string uuid = ReadRelayInfo(text).uuid;
  // A uuid this short can hold none of the marks below. "MIC" is tested before "SPK", so a uuid
  // with both and "BYOD" counts as host to adapter.
  if (uuid.size() < 3) return kAdapterToHostDev2;
  if (Contains(uuid, "MIC") && Contains(uuid, "BYOD")) return kHostToAdapter;
  if (Contains(uuid, "SPK") && Contains(uuid, "BYOD")) return kAdapterToHostDev3;
  return kAdapterToHostDev2;
}

std::string UcpProxy::IpToString(const std::vector<uint8_t>& address) {
  if (address.size() != 4) {
    marl::base::log::LogManager::GetCommonLogger("marl.audio_relay_proxy")->Warn("Invalid Ip address length");
    return {};
  }
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

// Touches neither table. Its callers here take the pair out first, so that no other release can
// find the same channels.
void UcpProxy::ReleaseChannels(int first, int second) {
  m_castTransfer->ReleaseChannel(first);
  m_castTransfer->ReleaseChannel(second);
  m_logger->Info("Released channels with IDs: {} and {}", first, second);
}

void UcpProxy::ReleaseRelayType(int type) {
  std::vector<std::pair<int, int>> released;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_typeChannels.begin(); it != m_typeChannels.end();) {
      if (it->first != type) {
        ++it;
        continue;
      }
      // The type leads to the receiving channel, and that to the partner. A type without a
      // recorded pair leaves `released` empty, so a repeated stop does nothing.
      auto pair = m_channelPairs.find(it->second);
      if (pair != m_channelPairs.end()) {
        released.emplace_back(*pair);
        m_channelPairs.erase(pair);
      }
      it = m_typeChannels.erase(it);
    }
  }
  // Released outside the lock: a channel's release waits for its receiving
  // thread, which may be waiting for the lock in OnRecvData.
  for (const auto& [first, second] : released) ReleaseChannels(first, second);
}

void UcpProxy::ReleaseAll() {
  std::unordered_map<int, int> pairs;
  {
    std::lock_guard lock(m_mutex);
    // The swap leaves the member empty within the lock, so the slow releases can run after it.
    pairs.swap(m_channelPairs);
    m_typeChannels.clear();
  }
  for (const auto& [first, second] : pairs) ReleaseChannels(first, second);
}

void UcpProxy::OnRecvData(int channelId, const std::vector<int8_t>& data) {
  int partner = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_channelPairs.find(channelId);
    // Data of a channel that receives for no pair is ignored, as is a packet that arrives after
    // its pair was taken out.
    if (it == m_channelPairs.end()) return;
    partner = it->second;
    // The count runs over all pairs together: packets 0, 200, 400 and so on are logged. It is
    // guarded by the same lock, as several receiving threads may come here.
    if (m_recvCount++ % kLogEveryPackets == 0) m_logger->Info("OnRecvData from: {} to {}", channelId, partner);
  }
  bool sent = false;
  try {
    // Sent without the lock, so a slow send does not hold up other channels or a release. The
    // partner may therefore be released in between, which counts as a failed send.
    sent = m_castTransfer->SendData(partner, data);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    sent = false;  // the partner went meanwhile
  }
  if (!sent) m_logger->Warn("from channelId{} Failed to send data to channelId:{}", channelId, partner);
}

void UcpProxy::OnClientClose(int channelId) {
  m_logger->Info("OnClientClose channelId {}", channelId);
  // A relay needs both request channels, so the loss of either ends all pairs; the closing of
  // other clients changes nothing.
  if (channelId == m_rx9ChannelId || channelId == m_hostChannelId) ReleaseAll();
}

}  // namespace marl::audio_relay_proxy
