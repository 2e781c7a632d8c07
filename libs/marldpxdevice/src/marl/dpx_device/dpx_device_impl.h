#pragma once
// The pod device module: notices pods through the HID detector, opens the
// first one over the USB link, reads its identity and settings, chooses its
// link and feeds cast connect.
//
// Threads: the interface operations, the signal handlers and the retry timer
// run on the framework's logic executor, which alone reads and writes the
// members. Every HID call runs as a task on the one-thread executor
// "marl.dpxdevice.hid", awaited by the calling fiber (so other logic jobs run
// meanwhile and every step re-reads the members after the wait). The await is
// bounded by the task's own longest step plus 5 s; past that the caller gets
// false (or the empty text) and the late answer is dropped. onUsbKeyAuth runs
// on the UCP library's thread and only posts a HID task.

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/cast_transfer/cast_transfer_event_types.h"
#include "marl/cast_transfer/cast_transfer_types.h"
#include "marl/dpx_device/dpx_device.h"
#include "marl/dpx_hid/hid_enum.h"
#include "marl/dpx_hid/pod_records.h"

namespace marl::cast_transfer {
class CastTransfer;
}
namespace marl::cast_connect {
class CastConnect;
}
namespace marl::rpc_client {
class RpcClient;
}
namespace marl::feedback {
class Feedback;
}
namespace marl::dpx_display {
class DpxDisplay;
}
namespace marl::log_export {
class LogExport;
}
namespace marl::dpx_hid::hid_impl {
class HidDpxImpl;
}
namespace marl::dpx_device::ucp_impl {
class UcpDpxImpl;
struct HostApInfo;
enum UcpDataChangedType : int;
}

namespace marl::dpx_device {

// True when the HID node at `path` exists but opening it is refused
// (EACCES): the pod is there, the udev rule is not.
bool HidNodeAccessDenied(const std::string& path);

// The log form of a detection mode ("DetectWorkMode::DetectModeNormal", or the number).
std::string DetectWorkModeText(DetectWorkMode mode);

class DpxDeviceImpl : public DpxDevice, public std::enable_shared_from_this<DpxDeviceImpl> {
 public:
  // The retry tick's delay while a present pod cannot be opened or read.
  static constexpr std::chrono::milliseconds kRetryDelay{500};

  DpxDeviceImpl();
  ~DpxDeviceImpl() override;

  void OnStart() override {}
  void OnStop() override {}
  DpxDeviceSignals& GetSignals() override { return m_signals; }
  bool StartDpxDeviceDetectTask() override;
  bool StopDpxDeviceDetectTask() override;
  std::vector<DpxDeviceHidInfo> GetDpxDeviceHidInfo() override;
  DpxDeviceInfo GetDpxDeviceInfo() override { return m_stDpxDeviceInfo; }
  bool IsDpxHardCodeType() override { return m_stDpxDeviceInfo.bSupportDp; }
  bool ExportDpxDeviceLog(const std::string& targetPath) override;
  bool SetDpxLedMode(LedWorkMode mode) override;
  bool SetDpxFactory() override;
  bool SetWifiConnectResult(bool success) override;
  void Start() override;
  void Stop() override;
  bool CheckNeedUpdateUsbDevRules() override;
  bool UpdateUsbDevRules() override;
  void SetDetectWorkMode(DetectWorkMode mode) override;
  DetectWorkMode GetDetectWorkMode() override;

  // HID operations, each a task on the HID executor.
  bool OpenHid();
  bool OpenHid(const marl::dpx_hid::hid_enum::DevInterfaceHidInfo& info);
  bool CloseHid(bool bResetImpl);
  bool IsHidOpen();
  bool GetDpStateByHid();
  bool GetDeviceBaseInfoByHid(marl::dpx_hid::hid_impl::HostDevInfo& host, marl::dpx_hid::hid_impl::DpxDevInfo& base,
                              bool bNeedGetSn);
  bool GetVnetStaticInfo(DpxVnetStaticInfo& out);
  bool CheckVerifyTlsinfo(const std::string& in, std::string& out);

  ConnectionState GetConnectState() const { return m_eConState; }
  int UcpChannelId() const { return m_channelId; }
  long long UcpClientHandle() const { return m_llClientHandle; }

  // The four-byte address as dotted text ("" with a warning otherwise).
  static std::string AddressText(const std::vector<uint8_t>& bytes);

 private:
  // Runs work(*this) on the HID executor and waits for it at most `longest`
  // plus 5 s; `none` when the module went away first or the wait ran out.
  // The work touches only m_spHidImpl and what it captured by value.
  template <typename R, typename F>
  R RunHidTask(const char* name, const char* operation, std::chrono::milliseconds longest, R none, F work);

  void InitTimerTask();
  void RegisterSignals();
  void OnDeviceDetech(const marl::dpx_hid::hid_enum::DevInterfaceHidInfo& info, bool bPlugIn);
  void RetryTick();
  void ArmRetryTimer();
  void InitGetHidData();
  void UpdateConnectState(ConnectionState state);
  bool SetDpxLedModeByGadget(LedWorkMode mode);

