/*
 * Feeds touch data from a room to remote-control clients over one of two transports.
 * ChannelTouchSession opens an outgoing channel and serves one client, while PcClientV2Session
 * listens on a TCP server and builds a client for each connection it accepts. StartTask connects
 * the module signals through weak pointers, so a session must be owned by a shared_ptr before it
 * starts. Video reports that match the session's id give the clients their screen areas. StopTask
 * disconnects the signals first, then takes down transport and clients.
 */
#include "marl/touch_control/touch_session.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast/core/find_module.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/tcp_server/tcp_server.h"
#include "marl/video/video.h"

namespace marl::touch_control {

using marl::base::threading::Fiber;

marl::video::VideoScreenInfo HardcodedScreenInfo(const ScreenRect& rect) {
  marl::video::VideoScreenInfo info;
  info.appRect = {rect.left, rect.top, rect.right, rect.bottom};
  info.appRectInMonitor = info.appRect;
  info.rectChanged = false;
  return info;
}

// The client's first argument is the version minus one: 0 for version 1 and 2 for version 3. The
// listening session passes 1.
ChannelTouchSession::ChannelTouchSession(int castId, const RemoteInputInfo& info, int version, const char* tag,
                                         const InjectorFactory& injectors)
    : TouchSession(castId, info),
      m_version(version),
      m_logger(marl::base::log::LogManager::GetCommonLogger(tag)),
      m_castTransfer(marl::cast::FindModule<marl::cast_transfer::CastTransfer>()),
      m_video(marl::cast::FindModule<marl::video::Video>()),
      m_client(std::make_unique<RemoteCtrlClient>(version == 1 ? 0 : 2, info.eTransformMode, injectors())) {
  // Code size and key are set before StartTask connects the data signal, so they are in place when
  // the first bytes reach the client.
  m_client->updateCodeInfo(info.codeWidth, info.codeHeight);
  if (version == 3) m_client->SetKey(info.key);
}

ChannelTouchSession::~ChannelTouchSession() {
  // Covers a session dropped without StopTask or after a failed StartTask; after StopTask the list
  // is already empty.
  for (auto& c : m_connections) c.Disconnect();
}

PcClientV1Session::PcClientV1Session(int castId, const RemoteInputInfo& info, const InjectorFactory& injectors)
    : ChannelTouchSession(castId, info, 1, "marl.touch_control.PcClientV1Session", injectors) {}

PcClientV3Session::PcClientV3Session(int castId, const RemoteInputInfo& info, const InjectorFactory& injectors)
    : ChannelTouchSession(castId, info, 3, "marl.touch_control.PcClientV3Session", injectors) {}

void ChannelTouchSession::RegisterSignals() {
  // A shared pointer in the callbacks would keep the session alive for as long as they stay
  // connected. If no shared_ptr owns the session, this weak pointer is empty and the callbacks do
  // nothing.
  std::weak_ptr<ChannelTouchSession> weak = weak_from_this();
  if (m_video) {
    m_connections.push_back(m_video->GetSignals().onVideoScreenInfo.Connect(
        [weak](int talkId, const marl::video::VideoScreenInfo& info) {
          if (auto self = weak.lock()) self->DealVideoScreenInfo(talkId, info);
        },
        Fiber::GetLogicExecutor(), "touch_control.onVideoScreenInfo"));
  }
  if (m_castTransfer) {
    auto& transport = m_castTransfer->GetTransportSignals();
    m_connections.push_back(transport.onRecvData.Connect([weak](int channelId, const std::vector<int8_t>& data) {
      auto self = weak.lock();
      // The signal is not bound to one channel, so the handler filters by id. While m_channelId is
      // 0, before StartTask stores an id and after StopTask clears it, data are dropped.
      if (!self || channelId <= 0 || channelId != self->m_channelId.load()) return;
      self->m_client->PushData(data.data(), data.size());
    }));
  }
}

bool ChannelTouchSession::StartTask() {
  m_logger->Info("StartTask");
  // Connected before the checks, so the failing returns below leave the connections in place until
  // StopTask or the destructor drops them.
  RegisterSignals();
  if (!m_castTransfer || !m_video) {
    m_logger->Info("StartTask fail.");
    return false;
  }
  const RemoteInputInfo info = Info();
  marl::cast_transfer::ChannelInfo channel;
  channel.remoteIp = info.remoteIp;
  channel.remotePort = info.port;
  channel.socketType = info.socketType == 2   ? marl::cast_transfer::SocketType::Gadget
                       : info.socketType == 1 ? marl::cast_transfer::SocketType::Vnet
                                                 : marl::cast_transfer::SocketType::Bsd;
  channel.socketProtocolType = 1;
  m_logger->Info("StartTask socketType:{}.", static_cast<int>(channel.socketType));
  int id = -1;
  try {
    id = m_castTransfer->CreateChannel(channel);
  } catch (const std::exception& e) {
    // The module may raise where it means "no channel": the same failure.
    m_logger->Warn("StartTask CreateChannel raised: {}", e.what());
    id = -1;
  }
  // 0 marks "no channel" in m_channelId, so a returned 0 counts as a failure just like -1.
  if (id < 1) {
    m_logger->Info("StartTask fail.");
    return false;
  }
  m_channelId = id;
  // Version 1 gets the rectangle held so far before its capture thread starts; if none was set,
  // that is the default ScreenRect. Rectangles set later go straight to the client through
  // SetHardcodedScreenInfo.
  if (m_version == 1 && info.bHardcodedCastType) m_client->UpdateScreenInfo(HardcodedScreenInfo(m_hardcoded));
  m_client->StartCaptureThread();
  m_logger->Info("StartTask ok. channelId:{}", id);
  return true;
}

bool ChannelTouchSession::StopTask() {
  m_logger->Info("StopTask");
  for (auto& c : m_connections) c.Disconnect();
  m_connections.clear();
  // The exchange takes the id and clears it in one step, so a repeated or concurrent StopTask sees
  // 0 and does not release the same channel twice.
  const long long id = m_channelId.exchange(0);
  if (id > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(static_cast<int>(id));
  m_client->StopCaptureThread();
  return true;
}

void ChannelTouchSession::DealVideoScreenInfo(int talkId, const marl::video::VideoScreenInfo& info) {
  const auto& a = info.appRect;
  const auto& m = info.appRectInMonitor;
  bool match = false;
  if (m_version == 1) {
    m_logger->Info(
        "DealVideoScreenInfo m_iCastId:{} talkId:{} rectChanged:{} appRect[ left:{} top:{} bottom:{} right:{}] "
        "appRectInMonitor[ left:{} top:{} bottom:{} right:{}] ",
        m_iCastId, talkId, info.rectChanged, a.left, a.top, a.bottom, a.right, m.left, m.top, m.bottom, m.right);
    // Version 1 compares the reported id with the cast id, version 3 with the talk id given to
    // SetTalkId. With cast id 7 and talk id 12, version 1 follows reports for 7 and version 3
    // those for 12.
    match = talkId == m_iCastId;
  } else {
    m_logger->Info(
        "DealVideoScreenInfo m_iCastId:{} m_iTalkId:{} talkId:{} rectChanged:{} appRect[ left:{} top:{} "
        "bottom:{}right:{}] appRectInMonitor[ left:{} top:{} bottom:{} right:{}] ",
        m_iCastId, m_iTalkId.load(), talkId, info.rectChanged, a.left, a.top, a.bottom, a.right, m.left, m.top,
        m.bottom, m.right);
    match = talkId == m_iTalkId;
  }
  if (match) m_client->UpdateScreenInfo(info);
}

bool TouchSession::StoreHardcoded(const ScreenRect& rect, marl::base::log::Logger& logger) {
  const bool hardcoded = Info().bHardcodedCastType;
  logger.Info("SetHardcodedScreenInfo  bHardcodedCastType:{} ScreenRect[ left:{} top:{} bottom:{} right:{}] ",
              hardcoded ? "true" : "false", rect.left, rect.top, rect.bottom, rect.right);
  // Empty means equal edges: left 100 and right 100 give no width. Such a rectangle is logged but
  // leaves the previous one in m_hardcoded.
  if (rect.right == rect.left || rect.bottom == rect.top) {
    logger.Warn("SetHardcodedScreenInfo fail,skip set param params is invalid");
    return false;
  }
  m_hardcoded = rect;
  return true;
}

bool ChannelTouchSession::SetHardcodedScreenInfo(const ScreenRect& rect) {
  if (!StoreHardcoded(rect, *m_logger)) return false;
  // For a cast that is not hard-coded the rectangle is only stored, and its client keeps following
  // the video reports. The true returned below means "stored", not "applied".
  if (Info().bHardcodedCastType) m_client->UpdateScreenInfo(HardcodedScreenInfo(rect));
  return true;
}

void ChannelTouchSession::DealVideoWindowId(long long handle, bool isDesktop) {
  m_logger->Info("DealVideoWindowId m_iCastId:{} m_iTalkId:{} handle:{} isDesktop{}", m_iCastId, m_iTalkId.load(),
                 handle, isDesktop);
  m_captureHandle = handle;
  m_captureIsDesktop = isDesktop;
}

// Version 2.

namespace {

// Written in the same JSON form as the profile value, so both go through ParsePorts.
constexpr const char* kDefaultTouchPorts = R"({"port":[64315,64316,64317,64318,64319]})";

}  // namespace

// Keeps the factory instead of calling it here: clients are made per connection in OnOpen, and
// each gets injectors from a call of its own.
PcClientV2Session::PcClientV2Session(int castId, const RemoteInputInfo& info, const InjectorFactory& injectors)
    : TouchSession(castId, info),
      m_injectors(injectors),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.touch_control.PcClientV2Session")),
      m_castTransfer(marl::cast::FindModule<marl::cast_transfer::CastTransfer>()),
      m_video(marl::cast::FindModule<marl::video::Video>()),
      m_tcpServer(marl::cast::FindModule<marl::tcp_server::TcpServer>()) {}

PcClientV2Session::~PcClientV2Session() {
  for (auto& c : m_connections) c.Disconnect();
}

std::vector<int> PcClientV2Session::ParsePorts(const std::string& text) {
  std::vector<int> ports;
  // With exceptions turned off, malformed text yields a discarded value. That is not an object, so
  // the next check returns the empty list.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("port") || !json["port"].is_array()) return ports;
  for (const auto& port : json["port"]) {
    // Skips entries that are not integers: {"port":[64315,"x",1.5,64316]} gives 64315 and 64316.
    if (port.is_number_integer()) ports.push_back(port.get<int>());
  }
  return ports;
}

void PcClientV2Session::RegisterSignals() {
  std::weak_ptr<PcClientV2Session> weak = weak_from_this();
  // Every signal of this session is delivered here. m_lastReport is used without a lock, so its
  // two users, OnOpen and DealVideoScreenInfo, must both stay on this executor.
  auto logic = Fiber::GetLogicExecutor();
  if (m_video) {
    m_connections.push_back(m_video->GetSignals().onVideoScreenInfo.Connect(
        [weak](int talkId, const marl::video::VideoScreenInfo& info) {
          if (auto self = weak.lock()) self->DealVideoScreenInfo(talkId, info);
        },
        logic, "touch_control.v2.onVideoScreenInfo"));
  }
  if (m_tcpServer) {
    auto& signals = m_tcpServer->GetTcpServerSignals();
    m_connections.push_back(signals.onOpen.Connect(
        [weak](int channelId, long long handle) {
          if (auto self = weak.lock()) self->OnOpen(channelId, handle);
        },
        logic, "touch_control.v2.onOpen"));
    m_connections.push_back(signals.onClose.Connect(
        [weak](long long handle) {
          if (auto self = weak.lock()) self->OnClose(handle);
        },
        logic, "touch_control.v2.onClose"));
    m_connections.push_back(signals.onRecvData.Connect(
        [weak](long long handle, const std::string& data) {
          if (auto self = weak.lock()) self->OnRecvData(handle, data);
        },
        logic, "touch_control.v2.onRecvData"));
  }
}

bool PcClientV2Session::StartTask() {
  m_logger->Info("StartTask");
  RegisterSignals();
  const RemoteInputInfo info = Info();
  if (!m_tcpServer || !m_video || info.localIp.empty()) {
    // Never the wildcard: the room reaches the computer at one address.
    if (info.localIp.empty()) m_logger->Warn("StartTask without a local address");
    m_logger->Info("StartTask fail.");
    return false;
  }
  std::string text;
  if (!marl::base::profile::ProfileGet("share.touch.port", text)) {
    m_logger->Warn("get share touch server ports fail, using default port list");
    text = kDefaultTouchPorts;
  }
  // The default list replaces only a profile value that could not be read. A value that was read
  // but holds no port gives an empty list, so the loop is skipped and the start fails.
  const std::vector<int> ports = ParsePorts(text);
  if (ports.empty()) m_logger->Warn("share.touch.port holds no port: {}", text);
  for (int port : ports) {
    marl::cast_transfer::NetInfo net;
    net.enableSsl = info.enableTls;
    net.port = port;
    net.ip = info.localIp;
    // Type 2 has no case of its own here, unlike in the outgoing channel: it listens on Bsd, as 0
    // does.
    net.socketType = info.socketType == 1 ? marl::cast_transfer::SocketType::Vnet
                                             : marl::cast_transfer::SocketType::Bsd;
    net.enableUsbKeyAuth = false;
    net.authType = 1;
    net.pcClientAuthType = 1;
    net.connectInCurrentExecutor = false;
    int id = -1;
    try {
      // Ports are tried in list order until one yields a positive id. If 64315 raises or returns
      // -1, the loop goes on to 64316.
      id = m_tcpServer->StartServer(net);
    } catch (const std::exception& e) {
      m_logger->Warn("StartTask StartServer exception:{} port:{}", e.what(), port);
      continue;
    }
    m_iTouchControlChannelId = id;
    if (id > 0) {
      {
        std::lock_guard lock(m_infoMutex);
        // Later Info() copies carry the port that was really opened; the local copy taken above
        // does not.
        m_info.localPort = std::to_string(port);
      }
      m_logger->Info("StartTask ok. channelId:{}", id);
      return true;
    }
  }
  m_logger->Info("StartTask fail.");
  return false;
}

bool PcClientV2Session::StopTask() {
  m_logger->Info("StopTask");
  for (auto& c : m_connections) c.Disconnect();
  m_connections.clear();
  std::map<long long, std::shared_ptr<RemoteCtrlClient>> clients;
  {
    std::lock_guard lock(m_clientsMutex);
    // Taking the whole map out lets the calls below run without m_clientsMutex. OnClose and
    // OnRecvData lock it too, and it is not recursive, so a callback into them on this thread
    // would otherwise deadlock.
    clients.swap(m_mapCtrlInfo);
  }
  for (auto& [handle, client] : clients) {
    if (m_tcpServer && handle != 0) {
      // Caught per client, so one failing close does not keep the other clients, or the server,
      // from being stopped.
      try {
        m_tcpServer->CloseClient(handle);
        m_logger->Info("close client handle:{}", handle);
      } catch (const std::exception& e) {
        m_logger->Warn("StopTask exception close client.iClientHandle:{} e.what:{}", handle, e.what());
      }
    }
    client->StopCaptureThread();
  }
  clients.clear();
  m_logger->Info("m_mapCtrlInfo clear.");
  const long long id = m_iTouchControlChannelId;
  if (m_tcpServer && id != 0) {
    try {
      m_tcpServer->StopServer(static_cast<int>(id));
      m_logger->Info("stop server handle:{}", id);
      // Cleared only once StopServer has returned. If it raises, the id stays and another StopTask
      // tries again.
      m_iTouchControlChannelId = 0;
    } catch (const std::exception& e) {
      m_logger->Warn("StopTask exception StopServer.m_iTouchControlChannelId:{} e.what:{}", id, e.what());
    }
  }
  return true;
}

std::string PcClientV2Session::ExpectedPeer() const {
  const RemoteInputInfo info = Info();
  if (info.socketType == 1) {
    if (!m_castTransfer) return {};
    const auto vnet = m_castTransfer->GetDpxVnetInfo();
    // The format below reads four parts by index, so any other length must leave first.
    if (vnet.serverIp.size() != 4) return {};
    return fmt::format("{}.{}.{}.{}", vnet.serverIp[0], vnet.serverIp[1], vnet.serverIp[2], vnet.serverIp[3]);
  }
  return info.remoteIp;
}

void PcClientV2Session::OnOpen(int channelId, long long clientHandle) {
  // The server module may report connections of other channels; only those of this session's own
  // server are taken.
  if (channelId != m_iTouchControlChannelId) return;
  const RemoteInputInfo info = Info();
  m_logger->Info("OnOpen tcpServer channelId:{} clientHandle:{} bHardcodedCastType:{}", channelId, clientHandle,
                 info.bHardcodedCastType);
  {
    std::lock_guard lock(m_clientsMutex);
    // A second open for a known handle keeps the running client instead of replacing it. The lock
    // ends here, so the peer lookup and client start run without it.
    if (m_mapCtrlInfo.count(clientHandle)) return;
  }
  const std::string expected = ExpectedPeer();
  if (!expected.empty()) {
    std::string peer;
    try {
      peer = m_tcpServer->GetClientNetInfo(clientHandle).ip;
    } catch (const std::exception& e) {
      m_logger->Warn("OnOpen clientHandle:{} peer unknown: {}", clientHandle, e.what());
    }
    // If the lookup raised, peer is still empty and cannot equal the non-empty expected address,
    // so an unknown peer is refused too.
    if (peer != expected) {
      m_logger->Warn("OnOpen clientHandle:{} from {} refused, the room is at {}", clientHandle, peer, expected);
      // A failed close can be ignored: the handle never enters m_mapCtrlInfo, so OnRecvData drops
      // whatever it sends.
      try {
        m_tcpServer->CloseClient(clientHandle);
      } catch (const std::exception&) {
      }
      return;
    }
  }
  auto client = std::make_shared<RemoteCtrlClient>(1, info.eTransformMode, m_injectors());
  client->updateCodeInfo(info.codeWidth, info.codeHeight);
  // A length no message can have: this room connection is broken.
  std::weak_ptr<marl::tcp_server::TcpServer> server = m_tcpServer;
  // The handler captures the server weakly and the session not at all, so a client holding it
  // keeps neither alive.
  client->SetOnProtocolError([server, clientHandle, logger = m_logger] {
    logger->Warn("clientHandle:{} sent an impossible message length, closed", clientHandle);
    if (auto s = server.lock()) {
      try {
        s->CloseClient(clientHandle);
      } catch (const std::exception&) {
      }
    }
  });
  // A hard-coded rectangle wins over video reports. Otherwise the last matching report is
  // replayed, so a client that connects between two reports need not wait for the next.
  if (info.bHardcodedCastType) {
    client->UpdateScreenInfo(HardcodedScreenInfo(m_hardcoded));
  } else if (m_lastReport) {
    client->UpdateScreenInfo(*m_lastReport);
  }
  client->StartCaptureThread();
  std::lock_guard lock(m_clientsMutex);
  // Entered last, so OnRecvData can only find a client that already has its code size and its
  // capture thread started.
  m_mapCtrlInfo[clientHandle] = std::move(client);
}

void PcClientV2Session::OnClose(long long clientHandle) {
  std::shared_ptr<RemoteCtrlClient> client;
  std::size_t size = 0;
  {
    std::lock_guard lock(m_clientsMutex);
    m_logger->Info("OnClose tcpServer clientHandle:{} m_mapCtrlInfo.size:{} begin.", clientHandle,
                   m_mapCtrlInfo.size());
    auto it = m_mapCtrlInfo.find(clientHandle);
    if (it != m_mapCtrlInfo.end()) {
      // Moved out under the lock and stopped after it. A handle that was refused, or that StopTask
      // already took, is not found and is only logged.
      client = std::move(it->second);
      m_mapCtrlInfo.erase(it);
    }
    size = m_mapCtrlInfo.size();
  }
  if (client) client->StopCaptureThread();
  m_logger->Info("OnClose tcpServer clientHandle:{} m_mapCtrlInfo.size:{} end.", clientHandle, size);
}

void PcClientV2Session::OnRecvData(long long clientHandle, const std::string& data) {
  std::shared_ptr<RemoteCtrlClient> client;
  {
    std::lock_guard lock(m_clientsMutex);
    auto it = m_mapCtrlInfo.find(clientHandle);
    // The copied pointer keeps the client alive through PushData even if OnClose erases the entry
    // meanwhile.
    if (it != m_mapCtrlInfo.end()) client = it->second;
  }
  if (client) client->PushData(data.data(), data.size());
}

void PcClientV2Session::DealVideoScreenInfo(int talkId, const marl::video::VideoScreenInfo& info) {
  const auto& a = info.appRect;
  const auto& m = info.appRectInMonitor;
  m_logger->Info(
      "DealVideoScreenInfo m_iCastId:{} m_iTalkId:{} talkId:{} rectChanged:{} appRect[ left:{} top:{} "
      "bottom:{}right:{}] appRectInMonitor[ left:{} top:{} bottom:{} right:{}] ",
      m_iCastId, m_iTalkId.load(), talkId, info.rectChanged, a.left, a.top, a.bottom, a.right, m.left, m.top,
      m.bottom, m.right);
  if (talkId != m_iTalkId) return;
  // Kept even when no client is connected yet, for OnOpen to hand over.
  m_lastReport = info;
  std::lock_guard lock(m_clientsMutex);
  // Runs with m_clientsMutex held, so UpdateScreenInfo must not call back into anything here that
  // locks it.
  for (auto& [handle, client] : m_mapCtrlInfo) client->UpdateScreenInfo(info);
}

bool PcClientV2Session::SetHardcodedScreenInfo(const ScreenRect& rect) {
  if (!StoreHardcoded(rect, *m_logger)) return false;
  if (Info().bHardcodedCastType) {
    std::lock_guard lock(m_clientsMutex);
    // Reaches the clients connected now; later ones get m_hardcoded in OnOpen.
    for (auto& [handle, client] : m_mapCtrlInfo) client->UpdateScreenInfo(HardcodedScreenInfo(rect));
  }
  return true;
}

void PcClientV2Session::DealVideoWindowId(long long handle, bool isDesktop) {
  m_captureHandle = handle;
  m_captureIsDesktop = isDesktop;
}

}  // namespace marl::touch_control
