/*
 * Turns the byod library's callbacks into Qt signals, so that the UI can connect to them without
 * implementing the library's interface. A forwarded callback writes a log line and emits its
 * signal with the arguments unchanged; no state is kept, so a receiver connected later does not
 * learn of earlier events. Three callbacks are deliberately empty.
 */
#include "projection/byod_observer.h"

#include <QMetaType>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "ProjectionShareLogic";
}  // namespace

ByodObserver::ByodObserver() {
  // Queued connections copy their arguments through the meta-type system and fail at run time for
  // an unregistered type. The names must match the spelling in the signal declarations, namespace
  // included, and registration must come before such a connection is made.
  qRegisterMetaType<marl::byod::ByodHostCapability>("marl::byod::ByodHostCapability");
  qRegisterMetaType<marl::byod::ByodStatusInfo>("marl::byod::ByodStatusInfo");
  qRegisterMetaType<marl::byod::ByodCapability>("marl::byod::ByodCapability");
  qRegisterMetaType<marl::byod::ByodState>("marl::byod::ByodState");
  qRegisterMetaType<marl::byod::ByodErrorState>("marl::byod::ByodErrorState");
  qRegisterMetaType<marl::byod::DriverInstallState>("marl::byod::DriverInstallState");
  qRegisterMetaType<marl::byod::ByodAvailableState>("marl::byod::ByodAvailableState");
}

std::shared_ptr<ByodObserver> ByodObserver::GetInstance() {
  // Created on first use, and only once even if several threads call at the same time. The static
  // pointer keeps the observer alive until the program exits, whatever callers do with their
  // copies.
  static const std::shared_ptr<ByodObserver> instance = std::make_shared<ByodObserver>();
  return instance;
}

void ByodObserver::onByodAvailable(bool available) {
  MARLUI_LOG_INFO(kTag, "ByodAvailable available: {}", available);
  emit SignalByodAvailable(available);
}

void ByodObserver::onByodHostCapability(const std::vector<marl::byod::ByodHostCapability>& capabilities) {
  MARLUI_LOG_INFO(kTag, "OnByodHostCapability ByodHostCapability Change");
  emit SignalByodHostCapability(capabilities);
}

// Emits nothing; the state reaches receivers through onByodStateEx, which carries the error with
// it.
void ByodObserver::onByodState(marl::byod::ByodState /*state*/) {}

void ByodObserver::onByodCapability(const marl::byod::ByodCapability& capability) {
  MARLUI_LOG_INFO(kTag, "ByodCapability status change");
  emit SignalByodCapability(capability);
}

void ByodObserver::onByodStatusInfoChanged(const marl::byod::ByodStatusInfo& status) {
  MARLUI_LOG_INFO(kTag, "ByodStatusInfoChanged status change");
  emit SignalByodStatusInfoChanged(status);
}

void ByodObserver::onDriverInstallState(marl::byod::DriverInstallState state, bool success) {
  MARLUI_LOG_INFO(kTag, "ByodByodState OnDriverInstallState change: {} success : {}", static_cast<int>(state),
                  success);
  emit SignalOnDriverInstallState(state, success);
}

void ByodObserver::onAudioTalkIdChanged(int /*talkId*/) {}

void ByodObserver::onByodStateEx(marl::byod::ByodState state, marl::byod::ByodErrorState error) {
  // Only the state is logged; the error can be seen by the signal's receivers alone.
  MARLUI_LOG_INFO(kTag, "ByodByodState status change: {}", static_cast<int>(state));
  emit SignalByodStateEx(state, error);
}

void ByodObserver::onAudioDriverInstallState(marl::byod::DriverInstallState state, bool success) {
  MARLUI_LOG_INFO(kTag, "ByodByodState OnAudioDriverInstallState change: {} success : {}", static_cast<int>(state),
                  success);
  emit SignalOnAudioDriverInstallState(state, success);
}

void ByodObserver::onByodConnectState(marl::byod::ConnectServerState /*state*/, int /*channelId*/) {}

void ByodObserver::onByodAvailableState(marl::byod::ByodAvailableState state) {
  MARLUI_LOG_INFO(kTag, "OnByodAvailableState  state: {}", static_cast<int>(state));
  emit SignalByodAvailableState(state);
}

void ByodObserver::onDriverNeedReboot() {
  MARLUI_LOG_INFO(kTag, "ByodObserver OnDriverNeedReboot");
  emit SignalDriverNeedReboot();
}
