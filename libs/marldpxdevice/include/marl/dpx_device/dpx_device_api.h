#pragma once
// The pod device client API: each method copies its arguments into a task
// that runs on the framework's logic executor, looks the module
// (marl::dpx_device::DpxDevice) up and calls the operation of the same
// name; the answer comes once on the logic executor (on the callback
// executor for the two USB-rule operations): 900200, "" and the value, or
// the failure's code and text with the default value (902001 "module not
// init" without the module). Monitors and task names "dpx_device<Method>"
// under "marl.dpx_device", 10 ms. The waiting functions wait at most 5 s
// (902007 "Sync call timeout"); the two USB-rule functions hand the
// callback on and return.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/dpx_device/dpx_device_observer.h"
#include "marl/dpx_device/dpx_device_types.h"
#include "marl/dpx_device/marldpxdevice_export.h"
#include "marl/response.h"

namespace marl::dpx_device {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLDPXDEVICE_EXPORT DpxDeviceApi {
 public:
  DpxDeviceApi() = delete;

  // Takes the module's signal block and connects the observer to it
  // (DpxDeviceSignalsRegister_AddObserver) on the calling thread; a failure
  // (902001 without the module) is logged under
  // "DpxDeviceApi::AddDpxDeviceEventObserver" and goes no further.
  static void AddDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept;
  // Disconnects every connection of a live observer ("removeObserver,
  // observer=[<address>]"); an expired one clears nothing.
  static void RemoveDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept;

  static void StartDpxDeviceDetectTask(const ValueCallback<bool>& callback) noexcept;
  static void StopDpxDeviceDetectTask(const ValueCallback<bool>& callback) noexcept;
  static void GetDpxDeviceHidInfo(const ValueCallback<std::vector<DpxDeviceHidInfo>>& callback) noexcept;
  static void GetDpxDeviceInfo(const ValueCallback<DpxDeviceInfo>& callback) noexcept;
  static void IsDpxHardCodeType(const ValueCallback<bool>& callback) noexcept;
  static void ExportDpxDeviceLog(const std::string& targetPath, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxLedMode(LedWorkMode mode, const ValueCallback<bool>& callback) noexcept;
  static void SetDpxFactory(const ValueCallback<bool>& callback) noexcept;
  static void SetWifiConnectResult(bool success, const ValueCallback<bool>& callback) noexcept;
  static void Start(const ResultCallback& callback) noexcept;
  static void Stop(const ResultCallback& callback) noexcept;
  static void CheckNeedUpdateUsbDevRules(const ValueCallback<bool>& callback) noexcept;
  static void UpdateUsbDevRules(const ValueCallback<bool>& callback) noexcept;
  static void SetDetectWorkMode(DetectWorkMode mode, const ResultCallback& callback) noexcept;
  static void GetDetectWorkMode(const ValueCallback<DetectWorkMode>& callback) noexcept;
};

// Hand the observer to DpxDeviceApi, with no monitor.
MARLDPXDEVICE_EXPORT void AddDpxDeviceEventObserver(const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept;
MARLDPXDEVICE_EXPORT void RemoveDpxDeviceEventObserver(
    const std::weak_ptr<DpxDeviceEventObserver>& observer) noexcept;
MARLDPXDEVICE_EXPORT Response<bool> StartDpxDeviceDetectTask() noexcept;
MARLDPXDEVICE_EXPORT Response<bool> StopDpxDeviceDetectTask() noexcept;
MARLDPXDEVICE_EXPORT Response<std::vector<DpxDeviceHidInfo>> GetDpxDeviceHidInfo() noexcept;
MARLDPXDEVICE_EXPORT Response<DpxDeviceInfo> GetDpxDeviceInfo() noexcept;
MARLDPXDEVICE_EXPORT Response<bool> IsDpxHardCodeType() noexcept;
MARLDPXDEVICE_EXPORT Response<bool> ExportDpxDeviceLog(const std::string& targetPath) noexcept;
MARLDPXDEVICE_EXPORT Response<bool> SetDpxLedMode(LedWorkMode mode) noexcept;
MARLDPXDEVICE_EXPORT Response<bool> SetDpxFactory() noexcept;
MARLDPXDEVICE_EXPORT Response<bool> SetWifiConnectResult(bool success) noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> Start() noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> Stop() noexcept;
MARLDPXDEVICE_EXPORT void CheckNeedUpdateUsbDevRules(const ValueCallback<bool>& callback) noexcept;
MARLDPXDEVICE_EXPORT void UpdateUsbDevRules(const ValueCallback<bool>& callback) noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetDetectWorkMode(DetectWorkMode mode) noexcept;
MARLDPXDEVICE_EXPORT Response<DetectWorkMode> GetDetectWorkMode() noexcept;

}  // namespace marl::dpx_device
