/*
 * Owns the BYOD sessions by handle and links them to the UCP transport, the RPC login, the driver
 * and the application. Init finds the modules and connects their signals; connection events then
 * make or end sessions, and incoming data goes to the session of its handle. What sessions emit
 * returns through signals to OnRequest, OnReply and OnChannelSendData. m_clientHandle names the
 * current session, and BYOD state and availability reports from another handle are dropped. The
 * object must be held by a shared_ptr before Init. Transport and login events run on the logic
 * executor, while speaker samples arrive on the driver's own.
 */
#include "marl/byod/session_manage/session_manage.h"

#include <exception>
#include <utility>

#include "marl/audio/audio.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/bind_weak.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session/session_factory.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "marl/base/json/json_helper.h"
#include "marl/video/video.h"

namespace marl::byod {

namespace {

using base::threading::BindWeak;
using base::threading::Fiber;
using rpc_client::ConnectState;

constexpr int kRpcByodPort = 64007;
constexpr int kFirstMediaPort = 65320;
constexpr int kLastMediaPort = 65340;

// The first and every 500th of a repeated event.
constexpr bool Thinned(uint64_t count) { return count == 1 || count % 500 == 0; }

template <typename T>
std::shared_ptr<T> Find(base::log::Logger& logger, const char* name) {
  std::shared_ptr<T> found;
  // A look-up that throws and one that returns null end the same way, as an empty pointer and one
  // warning, so callers have a single case to check.
  try {
    found = base::module::ModuleManager::GetInstance()->Get<T>(true);
  } catch (const std::exception&) {
  }
  if (!found) logger.Warn("module {} not available", name);
  return found;
}

}  // namespace

SessionManage::SessionManage() : m_logger(base::log::LogManager::GetCommonLogger("marl.byod.session_manage")) {}

// A second Stop after an explicit one finds no sessions or connections left.
SessionManage::~SessionManage() { Stop(); }

// Each look-up stands alone: an absent module leaves only its own handle
// empty, and every use checks its handle.
void SessionManage::Init() {
  m_castTransfer = Find<cast_transfer::CastTransfer>(*m_logger, "cast_transfer");
  m_video = Find<video::Video>(*m_logger, "video");
  m_rpcClient = Find<rpc_client::RpcClient>(*m_logger, "rpc_client");
  m_audio = Find<audio::Audio>(*m_logger, "audio");
  m_driver = Find<Driver>(*m_logger, "driver");
  // Connected before the support check, and each group of connections is skipped when its module
  // is absent.
  InitSignal();
  if (m_driver && !m_driver->IsSupportByod()) {
    // This value is sticky: SetByodAvailableState won't replace it afterwards, so ordinary
    // connection events can't make an unsupported driver look usable.
    SetByodAvailableState(AvailableDriverUnsupport);
    onByodAvailableState(m_availableState);
  }
  if (m_audio) {
    m_audio->SetSingleChannelMode(false);
    m_audio->ForceHandleShareAec(false);
    m_audio->SetAudioBypass(1);
  }
}

void SessionManage::InitSignal() {
  // The callbacks hold the manager weakly, so a signal delivered after its destruction does
  // nothing. Running them on the logic executor keeps them from changing the session map at the
  // same time, as the map has no lock.
  std::weak_ptr<SessionManage> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_castTransfer) {
    auto& ucp = m_castTransfer->GetUcpEventSignals();
    m_connections.emplace_back(ucp.onOpen.Connect(
        BindWeak(weak, [](const auto& self, int c, long long h) { self->OnOpen(c, h); }), logic,
        "SessionManage.onOpen"));
    m_connections.emplace_back(ucp.onReconnect.Connect(
        BindWeak(weak, [](const auto& self, long long h) { self->OnReconnect(h); }), logic,
        "SessionManage.onReconnect"));
    // A client session is stored under its channel id, so the id is widened and used as a handle
    // here and for data from the server.
    m_connections.emplace_back(ucp.onClientReconnect.Connect(
        BindWeak(weak, [](const auto& self, int c) { self->OnReconnect(static_cast<long long>(c)); }), logic,
        "SessionManage.onClientReconnect"));
    m_connections.emplace_back(ucp.onClose.Connect(
        BindWeak(weak, [](const auto& self, long long h) { self->OnClose(h); }), logic, "SessionManage.onClose"));
    m_connections.emplace_back(ucp.onAuthError.Connect(
        BindWeak(weak, [](const auto& self, int c, cast_transfer::ErrorType t) { self->OnAuthError(c, t); }), logic,
        "SessionManage.onAuthError"));
    m_connections.emplace_back(ucp.onRecvData.Connect(
        BindWeak(weak, [](const auto& self, long long h, const cast_transfer::UcpMessageInfo& m) {
          self->OnRecvData(h, m);
        }),
        logic, "SessionManage.onRecvData"));
  }
  if (m_rpcClient) {
    m_connections.emplace_back(m_rpcClient->GetRpcClientSignals().onLoginStateChanged.Connect(
        BindWeak(weak, [](const auto& self, ConnectState s, int) { self->OnLoginStateChanged(s); }), logic,
        "SessionManage.onLoginStateChanged"));
  }
  if (m_driver) {
    // Connected without an executor, so the samples aren't queued on the logic executor. For that
    // reason the handler uses the atomic m_byodOn and not the session map.
    m_connections.emplace_back(m_driver->onDriverSpkData.Connect(
        BindWeak(weak, [](const auto& self, unsigned long channels, unsigned int rate,
                          const std::vector<int16_t>& samples) { self->OnDriverSpkData(channels, rate, samples); })));
  }
  if (m_castTransfer) {
    m_connections.emplace_back(m_castTransfer->GetUcpEventSignals().onRecvDataFromServer.Connect(
        BindWeak(weak, [](const auto& self, int c, const cast_transfer::UcpMessageInfo& m) {
          self->OnRecvData(static_cast<long long>(c), m);
        }),
        logic, "SessionManage.onRecvDataFromServer"));
  }
  // Started after the speaker handler is connected, so the first samples already have a receiver.
  if (m_driver) m_driver->StartAudio();
}

