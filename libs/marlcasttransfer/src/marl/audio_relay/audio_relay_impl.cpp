/*
 * Runs a counted UCP server and keeps the set of peers that take part in the relay conversation.
 * OnStart connects to the cast-transfer module's UCP signals; open, close and reconnect events
 * maintain the peer set, and received data is dispatched by path, reported through m_signals and
 * answered. Start and Stop go the other way and send a request to each peer. The value of a handle
 * decides whether a message leaves through a client channel or through the server. The peer sets
 * have no lock and the handlers change them on the logic executor, so other access has to be
 * serialised with it.
 */
#include "audio_relay_impl.h"

#include <climits>
#include <exception>

#include "audio_relay_records.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/json/json_redact.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::audio_relay {

namespace {

using marl::base::algorithm::EqualIgnoreCase;
using marl::base::json::RedactSecrets;
using marl::base::threading::Fiber;
using marl::cast_transfer::UcpMessageInfo;

// Sent with every answer, also when the body reports code -1: the status says the request was
// handled, the body how it went.
constexpr int kAnswerCode = 200;

// Channel ids of the library's counter stay below 2^31; msglink handles
// start at 2^32.
bool IsChannelId(long long peer) { return peer > 0 && peer <= INT_MAX; }

// Turns a failed lookup into null so that the relay can be constructed without the cast-transfer
// module. Running out of memory says nothing about the module and is passed on.
std::shared_ptr<marl::cast_transfer::CastTransfer> LookUpCastTransfer() {
  try {
    return marl::base::module::ModuleManager::GetInstance()->Get<marl::cast_transfer::CastTransfer>();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

AudioRelayImpl::AudioRelayImpl()
    : m_castTransfer(LookUpCastTransfer()),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio_relay")) {}

AudioRelayImpl::~AudioRelayImpl() = default;

marl::cast_transfer::CastTransfer& AudioRelayImpl::CastTransfer() {
  if (!m_castTransfer) {
    m_logger->Warn("m_castTransfer is null.");
    throw marl::base::exception::MarlException("m_castTransfer is null", marl::base::result::kModuleNotInit);
  }
  return *m_castTransfer;
}

void AudioRelayImpl::OnStart() {
  // The cast-transfer module may have been made after this one.
  if (!m_castTransfer) m_castTransfer = LookUpCastTransfer();
  // Throws when the module is still absent, before any connection is added.
  auto& signals = CastTransfer().GetUcpEventSignals();
  // The connections are owned by this object, so a strong capture would form a cycle and keep it
  // alive. With the weak one, an event delivered after destruction finds null and is dropped.
  // weak_from_this needs an owning shared_ptr, which is why this cannot happen in the constructor.
  std::weak_ptr<AudioRelayImpl> weak = weak_from_this();
  auto executor = Fiber::GetLogicExecutor();
  m_connections.emplace_back(signals.onOpen.Connect(
      [weak](int channelId, long long handle) {
        if (auto self = weak.lock()) self->DealUcpOnOpen(channelId, handle);
      },
      executor, "AudioRelayImpl.ucp.onOpen"));
  m_connections.emplace_back(signals.onClose.Connect(
      [weak](long long handle) {
        if (auto self = weak.lock()) self->DealUcpOnClose(handle);
      },
      executor, "AudioRelayImpl.ucp.onClose"));
  m_connections.emplace_back(signals.onReconnect.Connect(
      [weak](long long handle) {
        if (auto self = weak.lock()) self->DealUcpOnReconnect(handle);
      },
      executor, "AudioRelayImpl.ucp.onReconnect"));
  m_connections.emplace_back(signals.onRecvData.Connect(
      [weak](long long handle, const UcpMessageInfo& message) {
        if (auto self = weak.lock()) self->DealUcpOnRecvData(handle, message);
      },
      executor, "AudioRelayImpl.ucp.onRecvData"));
  // Data from a server we are a client of carries an int channel id; widened, it is looked up in
  // the same peer set as the server's client handles.
  m_connections.emplace_back(signals.onRecvDataFromServer.Connect(
      [weak](int channelId, const UcpMessageInfo& message) {
        if (auto self = weak.lock()) self->DealUcpOnRecvData(static_cast<long long>(channelId), message);
      },
      executor, "AudioRelayImpl.ucp.onRecvData"));
}

// Destroying the scoped connections disconnects them; without this a second OnStart would handle
// each event twice. The server, its count and the peers are left as they are.
void AudioRelayImpl::OnStop() { m_connections.clear(); }

// Starts a server only for the first user and counts the others. A create on port 5000 followed by
// one on 6000 leaves the server on 5000 with count 2, and both return true. A start that gives -1
// is not counted, so the next call tries again.
bool AudioRelayImpl::CreateUcpServer(const marl::cast_transfer::NetInfo& netInfo) {
  m_logger->Info("channelId:{} CreateUcpServer ip:{} port:{}", m_channelId, netInfo.ip, netInfo.port);
  auto& castTransfer = CastTransfer();
  if (m_createNumber == 0 && m_channelId < 0) {
    m_channelId = castTransfer.StartUcpServer(netInfo);
    if (m_channelId != -1) m_listenPort = netInfo.port;
  }
  if (m_channelId == -1) return false;
  const int count = ++m_createNumber;
  m_netInfo = netInfo;
  m_logger->Info("CreateUcpServer m_channelId:{} m_createNumber:{}", m_channelId, count);
  return true;
}

void AudioRelayImpl::ReleaseUcpServer() {
  m_logger->Info("ReleaseUcpServer m_channelId:{} m_createNumber:{}", m_channelId, m_createNumber.load());
  // Surplus releases are ignored; a count below zero would defeat the == 0 test in
  // CreateUcpServer.
  if (m_createNumber <= 0) return;
  // The last user's release stops the server and forgets all peers, including those named through
  // SetUcpClientHandle that never belonged to it.
  if (--m_createNumber == 0 && m_channelId > 0) {
    CastTransfer().StopUcpServer(m_channelId);
    m_channelId = -1;
    m_listenPort = 0;
    m_clientHandles.clear();
    m_knownHandles.clear();
  }
}

// The send is done before its result is combined, so a failure does not cut the loop short. An
// empty peer set would give true, which is why Start and Stop test for it first.
bool AudioRelayImpl::SendToPeers(const char* path, const std::string& body) {
  auto& castTransfer = CastTransfer();
  bool all = true;
  for (const long long handle : m_clientHandles) {
    const bool sent = IsChannelId(handle) ? castTransfer.SendClientUcpData(static_cast<int>(handle), path, body)
                                          : castTransfer.SendUcpData(handle, path, body);
    all = all && sent;
  }
  return all;
}

// True means that each send call succeeded, not that a peer has agreed. Nothing is raised on
// m_signals, which report requests coming from peers.
bool AudioRelayImpl::Start(const AudioRelayInfo& info) {
  if (m_clientHandles.empty()) {
    m_logger->Info("Start failed due to no connected clients");
    return false;
  }
  return SendToPeers(kStartPath, ToJsonText(info));
}

bool AudioRelayImpl::Stop(const std::string& uuid) {
  if (m_clientHandles.empty()) {
    m_logger->Info("Stop failed due to no connected clients");
    return false;
  }
  return SendToPeers(kStopPath, StopBody(uuid));
}

std::vector<ServiceInfo> AudioRelayImpl::GetServiceInfo() {
  // The port a peer can reach: a later CreateUcpServer with another port only
  // counts, and a released server listens nowhere.
  std::vector<ServiceInfo> services{{"audio.relay.port", m_createNumber > 0 ? m_listenPort : 0}};
  m_logger->Info("GetServiceInfo m_channelId:{} serviceName:{} servicePort:{}", m_channelId,
                 services.front().serviceName, services.front().servicePort);
  return services;
}

void AudioRelayImpl::SetUcpClientHandle(long long clientHandle) {
  m_logger->Info("SetUcpClientHandle {}", clientHandle);
  // Zero would otherwise be kept as a peer and, not being a channel id, be sent to through the
  // server.
  if (clientHandle == 0) return;
  m_clientHandles.insert(clientHandle);
  m_knownHandles.insert(clientHandle);
}

void AudioRelayImpl::DealUcpOnOpen(int channelId, long long clientHandle) {
  // The signal covers all servers of the cast-transfer module; clients of the others are not relay
  // peers.
  if (channelId != m_channelId) return;
  m_clientHandles.insert(clientHandle);
  m_knownHandles.insert(clientHandle);
  m_logger->Info("DealUcpOnOpen m_channelId:{} clientHandle:{}", m_channelId, clientHandle);
}

void AudioRelayImpl::DealUcpOnClose(long long clientHandle) {
  // The handle stays in m_knownHandles, which is what lets DealUcpOnReconnect take the peer back.
  m_clientHandles.erase(clientHandle);
  m_logger->Info("DealUcpOnClose clientHandle:{}", clientHandle);
}

void AudioRelayImpl::DealUcpOnReconnect(long long clientHandle) {
  // A peer of another server never becomes a relay peer by resuming: it would
  // then be heard on relay starts and get the relay requests with their keys.
  if (!m_knownHandles.count(clientHandle)) return;
  m_clientHandles.insert(clientHandle);
  m_logger->Info("DealUcpOnReconnect clientHandle:{}", clientHandle);
}

// Echoes the request's id and path so that the peer can match the reply to its request.
void AudioRelayImpl::Answer(long long handle, const UcpMessageInfo& request, const std::string& body) {
  auto& castTransfer = CastTransfer();
  if (IsChannelId(handle)) {
    // The room is the server here: the reply goes back over the client.
    castTransfer.UcpClientReply(static_cast<int>(handle), kAnswerCode, request.reqid, request.url, body);
  } else {
    castTransfer.UcpReply(handle, kAnswerCode, request.reqid, request.url, body);
  }
}

void AudioRelayImpl::DealUcpOnRecvData(long long clientHandle, const UcpMessageInfo& message) {
  // Messages of strangers get neither an answer nor a log line.
  if (!m_clientHandles.count(clientHandle)) return;
  // A start body can carry enc_key, so the text is redacted before it is logged.
  m_logger->Info("recv url:{} data:{}", message.url, RedactSecrets(message.data));
  if (EqualIgnoreCase(message.url, kVersionPath)) {
    Answer(clientHandle, message, VersionBody());
  } else if (EqualIgnoreCase(message.url, kStartPath)) {
    // A body that is no JSON object leaves the defaults in place; the start is still reported and
    // answered with code 0 and an empty uuid.
    AudioRelayInfo info;
    const auto body = ParseBody(message.data);
    if (body.is_object()) FromJson(body, info);
    m_signals.onRequestStart(info);
    Answer(clientHandle, message, ResultBody(0, info.uuid));
    m_logger->Info("recv url:{} uuid:{} onRequestStart", message.url, info.uuid);
  } else if (EqualIgnoreCase(message.url, kStopPath)) {
    std::string uuid;
    bool read = false;
    const auto body = ParseBody(message.data);
    if (body.is_object()) {
      // The answer tells whether a uuid was read, while the signal needs only an object: {} raises
      // a stop with an empty uuid and answers -1, [1] answers -1 without a signal.
      read = marl::base::json::GetJsonValue(body, "uuid", uuid);
      m_signals.onRequestStop(uuid);
    }
    m_logger->Info("recv url:{} uuid:{} onRequestStop", message.url, uuid);
    Answer(clientHandle, message, ResultBody(read ? 0 : -1, uuid));
  }
}

MARL_REGISTER_COMPONENT_MODULE(AudioRelay, AudioRelayImpl, "");

}  // namespace marl::audio_relay
