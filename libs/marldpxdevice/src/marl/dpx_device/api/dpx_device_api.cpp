/*
 * Turns rows of macros into the pod device's client API: first the methods of DpxDeviceApi, then
 * the plain functions over them. A method row names the executor for the call, the signature and
 * the argument names to pass on. Thirteen operations get a waiting function; the two udev rule
 * operations are forwarded with the caller's callback instead.
 */
#include "marl/dpx_device/dpx_device_api.h"

#include "api_frame.h"
#include "marl/dpx_device/dpx_device.h"

namespace marl::dpx_device {

// The logic executor is also where DpxDeviceImpl's retry timer and hot-plug handler run, so a row
// that changes the module's fields has to stay on it.
MARL_DPX_METHOD(kLogicExecutor, StartDpxDeviceDetectTask, ())
MARL_DPX_METHOD(kLogicExecutor, StopDpxDeviceDetectTask, ())
MARL_DPX_METHOD(kLogicExecutor, GetDpxDeviceHidInfo, ())
MARL_DPX_METHOD(kLogicExecutor, GetDpxDeviceInfo, ())
MARL_DPX_METHOD(kLogicExecutor, IsDpxHardCodeType, ())
MARL_DPX_METHOD(kLogicExecutor, ExportDpxDeviceLog, (const std::string& targetPath), targetPath)
MARL_DPX_METHOD(kLogicExecutor, SetDpxLedMode, (LedWorkMode mode), mode)
MARL_DPX_METHOD(kLogicExecutor, SetDpxFactory, ())
MARL_DPX_METHOD(kLogicExecutor, SetWifiConnectResult, (bool success), success)
MARL_DPX_METHOD(kLogicExecutor, Start, ())
MARL_DPX_METHOD(kLogicExecutor, Stop, ())
MARL_DPX_METHOD(kCallbackExecutor, CheckNeedUpdateUsbDevRules, ())
MARL_DPX_METHOD(kCallbackExecutor, UpdateUsbDevRules, ())
MARL_DPX_METHOD(kLogicExecutor, SetDetectWorkMode, (DetectWorkMode mode), mode)
MARL_DPX_METHOD(kLogicExecutor, GetDetectWorkMode, ())

}  // namespace marl::dpx_device

// A row repeats the parameters of its method row above; when a signature changes, both have to
// change.
MARL_DPX_SYNC(StartDpxDeviceDetectTask, ())
MARL_DPX_SYNC(StopDpxDeviceDetectTask, ())
MARL_DPX_SYNC(GetDpxDeviceHidInfo, ())
MARL_DPX_SYNC(GetDpxDeviceInfo, ())
MARL_DPX_SYNC(IsDpxHardCodeType, ())
MARL_DPX_SYNC(ExportDpxDeviceLog, (const std::string& targetPath), targetPath)
MARL_DPX_SYNC(SetDpxLedMode, (LedWorkMode mode), mode)
MARL_DPX_SYNC(SetDpxFactory, ())
MARL_DPX_SYNC(SetWifiConnectResult, (bool success), success)
MARL_DPX_SYNC(Start, ())
MARL_DPX_SYNC(Stop, ())
MARL_DPX_SYNC(SetDetectWorkMode, (DetectWorkMode mode), mode)
MARL_DPX_SYNC(GetDetectWorkMode, ())

MARL_API_FORWARD(marl::dpx_device, marl::dpx_device::detail::kDpxDeviceTag, marl::dpx_device::DpxDeviceApi, CheckNeedUpdateUsbDevRules,
                 (const marl::dpx_device::ValueCallback<bool>& callback), callback)
MARL_API_FORWARD(marl::dpx_device, marl::dpx_device::detail::kDpxDeviceTag, marl::dpx_device::DpxDeviceApi, UpdateUsbDevRules,
                 (const marl::dpx_device::ValueCallback<bool>& callback), callback)
