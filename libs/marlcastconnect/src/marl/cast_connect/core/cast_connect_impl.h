#pragma once

// The cast-connect module. Owns the session manager for its whole life and
// hands it every operation; Start relays the manager's six signals to the
// module's own block on the logic executor. Made only by its factory, so it
// is always owned by a shared_ptr (the relays hold weak_ptrs to it).

#include <list>
#include <memory>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/cast_connect/cast_connect.h"

namespace marl::base::log {
class Logger;
}

namespace marl::cast_connect {

class SessionManager;

class CastConnectImpl : public CastConnect, public std::enable_shared_from_this<CastConnectImpl> {
 public:
  CastConnectImpl();
  ~CastConnectImpl() override;

  void OnStart() override {}
  void OnStop() override {}
  CastConnectSignals& GetSignals() override { return m_signals; }
  bool InitModule() override;
  bool UnInitModule() override;
  void ConnectTarget(const ConnectInfo& info) override;
  bool DisconnectTarget() override;
  void SetWifiConnectResult(bool connect) override;
  bool SetHostConfigInfo(const HostDevConfigInfo& info) override;
  bool SetDpxBaseInfo(const DpxDevBaseInfo& info) override;
  bool SetDpxHidConnectState(bool bConnect) override;
  bool SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) override;
  bool SetDpxUcpHandle(long long handle) override;
  bool SetDpxDpSupportState(bool support) override;
  bool SetHostTlsSupportState(bool support) override;
  bool SetDpxAudioDeviceInfo(const AudioInfo& info) override;
  bool SetDpxByodSupportState(bool support) override;
  HostDevBaseInfo GetHostBaseInfo() override;
  bool SetDpxMonitorInfo(long long handle, const ScreenRect& rect) override;
  void StartProxyConnect() override;
  void StopProxyConnect() override;
  bool GetNeedPatentByPass() override;
  void Start() override;
  void Stop() override;

  const std::shared_ptr<SessionManager>& GetSessionManager() const { return m_sessionManager; }

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  CastConnectSignals m_signals;
  std::list<marl::base::threading::ScopedSignalConnection> m_relayConnections;
  std::shared_ptr<SessionManager> m_sessionManager;
};

}  // namespace marl::cast_connect