  // Link steps.
  void SyncVnetStaticInfo();
  void InitVnetCfgInfo();
  void ResetVnet();
  bool IsVnetReady();
  void DealVnetEvent(marl::cast_transfer::VnetEvent event, const marl::cast_transfer::DpxVnetInfo& info);
  void SendVnetMDNS(const std::string& name, int port);
  void InitGadget();
  void UninitGadget();
  void UpdateDevBaseInfo();
  void UpdateDpxAudioInfo();
  void SetByodHandleInfo();
  bool IsRX9CodecEnabled();
  void StopConnectRequests();

  // The UCP server on the virtual network and the pod's sessions on it.
  void StartDpxUcpServer();
  void StopDpxUcpServer();
  void DealUcpOnOpen(int channelId, long long clientHandle);
  void DealUcpOnClose(long long clientHandle);
  void DealUcpOnReconnect(long long clientHandle);
  void ResetUcpSession();
  void CreateDpxUcpImpl(long long clientHandle);
  void DealDeviceInfoChanged(ucp_impl::UcpDataChangedType type, const DpxDeviceInfo& info);
  void DealUcpHostApInfoChanged(const ucp_impl::HostApInfo& ap);
  void DealRequestLedModeChanged(int mode);
  void DealPodControllerConnectStateChanegd(int state);
  void DealPodControllerDpSupportChanegd(bool support);

  // Logs and dumps. The feedback dump request and the log export run on
  // their modules' threads; the dump folder is guarded by m_dumpMutex.
  std::string DataDump();
  void DumpCleanup(int type);
  void OnLogExport(const std::string& folder);
  void CollectOldLanucherLogs(const std::string& target);
  void CollectNewLauncherLogs(const std::string& target);
  void CollectLog(const std::string& source, const std::string& target);
  // The ".log" and ".dmp" files of the last 7 days in `source`, regular files only.
  void CopyRecentLogs(const std::string& source, const std::string& target, const char* step);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  DpxDeviceSignals m_signals;
  long long m_llClientHandle = 0;
  int m_channelId = 0;
  DpxDeviceHidInfo m_stCurHidInfo;
  DpxDeviceInfo m_stDpxDeviceInfo;
  ConnectionState m_eConState = ConStateNotConnected;
  marl::dpx_hid::hid_impl::HostDevInfo m_stHostDevInfo;
  marl::dpx_hid::hid_impl::DpxDevInfo m_stDpxDevInfo;
  DpxVnetStaticInfo m_stVnetStaticInfo;
  marl::cast_transfer::DpxVnetInfo m_stVnetInfo;
  marl::cast_transfer::VnetConfig m_stVnetConfig;
  std::list<marl::dpx_hid::hid_enum::DevInterfaceHidInfo> m_listHidInfo;
  // Read and replaced only by HID tasks.
  std::shared_ptr<marl::dpx_hid::hid_impl::HidDpxImpl> m_spHidImpl;
  std::vector<marl::base::threading::ScopedSignalConnection> m_listConnections;
  std::vector<marl::base::threading::ScopedSignalConnection> m_listUcpConnections;
  std::shared_ptr<ucp_impl::UcpDpxImpl> m_spUcpImpl;
  std::map<long long, std::shared_ptr<ucp_impl::UcpDpxImpl>> m_mapNoMainUcpImpl;
  std::shared_ptr<marl::cast_transfer::CastTransfer> m_spCastTransfer;
  std::shared_ptr<marl::rpc_client::RpcClient> m_spRpcClient;
  std::shared_ptr<marl::cast_connect::CastConnect> m_spCastConnect;
  std::shared_ptr<marl::feedback::Feedback> m_spFeedback;
  std::shared_ptr<marl::dpx_display::DpxDisplay> m_spDpxDisplay;
  std::shared_ptr<marl::log_export::LogExport> m_spLogExport;
  marl::base::threading::FiberMutex m_dumpMutex;
  std::string m_dumpPath;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_spCheckHidReadyTimer;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_spHidExecutor;
  bool m_bGadgetInit = false;
  LedWorkMode m_ledMode = LedModeNormal;
  bool m_bConnectTargetStarted = false;
  bool m_bProxyConnectStarted = false;
  bool m_bStartTasked = false;
  DetectWorkMode m_eDetectWorkMode = DetectModeNormal;
  int m_iDaemonRetryCount = 3;
};

template <typename R, typename F>
R DpxDeviceImpl::RunHidTask(const char* name, const char* operation, std::chrono::milliseconds longest, R none,
                            F work) {
  const auto executor = m_spHidExecutor;
  if (!executor) return none;
  auto promise = std::make_shared<marl::base::threading::Promise<R>>();
  std::weak_ptr<DpxDeviceImpl> weak = weak_from_this();
  executor->Post(
      [weak, promise, operation, none, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) {
          marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")
              ->Warn("failed to {}, dpxdevice Impl is null.", operation);
          promise->SetValue(none);
          return;
        }
        try {
          promise->SetValue(work(*self));
        } catch (...) {
          // Reported where it happened, then raised in the waiting caller.
          marl::base::exception::detail::HandleExceptionInfo(std::current_exception(), "Fiber::Await task raise",
                                                             "marl.base.fiber");
          promise->SetException(std::current_exception());
        }
      },
      name,
      [promise] {
        promise->SetException(std::make_exception_ptr(marl::base::exception::MarlException("unfinished task handle!", 900599)));
      });
  if (!promise->WaitFor(longest + std::chrono::seconds(5))) {
    m_logger->Warn("hid task {} timeout", name);
    return none;
  }
  return promise->Get();
}

}  // namespace marl::dpx_device
