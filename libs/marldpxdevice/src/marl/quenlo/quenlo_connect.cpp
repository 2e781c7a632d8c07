// The foreground instance's pod connection: the pod's HID interfaces, its
// information over HID, the gadget tunnel, the pod controller and the host
// login merged into one connection state with its lights.

#include <chrono>
#include <filesystem>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_hid/hid_dpx_impl.h"
#include "marl/dpx_hid/usblink_log.h"
#include "marl/log_export/log_export.h"
#include "marl/quenlo/quenlo_impl.h"
#include "marl/rpc_client/rpc_client.h"

namespace marl::quenlo {
namespace {

using base::exception::MarlException;
using base::threading::Fiber;
using cast_transfer::GadgetEventType;
using cast_transfer::GadgetLedMode;
using cast_transfer::GadgetLedType;
using dpx_hid::hid_enum::CHidEnum;
using dpx_hid::hid_enum::DevInterfaceHidInfo;
using rpc_client::ConnectState;

constexpr uint16_t kCommUsagePage = 0xFF02;

}  // namespace

void QuenloImpl::ConnectToDpxDevice() {
  m_logger->Info("connect to dpx device");
  dpx_hid::hid_impl::InitUsblink();
  RegisterSignals();
  m_dpPromise = std::make_shared<base::threading::Promise<bool>>();
  m_dpFuture = {};
  auto connectResult = std::make_shared<base::threading::Promise<int>>();
  auto hidFound = std::make_shared<base::threading::Promise<void>>();
  m_connectResult = connectResult;
  m_hidFound = hidFound;
  // Whatever happens below, the promises are answered (a waiter never hangs).
  struct Answer {
    std::shared_ptr<base::threading::Promise<int>> result;
    std::shared_ptr<base::threading::Promise<bool>> dp;
    ~Answer() {
      result->SetValue(900599);
      dp->SetValue(false);
    }
  } answer{connectResult, m_dpPromise};

  auto* hidEnum = CHidEnum::GetInstance();
  if (!m_hotplugHeld) m_hotplugHeld = hidEnum->InitHotplug(false);
  hidEnum->EnumAndNotify(false);
  if (!hidFound->WaitFor(std::chrono::seconds(2))) {
    m_logger->Warn("hid detect dpx device failed timeout, maybe no dpx device");
    throw MarlException("hid detect dpx device failed timeout, maybe no dpx device", 902611);
  }
  auto [switcher, future] = connectResult->GetFuture();
  switcher->Wait();
  const int code = future.get();
  if (code != 900200) m_logger->Warn("hid get dpx device info failed:{}", code);
  m_logger->Info("hid enum done");
}

void QuenloImpl::RegisterSignals() {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  auto logic = Fiber::GetLogicExecutor();
  if (m_logExport) {
    m_connections.emplace_back(m_logExport->GetSignals().onLogExport.Connect([weak](const std::string& folder) {
      if (auto self = weak.lock()) self->OnLogExport(folder);
    }));
  }
  m_connections.emplace_back(CHidEnum::GetInstance()->m_sigHidDetech.Connect(
      [weak](const DevInterfaceHidInfo& info, bool plugin) {
        auto self = weak.lock();
        if (!self) {
          base::log::LogManager::GetCommonLogger("marl.dpxdevice")
              ->Warn("onDeviceDetech fail, dpxdevice impl is ivaild. ");
          return;
        }
        self->m_logger->Info("onDeviceDetech bPlugIn:{} sn:{} strDev:{} ", plugin, info.strSn, info.strDev);
        self->DealHidDetectPreprocess(info, plugin);
      },
      logic, "QuenloImpl.hid.detech"));
  if (m_castTransfer) {
    auto& gadget = m_castTransfer->GetGadgetSignals();
    m_connections.emplace_back(gadget.onSystemEvent.Connect(
        [weak](const cast_transfer::GadgetEventSysData& data) {
          if (auto self = weak.lock()) self->DealGadgetSystemEventData(data);
        },
        logic, "QuenloImpl.Gadget.onSystemEvent"));
    m_connections.emplace_back(gadget.onNetworkEvent.Connect(
        [weak](const cast_transfer::GadgetEventNetData& data) {
          if (auto self = weak.lock()) self->DealGadgetNetWorkEventData(data);
        },
        logic, "QuenloImpl.Gadget.onNetworkEvent"));
  }
  if (m_rpcClient) {
    auto& rpc = m_rpcClient->GetRpcClientSignals();
    m_connections.emplace_back(rpc.onLoginStateChanged.Connect(
        [weak](ConnectState state, int code) {
          if (auto self = weak.lock()) self->DealLoginConnectStateChanged(state, code);
        },
        logic, "QuenloImpl.onLoginStateChanged"));
    m_connections.emplace_back(rpc.onUpgradeStateChanged.Connect(
        [weak](int state) {
          if (auto self = weak.lock()) self->DealUpgradeStateChanged(state);
        },
        logic, "QuenloImpl.onUpgradeStateChanged"));
  }
}

void QuenloImpl::DealHidDetectPreprocess(const DevInterfaceHidInfo& info, bool plugin) {
  m_logger->Info("deal hid detch info preprocess, plugin:{}, sn:{}, devKey:{}, dev:{}, vid:{}, pid:{}, usagePage:{:#04X}",
                 plugin, info.strSn, info.strDevKey, info.strDev, info.usVid, info.usPid, info.usUsagePage);
  if (!plugin) {
    DealHidDetect(info, false, true);
    return;
  }
  if (!m_pending.strSn.empty() && m_pending.strSn != info.strSn) {
    m_logger->Warn("another dpx device,sn:{}", m_pending.strSn);
    return;
  }
  m_pending = info;
  if (info.usUsagePage == kCommUsagePage) {
    m_commSeen = true;
    DealHidDetect(info, true, true);
    if (m_waitTimer) m_waitTimer->Stop();
    m_logger->Info("got 0xff02");
    return;
  }
  m_logger->Info("waitting for 0xff02");
  if (m_waitTimer) {
    m_waitTimer->Stop();
    m_waitTimer->Start();
  } else if (!m_commSeen) {
    std::weak_ptr<QuenloImpl> weak = weak_from_this();
    const DevInterfaceHidInfo copy = info;
    m_waitTimer = std::make_unique<base::threading::SteadyTimer>(
        std::make_shared<base::threading::SimpleTask>(
            [weak, copy, plugin] {
              if (auto self = weak.lock()) self->DealHidDetect(copy, plugin, false);
            },
            "wait hid comm task"),
        Fiber::GetLogicExecutor(), std::chrono::seconds(1), std::chrono::nanoseconds(0), "wait hid comm timer");
    m_waitTimer->Start();
  }
}

void QuenloImpl::DealHidDetect(const DevInterfaceHidInfo& info, bool plugin, bool isHidCommValid) {
  m_logger->Info(
      "deal hid detch info, plugin:{}, sn:{}, devKey:{}, dev:{}, vid:{}, pid:{}, usagePage:{:#04X}, isHidCommValid:{}",
      plugin, info.strSn, info.strDevKey, info.strDev, info.usVid, info.usPid, info.usUsagePage, isHidCommValid);
  if (!plugin) {
    m_signals.onDeviceRemove();
    return;
  }
  if (!m_attached.empty()) {
    m_logger->Info("already has device");
    return;
  }
  m_attached.push_back(info);
  if (m_hidFound) m_hidFound->SetValue();
  m_deviceSn = info.strSn;
  int code = 900599;
  bool dp = false;
  try {
    if (isHidCommValid) {
      m_logger->Info("OpenHid begin.");
      const bool opened = OpenHid(info);
      m_logger->Info("OpenHid end. ret:{}", opened);
      if (opened && GetDeviceBaseInfoByHid()) code = 900200;
      if (m_checkDpEnabled) {
        m_logger->Info("GetDeviceDpStateByHid begin.");
        dp = GetDeviceDpStateByHid();
        m_logger->Info("GetDeviceDpStateByHid end. state:{}", dp);
      }
      CloseHid();
    }
  } catch (const std::exception& e) {
    // A failing HID step still answers the waiting connect.
    m_logger->Warn("hid access failed: {}", e.what());
  }
  if (m_hotplugHeld) {
    CHidEnum::GetInstance()->Uninit();
    m_hotplugHeld = false;
  }
  if (m_connectResult) m_connectResult->SetValue(code);
  if (m_dpPromise) m_dpPromise->SetValue(dp);
  if (!m_connectTimer) {
    std::weak_ptr<QuenloImpl> weak = weak_from_this();
    m_connectTimer = std::make_unique<base::threading::SteadyTimer>(
        std::make_shared<base::threading::SimpleTask>(
            [weak] {
              if (auto self = weak.lock()) self->UpdateConnectState(true);
            },
            "connect timeout task"),
        Fiber::GetLogicExecutor(), std::chrono::seconds(15), std::chrono::nanoseconds(0), "connect timer");
  }
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  Fiber::Async(
      [weak] {
        if (auto self = weak.lock()) self->ConnectTask();
      },
      Fiber::GetLogicExecutor(), "connect to dpx device");
  m_logger->Info("connect to dpx device done, wait for ret");
}

void QuenloImpl::ConnectTask() {
  m_gadgetSystem = std::make_shared<base::threading::Promise<void>>();
  if (m_connectTimer) m_connectTimer->Start();
  UpdateConnectState(false);
  InitGadget();
}

bool QuenloImpl::OpenHid(const DevInterfaceHidInfo& info) {
  m_logger->Info("OpenHid");
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak, info] {
        auto self = weak.lock();
        if (!self) return false;
        self->m_hid = std::make_shared<dpx_hid::hid_impl::HidDpxImpl>(info.usVid, info.usPid, info.strSn,
                                                                      info.usUsagePage);
        return self->m_hid->OpenHid();
      },
      Fiber::GetWorkerExecutor(), "dpxdevice.OpenHid");
}

