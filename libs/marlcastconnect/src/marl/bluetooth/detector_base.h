#pragma once
// What the Bluetooth module needs of a platform detector. Called on the
// module's strand, one operation at a time. Destroyed through its own type.

#include <memory>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/bluetooth/bluetooth.h"

namespace marl::business::bluetooth {

using marl::bluetooth::BleSupportStatus;
using marl::bluetooth::DetectInfo;

class DetectorBase {
 public:
  virtual void Init() = 0;
  virtual BleSupportStatus GetBleSupportStatus() = 0;
  // Queries the module does not ask.
  virtual int GetAdapterCount() = 0;
  virtual int GetPoweredAdapterCount() = 0;
  virtual void StartBluetoothDetect() = 0;
  virtual void StopBluetoothDetect() = 0;
  virtual std::vector<DetectInfo> GetDetectInfo() = 0;
  virtual void ClearDetectInfo() = 0;
  virtual bool HasBluetoothPermission() = 0;

  // The results changed.
  marl::base::threading::AsyncSignal<> onDetectInfoUpdate;

 protected:
  DetectorBase() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.cast_connect.bluetooth.detector")) {}
  ~DetectorBase() = default;

  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::bluetooth