void SessionManage::Stop() {
  // Cleared first, so speaker samples that still arrive during the shutdown are no longer passed
  // to the audio module.
  m_byodOn = false;
  if (m_driver) m_driver->StopAudio();
  // Walk a copy: a session's state report may reach this manager while it
  // stops.
  auto sessions = m_sessions;
  for (auto& [handle, session] : sessions) {
    if (session) session->UnInit();
  }
  m_sessions.clear();
  // Released after the sessions have stopped, because the off and stop messages they send from
  // UnInit travel over these connections.
  m_connections.clear();
}

// The caller must have checked m_castTransfer. The TLS setting is remembered because OnRequest
// needs it later to judge a server link that carries a media key.
void SessionManage::StartServer(const cast_transfer::NetInfo& info) {
  m_serverTls = info.enableSsl;
  if (!info.enableSsl && !m_clearServerLogged) {
    m_clearServerLogged = true;
    m_logger->Warn("BYOD UCP server without TLS: media keys travel in clear");
  }
  m_currentChannelId = m_castTransfer->StartUcpServer(info);
  m_logger->Info("StartUcpServer channelId {}", m_currentChannelId);
}

void SessionManage::InitByod(const ByodParam& param) {
  m_byodParam = param;
  // A minimum of 0 means no range was given, and both ends are then replaced: the maximum passed
  // with it is ignored and the range becomes 65320 to 65340.
  if (m_byodParam.mediaPortMin == 0) {
    m_byodParam.mediaPortMin = kFirstMediaPort;
    m_byodParam.mediaPortMax = kLastMediaPort;
  }
  // The old server and its sessions go first, as m_currentChannelId can hold only one server. They
  // go even when no new server can be started.
  ReleaseServer();
  if (!m_castTransfer) return;
  cast_transfer::NetInfo info;
  info.enableSsl = param.enableSsl;
  info.port = param.port;
  info.ip = "0.0.0.0";
  StartServer(info);
}

void SessionManage::ReleaseServer() {
  if (m_castTransfer) {
    m_castTransfer->StopUcpServer(m_currentChannelId);
    m_currentChannelId = 0;
  }
  // Handles are gathered first and erased afterwards, because erasing inside the range loop would
  // invalidate its iterator. Only sessions of the server kind are ended; the client, RPC and hard
  // ones don't depend on the server.
  std::vector<long long> released;
  for (auto& [handle, session] : m_sessions) {
    if (!session || session->GetChannelType() != ChannelUcpServer) continue;
    session->UnInit();
    released.push_back(handle);
  }
  for (long long handle : released) m_sessions.erase(handle);
}

