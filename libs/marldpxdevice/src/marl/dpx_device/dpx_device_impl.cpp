/*
 * Takes a pod from plug-in to service and back. Start finds the neighbouring modules, creates the
 * HID executor and connects the signals; StartDpxDeviceDetectTask then begins to watch for pods. A
 * plug event leads through OnDeviceDetech and OpenHid to InitGetHidData, which reads the pod and
 * picks the way to serve it, and a failure comes back through the timer to RetryTick. The fields
 * carry no lock: the timer, hot-plug and most neighbour handlers share the logic executor, and the
 * HID object is reached through RunHidTask.
 */
#include "marl/dpx_device/dpx_device_impl.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/cast_connect/cast_connect.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_display/dpx_display.h"
#include "marl/dpx_hid/hid_dpx_impl.h"
#include "marl/dpx_hid/usblink_log.h"
#include "marl/feedback/feedback.h"
#include "marl/log_export/log_export.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::dpx_device {
namespace {

using marl::base::threading::Fiber;
using marl::dpx_hid::hid_enum::CHidEnum;
using marl::dpx_hid::hid_enum::DevInterfaceHidInfo;

// Compares device keys without regard to case: "AB12" equals "ab12" but not "ab123". Two empty
// keys are equal.
bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Gives null when the module is absent, so the pointers set in Start have to be tested before use.
template <typename T>
std::shared_ptr<T> Lookup() {
  return marl::base::module::ModuleManager::GetInstance()->TryGet<T>(true).lock();
}

}  // namespace

std::string DetectWorkModeText(DetectWorkMode mode) {
  switch (mode) {
    case DetectModeNormal:
      return "DetectWorkMode::DetectModeNormal";
    case DetectModeDaemon:
      return "DetectWorkMode::DetectModeDaemon";
    case DetectModeNeedQuitApp:
      return "DetectWorkMode::DetectModeNeedQuitApp";
    // Modes without a case above, DetectModeNormalDp among them, are printed as their number.
    default:
      return "DetectWorkMode::" + std::to_string(static_cast<int>(mode));
  }
}

DpxDeviceImpl::DpxDeviceImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")) {
  // Holds until a host read replaces it; InitGetHidData passes this struct in as the start values
  // of the read.
  m_stHostDevInfo.bSupportTls = true;
}

// Stop leaves the HID executor running, so its thread is ended here.
DpxDeviceImpl::~DpxDeviceImpl() {
  if (m_spCheckHidReadyTimer) m_spCheckHidReadyTimer->Stop();
  if (m_spHidExecutor) m_spHidExecutor->Stop();
}

// The order matters: RegisterSignals connects to just those neighbours already looked up, and a
// plug event it lets in needs the HID executor. A repeated Start replaces the executor after
// stopping the old one.
void DpxDeviceImpl::Start() {
  m_spCastTransfer = Lookup<marl::cast_transfer::CastTransfer>();
  m_spCastConnect = Lookup<marl::cast_connect::CastConnect>();
  m_spFeedback = Lookup<marl::feedback::Feedback>();
  if (m_spHidExecutor) m_spHidExecutor->Stop();
  // A single thread keeps HID tasks from overlapping; they use m_spHidImpl without a lock and
  // depend on that.
  m_spHidExecutor = std::make_shared<marl::base::threading::ThreadPoolExecutor>("marl.dpxdevice.hid", 1);
  m_spLogExport = Lookup<marl::log_export::LogExport>();
  m_spDpxDisplay = Lookup<marl::dpx_display::DpxDisplay>();
  m_spRpcClient = Lookup<marl::rpc_client::RpcClient>();
  marl::dpx_hid::hid_impl::InitUsblink();
  InitTimerTask();
  RegisterSignals();
}

// Timer and connections go first, so that no retry or plug event starts new work during the
// teardown. The USB link layer goes last because StopDpxDeviceDetectTask still closes the HID
// channel. The list is emptied without an onDeviceChanged signal.
void DpxDeviceImpl::Stop() {
  if (m_spCheckHidReadyTimer) m_spCheckHidReadyTimer->Stop();
  m_spCheckHidReadyTimer.reset();
  m_listConnections.clear();
  m_listHidInfo.clear();
  StopDpxDeviceDetectTask();
  marl::dpx_hid::hid_impl::UninitUsblink();
}

