/*
 * Turns each detector callback straight into one Qt signal, keeping no state between them. The
 * result code goes only to the log and the message is dropped, so a receiver learns just that
 * detection ended.
 */
#include "pairing/ultrasound_observer.h"

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "DiscoveryLogic";
}  // namespace

// A local static is initialised once, even if threads race here.
std::shared_ptr<UltrasoundObserver> UltrasoundObserver::GetInstance() {
  static const std::shared_ptr<UltrasoundObserver> instance = std::make_shared<UltrasoundObserver>();
  return instance;
}

void UltrasoundObserver::onUltrasoundDetectFinish(int code, const std::string&) {
  MARLUI_LOG_INFO(kTag, "UltrasoundObserver OnUltrasoundDetectFinish: {}", code);
  emit SignalOnUltrasoundDetectFinish();
}

void UltrasoundObserver::onShareDeviceInfoUpdate() { emit SignalOnShareDeviceInfoUpdate(); }

void UltrasoundObserver::onDetectInfoUpdate() { emit SignalOnDetectInfoUpdate(); }

void UltrasoundObserver::onRetryDetect() {
  MARLUI_LOG_INFO(kTag, "UltrasoundObserver OnRetryDetect");
  emit SignalOnRetryDetect();
}