bool QuenloImpl::GetDeviceBaseInfoByHid() {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak] {
        auto self = weak.lock();
        if (!self || !self->m_hid) return false;
        dpx_hid::hid_impl::DpxDevInfo base;
        if (!self->m_hid->GetDeviceBaseInfo(base, false)) {
          self->m_logger->Warn("GetDpxBaseInfo init usb info data failed, need plug out/in dev.and retry");
          return false;
        }
        self->m_logger->Info(
            "GetDpxBaseInfo mac.size:{} Mac:{} DevName:{}, Fwver:{}, Hwver:{}, bSupportVnet:{}, bPositionerType:{}, "
            "bSupportHardAudio:{}, bSupportHardByod:{} ",
            base.strMac.size(), base.strMac, base.strDevName, base.strFwver, base.strHwver, base.bSupportVnet,
            base.bPositionerType, base.bSupportHardAudio, base.bSupportHardByod);
        dpx_hid::hid_impl::HostDevInfo host;
        if (!self->m_hid->GetHostDeviceInfo(host)) {
          self->m_logger->Warn("GetHostDeviceInfo init usb info data failed, need plug out/in dev.and retry");
          return false;
        }
        if (host.bSupportPodPCBYOD) {
          if (base.strHwver.rfind("270.32", 0) != 0) {
            self->m_logger->Info("bSupportPodPCBYOD app logic replace -> false current is not rx9. hw:{}", base.strHwver);
            host.bSupportPodPCBYOD = false;
          } else {
            self->m_logger->Info("bSupportPodPCBYOD :{} app logic replace bSupportVnet -> false .", host.bSupportPodPCBYOD);
          }
        }
        self->m_logger->Info(
            "GetHostDeviceInfo strDevName:{} WanIp:{} QdsIp:{}, ApSsid:{}, bSupportTls:{}, bSupportPCUCP:{}, "
            "bSimplifiedChinese:{}, bPCRouteType:{}, bApHiddenState:{},bSupportPodPCBYOD:{} ",
            host.strDevName, host.strWanIp, host.strQdsIp, host.strApSsid, host.bSupportTls, host.bSupportPCUCP,
            host.bSimplifiedChinese, host.bPCRouteType, host.bApHiddenState, host.bSupportPodPCBYOD);
        self->m_hostTls = host.bSupportTls;
        self->m_hostPcUcp = host.bSupportPCUCP;
        self->m_hostPcByod = host.bSupportPodPCBYOD;
        self->m_hostInfoValid = true;
        return true;
      },
      Fiber::GetWorkerExecutor(), "dpxdevice.InitGetHidData");
}