// Builds the timer without starting it; the zero times are placeholders until ArmRetryTimer sets
// the delay.
void DpxDeviceImpl::InitTimerTask() {
  std::weak_ptr<DpxDeviceImpl> weak = weak_from_this();
  marl::base::threading::SimpleTask task(
      [weak] {
        if (auto self = weak.lock()) self->RetryTick();
      },
      "DpxDevice.HIDReTryOpenTask");
  if (m_spCheckHidReadyTimer) m_spCheckHidReadyTimer->Stop();
  m_spCheckHidReadyTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      task, Fiber::GetLogicExecutor(), std::chrono::nanoseconds(0), std::chrono::nanoseconds(0),
      "DpxDevice.CheckHidDpxReadyTimer");
}

void DpxDeviceImpl::RegisterSignals() {
  std::weak_ptr<DpxDeviceImpl> weak = weak_from_this();
  const auto logic = Fiber::GetLogicExecutor();
  if (m_spFeedback) {
    auto& feedback = m_spFeedback->GetSignals();
    // Connected without an executor, unlike the handlers that merely act: this one has to hand its
    // text back to the emitter.
    m_listConnections.emplace_back(feedback.onDumpCollect.Connect([weak](const marl::feedback::Info2&) -> std::string {
      auto self = weak.lock();
      if (!self) {
        marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")
            ->Warn("failed to DataDumpImpl, dpxdevice Impl is null.");
        return {};
      }
      return self->DataDump();
    }));
    m_listConnections.emplace_back(feedback.onDumpCleanup.Connect(
        [weak](const marl::feedback::Info2& info) {
          if (auto self = weak.lock()) self->DumpCleanup(info.type);
        },
        logic, "DpxDeviceImpl.onDumpCleanup"));
  }
  if (!m_spLogExport) {
    m_logger->Warn("{} module absent, its signals are not connected", "log export");
  } else {
    m_listConnections.emplace_back(m_spLogExport->GetSignals().onLogExport.Connect([weak](const std::string& folder) {
      auto self = weak.lock();
      if (!self) {
        marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")->Warn("onLogExport failed, dpxdevice Impl is null.");
        return;
      }
      self->OnLogExport(folder);
    }));
  }
  auto* hidEnum = CHidEnum::GetInstance();
  m_logger->Info("RegisterSignals onDeviceDetech begin. hidenum:{}", static_cast<const void*>(hidEnum));
  // Brought over to the logic executor, where RetryTick and InitGetHidData work on the same
  // fields.
  m_listConnections.emplace_back(hidEnum->m_sigHidDetech.Connect(
      [weak](const DevInterfaceHidInfo& info, bool bPlugIn) {
        auto self = weak.lock();
        if (!self) {
          marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice")
              ->Warn("onDeviceDetech fail, dpxdevice impl is ivaild. ");
          return;
        }
        self->OnDeviceDetech(info, bPlugIn);
      },
      logic, "DpxDeviceImpl.hid.detech"));
  m_logger->Info("RegisterSignals onDeviceDetech end");

  // A missing neighbour is skipped rather than dereferenced.
  const auto absent = [this](const char* name) {
    m_logger->Warn("{} module absent, its signals are not connected", name);
  };
  // A handler of the logic executor that runs `f` on the module while it exists.
  const auto onModule = [weak](auto f) {
    return [weak, f](const auto&... args) {
      if (auto self = weak.lock()) f(*self, args...);
    };
  };
  if (!m_spCastTransfer) {
    absent("cast transfer");
  } else {
    auto& ucp = m_spCastTransfer->GetUcpEventSignals();
    m_listConnections.emplace_back(ucp.onVnetEvent.Connect(
        onModule([](DpxDeviceImpl& self, marl::cast_transfer::VnetEvent event, const marl::cast_transfer::DpxVnetInfo& info) {
          self.DealVnetEvent(event, info);
        }),
        logic, "DpxDeviceImpl.ucp.onVnetEvent"));
    m_listConnections.emplace_back(ucp.onOpen.Connect(
        onModule([](DpxDeviceImpl& self, int channelId, long long handle) { self.DealUcpOnOpen(channelId, handle); }),
        logic, "DpxDeviceImpl.ucp.onOpen"));
    m_listConnections.emplace_back(ucp.onClose.Connect(
        onModule([](DpxDeviceImpl& self, long long handle) { self.DealUcpOnClose(handle); }), logic,
        "DpxDeviceImpl.ucp.onClose"));
    m_listConnections.emplace_back(ucp.onReconnect.Connect(
        onModule([](DpxDeviceImpl& self, long long handle) { self.DealUcpOnReconnect(handle); }), logic,
        "DpxDeviceImpl.ucp.onReconnect"));
    // Written out by hand because the signal expects a string, which onModule would drop. A module
    // that is gone and a failed check both answer with an empty string.
    m_listConnections.emplace_back(ucp.onUsbKeyAuth.Connect(
        [weak](const marl::cast_transfer::UcpMessageInfo& message) -> std::string {
          auto self = weak.lock();
          if (!self) return {};
          std::string out;
          self->CheckVerifyTlsinfo(message.data, out);
          return out;
        }));
    auto& gadget = m_spCastTransfer->GetGadgetSignals();
    m_listConnections.emplace_back(gadget.onKeypadEvent.Connect(
        onModule([](DpxDeviceImpl& self, const marl::cast_transfer::GadgetEventKeypadData& d) {
          self.m_logger->Info("DealGagdetKeyPadEventData  stInfo.iType:{} stInfo.iCode:{} stInfo.iValue:{}", d.iType,
                              d.iCode, d.iValue);
        }),
        logic, "DpxDeviceImpl.Gadget.onKeypadEvent"));
    m_listConnections.emplace_back(gadget.onSystemEvent.Connect(
        onModule([](DpxDeviceImpl& self, const marl::cast_transfer::GadgetEventSysData& d) {
          const int type = static_cast<int>(d.eEventType);
          self.m_logger->Info("DealGagdetSystemEventData  eEventType:{}", type);
          if (!self.m_spRpcClient) return;
          // Type 2 disconnects the pod controller and type 3 connects it; other types are just
          // logged.
          if (type == 2) self.m_spRpcClient->PodControllerDisconnect();
          if (type == 3) self.m_spRpcClient->PodControllerConnect();
        }),
        logic, "DpxDeviceImpl.Gadget.onSystemEvent"));
    m_listConnections.emplace_back(gadget.onNetworkEvent.Connect(
        onModule([](DpxDeviceImpl& self, const marl::cast_transfer::GadgetEventNetData& d) {
          self.m_logger->Info("DealGagdetNetWorkEventData  stInfo.eEventType:{}, stInfo.iBandwidth:{}",
                              static_cast<int>(d.eEventType), d.iBandwidth);
          // Acts on type 11 alone, and once: the flag makes a second such event return here until
          // StopDpxDeviceDetectTask clears it.
          if (static_cast<int>(d.eEventType) != 11 || !self.m_spCastConnect || self.m_bConnectTargetStarted) return;
          marl::cast_connect::ConnectInfo target;
          target.authType = 2;
          self.m_spCastConnect->ConnectTarget(target);
          self.m_bConnectTargetStarted = true;
        }),
        logic, "DpxDeviceImpl.Gadget.onNetworkEvent"));
  }
  if (!m_spCastConnect) {
    absent("cast connect");
  } else {
    m_listConnections.emplace_back(m_spCastConnect->GetSignals().onRequestLedModeChanged.Connect(
        onModule([](DpxDeviceImpl& self, marl::cast_connect::LedWorkMode mode) {
          self.DealRequestLedModeChanged(static_cast<int>(mode));
        }),
        logic, "DpxDeviceImpl.onRequestLedModeChanged"));
  }
  if (!m_spRpcClient) {
    absent("rpc client");
  } else {
    auto& rpc = m_spRpcClient->GetRpcClientSignals();
    m_listConnections.emplace_back(rpc.onPodTransportStateChanged.Connect(
        onModule([](DpxDeviceImpl& self, marl::rpc_client::ConnectState state) {
          self.DealPodControllerConnectStateChanegd(static_cast<int>(state));
        }),
        logic, "DpxDeviceImpl.onPodTransportStateChanged"));
    m_listConnections.emplace_back(rpc.onPodDpSupportChanged.Connect(
        onModule([](DpxDeviceImpl& self, bool support) { self.DealPodControllerDpSupportChanegd(support); }), logic,
        "DpxDeviceImpl.onPodDpSupportChanged"));
  }
}

