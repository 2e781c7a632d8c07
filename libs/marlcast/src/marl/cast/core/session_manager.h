#pragma once

// Holds the cast sessions of the cast module, one per room link, filed by
// client handle, and keeps the state that outlives a session. Everything runs
// on the framework's logic executor: the forwarded cast operations, the module
// subscriptions and the session subscriptions (all connected with that
// executor); the manager takes no lock.
//
// Sessions are made through one creator per protocol type, filed at
// construction for the five kinds; a type without a creator (one a test
// replaced by an empty one) logs "CreateSession type:{} not available" and
// makes nothing.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast/cast_types.h"
#include "marl/rpc_client/rpc_client_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::audio_relay {
class AudioRelay;
}

namespace marl::cast {

class CastSession;

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  // Makes, files, wires, configures and initialises one session of `type`
  // under `handle`.
  using SessionCreator = std::function<void(SessionManager& manager, long long handle, ProtocolType type)>;

  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  marl::base::threading::AsyncSignal<CastState> onCastStateChanged;
  marl::base::threading::AsyncSignal<ConnectionState> onConnectionStateChanged;
  marl::base::threading::AsyncSignal<ConnectionState, ProtocolType, bool> onConnectionStateChanged2;
  marl::base::threading::AsyncSignal<int> onCastStartVideoCapture;
  marl::base::threading::AsyncSignal<int> onCastRestartVideoCapture;
  marl::base::threading::AsyncSignal<bool> onCastActionRequest;
  marl::base::threading::AsyncSignal<bool> onCastAudioShareStateChanged;
  marl::base::threading::AsyncSignal<int> onUpdateCastId;
  marl::base::threading::AsyncSignal<int> onCastReject;
  marl::base::threading::AsyncSignal<int> onCastStopVideoCapture;
  marl::base::threading::AsyncSignal<> onCastRequest;
  marl::base::threading::AsyncSignal<> onHostInfoChanged;

  // Looks the three modules up and subscribes to them.
  void Init();
  // Removes the pod UCP session, then runs DestroyConnection.
  void Stop();
  // UnInit of every filed session (the manager is being replaced).
  void UnInitAll();

  // The forwarded cast operations.
  bool CreateConnection(const ConnectionParams& params);
  bool DestroyConnection();
  bool SetDpxDeviceComHandle(long long handle);
  bool SetDpxDpSupportState(bool support);
  bool SetHostTlsSupportState(bool support);
  bool SetCastVideoInfo(const VideoCastInfo& info);
  int StartCast();
  bool StopCast(int castId, bool notify);
  bool IsCastWorking(int castId);
  bool SetEnableCastVoice(bool enable);
  bool GetEnableCastVoice() const { return m_bEnableCastVoice; }
  CastStateInfo GetCastStateInfo() const;
  ConnectionState GetConnectionState() const { return m_eConState; }
  bool SetDpxAudioDeviceInfo(const AudioInfo& info);
  HostDevBaseInfo GetHostBaseInfo();
  void SetAudioTalkId(int talkId);
  void SetUcpClient(long long handle, NetType netType);
  bool SetHostConfigInfo(const HostDevConfigInfo& info);

  void SetSessionCreator(ProtocolType type, SessionCreator creator);
  void CreateSession(long long handle, ProtocolType type, bool bDpxDev, bool bReconnect);
  void RemoveSession(long long handle);
  std::shared_ptr<CastSession> FindSessionByType(ProtocolType type, bool bDpxDev);
  std::shared_ptr<CastSession> FindSessionByCastId(int castId);
  std::shared_ptr<CastSession> FindHostSessionByCastId(int castId);
  std::shared_ptr<CastSession> FindSessionByHostIp(const std::string& ip);
  std::shared_ptr<CastSession> FindSession(long long handle);
  // Type 4, else type 1, else type 0, each without the pod flag.
  std::shared_ptr<CastSession> HostSession();
  // Pod UCP, else pod RPC.
  std::shared_ptr<CastSession> PodSession();
  int GetHostSessionCount();
  bool HasPodSession();
  void UpdateConnectState(ConnectionState state);
  void UpdateCastId(int castId);
  void SetHostSessionActiveState(bool active);
  void SetHostSessionPodDevExist(bool exist);
  void SetSessionClientInfo(const std::shared_ptr<CastSession>& session);
  void UpdateSessionAudioInfo(const std::shared_ptr<CastSession>& session);
  void GetCurrentMdnsParams(std::string& ip, std::string& mac);
  int GetPcAudioRelayPort();
  static std::string GetLoginUserName();

