#pragma once

// The client facade of the touch-control module, on the frame of CastApi
// (see marl/cast/cast_api.h): monitor and job names "touch_control<Method>"
// under "marl.touch_control"; the synchronous functions as those of
// marl/cast/cast_sync_api.h (5 s, monitor "<Function>").

#include <memory>

#include "marl/cast/cast_api.h"
#include "marl/cast/marlcast_export.h"
#include "marl/response.h"
#include "marl/touch_control/touch_control.h"
#include "marl/touch_control/touch_control_types.h"

namespace marl::touch_control {

using marl::cast::ResultCallback;
using marl::cast::ValueCallback;

// The module raises no events: a registered observer is never called.
class MARLCAST_EXPORT TouchControlEventObserver {
 protected:
  ~TouchControlEventObserver() = default;
};

class MARLCAST_EXPORT TouchControlApi {
 public:
  TouchControlApi() = delete;

  static void CreateTouchControlTask(int castId, const RemoteInputInfo& info,
                                     const ValueCallback<bool>& callback) noexcept;
  static void DestroyTouchControlTask(int castId, const ValueCallback<bool>& callback) noexcept;
  static void UpdateTouchControlCodecInfo(int castId, const RemoteInputCodecInfo& info,
                                          const ValueCallback<bool>& callback) noexcept;
  static void GetTouchControlTaskInfo(int castId, const ValueCallback<RemoteInputInfoResult>& callback) noexcept;
  static void SetDpxMonitorInfo(long long monitorHandle, const ScreenRect& rect,
                                const ValueCallback<bool>& callback) noexcept;
  static void UpdateTouchControlTalkId(int castId, int talkId, const ResultCallback& callback) noexcept;
  static void SetCaptureTargetInfo(int talkId, long long captureHandle, bool wholeDisplay,
                                   const ResultCallback& callback) noexcept;

  // Logs "addObserver, observer=[<address>]" under "marl.touch_control" and
  // connects nothing.
  static void AddTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept;
  static void RemoveTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept;
};

MARLCAST_EXPORT void AddTouchControlEventObserver(const std::weak_ptr<TouchControlEventObserver>& observer) noexcept;
MARLCAST_EXPORT void RemoveTouchControlEventObserver(
    const std::weak_ptr<TouchControlEventObserver>& observer) noexcept;
MARLCAST_EXPORT Response<bool> SetDpxMonitorInfo(long long monitorHandle, const ScreenRect& rect) noexcept;
MARLCAST_EXPORT Response<EmptyData> UpdateTouchControlTalkId(int castId, int talkId) noexcept;
MARLCAST_EXPORT Response<EmptyData> SetCaptureTargetInfo(int talkId, long long captureHandle,
                                                         bool wholeDisplay) noexcept;

// Log forms: "ProtocolVersion::PcClientV1" …, another value "ProtocolVersion::<n>".
MARLCAST_EXPORT std::string ToString(ProtocolVersion version);
// "TransformMode::FillBlackEdge", "TransformMode::StretchFull", else "TransformMode::<n>".
MARLCAST_EXPORT std::string ToString(TransformMode mode);

}  // namespace marl::touch_control