bool SessionManage::CreateServer(const NetInfo& info) {
  ReleaseServer();
  // Checked after the release, so a call with another server kind returns false and leaves no
  // server running.
  if (!m_castTransfer || info.serverKind != 1) return false;
  cast_transfer::NetInfo server;
  server.enableSsl = info.enableSsl;
  server.port = info.port;
  server.ip = info.ip;
  server.socketType = static_cast<cast_transfer::SocketType>(info.socketType);
  server.enableUsbKeyAuth = info.enableUsbKeyAuth;
  StartServer(server);
  // A channel id of 1 or more means the server was started.
  return m_currentChannelId >= 1;
}

bool SessionManage::GetByodAvailable() {
  m_logger->Info("GetByodAvailable m_sessions size:{}", m_sessions.size());
  for (auto& [handle, session] : m_sessions) {
    if (session && session->GetByodAvailable()) return true;
  }
  return false;
}

void SessionManage::StartByod(const std::string& hostIp) {
  m_logger->Info("StartByod hostIp {}", hostIp);
  // A hard session takes precedence whatever host was named. Otherwise the available session of
  // that host is used, and failing that the first session in the map. With no session at all
  // nothing happens beyond the log.
  if (auto hard = GetHardSession()) {
    m_logger->Info("StartByod hard session handle{}", hard->GetClientHandle());
    // Set before the start, because the session reports its new state during StartByod and
    // OnByodState drops reports whose handle isn't the current one.
    m_clientHandle = hard->GetClientHandle();
    hard->StartByod();
  } else {
    auto session = GetSessionByIp(hostIp);
    if (!session) session = GetFirstSession();
    if (session) {
      m_logger->Info("StartByod session handle{}", session->GetClientHandle());
      m_clientHandle = session->GetClientHandle();
      session->StartByod();
    }
  }
  m_logger->Info("StartByod session end {}", hostIp);
}

void SessionManage::StopByod() {
  if (auto session = CurrentSession()) session->StopByod(1);
}

void SessionManage::SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host) {
  m_logger->Info("SetByodHandle handle {} type {} ip {} ", handle, static_cast<int>(type), host.ip);
  // Remembered before the handle is checked: OnOpen compares the channel with this id and takes
  // the host from here, since that event carries only numbers. A handle below 1 thus also forgets
  // the client channel.
  if (type == ChannelUcpClient) {
    m_currentClientChannelId = static_cast<int>(handle);
    m_clientHostInfo = host;
  }
  // A handle of 1 or more means connected, and its session becomes current before it is created,
  // so reports made during Init are accepted. Anything lower means the link is gone.
  if (handle >= 1) {
    m_clientHandle = handle;
    CreateSession(handle, type, host);
    return;
  }
  SetByodAvailableState(AvailableUnknown);
  onByodAvailableState(AvailableUnknown);
  if (type == ChannelHard) DestroyHardSession();
  if (type == ChannelUcpClient) DestroyUcpClientSession();
  // Cleared after the sessions are destroyed: the off state a session reports while closing is
  // accepted only as long as its handle is still the current one.
  m_clientHandle = 0;
}

ByodCapability SessionManage::GetByodCapability() {
  // The members are refreshed only when there is a current session. Otherwise the result of the
  // last refresh is returned, or the defaults if there was none.
  if (auto session = CurrentSession()) {
    m_capability.hostIp = session->GetHostIp();
    m_capability.enable = m_byodState == ByodStateOn;
    m_capability.cameraAvailable = true;
    m_capability.micAvailable = true;
    m_capability.spkAvailable = true;
    m_capability.cameraName = "Corvane Room Video";
    m_capability.micName = "Corvane Room Audio";
    m_capability.spkName = "Corvane Room Audio";
    const ByodStatusInfo status = session->GetByodStatusInfo();
    m_capability.status.cameraMute = status.cameraMute;
    m_capability.status.micMute = status.micMute;
    m_capability.status.spkMute = status.spkMute;
    m_capability.status.spkVol = status.spkVol;
  }
  return m_capability;
}