  void DealUcpOnOpen(int channelId, long long clientHandle);
  void DealUcpOnClose(long long clientHandle);
  void DealUcpOnReconnect(long long clientHandle);
  void DealRpcLoginStateChanged(marl::rpc_client::ConnectState state);
  void DealPodTransportStateChanged(marl::rpc_client::ConnectState state);
  void DealActiveChanged(long long handle, bool active);
  void DealCastButtonModeAction(bool ucpType);
  void DealHardCastScreenStateChanged(CastState state);
  void DealHostUcpCastScreenStateChanged(CastState state);
  void DealReqPodAudioStateChanged(bool start, const std::string& ip, int rtpPort, int rtcpPort,
                                   const std::string& key);
  // The routing filters shared by the session rows.
  void FilteredCastState(CastState state);
  void FilteredConnectionState(ConnectionState state);
  void AudioShareReport(bool share);

  // Files `session` under `handle`, runs `wire` (its signal connections), then
  // hands it the manager's state in the order of its kind's table and ends
  // with Init (used by every creator).
  void FileSession(long long handle, const std::shared_ptr<CastSession>& session, const std::function<void()>& wire);
  void KeepConnection(marl::base::threading::SignalConnection connection);
  long long DpxPodSessionHandle() const { return reinterpret_cast<long long>(this); }
  const std::unordered_map<long long, std::shared_ptr<CastSession>>& Sessions() const { return m_mapSession; }
  int GetServerChannelId() const { return m_iServerChannelId; }
  bool GetSupportDp() const { return m_bSupportDp; }
  CastState GetCastState() const { return m_eCastState; }
  int GetCastId() const { return m_iCastId; }
  const std::shared_ptr<marl::base::log::Logger>& Logger() const { return m_logger; }
  std::shared_ptr<marl::cast_transfer::CastTransfer> CastTransferModule() const { return m_castTransfer; }

 private:
  void CreateUcpSession(long long handle, ProtocolType type);
  void CreateRpcSession(long long handle);
  void CreatePodRpcSession(long long handle);
  void CreatePodUcpSession(long long handle);
  // The pod kinds' rows of the routing table; `ucpType` tells the button action's kind.
  template <typename PodKind>
  void WirePodSession(PodKind& session, bool ucpType);
  void InitSignal();

  bool m_bSupportDp = false;
  bool m_bSupportHardAudio = false;
  bool m_bHostTlsSupport = false;
  bool m_bBsdType = false;
  bool m_bEnableCastVoice = true;
  int m_iServerChannelId = 0;
  int m_iClientChannelId = 0;
  int m_iCastId = 0;
  VideoCastInfo m_stVideoCastInfo;
  ConnectionState m_eConState = ConStateNotConnected;
  CastState m_eCastState = CastStateIdle;
  AudioInfo m_stDpxAudioInfo;
  marl::rpc_client::ConnectState m_eLoginState = marl::rpc_client::ConnectState::Disconnected;
  NetType m_eNetType = NetTypeNormal;
  ConnectionParams m_stConnectionParams;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::unordered_map<long long, std::shared_ptr<CastSession>> m_mapSession;
  std::list<marl::base::threading::ScopedSignalConnection> m_listConnection;
  std::map<int, SessionCreator> m_creators;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<marl::audio_relay::AudioRelay> m_audioRelay;
  int m_iAudioTalkId = 0;
  HostDevConfigInfo m_stHostConfigInfo;
};

}  // namespace marl::cast