// Starts the display task and the hot-plug listener and returns the listener's result.
bool DpxDeviceImpl::StartDpxDeviceDetectTask() {
  // Set before the enumeration below, since SetDetectWorkMode enumerates pods just while this flag
  // is set.
  m_bStartTasked = true;
  if (m_spDpxDisplay) m_spDpxDisplay->StartTask();
  auto* hidEnum = CHidEnum::GetInstance();
  const bool started = hidEnum->InitHotplug(true);
  // Reports pods that are already plugged in. In daemon mode this waits until SetDetectWorkMode
  // switches to a normal mode; a pod reported twice is filtered by its key in OnDeviceDetech.
  if (GetDetectWorkMode() == DetectModeNormal) hidEnum->EnumAndNotify(true);
  return started;
}

bool DpxDeviceImpl::StopDpxDeviceDetectTask() {
  // Taken and cleared in one step, so a second stop returns false and does not give up a listener
  // user it never held.
  const bool wasTasked = std::exchange(m_bStartTasked, false);
  if (m_spDpxDisplay) m_spDpxDisplay->StopTask();
  if (m_spRpcClient) m_spRpcClient->PodControllerDisconnect();
  if (m_spCastConnect) {
    // The exchanges undo just what this module started, and once: without the flag, a target
    // connected by others is left alone.
    if (std::exchange(m_bConnectTargetStarted, false)) m_spCastConnect->DisconnectTarget();
    if (std::exchange(m_bProxyConnectStarted, false)) m_spCastConnect->StopProxyConnect();
  }
  UninitGadget();
  ResetVnet();
  // Before the first Start there is no executor to run the close on.
  if (m_spHidExecutor) CloseHid(true);
  StopDpxUcpServer();
  ResetUcpSession();
  // Each start holds one user of the process's hot-plug listener.
  return wasTasked ? CHidEnum::GetInstance()->Uninit() : false;
}