void SessionManage::ControlByod(const std::string& hostIp, const ByodStatusInfo& status) {
  // Only a match by host makes its session current. The fallback applies the switches to the first
  // session and leaves m_clientHandle as it was.
  if (auto session = GetSessionByIp(hostIp)) {
    m_logger->Info("ControlByod session handle{}", session->GetClientHandle());
    m_clientHandle = session->GetClientHandle();
    session->ControlByod(status);
  } else if (auto first = GetFirstSession()) {
    m_logger->Info("ControlByod firt session handle{}", first->GetClientHandle());
    first->ControlByod(status);
  }
}

ByodState SessionManage::GetByodState() {
  m_logger->Info("GetByodState :{}", static_cast<int>(m_byodState));
  return m_byodState;
}

void SessionManage::SetShareAudioEnable(bool enable) {
  m_logger->Info("SetShareAudioEnable enable {}", enable);
  // Kept here as well as passed on, because CreateSession hands the flag to sessions made later.
  m_shareAudioEnable = enable;
  if (m_driver) enable ? m_driver->StartShareAudio() : m_driver->StopShareAudio();
  if (auto session = CurrentSession()) session->SetShareAudioEnable(enable);
  // Left out while hard audio is enabled; the share stream and the session have been switched
  // above in either case.
  if (m_driver && !m_hardAudioEnable) m_driver->SetShareAudio(enable);
}

int SessionManage::GetAudioTalkId() {
  auto session = GetRpcSession();
  return session ? session->GetAudioTalkId() : 0;
}

bool SessionManage::ConnectByodServer(const ChannelInfo& info) {
  if (auto session = CurrentSession()) return session->ConnectByodServer(info);
  m_logger->Warn("ConnectByodServer Connect failed because of no valid session");
  return false;
}

bool SessionManage::DisconnectByodServer() {
  if (auto session = CurrentSession()) return session->DisconnectByodServer();
  m_logger->Warn("DisconnectByodServer disconnect failed because of no valid session or no valid channelid");
  return false;
}

void SessionManage::SetHardAudioEnable(bool enable) {
  m_logger->Info("SetHardAudioEnable enable {}", enable);
  m_hardAudioEnable = enable;
  if (auto session = CurrentSession()) session->SetHardAudioEnable(enable);
}

ByodAvailableState SessionManage::GetByodAvailableState() {
  m_logger->Info("GetByodAvailableState {}", static_cast<int>(m_availableState));
  return m_availableState;
}

void SessionManage::SetHostByodMode(bool mode) {
  if (mode) {
    auto session = CurrentSession();
    // Assigned directly, so the session's own state replaces even AvailableDriverUnsupport. The
    // other branch goes through the setter, which keeps that value.
    m_availableState = session ? session->GetByodAvailableState() : AvailableUnknown;
  } else {
    SetByodAvailableState(AvailableHostUnsupport);
  }
  onByodAvailableState(m_availableState);
  m_logger->Info("SetHostByodMode mode {} m_availableState {}", mode, static_cast<int>(m_availableState));
}

void SessionManage::SetByodConnectingHandle(long long handle, ByodChannelType type) {
  m_logger->Info("SetByodConnectingHandle handle {} type {}", handle, static_cast<int>(type));
  // A handle of 0 or less stands for a failed or ended attempt and reads as disconnected. A
  // positive one is an attempt under way, whose result is still unknown.
  const ByodAvailableState value = handle <= 0 ? AvailableDisconnect : AvailableUnknown;
  SetByodAvailableState(value);
  onByodAvailableState(value);
  // OnAuthError compares against this handle, so a failed login on another channel doesn't change
  // the availability.
  m_connectingHandle = handle;
}

void SessionManage::CreateSession(long long clientHandle, ByodChannelType type, const HostInfo& host) {
  // A handle that already has a session is a link that came back. The session is told so and keeps
  // its state, and the type and host passed in are ignored.
  if (auto existing = GetSession(clientHandle)) {
    existing->Reconnected();
    return;
  }
  if (type < ChannelUcpServer || type > ChannelUcpClient) return;
  // A hard session lifts the sticky driver state. It has to be assigned directly, as the setter
  // would refuse to leave it.
  if (type == ChannelHard && m_availableState == AvailableDriverUnsupport) {
    m_availableState = AvailableUnknown;
    onByodAvailableState(AvailableUnknown);
  }
  auto session = GetSessionFactory()(clientHandle, host.ip, type);
  if (!session) return;
  // Order matters: Init may already send, as a UCP client session does with its capability, so the
  // signals must be connected first. The session must also be in the map by then, because handlers
  // look it up by handle.
  ConnectSession(session);
  m_sessions[clientHandle] = session;
  session->SetHostInfo(host);
  session->Init();
  // Brings the new session up to the switches set before it existed.
  session->SetShareAudioEnable(m_shareAudioEnable);
  session->SetHardAudioEnable(m_hardAudioEnable);
  m_byodType = session->GetChannelType();
  m_logger->Info("create session ip {} handle:{}", host.ip, clientHandle);
}

