#pragma once
// The launcher's client API: each method copies its arguments into a task
// that runs on the framework's logic executor, looks the module
// (marl::quenlo::Quenlo) up and calls the operation of the same name; the
// answer comes once on the executor of its row (callback or logic): 900200,
// "" and the value, or the failure's code and text with the default value
// (902001 "module not init" without the module). Monitors and task names
// "quenlo<Method>" under "marl.quenlo", 10 ms.
//
// The exported functions either take the callback and return at once, or
// wait for the answer: at most 5 s (902007 "Sync call timeout"); CheckDpState
// at most 10 s under a 50 ms monitor. A waiting function called on a
// framework executor thread fails at once (CheckDpState with 900599).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/dpx_device/marldpxdevice_export.h"
#include "marl/quenlo/quenlo.h"
#include "marl/quenlo/quenlo_observer.h"
#include "marl/response.h"

namespace marl::quenlo {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLDPXDEVICE_EXPORT QuenloApi {
 public:
  QuenloApi() = delete;

  static void AddQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept;
  static void RemoveQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept;

  static void InstallLauncher(const ResultCallback& callback) noexcept;
  static void StartLauncher(LauncherStartMode mode, const ResultCallback& callback) noexcept;
  static void StartDpxDeviceDetectTask(const ResultCallback& callback) noexcept;
  static void StopDpxDeviceDetectTask(const ResultCallback& callback) noexcept;
  static void IsLauncherUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
  static void UpgradeLauncher(const ResultCallback& callback) noexcept;
  static void DetectDpxDevice(const ResultCallback& callback) noexcept;
  static void GetDpxDeviceName(const ValueCallback<std::string>& callback) noexcept;
  static void GetDpxDeviceSn(const ValueCallback<std::string>& callback) noexcept;
  static void GetDpxDeviceSwVer(const ValueCallback<std::string>& callback) noexcept;
  static void ConnectToDpxDevice(const ResultCallback& callback) noexcept;
  static void DisconnectFromDpxDevice(const ResultCallback& callback) noexcept;
  static void IsDpxDeviceRomUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
  static void UpgradeDpxDeviceRom(bool accept, const ResultCallback& callback) noexcept;
  static void IsPcClientUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
  static void UpgradePcClient(const ResultCallback& callback) noexcept;
  static void StartPcClient(const ResultCallback& callback) noexcept;
  static void GetUpgradeProgress(const ValueCallback<TransferProgress>& callback) noexcept;
  static void SetDpxFactory(const ResultCallback& callback) noexcept;
  static void SetLocalAppDataPath(const std::string& path, const ResultCallback& callback) noexcept;
  static void SetAppDataPath(const std::string& path, const ResultCallback& callback) noexcept;
  static void SetApplicationSupportPath(const std::string& path, const ResultCallback& callback) noexcept;
  static void CheckDpState(const ValueCallback<bool>& callback) noexcept;
  static void SetCheckDpStateEnable(bool enable, const ResultCallback& callback) noexcept;
  static void StartPcClient2(const std::vector<std::string>& args, const ResultCallback& callback) noexcept;
};

MARLDPXDEVICE_EXPORT void AddQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept;
MARLDPXDEVICE_EXPORT void RemoveQuenloEventObserver(const std::weak_ptr<QuenloEventObserver>& observer) noexcept;

MARLDPXDEVICE_EXPORT void InstallLauncher(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void StartLauncher(LauncherStartMode mode, const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> StartDpxDeviceDetectTask() noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> StopDpxDeviceDetectTask() noexcept;
MARLDPXDEVICE_EXPORT void IsLauncherUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
MARLDPXDEVICE_EXPORT void UpgradeLauncher(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void DetectDpxDevice(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT Response<std::string> GetDpxDeviceName() noexcept;
MARLDPXDEVICE_EXPORT Response<std::string> GetDpxDeviceSn() noexcept;
MARLDPXDEVICE_EXPORT Response<std::string> GetDpxDeviceSwVer() noexcept;
MARLDPXDEVICE_EXPORT void ConnectToDpxDevice(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void DisconnectFromDpxDevice(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void IsDpxDeviceRomUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
MARLDPXDEVICE_EXPORT void UpgradeDpxDeviceRom(bool accept, const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void IsPcClientUpgradeNeeded(const ValueCallback<bool>& callback) noexcept;
MARLDPXDEVICE_EXPORT void UpgradePcClient(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT void StartPcClient(const ResultCallback& callback) noexcept;
MARLDPXDEVICE_EXPORT Response<TransferProgress> GetUpgradeProgress() noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetDpxFactory() noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetLocalAppDataPath(const std::string& path) noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetAppDataPath(const std::string& path) noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetApplicationSupportPath(const std::string& path) noexcept;
MARLDPXDEVICE_EXPORT Response<bool> CheckDpState() noexcept;
MARLDPXDEVICE_EXPORT Response<EmptyData> SetCheckDpStateEnable(bool enable) noexcept;
MARLDPXDEVICE_EXPORT void StartPcClient2(const std::vector<std::string>& args, const ResultCallback& callback) noexcept;

}  // namespace marl::quenlo