std::vector<DpxDeviceHidInfo> DpxDeviceImpl::GetDpxDeviceHidInfo() {
  std::vector<DpxDeviceHidInfo> out;
  for (const auto& entry : m_listHidInfo) {
    DpxDeviceHidInfo info;
    info.iVid = entry.usVid;
    info.iPid = entry.usPid;
    info.strSn = entry.strSn;
    out.push_back(std::move(info));
  }
  return out;
}

bool DpxDeviceImpl::SetWifiConnectResult(bool) {
  m_logger->Info("SetWifiConnectResult not available on this platform");
  return false;
}

// Finds out by opening the node for reading and writing and closing it again. EACCES alone counts
// as denied; a node that has vanished (ENOENT) gives false, and so does a path that does not begin
// with '/', which is not opened at all.
bool HidNodeAccessDenied(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES;
}

// One refused node is enough for true; with no pod listed the answer is false.
bool DpxDeviceImpl::CheckNeedUpdateUsbDevRules() {
  for (const auto& entry : m_listHidInfo) {
    if (HidNodeAccessDenied(entry.strDev)) {
      m_logger->Warn("pod hid node {} refuses access, the udev rule for vendor 0x6993 is missing", entry.strDev);
      return true;
    }
  }
  return false;
}

bool DpxDeviceImpl::UpdateUsbDevRules() {
  m_logger->Info("udev rules are installed with the package, not at run time");
  return false;
}

// Keeps the list of plugged pods and serves one at a time. With A served, plugging in B just lists
// it; when A is then removed, its channel is closed and B, now at the front, is opened.
void DpxDeviceImpl::OnDeviceDetech(const DevInterfaceHidInfo& info, bool bPlugIn) {
  m_logger->Info("onDeviceDetech bPlugIn:{} sn:{} strDev:{} ", bPlugIn, info.strSn, info.strDev);
  m_logger->Info("deal hid detch info, plugin:{} strSn:{} \n strDevKey:{} \n strDev:{}", bPlugIn, info.strSn,
                 info.strDevKey, info.strDev);
  const auto same = [&info](const DevInterfaceHidInfo& entry) { return SameKey(entry.strDevKey, info.strDevKey); };
  if (bPlugIn) {
    if (std::any_of(m_listHidInfo.begin(), m_listHidInfo.end(), same)) {
      m_logger->Info("deal hid detch info add one Ignore, is already chache in list.");
      return;
    }
    m_listHidInfo.push_back(info);
    m_signals.onDeviceChanged();
    m_logger->Info("deal hid detch info add one m_listHidInfo.size():{}", m_listHidInfo.size());
    // With another pod already listed, the new one waits its turn.
    if (m_listHidInfo.size() != 1) return;
  } else {
    const auto it = std::find_if(m_listHidInfo.begin(), m_listHidInfo.end(), same);
    if (it == m_listHidInfo.end()) return;
    m_listHidInfo.erase(it);
    m_signals.onDeviceChanged();
    m_logger->Info("hid remove event need close strDevKey:{}", info.strDevKey);
    // Removing a pod that is not the one being served ends here, with the open channel untouched.
    // The same happens when there was no HID object to close.
    if (!SameKey(info.strDevKey, m_stCurHidInfo.strDevKey) || !CloseHid(true)) return;
    m_stCurHidInfo = {};
    StopDpxUcpServer();
    UpdateConnectState(ConStateNotConnected);
    if (m_spCastConnect) m_spCastConnect->SetDpxHidConnectState(false);
    // Another listed pod is served now, rather than left closed until it is plugged again.
    if (m_listHidInfo.empty()) return;
  }
  const DevInterfaceHidInfo next = m_listHidInfo.front();
  m_stCurHidInfo = {};
  m_stCurHidInfo.iVid = next.usVid;
  m_stCurHidInfo.iPid = next.usPid;
  m_stCurHidInfo.strSn = next.strSn;
  m_stCurHidInfo.strDevKey = next.strDevKey;
  // Replaces the former pod's serial number. If enumeration gave none, the empty string makes
  // InitGetHidData ask the pod itself.
  m_stDpxDeviceInfo.strSn = next.strSn;
  m_logger->Info("OpenHid begin.");
  const bool opened = OpenHid(next);
  m_logger->Info("OpenHid end. bRet:{}", opened);
  if (opened) {
    InitGetHidData();
  } else {
    // Tries the open once more at once; if that fails too, RetryTick arms the timer.
    RetryTick();
  }
}