void SessionManage::ConnectSession(const std::shared_ptr<ByodSession>& session) {
  std::weak_ptr<SessionManage> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  m_connections.emplace_back(session->onReply.Connect(
      BindWeak(weak, [](const auto& self, long long h, const ReplyData& r) { self->OnReply(h, r); }), logic,
      "SessionManage.onReply"));
  m_connections.emplace_back(session->onRequest.Connect(
      BindWeak(weak, [](const auto& self, long long h, const RequestData& r, ByodChannelType t) {
        self->OnRequest(h, r, t);
      }),
      logic, "SessionManage.onRequest"));
  // The two state signals are connected without an executor, unlike the rest, so they aren't
  // queued behind other work on the logic executor.
  m_connections.emplace_back(session->onByodState.Connect(
      BindWeak(weak, [](const auto& self, long long h, ByodState s, ByodErrorState e) { self->OnByodState(h, s, e); })));
  m_connections.emplace_back(session->onHostByodState.Connect(
      BindWeak(weak, [](const auto& self, long long h, bool open) { self->OnHostByodState(h, open); })));
  m_connections.emplace_back(session->onChannelSendData.Connect(
      BindWeak(weak, [](const auto& self, int c, const std::vector<int8_t>& d) { self->OnChannelSendData(c, d); }),
      logic, "SessionManage.onChannelSendData"));
  m_connections.emplace_back(session->onByodStatusChanged.Connect(
      BindWeak(weak, [](const auto& self, long long, const ByodStatusInfo& s) { self->onByodStatusInfoChanged(s); }),
      logic, "SessionManage.onByodStatusChanged"));
  m_connections.emplace_back(session->onAudioTalkIdChanged.Connect(
      BindWeak(weak, [](const auto& self, int id) { self->OnAudioTalkId(id); }), logic,
      "SessionManage.onAudioTalkIdChanged"));
  m_connections.emplace_back(session->onByodConnectState.Connect(
      BindWeak(weak, [](const auto& self, ConnectServerState s, int id) { self->OnByodConnectState(s, id); }), logic,
      "SessionManage.onByodConnectState"));
  m_connections.emplace_back(session->onByodAvailable.Connect(
      BindWeak(weak, [](const auto& self, bool open) { self->OnByodAvailable(open); }), logic,
      "SessionManage.onByodAvailable"));
  m_connections.emplace_back(session->onByodAvailableState.Connect(
      BindWeak(weak, [](const auto& self, long long h, ByodAvailableState s) { self->OnByodAvailableState(h, s); }),
      logic, "SessionManage.onByodAvailableState"));
}

void SessionManage::DestroySession(long long clientHandle) {
  m_logger->Info("DestroySession clientHandle:{}", clientHandle);
  auto it = m_sessions.find(clientHandle);
  if (it == m_sessions.end() || !it->second) return;
  // Taken out of the map before it is stopped, so a report it makes meanwhile finds no session
  // under the handle. The local pointer keeps it alive until UnInit returns. An unknown handle is
  // no error, which lets OnClose follow an earlier removal.
  auto session = std::move(it->second);
  m_sessions.erase(it);
  session->UnInit();
}

void SessionManage::DestroyHardSession() {
  std::vector<long long> destroyed;
  for (auto& [handle, session] : m_sessions) {
    if (!session || session->GetChannelType() != ChannelHard) continue;
    m_logger->Info("DestroyHardSession clientHandle:{}", session->GetClientHandle());
    session->UnInit();
    destroyed.push_back(handle);
  }
  // Erased after the loop, so the iteration above stays valid.
  for (long long handle : destroyed) m_sessions.erase(handle);
}

void SessionManage::DestroyUcpClientSession() {
  std::vector<long long> destroyed;
  for (auto& [handle, session] : m_sessions) {
    if (!session || session->GetChannelType() != ChannelUcpClient) continue;
    m_logger->Info("DestroyUcpClientSession clientHandle:{}", session->GetClientHandle());
    session->UnInit();
    destroyed.push_back(handle);
  }
  for (long long handle : destroyed) m_sessions.erase(handle);
}

