/*
 * Relays BYOD control messages between two UCP channels and sets up the video path between them.
 * RecvControlData finds the opposite channel, then picks a handler by URL; the handlers finish in
 * SendControlData, some after editing the JSON. A control that switches video on replaces both
 * video channels, whose ids OnRecvChannelData then uses to pair incoming media with its target.
 * The last capability received is kept, both to answer later reports and to fill in the audio
 * formats of a control that switches audio on. Init must run once a shared_ptr owns the proxy,
 * since the handlers are bound through weak_from_this.
 */
#include "marl/byod_proxy/core/proxy.h"

#include <exception>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/net/ipv4.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod_proxy {

namespace {

using base::threading::BindWeak;
using base::threading::Fiber;
using nlohmann::json;

constexpr int kFirstHostVideoPort = 65320;
constexpr int kLastHostVideoPort = 65340;
constexpr int kHostVideoTries = 20;
constexpr int kFirstMicPort = 65341;
constexpr int kLastMicPort = 65360;
constexpr int kMicPortTries = 19;
const ByodAudioFormat kDefaultAudioFormat{48000, 2, 16, 0};

// Four bytes as dotted decimal; empty for any other length.
std::string DottedAddress(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 4) return {};
  return base::net::Ipv4Text((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
}

// The document of `text`; a discarded value when it is not JSON.
json ParseDocument(const std::string& text) {
  try {
    return base::json::Parse(text);
  } catch (const std::exception&) {
    return json(json::value_t::discarded);
  }
}

// The member `key` of `parent`, inserted as null when missing (so a missing
// member shows in the body as it always did); null when `parent` is of a kind
// that holds no members.
json* MemberFor(json& parent, const char* key) {
  // operator[] turns a null value into an object but throws on arrays, strings and numbers, hence
  // this check. It covers the parent only; the member returned can be of any kind, so callers test
  // that themselves before writing into it.
  if (!parent.is_object() && !parent.is_null()) return nullptr;
  return &parent[key];
}

json FormatJson(const ByodAudioFormat& format) { return json{{"ar", format.ar}, {"ac", format.ac}, {"ab", format.ab}}; }

}  // namespace

Proxy::Proxy(int rx9ChannelId, int hostChannelId, int proxyId)
    : m_logger(base::log::LogManager::GetCommonLogger("marl.byod_proxy.proxy")),
      m_rx9ChannelId(rx9ChannelId),
      m_hostChannelId(hostChannelId),
      m_proxyId(proxyId) {
  // One map for each direction, so a lookup needs no knowledge of which side is asking: with RX9
  // channel 7 and host channel 9, a message from 9 finds 7 and one from 7 finds 9.
  m_hostToRx9[hostChannelId] = rx9ChannelId;
  m_rx9ToHost[rx9ChannelId] = hostChannelId;
  m_logger->Info("Proxy rx9ChannelId {} hostChannelId {} proxyId {}", rx9ChannelId, hostChannelId, proxyId);
}

Proxy::~Proxy() { UnInit(); }

void Proxy::Init() {
  m_logger->Info("Init");
  try {
    // When the lookup throws, m_castTransfer stays null and no handler is connected. The other
    // methods that use the module test the pointer first, so calling them directly then sends and
    // opens nothing.
    m_castTransfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>(true);
  } catch (const std::exception&) {
    return;
  }
  InitSignal();
}

void Proxy::InitSignal() {
  m_logger->Info("InitSignal");
  // Empty while the constructor runs, which is why connecting is left to Init. A strong pointer in
  // the handlers would form a cycle, as the proxy owns the connections that own them, and the
  // destructor would not run.
  std::weak_ptr<Proxy> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  auto& ucp = m_castTransfer->GetUcpEventSignals();
  m_connections.emplace_back(ucp.onRecvDataFromServer.Connect(
      BindWeak(weak,
               [](const auto& self, int channelId, const cast_transfer::UcpMessageInfo& message) {
                 self->RecvControlData(channelId, ProxyMessage{message.url, message.data, message.reqid});
               }),
      logic, "Proxy.onRecvDataFromServer"));
  // Unlike the two connections on the logic executor, this one names no executor, so media does
  // not wait behind control messages. Its handler therefore must not touch state that belongs to
  // the logic executor, apart from the atomic ids.
  m_connections.emplace_back(m_castTransfer->GetTransportSignals().onRecvData.Connect(
      BindWeak(weak, [](const auto& self, int channelId, const std::vector<int8_t>& data) {
        self->OnRecvChannelData(channelId, data);
      })));
  m_connections.emplace_back(ucp.onClientClose.Connect(
      BindWeak(weak, [](const auto& self, int channelId) { self->OnClientClose(channelId); }), logic,
      "SessionManage.onClose"));
}

void Proxy::UnInit() {
  m_logger->Info("UnInit");
  // The connections are scoped, so destroying them is what disconnects the handlers; a second call
  // finds an empty vector and does no harm.
  m_connections.clear();
}

int Proxy::GetAnotherChannelId(int channelId) {
  if (auto it = m_hostToRx9.find(channelId); it != m_hostToRx9.end()) return it->second;
  if (auto it = m_rx9ToHost.find(channelId); it != m_rx9ToHost.end()) return it->second;
  m_logger->Info("GetAnotherChannelId without any id channelId {} ", channelId);
  return -1;
}

void Proxy::RecvControlData(int channelId, const ProxyMessage& message) {
  m_logger->Info("RecvControlData channelId {} url {}", channelId, message.url);
  const int other = GetAnotherChannelId(channelId);
  // The signals come from a module shared by all proxies, so messages of other relays' channels
  // arrive here too. They have no counterpart in the maps and are dropped.
  if (other == -1) return;
  const std::string& url = message.url;
  // URLs are compared whole except for stop, which matches anywhere in the URL, so
  // "/byod/v1/stop?x=1" is relayed with its suffix intact. A URL that fits no branch is logged
  // above and goes no further.
  if (url == "/byod/v1/capability") {
    OnGetBYODCapability(message.data, other);
  } else if (url == "/byod/v1/capability_report") {
    OnGetBYODCapabilityReport(message.data, other);
  } else if (url == "/byod/v1/start" || url == "/byod/v1/status/notify" ||
             url.find("/byod/v1/stop") != std::string::npos) {
    OnTransferBYOD(message.data, url, other);
  } else if (url == "/byod/v1/status/control") {
    OnControlBYOD(message.data, message, other);
  } else if (url == "/byod/v1/status/query") {
    OnQueryBYOD(message.data, channelId, other);
  }
}

void Proxy::SendControlData(int target, const std::string& url, const std::string& data) {
  if (m_castTransfer) m_castTransfer->SendClientUcpData(target, url, data);
}

void Proxy::OnTransferBYOD(const std::string& body, const std::string& url, int target) {
  m_logger->Info("OnTransferBYOD target {} url {}", target, url);
  SendControlData(target, url, body);
}

void Proxy::OnQueryBYOD(const std::string& body, int from, int target) {
  const bool fromRx9 = from == m_rx9ChannelId;
  m_logger->Info("OnQueryBYOD target {} from rx9 {}", target, fromRx9);
  // The body is the same both ways and only the URL depends on the sender: a query from the RX9
  // reaches the host as a status notify, while one from the host stays a query.
  SendControlData(target, fromRx9 ? "/byod/v1/status/notify" : "/byod/v1/status/query", body);
}

void Proxy::OnGetBYODCapability(const std::string& body, int target) {
  m_logger->Info("OnGetBYODCapability target {}", target);
  // One parse serves the record and the notify.
  json document = ParseDocument(body);
  // Reset first, so that members absent from the new body do not survive from the previous
  // capability.
  m_byodCapability = ByodClientCapability{};
  if (!document.is_discarded()) from_json(document, m_byodCapability);
  // The raw text is kept even when it is not JSON; a later report then parses it to a discarded
  // value and sends no notify.
  m_strCapabilityJson = body;
  UpdateCapabilityAudioInfo();
  NotifyBYODCapability(target, std::move(document));
}

void Proxy::UpdateCapabilityAudioInfo() {
  m_logger->Info("UpdateCapabilityAudioInfo");
  // Key 0 holds the speaker format and key 1 the microphone format, the same numbers
  // UpdateAudioPortFormatInfo asks for. The first cap entry of a device counts, and among several
  // devices of one type the last with a non-empty cap wins. A type that is not listed keeps what
  // it had.
  for (const auto& device : m_byodCapability.audio.devices) {
    if (device.cap.empty()) continue;
    if (device.type == "SPK") m_audioFormat[0] = device.cap.front();
    if (device.type == "MIC") m_audioFormat[1] = device.cap.front();
  }
}

ByodAudioFormat Proxy::AudioFormat(int device) const {
  auto it = m_audioFormat.find(device);
  return it == m_audioFormat.end() ? kDefaultAudioFormat : it->second;
}

// Every "cap" entry without "bl" gets "bl": 0; members of an unexpected kind
// are passed on as they came.
void Proxy::NotifyBYODCapability(int target) {
  if (m_strCapabilityJson.empty()) {
    m_logger->Info("NotifyBYODCapability");
    return;
  }
  NotifyBYODCapability(target, ParseDocument(m_strCapabilityJson));
}

void Proxy::NotifyBYODCapability(int target, json document) {
  m_logger->Info("NotifyBYODCapability");
  if (document.is_discarded()) return;
  // MemberFor inserts what is missing, so a body of {} leaves as {"audio":{"devices":null}}. A
  // document that is an array, for instance, skips the edit and is still sent.
  if (json* audio = MemberFor(document, "audio")) {
    if (json* devices = MemberFor(*audio, "devices"); devices && devices->is_array()) {
      for (auto& device : *devices) {
        json* cap = MemberFor(device, "cap");
        if (!cap || !cap->is_array()) continue;
        for (auto& entry : *cap) {
          // A null entry is accepted as well and becomes {"bl":0}; the kind test comes first
          // because indexing a number or string by key would throw.
          if ((entry.is_object() || entry.is_null()) && !entry.contains("bl")) entry["bl"] = 0;
        }
      }
    }
  }
  SendControlData(target, "/byod/v1/capability_notify", serialize::ToJsonString(document));
}

void Proxy::OnGetBYODCapabilityReport(const std::string& body, int target) {
  m_logger->Info("OnGetBYODCapabilityReport");
  // The stored capability goes to the host whichever side reported, and nothing is sent if none
  // has arrived yet. The report itself then travels on to the other side under the capability URL.
  NotifyBYODCapability(m_hostChannelId);
  GetBYODCapability(body, target);
}

void Proxy::GetBYODCapability(const std::string& body, int target) {
  m_logger->Info("GetBYODCapability target {}", target);
  SendControlData(target, "/byod/v1/capability", body);
}

void Proxy::IsExitsVideoSwitch(const ByodControlInfo& control, int& video, int& audio) {
  // The results are action codes: video 0 for no change, 1 for on, 2 for off; audio 3 for on, else
  // 0. "on" with port 0 counts as no change. A usable port is also remembered here, because
  // CreateVideoChannel4RX9 needs it after the document's own port has been overwritten.
  video = 0;
  audio = 0;
  if (control.video_switch == "off") {
    video = 2;
  } else if (control.video_switch == "on" && control.video_format.port != 0) {
    m_videoRemotePort4RX9 = control.video_format.port;
    video = 1;
  }
  if (control.audio_switch == "on") audio = 3;
  m_logger->Info("IsExitsVideoSwitch video_switch {} port {} audio_switch {} retVideo {} retAudio {}",
                 control.video_switch, control.video_format.port, control.audio_switch, video, audio);
}

void Proxy::OnControlBYOD(const std::string& body, const ProxyMessage& message, int target) {
  m_logger->Info("OnControlBYOD");
  // Parsed in two forms: the record decides what to do, while the generic document is what gets
  // edited, so members the record does not know survive the relay.
  json document = ParseDocument(body);
  const auto control = byod::records::FromJsonText<ByodControlInfo>(body);
  int video = 0;
  int audio = 0;
  IsExitsVideoSwitch(control, video, audio);
  bool edited = false;
  if (video == 1 || video == 2) {
    if (!ControlByod(video, document, target)) return;
    edited = true;
  }
  if (audio == 3) {
    UpdateAudioPortFormatInfo(document);
    edited = true;
  }
  // An unedited control is passed on byte for byte rather than serialised again, which could
  // change its member order and spacing.
  SendControlData(target, message.url, edited ? serialize::ToJsonString(document) : body);
}

bool Proxy::ControlByod(int action, json& document, int target) {
  m_logger->Info("ControlByod type {}", action);
  // Both channels are released for on as well as off, so a repeated on replaces the pair instead
  // of leaving the earlier channels open with their ids lost.
  ReleaseVideoChannel4Host();
  ReleaseVideoChannel4RX9();
  if (action != 1) return true;
  CreateVideoChannel4RX9();
  CreateVideoChannel4Host();
  // Must follow CreateVideoChannel4Host, which chooses the port. If the control named port 5000,
  // the RX9 channel sends to 5000 while the forwarded control carries, say, 65321, so the receiver
  // addresses this relay.
  if (json* format = MemberFor(document, "video_format"); format && (format->is_object() || format->is_null())) {
    (*format)["port"] = m_videoPort4Host;
  }
  try {
    if (m_castTransfer) {
      m_castTransfer->SetChannelForward(m_videoChannelId4Host, m_videoChannelId4RX9);
      m_castTransfer->SetChannelForward(m_videoChannelId4RX9, m_videoChannelId4Host);
    }
  } catch (const std::exception& e) {
    m_logger->Info("ControlByod SetChannelForward failed: {}", e.what());
    // Undo both channels, so that a failed start leaves no half-connected pair; the false return
    // makes OnControlBYOD drop the control.
    ReleaseVideoChannel4Host();
    ReleaseVideoChannel4RX9();
    return false;
  }
  // Sent before OnControlBYOD forwards the edited control, so the target sees an off first and
  // then the on with the new port.
  SendControlData(target, "/byod/v1/status/control", serialize::ToJsonString(json{{"video_switch", "off"}}));
  return true;
}

void Proxy::CreateVideoChannel4RX9() {
  if (!m_castTransfer) return;
  const cast_transfer::DpxVnetInfo vnet = m_castTransfer->GetDpxVnetInfo();
  const std::string remote = DottedAddress(vnet.serverIp);
  const std::string local = DottedAddress(vnet.localIp);
  if (remote.empty()) m_logger->Info("Failed to get rx9 ip");
  if (local.empty()) m_logger->Info("Failed to get vnet ip");
  if (remote.empty() || local.empty()) {
    m_logger->Info("CreateVideoChannel4RX9 failed because of ip unavailable");
    return;
  }
  cast_transfer::ChannelInfo info;
  info.localIp = local;
  info.remoteIp = remote;
  info.remotePort = m_videoRemotePort4RX9;
  info.socketType = cast_transfer::SocketType::Vnet;
  const int id = m_castTransfer->CreateChannel(info);
  // Only ids from 1 up are channels. On failure the id keeps the 0 that the release in ControlByod
  // left, which the other methods read as closed.
  if (id >= 1) m_videoChannelId4RX9 = id;
  m_logger->Info("CreateVideoChannel4RX9 m_videoChannelId4RX9 {} remotrIp {} localIp {}",
                 m_videoChannelId4RX9.load(), remote, local);
}

void Proxy::CreateVideoChannel4Host() {
  if (!m_castTransfer) return;
  // The host's video comes from the host of its UCP channel, on a port the
  // channel learns from the first datagram. A channel that knows no host
  // would give itself, and so the room, to whoever on the network sends to
  // the port first or after 2 s of the host's silence.
  const std::string host = m_castTransfer->GetUcpClientPeerIp(m_hostChannelId);
  // The range has 21 ports and the loop makes 20 tries, so a full round covers all but the port
  // used last.
  for (int attempt = 0; attempt < kHostVideoTries; ++attempt) {
    // Steps before use: the initial 65320 gives 65321 first, and 65340 wraps to 65320. The counter
    // also moves on after a success, so the next start gets a different port.
    m_videoPort4Host = m_videoPort4Host >= kLastHostVideoPort ? kFirstHostVideoPort : m_videoPort4Host + 1;
    cast_transfer::ChannelInfo info;
    info.localPort = m_videoPort4Host;
    info.remoteIp = host;
    const int id = m_castTransfer->CreateChannel(info);
    if (id >= 1) {
      m_videoChannelId4Host = id;
      break;
    }
  }
  m_logger->Info("CreateVideoChannel4Host m_videoChannelId4Host {} m_videoPort4Host {}",
                 m_videoChannelId4Host.load(), m_videoPort4Host);
}

void Proxy::ReleaseVideoChannel4RX9() {
  m_logger->Info("ReleaseVideoChannel4RX9 m_videoChannelId4RX9 {}", m_videoChannelId4RX9.load());
  if (m_videoChannelId4RX9 > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(m_videoChannelId4RX9);
  // Zero marks the slot as closed, which keeps a second release from reaching the module and stops
  // OnRecvChannelData from matching it.
  m_videoChannelId4RX9 = 0;
}

void Proxy::ReleaseVideoChannel4Host() {
  m_logger->Info("ReleaseVideoChannel4Host m_videoChannelId4Host {}", m_videoChannelId4Host.load());
  if (m_videoChannelId4Host > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(m_videoChannelId4Host);
  m_videoChannelId4Host = 0;
}

void Proxy::UpdateAudioPortFormatInfo(json& document) {
  m_logger->Info("UpdateAudioPortFormatInfo");
  json* format = MemberFor(document, "audio_format");
  // A missing or null audio_format is filled in, and an existing object keeps its other members. A
  // value of another kind is left alone, since writing members into it would throw.
  if (!format || !(format->is_object() || format->is_null())) return;
  (*format)["id"] = 3;
  (*format)["name"] = "Corvane Room Audio";
  (*format)["port"] = GenerateAudioPort4Mic();
  (*format)["spk"] = FormatJson(AudioFormat(0));
  (*format)["mic"] = FormatJson(AudioFormat(1));
}

int Proxy::GenerateAudioPort4Mic() {
  m_logger->Info("GenerateAudioPort4Mic start");
  if (!m_castTransfer) return kFirstMicPort;
  // A port is probed by opening a channel on it and closing it at once; the caller gets a number,
  // not a reservation. From the initial 65341 the first candidate is 65342. Nineteen tries cover
  // the 20 ports except the last one used, and if none opens, 65341 is returned unprobed.
  for (int attempt = 0; attempt < kMicPortTries; ++attempt) {
    m_audioPort4Mic = m_audioPort4Mic >= kLastMicPort ? kFirstMicPort : m_audioPort4Mic + 1;
    cast_transfer::ChannelInfo info;
    info.localPort = m_audioPort4Mic;
    const int id = m_castTransfer->CreateChannel(info);
    if (id >= 1) {
      m_castTransfer->ReleaseChannel(id);
      m_logger->Info("GenerateAudioPort4Mic succeed port {}", m_audioPort4Mic);
      return m_audioPort4Mic;
    }
  }
  return kFirstMicPort;
}

// The cast-transfer module's receiving thread: nothing thrown may reach it.
void Proxy::OnRecvChannelData(int channelId, const std::vector<int8_t>& data) {
  // Each id is read once, so the comparison and the target use the same values even if the logic
  // executor changes the channels meanwhile. The tests for > 0 below keep a closed slot from
  // matching channel id 0.
  const int host = m_videoChannelId4Host;
  const int rx9 = m_videoChannelId4RX9;
  int target = 0;
  int direction = 0;
  if (host > 0 && channelId == host) {
    target = rx9;
    direction = 0;
  } else if (rx9 > 0 && channelId == rx9) {
    target = host;
    direction = 1;
  } else {
    return;
  }
  const uint64_t before = m_videoNetCount[direction]++;
  // The value before the increment is tested, so packets 1, 101, 201 and so on are logged in each
  // direction; logging every packet would flood the log.
  if (before % 100 == 0) {
    if (direction == 0) {
      m_logger->Info("OnRecvChannelData from Host channelId {} m_videoNetCount {} m_videoChannelId4Host {} "
                     "m_videoChannelId4RX9 {} size {}",
                     channelId, before + 1, host, rx9, data.size());
    } else {
      m_logger->Info("OnRecvChannelData from RX9 channelId {} m_videoNetCount {} m_videoChannelId4Host {} "
                     "m_videoChannelId4RX9 {} size {}",
                     channelId, before + 1, host, rx9, data.size());
    }
  }
  if (!m_castTransfer) return;
  try {
    m_castTransfer->SendData(target, data);
  } catch (...) {
    // Caught and ignored.
  }
}

void Proxy::OnClientClose(int channelId) {
  m_logger->Info("OnClientClose id {} m_proxyId {}", channelId, m_proxyId);
  // The signal also reports clients of other relays. The loss of either side closes both video
  // channels, as one without the other has nowhere to forward to.
  if (channelId != m_hostChannelId && channelId != m_rx9ChannelId) return;
  ReleaseVideoChannel4Host();
  ReleaseVideoChannel4RX9();
}

}  // namespace marl::byod_proxy
