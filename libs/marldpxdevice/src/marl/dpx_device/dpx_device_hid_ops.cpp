// The pod device module's operations over the pod's HID channel, and the
// LED, factory-reset and log-export operations with their gadget fallbacks.

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "marl/dpx_device/ucp/ucp_dpx_impl.h"
#include "marl/dpx_hid/hid_dpx_impl.h"
#include "marl/dpx_hid/pod_values.h"

namespace marl::dpx_device {
namespace {

using namespace std::chrono_literals;
using marl::dpx_hid::hid_enum::DevInterfaceHidInfo;
using marl::dpx_hid::hid_impl::DpxDevInfo;
using marl::dpx_hid::hid_impl::HidDpxImpl;
using marl::dpx_hid::hid_impl::HostDevInfo;

// The longest a single HID step takes (an exchange with the link's own
// time-outs); the collected-file pull waits for the pod's event on top.
constexpr std::chrono::milliseconds kHidStep = 5s;
// Longer than a single step because one task makes up to three reads: the pod's base data, the
// host data and the access point's credentials.
constexpr std::chrono::milliseconds kHidBaseRead = 20s;
constexpr std::chrono::milliseconds kHidLogPull = std::chrono::duration_cast<std::chrono::milliseconds>(HidDpxImpl::kCollectWait);
// GetVnetStaticInfo multiplies this by the step time for its wait: 5 × 5 s = 25 s.
constexpr int kVnetTries = 5;
constexpr auto kVnetPause = 300ms;

// Both halves of one read, carried as a single result so that the caller's two structs change
// together or not at all.
struct PodRead {
  HostDevInfo host;
  DpxDevInfo base;
};

}  // namespace

// Opens the existing object again with the ids it was built with, which is what RetryTick needs.
// The answer is false both without an object and after a failed open.
bool DpxDeviceImpl::OpenHid() {
  return RunHidTask("dpxdevice.OpenHid", "OpenHid", kHidStep, false,
                    [](DpxDeviceImpl& self) { return self.m_spHidImpl && self.m_spHidImpl->OpenHid(); });
}

// Puts a new object for this pod in place of any former one. The object stays even when the open
// fails, so the retry can go on with the overload that takes no ids.
bool DpxDeviceImpl::OpenHid(const DevInterfaceHidInfo& info) {
  return RunHidTask("dpxdevice.OpenHid", "OpenHid", kHidStep, false, [info](DpxDeviceImpl& self) {
    self.m_spHidImpl = std::make_shared<HidDpxImpl>(info.usVid, info.usPid, info.strSn, info.usUsagePage);
    return self.m_spHidImpl->OpenHid();
  });
}

// With bResetImpl false the object survives and can be opened again; with true it is dropped,
// which also ends the retry chain in RetryTick. The result tells whether there was an object to
// close, and OnDeviceDetech relies on that.
bool DpxDeviceImpl::CloseHid(bool bResetImpl) {
  m_logger->Info("CloseHid bResetImpl:{}", bResetImpl);
  return RunHidTask("dpxdevice.CloseHid", "CloseHid", kHidStep, false, [bResetImpl](DpxDeviceImpl& self) {
    if (!self.m_spHidImpl) return false;
    self.m_spHidImpl->Close();
    if (bResetImpl) self.m_spHidImpl.reset();
    return true;
  });
}

bool DpxDeviceImpl::IsHidOpen() {
  return RunHidTask("dpxdevice.IsHidOpen", "IsHidOpen", 0ms, false,
                    [](DpxDeviceImpl& self) { return self.m_spHidImpl && self.m_spHidImpl->IsOpen(); });
}

// False stands for "no DP" as well as for "no HID object", so a caller cannot tell the two apart.
bool DpxDeviceImpl::GetDpStateByHid() {
  return RunHidTask("dpxdevice.GetDpStateByHid", "GetDpStateByHid", kHidStep, false, [](DpxDeviceImpl& self) {
    if (!self.m_spHidImpl) {
      self.m_logger->Warn("failed to GetDpStateByHid, m_spHidImpl Impl is null.");
      return false;
    }
    const bool state = self.m_spHidImpl->GetDpState();
    self.m_logger->Info("GetDpState VbDpState:{}", state);
    return state;
  });
}

// Reads pod and host data in one task and corrects flags that contradict each other before handing
// them over. The callers' structs also serve as start values: what the task does not read keeps
// what was passed in.
bool DpxDeviceImpl::GetDeviceBaseInfoByHid(HostDevInfo& host, DpxDevInfo& base, bool bNeedGetSn) {
  // The task works on copies: a caller whose wait ran out has gone.
  const auto read = RunHidTask(
      "dpxdevice.InitGetHidData", "GetDeviceBaseInfoByHid", kHidBaseRead, std::optional<PodRead>(),
      [in = PodRead{host, base}, bNeedGetSn](DpxDeviceImpl& self) -> std::optional<PodRead> {
        const auto& log = self.m_logger;
        if (!self.m_spHidImpl) {
          log->Warn("failed to GetDeviceBaseInfoByHid, m_spHidImpl Impl is null.");
          return std::nullopt;
        }
        PodRead r = in;
        if (!self.m_spHidImpl->GetDeviceBaseInfo(r.base, bNeedGetSn)) {
          log->Warn("init usb info data failed, need plug out/in dev.and retry");
          return std::nullopt;
        }
        const auto& b = r.base;
        log->Info("GetDpxBaseInfo mac.size:{} Mac:{} DevName:{}, Fwver:{}, Hwver:{}, bSupportVnet:{}, bPositionerType:{},"
                  "bSupportHardAudio:{}, bSupportHardByod:{} strDevSn:{} bNeedGetSn:{}",
                  b.strMac.size(), b.strMac, b.strDevName, b.strFwver, b.strHwver, b.bSupportVnet, b.bPositionerType,
                  b.bSupportHardAudio, b.bSupportHardByod, b.serialNumber, bNeedGetSn);
        log->Info("GetDpxBaseInfo VnetInfo[localIp:{}, routerIp:{}, maskIp:{}, dpxIp:{}]", b.stVnetStaticInfo.localIp,
                  b.stVnetStaticInfo.routerIp, b.stVnetStaticInfo.maskIp, b.stVnetStaticInfo.dpxIp);
        if (!self.m_spHidImpl->GetHostDeviceInfo(r.host)) {
          log->Warn("init usb info data failed, need plug out/in dev.and retry");
          return std::nullopt;
        }
        bool readAp = true;
        // Hardware "270.32.5" with the host flag set keeps the flag and loses bSupportVnet, so the
        // access point is read over HID; "270.3" is too short to match. InitGetHidData then takes
        // the gadget route, or gives up in daemon mode, which demands the virtual network.
        if (r.host.bSupportPodPCBYOD && r.base.strHwver.compare(0, 6, "270.32") == 0 && r.base.strHwver.size() >= 6) {
          log->Info("bSupportPodPCBYOD :{} app logic replace bSupportVnet -> false .", true);
          r.base.bSupportVnet = false;
        } else {
          // The host flag holds just for the hardware prefix tested above. On other hardware it is
          // cleared, otherwise InitGetHidData would choose the gadget route before looking at
          // bSupportVnet.
          if (r.host.bSupportPodPCBYOD) {
            log->Info("bSupportPodPCBYOD app logic replace -> false current is not rx9. hw:{}", r.base.strHwver);
            r.host.bSupportPodPCBYOD = false;
          }
          // For such a pod the access point's name and password are not asked for over HID; the
          // fields keep the values passed in.
          if (!r.base.bPositionerType && r.base.bSupportVnet) {
            log->Info("HostAPInfo need get from other communication method. ");
            readAp = false;
          }
        }
        // The result is not looked at: a pod that gives no access point data still counts as read.
        if (readAp) self.m_spHidImpl->GetWifiInfo(r.host.strApSsid, r.host.strApPassword);
        const auto& h = r.host;
        // The access point's password is left out of this line; keep it out when adding fields.
        log->Info("GetHostDeviceInfo strDevName:{} WanIp:{} QdsIp:{}, ApSsid:{}, bSupportTls:{}, bSupportPCUCP:{}, "
                  "bSimplifiedChinese:{}, bPCRouteType:{}, bApHiddenState:{} supportRx9Codec:{} iByodType:{}",
                  h.strDevName, h.strWanIp, h.strQdsIp, h.strApSsid, h.bSupportTls, h.bSupportPCUCP,
                  h.bSimplifiedChinese, h.bPCRouteType, h.bApHiddenState, h.supportRx9Codec, h.iByodType);
        return r;
      });
  // On failure host and base are left exactly as the caller passed them.
  if (!read) return false;
  host = read->host;
  base = read->base;
  return true;
}

// Asks up to five times inside one HID task, and writes out only after a successful attempt. A
// missing HID object ends it at once, without retries.
bool DpxDeviceImpl::GetVnetStaticInfo(DpxVnetStaticInfo& out) {
  const auto read = RunHidTask(
      "dpxdevice.GetVnetStaticInfo", "GetVnetStaticInfo", kHidStep * kVnetTries, std::optional<DpxVnetStaticInfo>(),
      [](DpxDeviceImpl& self) -> std::optional<DpxVnetStaticInfo> {
        if (!self.m_spHidImpl) {
          self.m_logger->Warn("failed to GetVnetStaticInfo, m_spHidImpl Impl is null.");
          return std::nullopt;
        }
        for (int attempt = 0; attempt < kVnetTries; ++attempt) {
          // Declared inside the loop so that values from a failed attempt cannot leak into the
          // next one.
          DpxVnetStaticInfo vnet;
          const auto hid = self.m_spHidImpl;
          if (hid && hid->GetVnetStaticInfo(vnet)) {
            self.m_logger->Info("GetVnetStaticInfo success. localIp:{} routerIp:{}, maskIp:{} dpxIp:{}", vnet.localIp,
                                vnet.routerIp, vnet.maskIp, vnet.dpxIp);
            return vnet;
          }
          self.m_logger->Warn("get vnet static info data failed. retry:{}", attempt);
          // The pause follows the last failure too, so five failures spend 5 × 300 ms = 1.5 s
          // here.
          std::this_thread::sleep_for(kVnetPause);
        }
        return std::nullopt;
      });
  if (!read) return false;
  out = *read;
  return true;
}

// Success is judged by the answer's text and not by what VerifyTlsInfo returns, which is just
// logged. out is overwritten in either case and is empty on failure; the USB key handler in
// RegisterSignals uses that text directly.
bool DpxDeviceImpl::CheckVerifyTlsinfo(const std::string& in, std::string& out) {
  std::string answer = RunHidTask("dpxdevice.CheckVerifyTlsinfo", "CheckVerifyTlsinfo", kHidStep, std::string(),
                                  [in](DpxDeviceImpl& self) {
                                    self.m_logger->Info("CheckVerifyTlsinfo strScr.size:{}", in.size());
                                    std::string text;
                                    if (!self.m_spHidImpl) {
                                      self.m_logger->Warn("CheckVerifyTlsinfo fail,hid impl not ready now.");
                                      return text;
                                    }
                                    const bool ok = self.m_spHidImpl->VerifyTlsInfo(in, text);
                                    self.m_logger->Info("CheckVerifyTlsinfo bRet:{} strDst.size:{}", ok, text.size());
                                    return text;
                                  });
  out = std::move(answer);
  return !out.empty();
}

// Tries the pod's HID channel first and turns to the gadget library when that yields false, which
// includes having no HID object. The fallback runs on the calling thread, outside the HID task.
bool DpxDeviceImpl::ExportDpxDeviceLog(const std::string& targetPath) {
  const bool pulled = RunHidTask("dpxdevice.ExportDpxDeviceLog", "ExportDpxDeviceLog", kHidLogPull, false,
                                 [targetPath](DpxDeviceImpl& self) {
                                   return self.m_spHidImpl && self.m_spHidImpl->PullCollectedFile(targetPath);
                                 });
  if (pulled) return true;
  if (!m_spCastTransfer) return false;
  // A standard exception from the gadget library becomes a plain false here instead of reaching
  // the caller.
  try {
    m_logger->Info("ExportDpxDeviceLog (GadgetExportLog) begin");
    const bool ok = m_spCastTransfer->GadgetExportLog(targetPath);
    m_logger->Info("ExportDpxDeviceLog (GadgetExportLog) end, bRet:{}", ok);
    return ok;
  } catch (const std::exception& e) {
    m_logger->Warn("ExportDpxDeviceLog exception occor:{}", e.what());
    return false;
  }
}

// Follows the same order as the log export: HID first, then the gadget library, whose standard
// exceptions also end as false. True means that one of the two routes accepted the reset.
bool DpxDeviceImpl::SetDpxFactory() {
  m_logger->Info("SetDpxFactory");
  const bool reset = RunHidTask("dpxdevice.SetDpxFactory", "SetDpxFactory", kHidStep, false, [](DpxDeviceImpl& self) {
    if (!self.m_spHidImpl) return false;
    self.m_logger->Info("Reset begin");
    const bool ok = self.m_spHidImpl->Reset(static_cast<NS_USBLINK::BootMode>(NS_USBLINK::kBootModeFactoryReset));
    self.m_logger->Info("Reset finish, bRet:{}", ok);
    return ok;
  });
  if (reset) return true;
  if (!m_spCastTransfer) return false;
  try {
    m_logger->Info("Reset(GadgetFactoryReset) begin");
    const bool ok = m_spCastTransfer->GadgetFactoryReset();
    m_logger->Info("Reset(GadgetFactoryReset) end, bRet:{}", ok);
    return ok;
  } catch (const std::exception& e) {
    m_logger->Warn("GadgetFactoryReset exception occor:{}", e.what());
    return false;
  }
}

// Chooses the route by the kind of pod, testing in the same order as InitGetHidData: a positioner
// is driven over HID, a pod with bSupportPodPCBYOD through the gadget library, the others through
// the UCP session. The flags come from the last successful read of the pod.
bool DpxDeviceImpl::SetDpxLedMode(LedWorkMode mode) {
  m_logger->Info("SetDpxLedMode m_ledMode:{}, ledMode:{} bPositionerType:{}  bSupportPodPCBYOD:{}",
                 static_cast<int>(m_ledMode), static_cast<int>(mode), m_stDpxDevInfo.bPositionerType,
                 m_stHostDevInfo.bSupportPodPCBYOD);
  // Remembered before anything is sent, so m_ledMode is the last mode asked for, even if the pod
  // refuses it.
  m_ledMode = mode;
  if (m_stDpxDevInfo.bPositionerType) {
    m_logger->Info("SetDpxLedMode eMode:{} by hid.", static_cast<int>(mode));
    return RunHidTask("dpxdevice.SetLedMode", "SetDpxLedMode", kHidStep, false, [mode](DpxDeviceImpl& self) {
      self.m_logger->Info("SetLedMode eMode:{} begin.", static_cast<int>(mode));
      if (!self.m_spHidImpl) return false;
      const auto bytes = marl::dpx_hid::hid_impl::LedModeValue(mode);
      // Zeroed first, so bytes of raw beyond those copied go out as 0. The copy checks no length:
      // LedModeValue must not give more bytes than raw holds.
      NS_USBLINK::DevGenericValue value{};
      std::copy(bytes.begin(), bytes.end(), value.raw);
      const bool ok = self.m_spHidImpl->SetDevGenericValue(
          static_cast<NS_USBLINK::DevValueType>(marl::dpx_hid::hid_impl::kDevValueLedMode), value);
      self.m_logger->Info("SetLedMode eMode:{} result:{}", static_cast<int>(mode), ok);
      return ok;
    });
  }
  if (m_stHostDevInfo.bSupportPodPCBYOD) return SetDpxLedModeByGadget(mode);
  // Without a session the request meets a control object of no handle, which refuses it.
  const auto ucp = m_spUcpImpl ? m_spUcpImpl : std::make_shared<ucp_impl::UcpDpxImpl>(0);
  return ucp->SetDpxLedMode(static_cast<int>(mode));
}

// Builds one LED mode out of several gadget calls: first the resets, then the lights of the wanted
// mode. It refuses with false on a DP pod, without the cast transfer module and before the gadget
// library is initialised.
bool DpxDeviceImpl::SetDpxLedModeByGadget(LedWorkMode mode) {
  using marl::cast_transfer::GadgetLedMode;
  using marl::cast_transfer::GadgetLedParams;
  using marl::cast_transfer::GadgetLedType;
  if (m_stDpxDeviceInfo.bSupportDp) {
    m_logger->Info("SetDpxLedModeByGadget Ignore, is dp type.supportDp:{}", m_stDpxDeviceInfo.bSupportDp);
    return false;
  }
  if (!m_spCastTransfer) {
    m_logger->Warn("SetDpxLedModeByGadget ledMode:{} fail, m_spCastTransfer is invaild here.", static_cast<int>(mode));
    return false;
  }
  if (!m_bGadgetInit) {
    m_logger->Warn("SetDpxLedModeByGadget ledMode:{} fail, not init Gadget lib before.", static_cast<int>(mode));
    return false;
  }
  const auto led = [this](GadgetLedType type, GadgetLedMode ledMode, int first, int second) {
    GadgetLedParams params;
    params.devid = 0;
    params.eType = type;
    params.eMode = ledMode;
    params.iVal1 = first;
    params.iVal2 = second;
    return m_spCastTransfer->GadgetSetLed(params);
  };
  // The pairs lit further down, Green Normal, Green Breath and Orange Normal, are all in this
  // list. A new case that lights another pair has to add it here, or that light stays on after the
  // next change. Trouble is not in the list and is set by the cases themselves.
  const std::pair<GadgetLedType, GadgetLedMode> resets[] = {
      {GadgetLedType::Red, GadgetLedMode::Normal},   {GadgetLedType::Green, GadgetLedMode::Normal},
      {GadgetLedType::Orange, GadgetLedMode::Normal}, {GadgetLedType::Red, GadgetLedMode::Breath},
      {GadgetLedType::Green, GadgetLedMode::Breath}, {GadgetLedType::Red, GadgetLedMode::Flicker},
      {GadgetLedType::Green, GadgetLedMode::Flicker}};
  for (const auto& [type, ledMode] : resets) led(type, ledMode, 0, 0);
  // The result is that of the last call alone; earlier failures are ignored. LedModeTrouble, for
  // example, makes nine calls: seven resets, Trouble with 1 and 0, then Orange with 1 and 0, whose
  // answer is returned.
  switch (mode) {
    case LedModeScreenIdle:
    case LedModePairSuccess:
      m_logger->Info("SetScreenIdleLightByGadget");
      led(GadgetLedType::Trouble, GadgetLedMode::Normal, 0, 0);
      return led(GadgetLedType::Green, GadgetLedMode::Breath, 1, 7000);
    case LedModeScreenStart:
      m_logger->Info("SetScreenStartLightByGadget");
      return led(GadgetLedType::Green, GadgetLedMode::Normal, 1, 0);
    case LedModeTrouble:
      m_logger->Info("SetTroubleLightByGadget");
      led(GadgetLedType::Trouble, GadgetLedMode::Normal, 1, 0);
      return led(GadgetLedType::Orange, GadgetLedMode::Normal, 1, 0);
    // Takes the remaining modes, values outside the enumeration included, so an unknown mode still
    // ends in a defined light.
    default:
      m_logger->Info("SetNormalLightByGadget");
      led(GadgetLedType::Trouble, GadgetLedMode::Normal, 0, 0);
      return led(GadgetLedType::Orange, GadgetLedMode::Normal, 1, 7000);
  }
}

}  // namespace marl::dpx_device
