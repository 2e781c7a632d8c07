#pragma once
// The pod device module's interface, its signal block and the records it
// hands out. The client API calls the operations by virtual slot, so the
// order below is a contract: the module base (0-5), GetSignals (6), then
// StartDpxDeviceDetectTask (7) to GetDetectWorkMode (21). Failures are
// thrown as MarlException.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"
#include "marl/dpx_device/dpx_device_types.h"

namespace marl::dpx_device {

struct __attribute__((visibility("default"))) DpxDeviceSignals {
  marl::base::threading::AsyncSignal<> onDeviceChanged;
  marl::base::threading::AsyncSignal<ConnectionState> onConnectionStateChanged;
  marl::base::threading::AsyncSignal<const DpxWifiInfo&> onRequestConnectionWifiInfo;
  marl::base::threading::AsyncSignal<> onHostSiteNameChanged;
  marl::base::threading::AsyncSignal<DetectWorkMode> onDetectWorkModeChanged;
  marl::base::threading::Signal<void(bool)> onDpSupportStateChanged;
};

class __attribute__((visibility("default"))) DpxDevice : public marl::base::module::Module {
 public:
  virtual DpxDeviceSignals& GetSignals() = 0;
  virtual bool StartDpxDeviceDetectTask() = 0;
  virtual bool StopDpxDeviceDetectTask() = 0;
  virtual std::vector<DpxDeviceHidInfo> GetDpxDeviceHidInfo() = 0;
  virtual DpxDeviceInfo GetDpxDeviceInfo() = 0;
  virtual bool IsDpxHardCodeType() = 0;
  virtual bool ExportDpxDeviceLog(const std::string& targetPath) = 0;
  virtual bool SetDpxLedMode(LedWorkMode mode) = 0;
  virtual bool SetDpxFactory() = 0;
  virtual bool SetWifiConnectResult(bool success) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool CheckNeedUpdateUsbDevRules() = 0;
  virtual bool UpdateUsbDevRules() = 0;
  virtual void SetDetectWorkMode(DetectWorkMode mode) = 0;
  virtual DetectWorkMode GetDetectWorkMode() = 0;
};

}  // namespace marl::dpx_device