// One step of the retry chain. It ends when the channel is open, the HID object is gone or the
// daemon's tries are used up; otherwise it opens again, and arms the timer on failure.
void DpxDeviceImpl::RetryTick() {
  if (m_spCheckHidReadyTimer) m_spCheckHidReadyTimer->Stop();
  if (IsHidOpen()) return;
  // A pod whose HID object went away ends the chain; OpenHid() answers false
  // without an object, so ask the HID side directly.
  const bool hasObject = RunHidTask("dpxdevice.HasHid", "HasHid", std::chrono::milliseconds(0), false,
                                    [](DpxDeviceImpl& self) { return self.m_spHidImpl != nullptr; });
  if (!hasObject) return;
  if (m_eDetectWorkMode == DetectModeDaemon) {
    // Counts down before the open. From 3, two ticks still try (leaving 2, then 1) and the third
    // switches to DetectModeNeedQuitApp without arming the timer.
    if (m_iDaemonRetryCount-- <= 1) {
      SetDetectWorkMode(DetectModeNeedQuitApp);
      return;
    }
  }
  if (OpenHid()) {
    InitGetHidData();
    return;
  }
  ArmRetryTimer();
}

void DpxDeviceImpl::ArmRetryTimer() {
  // After Stop there is no timer, so a late failure cannot restart the chain.
  if (!m_spCheckHidReadyTimer) return;
  m_logger->Warn("HID retry in {} ms", kRetryDelay.count());
  m_spCheckHidReadyTimer->SetDelay(kRetryDelay);
  m_spCheckHidReadyTimer->Start();
}

