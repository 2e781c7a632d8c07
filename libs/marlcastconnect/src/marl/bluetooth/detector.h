#pragma once
// The Linux detector. No room is found by Bluetooth here, so it never
// reports 0: it asks BlueZ whether an adapter exists (status 2, permission
// true) or not (no bus, no "org.bluez", no adapter, or a D-Bus error: status
// 1, permission false), refuses to start (900599 "detech fail. blue is not
// ready"), has no results and never raises onDetectInfoUpdate.

#include <memory>

#include "marl/bluetooth/detector_base.h"

namespace marl::business::bluetooth {

class Detector final : public DetectorBase, public std::enable_shared_from_this<Detector> {
 public:
  Detector() = default;
  ~Detector() = default;

  void Init() override {}
  BleSupportStatus GetBleSupportStatus() override;
  int GetAdapterCount() override;
  int GetPoweredAdapterCount() override;
  void StartBluetoothDetect() override;
  void StopBluetoothDetect() override {}
  std::vector<DetectInfo> GetDetectInfo() override { return {}; }
  void ClearDetectInfo() override {}
  bool HasBluetoothPermission() override;
};

}  // namespace marl::business::bluetooth
