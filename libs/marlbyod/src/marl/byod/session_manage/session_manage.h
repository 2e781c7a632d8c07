#pragma once

// The BYOD session manager: one session per client handle, made when a link
// to a room comes up (a room connects to this computer's BYOD UCP server, a
// UCP client channel opens, the module hands a link over, the RPC client
// logs in) and ended when it goes. It routes received UCP messages to their
// session, sends what sessions produce through the cast-transfer module,
// forwards the virtual speaker to the audio module and keeps what the BYOD
// module reports: the current client, its state, the session type and the
// availability.
//
// Threads: every operation and every handler runs on the framework's logic
// executor, without locks, except OnDriverSpkData, which runs on the
// driver's speaker executor and touches only m_spkDataCount, m_audio
// (set by Init before its connection is made) and the atomic m_byodOn. Handlers hold the manager
// weakly and do nothing once it is gone. The seven signals post to the
// executor each receiver chose.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/byod/byod_types.h"
#include "marl/byod/driver.h"
#include "marl/byod/session/byod_session.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::audio {
class Audio;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::video {
class Video;
}

namespace marl::byod {

class SessionManage : public std::enable_shared_from_this<SessionManage> {
 public:
  template <typename... Args>
  using AsyncSignal = base::threading::AsyncSignal<Args...>;

  AsyncSignal<int> onListenState;  // never emitted
  AsyncSignal<bool> onByodAvailable;
  AsyncSignal<ByodState, ByodErrorState> onByodState;
  AsyncSignal<ByodStatusInfo> onByodStatusInfoChanged;
  AsyncSignal<int> onAudioTalkIdChanged;
  AsyncSignal<ConnectServerState, int> onByodConnectState;
  AsyncSignal<ByodAvailableState> onByodAvailableState;

  SessionManage();
  // Runs Stop.
  ~SessionManage();
  SessionManage(const SessionManage&) = delete;
  SessionManage& operator=(const SessionManage&) = delete;

  // Looks the neighbour modules up, connects to their events, checks the
  // soft-BYOD switch and sets the audio module up. Call once, on a manager
  // held by a shared_ptr.
  void Init();
  // Stops the bridge's audio, UnInit on every session, empties the table and
  // drops every connection. The manager stays usable for SetByodHandle.
  void Stop();

  // Operations of the BYOD module on the manager.
  void InitByod(const ByodParam& param);
  void ReleaseServer();
  bool CreateServer(const NetInfo& info);
  bool GetByodAvailable();
  void StartByod(const std::string& hostIp);
  void StopByod();
  ByodChannelType GetByodType() const { return m_byodType; }
  void SetByodHandle(long long handle, ByodChannelType type, const HostInfo& host);
  ByodCapability GetByodCapability();
  void ControlByod(const std::string& hostIp, const ByodStatusInfo& status);
  ByodState GetByodState();
  void SetShareAudioEnable(bool enable);
  int GetAudioTalkId();
  bool ConnectByodServer(const ChannelInfo& info);
  bool DisconnectByodServer();
  void SetHardAudioEnable(bool enable);
  bool GetHardAudioEnable() const { return m_hardAudioEnable; }
  ByodAvailableState GetByodAvailableState();
  void SetHostByodMode(bool mode);
  void SetByodConnectingHandle(long long handle, ByodChannelType type);
  ByodParam GetByodParam() const { return m_byodParam; }

  // The session table.
  void CreateSession(long long clientHandle, ByodChannelType type, const HostInfo& host);
  void DestroySession(long long clientHandle);
  void DestroyHardSession();
  void DestroyUcpClientSession();
  std::shared_ptr<ByodSession> GetSessionByIp(const std::string& hostIp);
  std::shared_ptr<ByodSession> GetHardSession();
  std::shared_ptr<ByodSession> GetRpcSession();
  std::shared_ptr<ByodSession> GetFirstSession();
  std::shared_ptr<ByodSession> GetSession(long long clientHandle) const;
  std::size_t SessionCount() const { return m_sessions.size(); }
  // Keeps a stored 2 (soft BYOD off here) against every value; emits nothing.
  void SetByodAvailableState(ByodAvailableState state);

  // Event handlers (public for the module's and the tests' direct calls).
  void OnOpen(int channelId, long long clientHandle);
  void OnReconnect(long long handle);
  void OnClose(long long clientHandle);
  void OnAuthError(int channelId, cast_transfer::ErrorType type);
  void OnRecvData(long long handle, const cast_transfer::UcpMessageInfo& message);
  void OnLoginStateChanged(rpc_client::ConnectState state);
  void OnDriverSpkData(unsigned long channels, unsigned int sampleRate, const std::vector<int16_t>& samples);
  void OnRequest(long long clientHandle, const RequestData& request, ByodChannelType type);
  void OnReply(long long clientHandle, const ReplyData& reply);
  void OnByodState(long long clientHandle, ByodState state, ByodErrorState error);
  void OnHostByodState(long long clientHandle, bool open);
  void OnChannelSendData(int channelId, const std::vector<int8_t>& data);
  void OnByodAvailableState(long long clientHandle, ByodAvailableState state);
  void OnAudioTalkId(int talkId);
  void OnByodConnectState(ConnectServerState state, int id);
  void OnByodAvailable(bool open);
  void SendCapabilitiesNotify(long long clientHandle);

  long long GetClientHandle() const { return m_clientHandle; }
  int GetCurrentChannelId() const { return m_currentChannelId; }
  std::size_t ConnectionCount() const { return m_connections.size(); }

 private:
  void InitSignal();
  void ConnectSession(const std::shared_ptr<ByodSession>& session);
  void StartServer(const cast_transfer::NetInfo& info);
  std::shared_ptr<ByodSession> CurrentSession() const { return GetSession(m_clientHandle); }

  ByodParam m_byodParam{false, 65301, 0, 0, 0};
  int m_currentChannelId = 0;
  int m_currentClientChannelId = 0;
  HostInfo m_clientHostInfo;
  long long m_clientHandle = 0;
  long long m_connectingHandle = 0;
  std::unordered_map<long long, std::shared_ptr<ByodSession>> m_sessions;
  rpc_client::ConnectState m_loginState = rpc_client::ConnectState::Disconnected;
  ByodChannelType m_byodType = ChannelNone;
  ByodCapability m_capability;
  ByodState m_byodState = ByodStateNone;
  // BYOD runs: the computer's sound for the room speaker goes out only then.
  std::atomic<bool> m_byodOn{false};
  ByodErrorState m_byodErrorState = ByodErrorNone;
  bool m_shareAudioEnable = false;
  uint64_t m_spkDataCount = 0;
  bool m_hardAudioEnable = true;
  ByodAvailableState m_availableState = AvailableUnknown;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<video::Video> m_video;
  std::shared_ptr<cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<audio::Audio> m_audio;
  std::shared_ptr<Driver> m_driver;
  // Sends per channel, so the line is written for the first and every 500th.
  std::unordered_map<int, uint64_t> m_channelSendCount;
  int m_lastSendChannel = 0;
  uint64_t* m_lastSendCount = nullptr;
  bool m_clearServerLogged = false;
  bool m_serverTls = true;        // the BYOD UCP server's last start
  bool m_clearKeyLogged = false;  // a key went out on a link without TLS
};

}  // namespace marl::byod
