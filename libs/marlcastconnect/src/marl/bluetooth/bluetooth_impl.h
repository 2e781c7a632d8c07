#pragma once
// The Bluetooth module. Detector operations run on the strand
// "marl.business.bluetooth.BluetoothImpl" over the worker executor, as tasks
// "marl.cast_connect.BluetoothImpl.<entry>" the caller waits for without a
// limit (a dropped task throws 900599 "unfinished task handle!"); without a
// detector they answer status 1, false, an empty list. Made only by its
// factory, so always owned by a shared_ptr.

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/bluetooth/detector_base.h"
#include "marl/base/threading/executor.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/bluetooth/bluetooth.h"

namespace marl::business::bluetooth {

class BluetoothImpl : public marl::bluetooth::Bluetooth, public std::enable_shared_from_this<BluetoothImpl> {
 public:
  BluetoothImpl();
  ~BluetoothImpl() override;

  void OnStart() override;
  void OnStop() override {}
  marl::bluetooth::BluetoothSignals& GetSignals() override { return m_signals; }
  void InitDetector() override;
  BleSupportStatus GetBluetoothSupportStatus() override;
  void SetBluetoothDetectEnable(bool enable) override;
  bool GetBluetoothDetectEnable() override;
  void StartBluetoothDetect() override;
  void StopBluetoothDetect() override;
  std::vector<DetectInfo> GetDetectInfo() override;
  void ClearDetectInfo() override;
  bool HasBluetoothPermission() override;

  // Tests put their own detector in place of the platform's.
  void SetDetectorForTest(std::shared_ptr<DetectorBase> detector);

 private:
  template <typename R, typename Op>
  R StrandCall(const char* entry, const char* body, R fallback, Op op);
  template <typename Op>
  void StrandCall(const char* entry, const char* body, Op op);
  std::shared_ptr<DetectorBase> Detector() const;
  void Attach(std::shared_ptr<DetectorBase> detector);

  marl::bluetooth::BluetoothSignals m_signals;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  mutable std::mutex m_detectorMutex;  // the pointer only: set on the caller's thread, read on the strand
  std::shared_ptr<DetectorBase> m_detector;
  std::shared_ptr<marl::base::threading::Executor> m_strand;
};

}  // namespace marl::business::bluetooth
