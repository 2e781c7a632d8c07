#pragma once
// The launcher module: start modes, the daemon's detect task, the foreground
// instance's pod name, DP state and PC-client start. Everything runs on the
// framework's logic executor; handlers hold the module weakly.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marl/base/ipc/ipc_channel.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/dpx_hid/hid_enum.h"
#include "marl/rpc_client/rpc_client_types.h"
#include "marl/quenlo/quenlo.h"
#include "marl/quenlo/usb_monitor.h"

namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::dpx_hid::hid_impl {
class HidDpxImpl;
}
namespace marl::log_export {
class LogExport;
}

namespace marl::quenlo {

// The fifth dot-separated field of a version text as a decimal integer
// ("270.16.0.1.5" gives 5); throws MarlException 900599 with fewer than four
// dots or no leading digit there.
int ReadVersionField(const std::string& version);

// Whether the mounted volume at `volumePath` lies on a USB device of the pod
// vendor (and, when `serial` is not empty, of that serial number).
using VolumeCheck = std::function<bool(const std::string& volumePath, const std::string& serial)>;

class QuenloImpl : public Quenlo, public std::enable_shared_from_this<QuenloImpl> {
 public:
  QuenloImpl();
  ~QuenloImpl() override;

  void OnStart() override;
  void OnStop() override;
  QuenloSignals& GetSignals() override { return m_signals; }
  void InstallLauncher() override;
  void StartLauncher(LauncherStartMode mode) override;
  void StartDpxDeviceDetectTask() override;
  void StopDpxDeviceDetectTask() override;
  bool IsLauncherUpgradeNeeded() override;
  void UpgradeLauncher() override;
  void DetectDpxDevice() override;
  std::string GetDpxDeviceName() override { return m_deviceName; }
  std::string GetDpxDeviceSn() override { return m_deviceSn; }
  std::string GetDpxDeviceSwVer() override { return m_deviceSwVer; }
  void ConnectToDpxDevice() override;
  void DisconnectFromDpxDevice() override;
  bool IsDpxDeviceRomUpgradeNeeded() override;
  void UpgradeDpxDeviceRom(bool accept) override;
  bool IsPcClientUpgradeNeeded() override;
  void UpgradePcClient() override;
  void StartPcClient() override;
  TransferProgress GetUpgradeProgress() override;
  void SetDpxFactory() override;
  void SetLocalAppDataPath(const std::string& path) override;
  void SetAppDataPath(const std::string& path) override;
  void SetApplicationSupportPath(const std::string& path) override;
  bool CheckDpState() override;
  void SetCheckDpStateEnable(bool enable) override;
  void StartPcClient2(const std::vector<std::string>& args) override;

  void OnUsbDeviceAdd(const std::string& path, const std::string& productName);
  void OnUsbDeviceRemove(const std::string& path);

  // The log export's handler and its steps.
  void OnLogExport(const std::string& exportPath);
  bool ExportDpxDeviceLog(const std::string& path);
  void CollectOldLanucherLogs(const std::string& targetPath);
  void CollectNewLauncherLogs(const std::string& targetPath);
  void CollectLog(const std::string& strLogDir, const std::string& strTargetPath);

  // Pod detection and connection.
  void RegisterSignals();
  void DealHidDetectPreprocess(const dpx_hid::hid_enum::DevInterfaceHidInfo& info, bool plugin);
  void DealHidDetect(const dpx_hid::hid_enum::DevInterfaceHidInfo& info, bool plugin, bool isHidCommValid);
  bool OpenHid(const dpx_hid::hid_enum::DevInterfaceHidInfo& info);
  bool GetDeviceBaseInfoByHid();
  bool GetDeviceDpStateByHid();
  bool CloseHid();
  void UpdateConnectState(bool timeout);
  bool SetDpxLedModeByGadget(int mode);
  void InitGadget();
  void UnInitGadget();
  void DealGadgetSystemEventData(const cast_transfer::GadgetEventSysData& data);
  void DealGadgetNetWorkEventData(const cast_transfer::GadgetEventNetData& data);
  void DealLoginConnectStateChanged(rpc_client::ConnectState state, int bizCode);
  void DealUpgradeStateChanged(int state);
  void PodControllerCheck();
  // Upgrades.
  rpc_client::ClientBootInfo RequestBootInfo(int platform);
  int RequestDownloadPort(int id, int platform);
  bool CheckUpgradeId(const std::string& hardwareVersion, const rpc_client::ClientBootInfo& bootInfo, int& hwUpgradeId);
  int ClientPlatform();
  bool LimitSwUpgrade() const { return m_bLimitSwUpgrade; }
  bool PcClientVersionLayout() const { return m_bPcClientVersionLayout; }
  // Pod facts the gadget and HID give; set here by tests that have no pod.
  void SetPodFactsForTesting(const std::string& swVer, const std::string& hwVer, const std::string& mac, bool tls,
                             bool pcUcp, bool pcByod);

