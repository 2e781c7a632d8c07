#include "marl/bluetooth/bluetooth_impl.h"

#include "marl/bluetooth/detector.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"

namespace marl::business::bluetooth {
namespace {

using marl::base::threading::Fiber;
constexpr const char* kSwitchKey = "bluetooth.detech.enable";

std::string TaskName(const char* entry) { return std::string("marl.cast_connect.BluetoothImpl.") + entry; }

}  // namespace

BluetoothImpl::BluetoothImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("castconnect.bluetooth")),
      m_strand(std::make_shared<marl::base::threading::StrandExecutor>("marl.business.bluetooth.BluetoothImpl",
                                                                        Fiber::GetWorkerExecutor())) {}

BluetoothImpl::~BluetoothImpl() = default;

void BluetoothImpl::OnStart() { m_logger->Info("OnStart"); }

std::shared_ptr<DetectorBase> BluetoothImpl::Detector() const {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  return m_detector;
}

template <typename R, typename Op>
R BluetoothImpl::StrandCall(const char* entry, const char* body, R fallback, Op op) {
  std::weak_ptr<BluetoothImpl> weak = weak_from_this();
  return Fiber::Await(
      [weak, body, fallback, op]() -> R {
        auto self = weak.lock();
        if (!self) return fallback;
        self->m_logger->Info("{} begin", body);
        if (auto detector = self->Detector()) return op(*detector);
        self->m_logger->Info("{} end", body);
        return fallback;
      },
      m_strand, TaskName(entry));
}

template <typename Op>
void BluetoothImpl::StrandCall(const char* entry, const char* body, Op op) {
  std::weak_ptr<BluetoothImpl> weak = weak_from_this();
  Fiber::Await(
      [weak, body, op] {
        auto self = weak.lock();
        if (!self) return;
        self->m_logger->Info("{} begin", body);
        if (auto detector = self->Detector()) op(*detector);
        self->m_logger->Info("{} end", body);
      },
      m_strand, TaskName(entry));
}

void BluetoothImpl::Attach(std::shared_ptr<DetectorBase> detector) {
  std::weak_ptr<BluetoothImpl> weak = weak_from_this();
  m_connections.emplace_back(detector->onDetectInfoUpdate.Connect(
      [weak] {
        if (auto self = weak.lock()) self->m_signals.onDetectInfoUpdate();
      },
      Fiber::GetLogicExecutor(), "BluetoothImpl.onDetectInfoUpdate"));
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_detector = std::move(detector);
}

void BluetoothImpl::InitDetector() {
  if (Detector()) return;
  Attach(std::make_shared<bluetooth::Detector>());
  StrandCall("InitDetector", "Init", [](DetectorBase& d) { d.Init(); });
}

void BluetoothImpl::SetDetectorForTest(std::shared_ptr<DetectorBase> detector) { Attach(std::move(detector)); }

BleSupportStatus BluetoothImpl::GetBluetoothSupportStatus() {
  m_logger->Info("{}", "GetBluetoothSupportStatus");
  return StrandCall("GetBleSupportStatus", "GetBleSupportStatus", marl::bluetooth::kBleNotSupported,
                    [](DetectorBase& d) { return d.GetBleSupportStatus(); });
}

void BluetoothImpl::StartBluetoothDetect() {
  m_logger->Info("{}", "StartBluetoothDetect");
  StrandCall("StartBluetoothDetect", "StartBluetoothDetect", [](DetectorBase& d) { d.StartBluetoothDetect(); });
}

void BluetoothImpl::StopBluetoothDetect() {
  m_logger->Info("{}", "StopBluetoothDetect");
  StrandCall("StopBluetoothDetect", "StopBluetoothDetect", [](DetectorBase& d) { d.StopBluetoothDetect(); });
}

std::vector<DetectInfo> BluetoothImpl::GetDetectInfo() {
  m_logger->Info("{}", "GetDetectInfo");
  return StrandCall("GetDetectInfo", "GetDetectInfo", std::vector<DetectInfo>{},
                    [](DetectorBase& d) { return d.GetDetectInfo(); });
}

void BluetoothImpl::ClearDetectInfo() {
  m_logger->Info("{}", "ClearDetectInfo");
  StrandCall("ClearDetectInfo", "ClearDetectInfo", [](DetectorBase& d) { d.ClearDetectInfo(); });
}

bool BluetoothImpl::HasBluetoothPermission() {
  m_logger->Info("{}", "HasBluetoothPermission");
  return StrandCall("HasBluetoothPermission", "HasBluetoothPermission", false,
                    [](DetectorBase& d) { return d.HasBluetoothPermission(); });
}

void BluetoothImpl::SetBluetoothDetectEnable(bool enable) {
  m_logger->Info("{} enable [{}]", "SetBluetoothDetectEnable", enable);
  if (marl::base::profile::ProfileSet(kSwitchKey, enable)) {
    m_logger->Info("{} enable [{}] success", "SetBluetoothDetectEnable", enable);
  }
}

bool BluetoothImpl::GetBluetoothDetectEnable() {
  bool enable = true;
  marl::base::profile::ProfileGet(kSwitchKey, enable);
  m_logger->Info("{} enable [{}]", "GetBluetoothDetectEnable", enable);
  return enable;
}

}  // namespace marl::business::bluetooth
