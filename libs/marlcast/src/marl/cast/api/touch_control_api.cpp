#include "marl/touch_control/touch_control_api.h"

#include <string>

#include "api_frame.h"
#include "marl/base/log/log_manager.h"

#define MARL_TOUCH_ASYNC(Name, Params, ...)                                                                 \
  MARL_CAST_METHOD(TouchControlApi, touch_control, cast::detail::kTouchControlTag, TouchControl, Name, Params \
                   __VA_OPT__(, ) __VA_ARGS__)
#define MARL_TOUCH_WAIT(Name, Params, ...)                                                                  \
  MARL_CAST_SYNC(marl::touch_control, marl::cast::detail::kTouchControlTag, marl::touch_control::TouchControlApi, \
                 marl::touch_control::TouchControl, kLimited, Name, Params __VA_OPT__(, ) __VA_ARGS__)

namespace marl::touch_control {

MARL_TOUCH_ASYNC(CreateTouchControlTask, (int castId, const RemoteInputInfo& info), castId, info)
MARL_TOUCH_ASYNC(DestroyTouchControlTask, (int castId), castId)
MARL_TOUCH_ASYNC(UpdateTouchControlCodecInfo, (int castId, const RemoteInputCodecInfo& info), castId, info)
MARL_TOUCH_ASYNC(GetTouchControlTaskInfo, (int castId), castId)
MARL_TOUCH_ASYNC(SetDpxMonitorInfo, (long long monitorHandle, const ScreenRect& rect), monitorHandle, rect)
MARL_TOUCH_ASYNC(UpdateTouchControlTalkId, (int castId, int talkId), castId, talkId)
MARL_TOUCH_ASYNC(SetCaptureTargetInfo, (int talkId, long long captureHandle, bool wholeDisplay), talkId,
                 captureHandle, wholeDisplay)

void TouchControlApi::AddTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept {
  // The module's signal block has no members: the registration only logs.
  cast::detail::WithSignals<TouchControl>(cast::detail::kTouchControlTag,
                                          "TouchControlApi::AddTouchControlEventObserver", [&](TouchControlSignals&) {
                                            marl::detail::ObserverRegistration<TouchControlEventObserver> logged(
                                                observer, cast::detail::kTouchControlTag);
                                          });
}

void TouchControlApi::RemoveTouchControlEventObserver(
    const std::weak_ptr<TouchControlEventObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, cast::detail::kTouchControlTag,
                               "TouchControlApi::RemoveTouchControlEventObserver");
}

void AddTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept {
  TouchControlApi::AddTouchControlEventObserver(observer);
}

void RemoveTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept {
  TouchControlApi::RemoveTouchControlEventObserver(observer);
}

std::string ToString(ProtocolVersion version) {
  switch (version) {
    case PcClientV1:
      return "ProtocolVersion::PcClientV1";
    case PcClientV2:
      return "ProtocolVersion::PcClientV2";
    case PcClientV3:
      return "ProtocolVersion::PcClientV3";
  }
  return "ProtocolVersion::" + std::to_string(static_cast<int>(version));
}

std::string ToString(TransformMode mode) {
  switch (mode) {
    case FillBlackEdge:
      return "TransformMode::FillBlackEdge";
    case StretchFull:
      return "TransformMode::StretchFull";
  }
  return "TransformMode::" + std::to_string(static_cast<int>(mode));
}

}  // namespace marl::touch_control

MARL_TOUCH_WAIT(SetDpxMonitorInfo, (long long monitorHandle, const ScreenRect& rect), monitorHandle, rect)
MARL_TOUCH_WAIT(UpdateTouchControlTalkId, (int castId, int talkId), castId, talkId)
MARL_TOUCH_WAIT(SetCaptureTargetInfo, (int talkId, long long captureHandle, bool wholeDisplay), talkId, captureHandle,
                wholeDisplay)
