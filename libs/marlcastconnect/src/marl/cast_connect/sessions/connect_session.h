#pragma once

// The base of every kind of connect session: a task object made for one
// attempt to reach a room. The session manager creates it, configures it
// with what it knows about the room and the pod, connects to its signals,
// calls Init and StartConnectTask, and ends it with StopConnectTask(false)
// (keep the link it built) or StopConnectTask(true) (tear it down). Sessions
// live on the framework's logic executor; synchronous signals run the
// manager's handlers inside the emitting call.

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marl/base/net/network_info.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_connect/cast_connect_types.h"

namespace marl::base::log {
class Logger;
}
namespace marl::cast_transfer {
class CastTransfer;
struct NetInfo;
}
namespace marl::cast {
class Cast;
struct AudioInfo;
enum ConnectionState : int;
}
namespace marl::byod {
class Byod;
}
namespace marl::audio_relay {
class AudioRelay;
}
namespace marl::rpc_client {
class RpcClient;
}

namespace marl::cast_connect {

using NetCardInfo = marl::base::net::NetCardInfo;

class ConnectSession {
 public:
  explicit ConnectSession(ProtocolType type);
  virtual ~ConnectSession();
  ConnectSession(const ConnectSession&) = delete;
  ConnectSession& operator=(const ConnectSession&) = delete;

  virtual void Init() {}
  virtual void UnInit() {}
  virtual bool StartConnectTask() { return false; }
  virtual bool StopConnectTask(bool /*bNeedStopConnect*/) { return false; }
  virtual void Reserved() {}
  virtual bool SetConnectInfo(const ConnectInfo& info);
  // Also hands the settings to the cast module.
  virtual bool SetHostConfigInfo(const HostDevConfigInfo& info);
  virtual bool SetDpxBaseInfo(const DpxDevBaseInfo& info);
  virtual bool SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports);
  virtual bool SetDpxUcpHandle(long long handle);
  virtual bool SetDpxDpSupportState(bool /*support*/, bool /*bNotifyCast*/) { return false; }
  virtual bool SetHostTlsSupportState(bool /*support*/) { return false; }
  virtual bool SetDpxAudioDeviceInfo(const AudioInfo& info);
  virtual long long GetClientVNetChannel() { return m_clientVNetChannel; }
  virtual long long GetClientChannel() { return m_clientChannel; }
  virtual ProtocolType GetProtocolType() { return m_eProtocolType; }
  // Emits onNeedPatentBypass with the answer.
  virtual bool IsNeedPatentBypass();

  // Asynchronous: the manager connects them on the logic executor.
  marl::base::threading::AsyncSignal<bool> onConnectTaskResult;
  marl::base::threading::Signal<void(bool)> onReqByodConnect;
  marl::base::threading::Signal<void(bool, bool)> onChannelTypeChanged;  // bCast, bBsdType
  marl::base::threading::AsyncSignal<ConnectingState> onConnecting;
  marl::base::threading::AsyncSignal<> onConnected;
  marl::base::threading::AsyncSignal<int, int> onAuthError;  // channel id, result code
  marl::base::threading::AsyncSignal<> onUcpConnect;
  marl::base::threading::Signal<void(bool)> onNeedPatentBypass;
  marl::base::threading::AsyncSignal<> onReConnectFailed;
  // The report text sent on a channel, emitted just before it is sent.
  marl::base::threading::Signal<void(int, const std::string&)> onCapabilityReport;

  // Shared rules of the kinds (pure where they can be).
  static bool IsAllowPcNetUCPLink();
  static bool IsSystemLanguageSimplifiedChinese();
  static std::vector<int> ParsePortList(const std::string& text);
  std::string FormatIpAddress(const std::vector<uint8_t>& bytes) const;
  static bool IsSameIpAddress(const std::string& a, const std::string& b);
  static std::string FormatHwVersion2(const std::string& version);
  // The hard-BYOD rule of the host's BYOD type and the pod's support.
  static bool IsHardByodRule(int byodType, bool bSupportHardByod);
  // Non-zero types ascending, type 0 last, in their order.
  static std::vector<NetCardInfo> SortNetCards(std::vector<NetCardInfo> cards);
  static std::string MacText(const std::vector<uint8_t>& mac);
  // The pod's audio device as the cast module takes it; `extraInfo` only
  // when asked.
  static marl::cast::AudioInfo ToCastAudioInfo(const AudioInfo& info, bool withExtraInfo);

 protected:
  void DealCastConnectionStateChanged(marl::cast::ConnectionState state);
  void RefreshNetCardInfo();
  bool TakeTopOneNetCardInfo(NetCardInfo& out);
  bool GetCurWifiConnectApSsid(std::string& ssid);
  bool CheckAllowConnectTargetIp(const std::string& targetIp, const HostDevConfigInfo& cfg);
  bool IsHardByod();
  // The direct candidates: qds address, WAN address, requested address, each
  // when set (duplicates kept), logged as "<kind> RefreshTargetInfo ...".
  std::vector<std::string> CandidateTargets(const char* kind) const;

  // StartUcpClient, keeping the events of a client whose id it has not
  // answered yet (it awaits the link while the room may authenticate):
  // KeepOrRun holds them and they run, in order, as a job after the caller's
  // success step once the id is known; a failed start drops them.
  int StartUcpClientKeepingEvents(const marl::cast_transfer::NetInfo& net, std::weak_ptr<ConnectSession> self);
  void KeepOrRun(int channelId, std::function<void()> event);

  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<marl::cast::Cast> m_cast;
  std::shared_ptr<marl::byod::Byod> m_byod;
  std::shared_ptr<marl::audio_relay::AudioRelay> m_audioRelay;
  std::shared_ptr<marl::rpc_client::RpcClient> m_rpcClient;
  std::vector<NetCardInfo> m_vecNetCasdInfo;
  ConnectInfo m_stConnectInfo;
  HostDevConfigInfo m_stHostDevConfigInfo;
  DpxDevBaseInfo m_stDpxDevBaseInfo;
  AudioInfo m_stAudioInfo;
  std::vector<ServiceInfo> m_vecServiceInfo;
  long long m_handleDpxUcp = 0;
  bool m_bSupportDp = false;
  long long m_clientVNetChannel = 0;
  long long m_clientChannel = 0;
  ProtocolType m_eProtocolType;
  int m_iUcpServerPort = 0;
  std::string m_strDevName = "Beamora";
  std::string m_strCurTargetIp;
  std::shared_ptr<marl::base::log::Logger> m_baseLogger;

 private:
  void ReplayEarlyEvents();
  bool m_connecting = false;
  std::vector<std::pair<int, std::function<void()>>> m_earlyEvents;
};

// What the UCP kinds share: the pod settings go on to the cast module (and
// the pod's UCP handle to the BYOD module for the pod's hard BYOD).
class UcpKindSession : public ConnectSession {
 public:
  using ConnectSession::ConnectSession;

  bool SetDpxUcpHandle(long long handle) override;
  // Stores the flag; the cast module is told only when it changed and
  // `bNotifyCast` asks for it.
  bool SetDpxDpSupportState(bool support, bool bNotifyCast) override;
  bool SetHostTlsSupportState(bool support) override;
  bool SetDpxAudioDeviceInfo(const AudioInfo& info) override;
};

}  // namespace marl::cast_connect
