#pragma once

// The session that relays between an RX9 room adapter (over the pod's
// virtual network) and the room host (over the ordinary network): three UCP
// clients (the host proxy channel, the RX9's BYOD and audio-relay
// channels), a "CorvPC Proxy" capability report to the host, and the BYOD
// and audio-relay proxy modules bridging each RX9 channel to the host's once
// both are authenticated. Failed clients are retried every second until all
// three exist; while one channel reconnects the others are paused.
//
// Everything after StartConnectTask (creation, events, the retry timer, the
// release) runs on the session's own one-thread pool "marl.ucp_proxy_session",
// so the table and proxy ids need no lock. StopConnectTask(true) waits for
// the release there.

#include <memory>
#include <string>
#include <unordered_map>

#include "marl/cast_connect/sessions/connect_session.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::base::threading {
class SteadyTimer;
class ThreadPoolExecutor;
}  // namespace marl::base::threading
namespace marl::byod_proxy {
class ByodProxy;
}
namespace marl::audio_relay_proxy {
class AudioRelayProxy;
}

namespace marl::cast_connect {

enum ProxyChannelKind : int { HostProxy = 1, Rx9Byod = 2, Rx9AudioRelay = 3 };
enum ProxyConnectionState : int { NotCreated = 0, Created = 1, Connected = 2, Closed = 3, Reconnecting = 4 };

struct ProxyConnection {
  int channelId = -1;
  int state = NotCreated;
  marl::cast_transfer::NetInfo netInfo;
};

class UcpProxySession : public ConnectSession, public std::enable_shared_from_this<UcpProxySession> {
 public:
  static constexpr char kMacPrefix[] = "02C0DE";  // locally administered

  explicit UcpProxySession(ProtocolType type = ProtocolUcpClient);
  ~UcpProxySession() override;

  void Init() override;
  void UnInit() override;
  bool StartConnectTask() override;
  bool StopConnectTask(bool bNeedStopConnect) override;
  bool SetDpxUcpHandle(long long handle) override;
  bool SetDpxDpSupportState(bool support, bool bNotifyCast) override;
  bool SetHostTlsSupportState(bool support) override;
  bool SetDpxAudioDeviceInfo(const AudioInfo& info) override;

  // The prefix, then the last 6 characters of the pod's MAC, else of its
  // serial number, else 6 random upper-case hexadecimal digits.
  static std::string GenerateLocalMac(const std::string& podMac, const std::string& podSn);

  // A copy of the table, taken on the session's pool (for tests).
  std::unordered_map<int, ProxyConnection> Connections();
  const std::shared_ptr<marl::base::threading::ThreadPoolExecutor>& Executor() const { return m_executor; }

 protected:
  void CreateConnection();
  void CreateRX9Connection();
  int StartClient(marl::cast_transfer::NetInfo& net, bool host);
  void ScheduleRetry();
  void RetryFailedConnections();
  bool AllConnectionsSuccessful();
  void OnAuthed(int channelId, long long clientHandle);
  void CheckAndCreateProxies();
  void OnClientReconnect(int channelId);
  void OnClientClose(int channelId);
  void OnAuthError(int channelId, int errorType);
  void ReleaseConnection();
  ProxyConnection* Find(int channelId);
  bool IsConnected(ProxyChannelKind kind) const;

  std::unordered_map<int, ProxyConnection> m_mapChannelInfo;
  int m_byodProxyId = 0;
  int m_audioRelayProxyId = 0;
  std::shared_ptr<marl::byod_proxy::ByodProxy> m_byodProxy;
  std::shared_ptr<marl::audio_relay_proxy::AudioRelayProxy> m_audioRelayProxy;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_retryTimer;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::cast_connect