bool QuenloImpl::GetDeviceDpStateByHid() {
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak] {
        auto self = weak.lock();
        return self && self->m_hid && self->m_hid->GetDpState();
      },
      Fiber::GetWorkerExecutor(), "dpxdevice.GetDeviceDpStateByHid");
}

bool QuenloImpl::CloseHid() {
  m_logger->Info("CloseHid");
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak] {
        auto self = weak.lock();
        if (!self || !self->m_hid) return false;
        self->m_hid.reset();
        return true;
      },
      Fiber::GetWorkerExecutor(), "dpxdevice.OpenHid");
}

void QuenloImpl::UpdateConnectState(bool timeout) {
  m_logger->Info("UpdateConnectState(timeout:{}) podControllerConnectState:{} ,hostConnectState:{},connectionState:{}",
                 timeout, static_cast<int>(m_podControllerState), static_cast<int>(m_hostState), m_connectionState);
  int state = 2;
  int code = 900200;
  bool mayTimeOut = false;
  if (m_podControllerState == ConnectState::Connected || m_podControllerState == ConnectState::ConnectFailed) {
    if (m_hostState == ConnectState::Connected) {
      state = 4;
    } else if (m_hostState == ConnectState::ConnectFailed) {
      state = 5;
      code = m_bizCode == 900200 ? 902610 : m_bizCode;
    } else {
      mayTimeOut = true;
    }
  } else if (m_podControllerState == ConnectState::Connecting) {
    state = 3;
  } else {
    mayTimeOut = true;
  }
  m_logger->Info("get connection state: {}", state);
  if (timeout && mayTimeOut) {
    state = 5;
    code = 902610;
  }
  if (state == m_connectionState) {
    m_logger->Info("connection state the same");
    return;
  }
  m_logger->Info("connection state set to:{}, bizCode:{}", state, code);
  m_connectionState = state;
  m_bizCodeReported = code;
  m_signals.onConnectionInfoChanged(ConnectionInfo{state, code});
  if (state == 4) {
    SetDpxLedModeByGadget(3);
    if (m_connectTimer) m_connectTimer->Stop();
  } else if (state == 5) {
    if (m_rpcClient) m_rpcClient->StopTransfer();
    SetDpxLedModeByGadget(4);
    if (m_connectTimer) m_connectTimer->Stop();
  }
}

