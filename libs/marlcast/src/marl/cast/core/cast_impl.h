#pragma once

// The cast module. Keeps almost no state of its own: it owns the session
// manager (made by Start) and the signal block on which it re-emits the
// manager's events. Runs on the framework's logic executor; takes no lock.

#include <list>
#include <memory>

#include "marl/base/threading/signal_connection.h"
#include "marl/cast/cast.h"

namespace marl::base::log {
class Logger;
}

namespace marl::cast {

class SessionManager;

class CastImpl : public Cast, public std::enable_shared_from_this<CastImpl> {
 public:
  CastImpl();
  ~CastImpl() override;

  CastSignals& GetSignals() override { return m_signals; }
  ConnectionState GetConnectionState() override;
  bool CreateConnection(const ConnectionParams& params) override;
  bool DestroyConnection() override;
  bool SetDpxDeviceComHandle(long long handle) override;
  bool SetDpxDpSupportState(bool support) override;
  bool SetHostTlsSupportState(bool support) override;
  bool SetCastVideoInfo(const VideoCastInfo& info) override;
  int StartCast() override;
  bool StopCast(int castId) override;
  bool IsCastWorking(int castId) override;
  bool SetEnableCastVoice(bool enable) override;
  bool GetEnableCastVoice() override;
  CastStateInfo GetCastStateInfo() override;
  bool SetDpxAudioDeviceInfo(const AudioInfo& info) override;
  HostDevBaseInfo GetHostBaseInfo() override;
  void SetAudioTalkId(int talkId) override;
  bool StopCast2(int castId, bool notify) override;
  void SetUcpClient(long long handle, NetType netType) override;
  bool SetHostConfigInfo(const HostDevConfigInfo& info) override;
  // A second Start ends the sessions of the manager it replaces (their UnInit)
  // and drops that manager's forwarders first.
  void Start() override;
  void Stop() override;

  const std::shared_ptr<SessionManager>& GetSessionManager() const { return m_sessionManager; }

 private:
  void InitInterface();

  std::shared_ptr<marl::base::log::Logger> m_logger;
  CastSignals m_signals;
  std::shared_ptr<SessionManager> m_sessionManager;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::cast