std::shared_ptr<ByodSession> SessionManage::GetSession(long long clientHandle) const {
  // Uses find, since indexing the map would insert an empty session for each unknown handle.
  auto it = m_sessions.find(clientHandle);
  return it == m_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<ByodSession> SessionManage::GetSessionByIp(const std::string& hostIp) {
  m_logger->Info("GetSessionByIp hostip {} session size {}", hostIp, m_sessions.size());
  for (auto& [handle, session] : m_sessions) {
    // The host must match and the session must report itself available. A connected but
    // unavailable room is therefore not found, and callers go on to their fallback.
    if (session && session->GetHostIp() == hostIp && session->GetByodAvailable()) return session;
  }
  return nullptr;
}

std::shared_ptr<ByodSession> SessionManage::GetHardSession() {
  m_logger->Info("GetHardSession  session size {}", m_sessions.size());
  for (auto& [handle, session] : m_sessions) {
    if (session && session->GetChannelType() == ChannelHard) return session;
  }
  return nullptr;
}

std::shared_ptr<ByodSession> SessionManage::GetRpcSession() {
  m_logger->Info("GetRpcSession  session size {}", m_sessions.size());
  for (auto& [handle, session] : m_sessions) {
    if (session && session->GetChannelType() == ChannelRpc) return session;
  }
  return nullptr;
}

std::shared_ptr<ByodSession> SessionManage::GetFirstSession() {
  for (auto& [handle, session] : m_sessions) {
    if (session) return session;
  }
  return nullptr;
}

void SessionManage::SetByodAvailableState(ByodAvailableState state) {
  m_logger->Info("SetByodAvailableState old state {} new state {}", static_cast<int>(m_availableState),
                 static_cast<int>(state));
  // AvailableDriverUnsupport survives every call here. It is left only by the direct assignments
  // in CreateSession, for a hard session, and in SetHostByodMode.
  if (m_availableState != AvailableDriverUnsupport) m_availableState = state;
}

void SessionManage::OnOpen(int channelId, long long clientHandle) {
  m_logger->Info("OnOpen channelId {} currnetChannelId {} currnetClientChannelId {} clientHandle {}", channelId,
                 m_currentChannelId, m_currentClientChannelId, clientHandle);
  // One server channel carries many peers, so a server session is stored under the peer's client
  // handle and its address is asked from the transport. A client channel has one peer, and the
  // channel id itself is the key. If SetByodHandle has already made that session, CreateSession
  // treats the opening as a reconnect.
  if (channelId == m_currentChannelId) {
    if (!m_castTransfer) return;
    const cast_transfer::NetInfo peer = m_castTransfer->GetClientNetInfo(clientHandle);
    CreateSession(clientHandle, ChannelUcpServer, HostInfo{peer.ip, peer.port});
  } else if (channelId == m_currentClientChannelId) {
    CreateSession(channelId, ChannelUcpClient, m_clientHostInfo);
  }
}

void SessionManage::OnReconnect(long long handle) {
  m_logger->Info("OnReconnect channelId {} clientChannelId {} clientHandle {}", m_currentChannelId,
                 m_currentClientChannelId, handle);
  // Takes either kind of key, a peer's handle on the server or a client channel id. Only the
  // availability is reset; the session stays in the map. The stored value is emitted, so an
  // unsupported driver is still reported as such.
  if (handle == m_clientHandle || handle == m_currentClientChannelId) {
    SetByodAvailableState(AvailableUnknown);
    onByodAvailableState(m_availableState);
  }
}

void SessionManage::OnClose(long long clientHandle) {
  m_logger->Info("OnClose channelId {} clientHandle {}", m_currentChannelId, clientHandle);
  DestroySession(clientHandle);
}

void SessionManage::OnAuthError(int channelId, cast_transfer::ErrorType type) {
  m_logger->Info("OnAuthError channelId {} errorType {}", channelId, static_cast<int>(type));
  if (static_cast<long long>(channelId) == m_connectingHandle) {
    SetByodAvailableState(AvailableDisconnect);
    onByodAvailableState(AvailableDisconnect);
  }
}

void SessionManage::OnRecvData(long long handle, const cast_transfer::UcpMessageInfo& message) {
  if (auto session = GetSession(handle)) {
    session->OnRequest(ByodMessage{message.url, message.data, message.reqid});
  } else if (message.url == "/dpxctl/v1/capabilities") {
    SendCapabilitiesNotify(handle);
  }
  // Checked after the dispatch, so the session still handles and answers this message before it is
  // ended.
  if (message.url == "/devctl/v1/dump") DestroySession(handle);
}

void SessionManage::SendCapabilitiesNotify(long long clientHandle) {
  RequestData request;
  request.url = "/dpxctl/v1/capabilities_notify";
  request.data = serialize::ToJsonString(nlohmann::json{{"byod_state_query", "v2"}});
  // No session exists to name a channel type, so the server type is given, which selects
  // SendUcpData for the handle.
  OnRequest(clientHandle, request, ChannelUcpServer);
  m_logger->Info("Hard handle state reply");
}

void SessionManage::OnRequest(long long clientHandle, const RequestData& request, ByodChannelType type) {
  m_logger->Info("OnRequest clientHandle {} url {}", clientHandle, request.url);
  // No session is looked up from here on. A message sent from UnInit therefore still goes out when
  // it is delivered after its session has left the map.
  if (!m_castTransfer) return;
  // The room relies on the key it is sent, so it still goes; a link without
  // TLS is only reported, once.
  if (!m_clearKeyLogged && request.data.find("\"enc_key\"") != std::string::npos) {
    // A client link has its own TLS setting and is asked for it, while the other types use the one
    // the server was started with.
    const bool tls = type == ChannelUcpClient ? m_castTransfer->GetClientNetInfo(clientHandle).enableSsl : m_serverTls;
    if (!tls) {
      m_clearKeyLogged = true;
      m_logger->Warn("BYOD key sent without TLS");
    }
  }
  // Server and hard sessions are addressed by peer handle, client sessions by channel id, hence
  // the narrowing in the other branch. A request of the RPC type matches neither and isn't sent.
  if (type == ChannelUcpServer || type == ChannelHard) {
    m_castTransfer->SendUcpData(clientHandle, request.url, request.data);
  } else if (type == ChannelUcpClient) {
    m_castTransfer->SendClientUcpData(static_cast<int>(clientHandle), request.url, request.data);
  }
}

void SessionManage::OnReply(long long clientHandle, const ReplyData& reply) {
  m_logger->Info("OnReply clientHandle {} reqid {} url {} code {}", clientHandle, reply.reqId, reply.url, reply.code);
  if (m_castTransfer) m_castTransfer->UcpReply(clientHandle, reply.code, reply.reqId, reply.url, reply.data);
}

void SessionManage::OnChannelSendData(int channelId, const std::vector<int8_t>& data) {
  if (!m_castTransfer) return;
  // A failed send costs only its own packet: it is logged and the next one is tried as usual.
  try {
    m_castTransfer->SendData(channelId, data);
    // A line for every media packet (hundreds a second) overran the log caps
    // within minutes: the first and every 500th per channel. Packets come in
    // runs per channel, so the last channel's counter is kept at hand (map
    // nodes do not move).
    if (!m_lastSendCount || channelId != m_lastSendChannel) {
      m_lastSendChannel = channelId;
      m_lastSendCount = &m_channelSendCount[channelId];
    }
    // Raised before the test, because a count of 0 would pass as well. Packets 1, 500 and 1000 of
    // a channel are logged, and a send that threw isn't counted.
    if (Thinned(++*m_lastSendCount)) {
      m_logger->Info("OnChannelSendData channelId {} size {}", channelId, data.size());
    }
  } catch (const base::exception::MarlException& e) {
    m_logger->Warn("OnChannelSendDatafailed, marl error = [{}]", e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("OnChannelSendData failed, error = [{}]", e.what());
  }
}

void SessionManage::OnByodState(long long clientHandle, ByodState state, ByodErrorState error) {
  m_logger->Info("OnByodState clientHandle {} m_clientHandle {} open {}", clientHandle, m_clientHandle,
                 static_cast<int>(state));
  // Several sessions may be connected at once; only the current one decides the state shown to the
  // application.
  if (clientHandle != m_clientHandle) return;
  if (auto session = GetSession(clientHandle)) m_byodType = session->GetChannelType();
  m_byodState = state;
  // A copy of the state for the driver's speaker callback, which must not read m_byodState from
  // its own thread.
  m_byodOn = state == ByodStateOn;
  m_byodErrorState = error;
  onByodState(state, error);
}

void SessionManage::OnHostByodState(long long clientHandle, bool open) {
  m_logger->Info("OnHostByodState clientHandle {} open {}", clientHandle, open);
  // A room that becomes available makes its session the current one, so the availability state it
  // reports next passes the handle check in OnByodAvailableState. A room that closes leaves the
  // current handle alone.
  if (open) m_clientHandle = clientHandle;
  onByodAvailable(open);
}

void SessionManage::OnByodAvailableState(long long clientHandle, ByodAvailableState state) {
  m_logger->Info("OnByodAvailableState clientHandle {} m_clientHandle {} state {} m_availableState {}", clientHandle,
                 m_clientHandle, static_cast<int>(state), static_cast<int>(m_availableState));
  if (clientHandle != m_clientHandle) return;
  SetByodAvailableState(state);
  onByodAvailableState(state);
}

void SessionManage::OnAudioTalkId(int talkId) {
  m_logger->Info("OnAudioTalkId talkId {}", talkId);
  onAudioTalkIdChanged(talkId);
}

void SessionManage::OnByodConnectState(ConnectServerState state, int id) {
  m_logger->Info("OnByodConnectState state {} id {}", static_cast<int>(state), id);
  onByodConnectState(state, id);
}

void SessionManage::OnByodAvailable(bool open) {
  m_logger->Info("OnByodAvailable open {}", open);
  onByodAvailable(open);
}

void SessionManage::OnLoginStateChanged(ConnectState state) {
  m_logger->Info("OnLoginStateChanged connectState {} current state {}", static_cast<int>(state),
                 static_cast<int>(m_loginState));
  switch (state) {
    case ConnectState::Connected: {
      // Returns before the login state is recorded, so a later Connected event is checked afresh
      // and not taken for a repeat.
      if (m_rpcClient && !m_rpcClient->IsSupportProjection()) {
        m_logger->Warn("OnLoginStateChanged IsSupportProjection = false");
        return;
      }
      if (m_loginState == ConnectState::Connected) return;
      m_loginState = ConnectState::Connected;
      const std::string host = m_rpcClient ? m_rpcClient->GetHostInfo().ip : std::string();
      // The RPC session is stored under handle 0. After a reconnect it is still in the map, so the
      // sequence Connected, Reconnecting, Connected ends in Reconnected() on the same session and
      // not in a second one.
      CreateSession(0, ChannelRpc, HostInfo{host, kRpcByodPort});
      m_clientHandle = 0;
      break;
    }
    case ConnectState::Disconnected:
    case ConnectState::ConnectFailed:
      // The two states are compared separately, so ConnectFailed after Disconnected runs through
      // again. That is harmless, as DestroySession finds no session 0 the second time.
      if (m_loginState == state) return;
      m_loginState = state;
      DestroySession(0);
      break;
    case ConnectState::Reconnecting:
      if (m_loginState == ConnectState::Reconnecting) return;
      // The session is kept, since the login may come back. Recording the state is what lets the
      // next Connected event through its own check for repeats.
      m_loginState = ConnectState::Reconnecting;
      SetByodAvailableState(AvailableUnknown);
      onByodAvailableState(AvailableUnknown);
      break;
    default:
      break;
  }
}

// Runs on the driver's speaker executor; nothing thrown here may reach it.
void SessionManage::OnDriverSpkData(unsigned long channels, unsigned int sampleRate,
                                    const std::vector<int16_t>& samples) {
  ++m_spkDataCount;
  // Logs calls 1, 1001, 2001 and so on, whether or not BYOD is on.
  if (m_spkDataCount % 1000 == 1) {
    m_logger->Info("OnDriverSpkData size: {} count {}", samples.size(), m_spkDataCount);
  }
  // Outside BYOD the room speaker's sound is no microphone of ours: a share
  // after BYOD would get it mixed into its own.
  if (!m_audio || !m_byodOn.load()) return;
  try {
    m_audio->PostMicFraming(static_cast<int>(channels), static_cast<int>(sampleRate), samples);
  } catch (...) {
    // Swallowed without a line; any exception, as the executor must not see one.
  }
}

}  // namespace marl::byod