bool QuenloImpl::SetDpxLedModeByGadget(int mode) {
  if (!m_gadgetInit) {
    m_logger->Warn("SetDpxLedModeByGadget ledMode:{} fail, not init Gadget lib before.", mode);
    return false;
  }
  if (!m_castTransfer) return false;
  const auto led = [this](GadgetLedType type, GadgetLedMode ledMode, int v1, int v2) {
    return m_castTransfer->GadgetSetLed(cast_transfer::GadgetLedParams{0, type, ledMode, v1, v2});
  };
  led(GadgetLedType::Red, GadgetLedMode::Normal, 0, 0);
  led(GadgetLedType::Green, GadgetLedMode::Normal, 0, 0);
  led(GadgetLedType::Orange, GadgetLedMode::Normal, 0, 0);
  led(GadgetLedType::Red, GadgetLedMode::Breath, 0, 0);
  led(GadgetLedType::Green, GadgetLedMode::Breath, 0, 0);
  led(GadgetLedType::Red, GadgetLedMode::Flicker, 0, 0);
  bool result = led(GadgetLedType::Green, GadgetLedMode::Flicker, 0, 0);
  if (mode == 4) {
    m_logger->Info("SetTroubleLightByGadget");
    result = led(GadgetLedType::Red, GadgetLedMode::Flicker, 1500, 1500);
  } else if (mode == 3) {
    m_logger->Info("SetConnectSuccessLightByGadget");
    result = led(GadgetLedType::Green, GadgetLedMode::Breath, 1, 7000);
  } else {
    m_logger->Info("SetNormalLightByGadget");
    led(GadgetLedType::Orange, GadgetLedMode::Normal, 1, 7000);
    result = led(GadgetLedType::Trouble, GadgetLedMode::Normal, 0, 0);
  }
  return result;
}

void QuenloImpl::InitGadget() {
  m_logger->Info("InitGadget start");
  if (!m_gadgetInit && m_castTransfer) {
    m_gadgetInit = m_castTransfer->GadgetInit();
    if (m_rpcClient) m_rpcClient->SetGadgetLibInitState(m_gadgetInit);
  }
  m_logger->Info("InitGadget done");
}

void QuenloImpl::UnInitGadget() {
  m_logger->Info("UnInitGadget, initGadget:{}", m_gadgetInit);
  if (m_gadgetInit && m_castTransfer) {
    m_gadgetInit = false;
    if (m_rpcClient) m_rpcClient->SetGadgetLibInitState(false);
    m_castTransfer->GadgetExit();
  }
  m_logger->Info("UnInitGadget done");
}

