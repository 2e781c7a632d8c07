/*
 * Each callback writes its log line first and then, except for the last one, passes its arguments
 * on through a signal, keeping no state between calls. The constructor registers the carried types
 * before GetInstance can hand the object out, so a queued connection finds them ready when the
 * first event comes.
 */
#include "projection/cast_observer.h"

#include <QMetaType>

#include "marlui/log.h"

namespace {
constexpr const char* kTag = "ProjectionShareLogic";
}  // namespace

CastObserver::CastObserver() {
  // A queued connection may look argument types up by name, so each string repeats the spelling
  // used in the signal declarations, namespace included; int32_t is registered under its alias for
  // the same reason.
  qRegisterMetaType<marl::cast::CastState>("marl::cast::CastState");
  qRegisterMetaType<marl::cast::ConnectionState>("marl::cast::ConnectionState");
  qRegisterMetaType<int32_t>("int32_t");
}

std::shared_ptr<CastObserver> CastObserver::GetInstance() {
  // The static initialiser runs once even if several threads arrive together. The static keeps its
  // own reference, so callers that drop theirs never destroy the observer.
  static const std::shared_ptr<CastObserver> instance = std::make_shared<CastObserver>();
  return instance;
}

void CastObserver::onCastStateChanged(marl::cast::CastState state) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastStateChanged state : {}", static_cast<int>(state));
  emit SignalCastStateChanged(state);
}

void CastObserver::onConnectionStateChanged(marl::cast::ConnectionState state) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnConnectionStateChanged state : {}", static_cast<int>(state));
  emit SignalConnectionStateChanged(state);
}

void CastObserver::onCastActionRequest(bool start) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastActionRequest start : {}", start);
  emit SignalCastActionRequest(start);
}

void CastObserver::onCastStartVideoCapture(int castId) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastStartVideoCapture castId : {}", castId);
  emit SignalStartVideoIdCapture(castId);
}

void CastObserver::onCastRestartVideoCapture(int castId) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastRestartVideoCapture castId : {}", castId);
  emit SignalCastRestartVideoCapture(castId);
}

void CastObserver::onCastReject(int castId) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastReject castId : {}", castId);
  emit SignalCastReject(castId);
}

void CastObserver::onCastStopVideoCapture(int castId) {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastStopVideoCapture castId : {}", castId);
  emit SignalCastStopVideoCapture(castId);
}

void CastObserver::onCastRequest() {
  MARLUI_LOG_INFO(kTag, "CastObserver OnCastRequest");
  emit SignalCastRequest();
}

void CastObserver::onHostInfoChanged() {
  MARLUI_LOG_INFO(kTag, "CastObserver OnHostInfoChanged");
  emit SignalHostInfoChanged();
}

void CastObserver::onConnectionStateChanged2(marl::cast::ConnectionState state, marl::cast::ProtocolType type,
                                             bool bMainActive) {
  // No signal carries type or bMainActive; receivers learn of connection changes through
  // onConnectionStateChanged.
  MARLUI_LOG_INFO(kTag, "CastObserver OnConnectionStateChanged2, state:{} type:{} bMainActive:{}",
                  static_cast<int>(state), static_cast<int>(type), bMainActive);
}
