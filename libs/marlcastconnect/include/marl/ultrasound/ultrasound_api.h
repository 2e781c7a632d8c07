#pragma once
// The ultrasound client API: each method copies its argument into a task on
// the framework's logic executor that looks the module
// (marl::ultrasound::Ultrasound) up and calls the operation of the same
// name. The answer comes once: 900200, "" and the value, or the failure's
// code and text with false or an empty list. SetUltrasoundSendEnable,
// GetUltrasoundSendEnable, StartUltrasoundDetect and StopUltrasoundDetect
// answer on the callback executor, the others on the logic executor.
// Monitors and task names "ultrasound<Method>" under "marl.ultrasound",
// 10 ms.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/cast_connect/marlcastconnect_export.h"
#include "marl/ultrasound/ultrasound.h"
#include "marl/ultrasound/ultrasound_observer.h"
#include "marl/ultrasound/ultrasound_types.h"

namespace marl::ultrasound {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLCASTCONNECT_EXPORT UltrasoundApi {
 public:
  UltrasoundApi() = delete;

  static void SetUltrasoundSendEnable(bool enable, const ResultCallback& callback) noexcept;
  static void SetUltrasoundRecvEnable(bool enable, const ResultCallback& callback) noexcept;
  static void SetShareConfirmEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetUltrasoundSendEnable(const ValueCallback<bool>& callback) noexcept;
  static void GetUltrasoundRecvEnable(const ValueCallback<bool>& callback) noexcept;
  static void GetShareConfirmEnable(const ValueCallback<bool>& callback) noexcept;
  static void StartUltrasoundDetect(const ResultCallback& callback) noexcept;
  static void StopUltrasoundDetect(const ResultCallback& callback) noexcept;
  static void GetShareDeviceInfo(const ValueCallback<std::vector<ShareDeviceInfo>>& callback) noexcept;
  static void ClearShareDeviceInfo(const ResultCallback& callback) noexcept;
  static void GetDetectInfo(const ValueCallback<std::vector<DetectInfo>>& callback) noexcept;
  static void ClearDetectInfo(const ResultCallback& callback) noexcept;
  static void InitDetector(const ResultCallback& callback) noexcept;

  // Connects the four events ("UltrasoundObserver.<event>") in the API's own
  // observer registry; a failure is logged under "UltrasoundApi::AddObserver"
  // and goes no further.
  static void AddObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<UltrasoundObserver>& observer) noexcept;
};

MARLCASTCONNECT_EXPORT void UltrasoundSignalsRegister_AddObserver(UltrasoundSignals& signals,
                                                                  const std::weak_ptr<UltrasoundObserver>& observer);

}  // namespace marl::ultrasound
