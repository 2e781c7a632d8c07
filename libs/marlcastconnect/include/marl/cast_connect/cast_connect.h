#pragma once

// The cast-connect module's interface. The client API and the pod device
// service call its operations by virtual slot, so the order below is a
// contract: the module base (0-5), GetSignals (6), then InitModule (7) to
// Stop (27). Operations run on the framework's logic executor, one at a time;
// the pod setters may also come before InitModule and then only record.

#include <vector>

#include "marl/base/module/module.h"
#include "marl/cast_connect/cast_connect_signals.h"
#include "marl/cast_connect/cast_connect_types.h"

namespace marl::cast_connect {

class __attribute__((visibility("default"))) CastConnect : public marl::base::module::Module {
 public:
  virtual CastConnectSignals& GetSignals() = 0;
  virtual bool InitModule() = 0;
  virtual bool UnInitModule() = 0;
  // The outcome comes only as events (onConnecting, onConnected,
  // onAuthError, onNotifyConnectTaskFinish).
  virtual void ConnectTarget(const ConnectInfo& info) = 0;
  virtual bool DisconnectTarget() = 0;
  virtual void SetWifiConnectResult(bool connect) = 0;
  virtual bool SetHostConfigInfo(const HostDevConfigInfo& info) = 0;
  virtual bool SetDpxBaseInfo(const DpxDevBaseInfo& info) = 0;
  virtual bool SetDpxHidConnectState(bool bConnect) = 0;
  virtual bool SetDpxUcpServerPortInfo(const std::vector<ServiceInfo>& ports) = 0;
  virtual bool SetDpxUcpHandle(long long handle) = 0;
  virtual bool SetDpxDpSupportState(bool support) = 0;
  virtual bool SetHostTlsSupportState(bool support) = 0;
  virtual bool SetDpxAudioDeviceInfo(const AudioInfo& info) = 0;
  virtual bool SetDpxByodSupportState(bool support) = 0;
  virtual HostDevBaseInfo GetHostBaseInfo() = 0;
  virtual bool SetDpxMonitorInfo(long long handle, const ScreenRect& rect) = 0;
  virtual void StartProxyConnect() = 0;
  virtual void StopProxyConnect() = 0;
  virtual bool GetNeedPatentByPass() = 0;
  // Start relays the session manager's events to GetSignals(); Stop ends
  // the relays, then runs UnInitModule and DisconnectTarget.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace marl::cast_connect
