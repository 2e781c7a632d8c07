#pragma once
// The Bluetooth client API: each method copies its arguments into a task
// that runs on the framework's logic executor, looks the module
// (marl::bluetooth::Bluetooth) up and calls the operation of the same name;
// the answer comes once on the logic executor (on the callback executor for
// StartBluetoothDetect and StopBluetoothDetect): 900200, "" and the value, or
// the failure's code and text with the default value (false, status 0, an
// empty list). Monitors and task names "bluetooth<Method>" under
// "marl.bluetooth", 10 ms. The waiting functions wait at most 5 s (902007
// "Sync call timeout"); StartBluetoothDetect and StopBluetoothDetect hand
// the callback on and return.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/bluetooth/bluetooth.h"
#include "marl/cast_connect/marlcastconnect_export.h"
#include "marl/response.h"

namespace marl::bluetooth {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

// Events on the callback executor. No virtual destructor: slot 0 is the event.
class MARLCASTCONNECT_EXPORT BluetoothObserver {
 public:
  virtual void onDetectInfoUpdate() = 0;

 protected:
  ~BluetoothObserver() = default;
};

class MARLCASTCONNECT_EXPORT BluetoothApi {
 public:
  BluetoothApi() = delete;

  static void InitDetector(const ResultCallback& callback) noexcept;
  static void GetBluetoothSupportStatus(const ValueCallback<BleSupportStatus>& callback) noexcept;
  static void SetBluetoothDetectEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetBluetoothDetectEnable(const ValueCallback<bool>& callback) noexcept;
  static void StartBluetoothDetect(const ResultCallback& callback) noexcept;
  static void StopBluetoothDetect(const ResultCallback& callback) noexcept;
  static void GetDetectInfo(const ValueCallback<std::vector<DetectInfo>>& callback) noexcept;
  static void ClearDetectInfo(const ResultCallback& callback) noexcept;
  static void HasBluetoothPermission(const ValueCallback<bool>& callback) noexcept;

  // Connects the observer to the module's event ("BluetoothObserver.onDetectInfoUpdate");
  // a failure is logged under "BluetoothApi::AddObserver" and goes no further.
  static void AddObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept;
};

MARLCASTCONNECT_EXPORT void BluetoothSignalsRegister_AddObserver(BluetoothSignals& signals,
                                                                 const std::weak_ptr<BluetoothObserver>& observer);

MARLCASTCONNECT_EXPORT void AddObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT void RemoveObserver(const std::weak_ptr<BluetoothObserver>& observer) noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> InitDetector() noexcept;
MARLCASTCONNECT_EXPORT Response<BleSupportStatus> GetBluetoothSupportStatus() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> SetBluetoothDetectEnable(bool enable) noexcept;
MARLCASTCONNECT_EXPORT Response<bool> GetBluetoothDetectEnable() noexcept;
MARLCASTCONNECT_EXPORT void StartBluetoothDetect(const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT void StopBluetoothDetect(const ResultCallback& callback) noexcept;
MARLCASTCONNECT_EXPORT Response<std::vector<DetectInfo>> GetDetectInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<EmptyData> ClearDetectInfo() noexcept;
MARLCASTCONNECT_EXPORT Response<bool> HasBluetoothPermission() noexcept;

}  // namespace marl::bluetooth