// Reads the opened pod, copies the results into the module's fields and starts the service that
// fits its kind. The read works on copies, so a failure leaves the fields of the last good read in
// place.
void DpxDeviceImpl::InitGetHidData() {
  marl::dpx_hid::hid_impl::HostDevInfo host = m_stHostDevInfo;
  marl::dpx_hid::hid_impl::DpxDevInfo base = m_stDpxDevInfo;
  if (!GetDeviceBaseInfoByHid(host, base, m_stDpxDeviceInfo.strSn.empty())) {
    m_logger->Warn("InitGetHidData fail,need Retry");
    // Must keep the object: RetryTick gives up when there is none.
    CloseHid(false);
    // Through the timer: an open that works with a read that fails would
    // otherwise loop at once.
    ArmRetryTimer();
    return;
  }
  m_stHostDevInfo = host;
  m_stDpxDevInfo = base;
  m_stDpxDeviceInfo.strSwver = base.strFwver;
  m_stDpxDeviceInfo.strHwver = base.strHwver;
  m_stDpxDeviceInfo.strMac = base.strMac;
  m_stDpxDeviceInfo.strDevName = base.strDevName;
  m_stDpxDeviceInfo.strHostSiteName = host.strDevName;
  m_stDpxDeviceInfo.strHostIp = host.strQdsIp;
  m_stDpxDeviceInfo.strWanIp = host.strWanIp;
  m_stDpxDeviceInfo.bSupportHardAudio = base.bSupportHardAudio;
  m_stDpxDeviceInfo.bSupportRx9Codec = host.supportRx9Codec;
  // A serial number known from enumeration wins over the one the pod reports.
  if (m_stDpxDeviceInfo.strSn.empty()) m_stDpxDeviceInfo.strSn = base.serialNumber;
  m_logger->Info("InitGetHidData m_eDetectWorkMode:{}  bSupportVnet:{} bSupportPCUCP:{} stVnetStaticInfo.localIp:{} DevSn:{}",
                 DetectWorkModeText(m_eDetectWorkMode), base.bSupportVnet, host.bSupportPCUCP,
                 base.stVnetStaticInfo.localIp, m_stDpxDeviceInfo.strSn);
  if (m_eDetectWorkMode == DetectModeDaemon) {
    // The daemon goes on just with a pod that has the virtual network, PC UCP and a local address.
    // Anything else switches to DetectModeNeedQuitApp and drops the HID object, which also rules
    // out a retry.
    if (base.bSupportVnet && host.bSupportPCUCP && !base.stVnetStaticInfo.localIp.empty()) {
      SetDetectWorkMode(GetDpStateByHid() ? DetectModeNormalDp : DetectModeNormal);
    } else {
      SetDetectWorkMode(DetectModeNeedQuitApp);
      CloseHid(true);
      return;
    }
  }
  // A full read restores the daemon's tries, so earlier failures do not count against the next
  // outage.
  m_iDaemonRetryCount = 3;
  // The order decides when several flags are set: a positioner comes first, then the gadget route,
  // then the virtual network.
  if (m_stDpxDevInfo.bPositionerType) {
    UpdateConnectState(ConStateConnected);
    UpdateDevBaseInfo();
  } else if (m_stHostDevInfo.bSupportPodPCBYOD) {
    ResetVnet();
    InitGadget();
    UpdateDevBaseInfo();
    UpdateDpxAudioInfo();
  } else if (m_stDpxDevInfo.bSupportVnet) {
    SyncVnetStaticInfo();
    InitVnetCfgInfo();
    UpdateDevBaseInfo();
    // Not ready yet: the network's event starts the server later.
    if (!IsVnetReady()) return;
    StartDpxUcpServer();
  } else {
    // A pod of none of these kinds gets no service; what an earlier pod left of session and
    // network data is cleared.
    ResetVnet();
    m_spUcpImpl.reset();
    m_stVnetInfo = {};
    return;
  }
  // Reached by positioner and gadget pods and by a virtual network that is ready. The other paths
  // returned above, so cast connect is not told of a pod that cannot be used yet.
  if (m_spCastConnect) m_spCastConnect->SetDpxHidConnectState(true);
}

// Setting the current mode again does nothing, so observers hear of real changes alone.
void DpxDeviceImpl::SetDetectWorkMode(DetectWorkMode mode) {
  m_logger->Info("SetDetectWorkMode old:{} {} -> new:{} {}", static_cast<int>(m_eDetectWorkMode),
                 DetectWorkModeText(m_eDetectWorkMode), static_cast<int>(mode), DetectWorkModeText(mode));
  if (mode == m_eDetectWorkMode) return;
  // Stored before the enumeration and the signal, so whoever asks for the mode in response gets
  // the new one.
  m_eDetectWorkMode = mode;
  // Entering a normal mode reports the plugged pods again, as StartDpxDeviceDetectTask may have
  // skipped that; without a started detection nothing is enumerated.
  if ((mode == DetectModeNormal || mode == DetectModeNormalDp) && m_bStartTasked) {
    CHidEnum::GetInstance()->EnumAndNotify(true);
  }
  m_signals.onDetectWorkModeChanged(mode);
}

DetectWorkMode DpxDeviceImpl::GetDetectWorkMode() {
  m_logger->Info("GetDetectWorkMode {} {}", static_cast<int>(m_eDetectWorkMode), DetectWorkModeText(m_eDetectWorkMode));
  return m_eDetectWorkMode;
}

void DpxDeviceImpl::UpdateConnectState(ConnectionState state) {
  m_logger->Info("UpdateConnectState m_eConState:{} -> eState:{}", static_cast<int>(m_eConState), static_cast<int>(state));
  if (state == m_eConState) return;
  // Stored before the signal, so a handler that reports the same state again is stopped by the
  // test above.
  m_eConState = state;
  m_signals.onConnectionStateChanged(state);
}

}  // namespace marl::dpx_device