  ConnectionInfo CurrentConnection() const { return {m_connectionState, m_bizCodeReported}; }

  // Replaces the check tying a volume to the pod (the default reads the
  // mount table and sysfs).
  void SetVolumeCheck(VolumeCheck check) { m_volumeCheck = std::move(check); }
  const std::string& CurrentVolumePath() const { return m_currentVolumePath; }

 private:
  void EnsureUsbMonitor();
  // The program on the current volume, once the volume is tied to the pod
  // and the bundle's signed manifest holds; throws otherwise.
  std::string CheckedAutorunApp();

  QuenloSignals m_signals;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<cast_transfer::CastTransfer> m_castTransfer;
  std::shared_ptr<rpc_client::RpcClient> m_rpcClient;
  std::shared_ptr<log_export::LogExport> m_logExport;
  std::shared_ptr<UsbMonitor> m_usbMonitor;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  // The detect task's own connections, replaced by each start.
  std::vector<base::threading::ScopedSignalConnection> m_detectConnections;
  std::optional<base::threading::ScopedSignalConnection> m_foregroundSleep;
  std::unique_ptr<base::ipc::IpcMutex> m_loaderMutex;
  std::string m_currentVolumePath;
  std::string m_deviceName;
  std::string m_deviceSn;
  std::string m_deviceSwVer;
  bool m_checkDpEnabled = false;
  bool m_dpState = false;
  bool m_bPcClientVersionLayout = false;
  std::shared_ptr<base::threading::Promise<bool>> m_dpPromise;
  std::shared_future<bool> m_dpFuture;
  VolumeCheck m_volumeCheck;

  // Connection (pod over HID, gadget tunnel, pod controller and host).
  void ConnectTask();
  std::shared_ptr<dpx_hid::hid_impl::HidDpxImpl> m_hid;
  std::vector<dpx_hid::hid_enum::DevInterfaceHidInfo> m_attached;
  dpx_hid::hid_enum::DevInterfaceHidInfo m_pending;
  bool m_commSeen = false;
  std::string m_hwVersion, m_mac;
  bool m_hostTls = false, m_hostPcUcp = false, m_hostPcByod = false, m_hostInfoValid = false;
  bool m_gadgetInit = false;
  rpc_client::ConnectState m_podControllerState = rpc_client::ConnectState::Disconnected;
  rpc_client::ConnectState m_hostState = rpc_client::ConnectState::Disconnected;
  int m_bizCode = 900599;
  int m_connectionState = 0;
  int m_bizCodeReported = 0;
  std::shared_ptr<base::threading::Promise<void>> m_hidFound;
  std::shared_ptr<base::threading::Promise<int>> m_connectResult;
  std::shared_ptr<base::threading::Promise<void>> m_gadgetSystem;
  std::unique_ptr<base::threading::SteadyTimer> m_waitTimer;
  std::unique_ptr<base::threading::SteadyTimer> m_connectTimer;
  bool m_hotplugHeld = false;

  // Upgrades.
  int m_iRomUpgradeChoice = 0;
  bool m_bLimitSwUpgrade = false;
  bool m_romUpgradeRunning = false;
  bool m_pcUpgradeRunning = false;
};

}  // namespace marl::quenlo