void QuenloImpl::DealGadgetSystemEventData(const cast_transfer::GadgetEventSysData& data) {
  m_logger->Info("DealGagdetSystemEventData eEventType:{}", static_cast<int>(data.eEventType));
  if (data.eEventType == GadgetEventType::GG_EVENTID_SYS_DISCONNECT) {
    if (m_rpcClient) {
      m_rpcClient->StopTransfer();
      m_rpcClient->Disconnect();
      m_rpcClient->PodStopCheckUpgrade();
    }
    m_deviceSwVer.clear();
    m_hwVersion.clear();
    m_mac.clear();
    m_signals.onDeviceRemove();
  } else if (data.eEventType == GadgetEventType::GG_EVENTID_SYS_CONNECT) {
    std::weak_ptr<QuenloImpl> weak = weak_from_this();
    Fiber::Async(
        [weak] {
          if (auto self = weak.lock()) self->PodControllerCheck();
        },
        Fiber::GetLogicExecutor(), "podcontroller check upgrade");
    if (m_castTransfer) {
      m_deviceSwVer = m_castTransfer->GadgetGetSwVer();
      m_hwVersion = m_castTransfer->GadgetGetHwVer();
      m_mac = m_castTransfer->GadgetGetMac();
      if (!m_hostInfoValid) m_hostTls = m_castTransfer->GadgetIsSupportTls();
      m_logger->Info("swver:{}, hwver:{}, mac:{}, isSupportTlsSet:{}, isSupportTls:{}", m_deviceSwVer, m_hwVersion,
                     m_mac, m_hostInfoValid, m_hostTls);
      if (m_gadgetSystem) m_gadgetSystem->SetValue();
    }
  }
}

void QuenloImpl::DealGadgetNetWorkEventData(const cast_transfer::GadgetEventNetData& data) {
  m_logger->Info("DealGagdetNetWorkEventData stInfo.eEventType:{}, stInfo.iBandwidth:{}",
                 static_cast<int>(data.eEventType), data.iBandwidth);
  if (!m_rpcClient) return;
  if (data.eEventType == GadgetEventType::GG_EVENTID_NET_DISCONNECT) {
    m_rpcClient->StopTransfer();
    m_rpcClient->Disconnect();
    m_rpcClient->PodStopCheckUpgrade();
  } else if (data.eEventType == GadgetEventType::GG_EVENTID_NET_CONNECTED) {
    m_hostState = ConnectState::Connecting;
    if (auto promise = m_gadgetSystem; promise && !promise->WaitFor(std::chrono::seconds(5))) {
      m_logger->Warn("waiting gadget sys connect timeout");
    }
    m_logger->Info("gadget sys connect done");
    m_rpcClient->SetGadgetChannelType(true);
    m_rpcClient->SetIsSupportTls(m_hostTls);
    m_rpcClient->Connect("");
  }
}

void QuenloImpl::DealLoginConnectStateChanged(ConnectState state, int bizCode) {
  m_logger->Info("DealLoginConnectStateChanged state:{}, bizCode:{}", static_cast<int>(state), bizCode);
  if (state == m_hostState) {
    m_logger->Info("hostConnectState the same");
    return;
  }
  m_hostState = state;
  m_bizCode = bizCode;
  UpdateConnectState(false);
}

void QuenloImpl::DealUpgradeStateChanged(int state) {
  m_logger->Info("DealUpgradeStateChanged state:{}", state);
  if (state != 0) m_podControllerState = ConnectState::Connecting;
  UpdateConnectState(false);
}

void QuenloImpl::PodControllerCheck() {
  const ConnectState state =
      m_rpcClient && m_rpcClient->PodCheckUpgrade() ? ConnectState::Connected : ConnectState::ConnectFailed;
  m_logger->Info("podcontroller check upgrade state:{}", static_cast<int>(state));
  m_podControllerState = state;
  UpdateConnectState(false);
}

void QuenloImpl::DisconnectFromDpxDevice() {
  m_logger->Info("disconnect from dpx device");
  if (m_connectTimer) m_connectTimer->Stop();
  if (m_waitTimer) m_waitTimer->Stop();
  if (m_rpcClient) {
    m_rpcClient->StopTransfer();
    m_rpcClient->Disconnect();
    m_rpcClient->PodStopCheckUpgrade();
  }
  std::weak_ptr<QuenloImpl> weak = weak_from_this();
  Fiber::Await(
      [weak] {
        if (auto self = weak.lock()) self->UnInitGadget();
      },
      Fiber::GetLogicExecutor(), "UnInitGadget");
  CloseHid();
  m_podControllerState = ConnectState::Disconnected;
  m_hostState = ConnectState::Disconnected;
  // Ready for the next connect in this process: the pod may be plugged again.
  m_attached.clear();
  m_pending = {};
  if (m_hotplugHeld) {
    CHidEnum::GetInstance()->Uninit();
    m_hotplugHeld = false;
  }
  m_connections.clear();
  m_detectConnections.clear();
  dpx_hid::hid_impl::UninitUsblink();
  m_logger->Info("disconnect from dpx device done");
}

}  // namespace marl::quenlo
