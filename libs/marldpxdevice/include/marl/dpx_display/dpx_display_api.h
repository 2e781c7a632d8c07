#pragma once
// The pod display client API: each method runs the module operation of the
// same name (marl::dpx_display::DpxDisplay) on the framework's logic
// executor and answers once on it: 900200, "" and the value, or the
// failure's code and text with the default value (902001 "module not init"
// without the module). Monitors and task names "dpx_display<Method>" under
// "marl.dpx_display", 10 ms. The waiting functions wait at most 5 s
// (902007 "Sync call timeout").

#include <functional>
#include <string>

#include "marl/dpx_device/marldpxdevice_export.h"
#include "marl/dpx_display/dpx_display.h"
#include "marl/response.h"

namespace marl::dpx_display {

template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class MARLDPXDEVICE_EXPORT DpxDisplayApi {
 public:
  DpxDisplayApi() = delete;
  static void StartTask(const ValueCallback<bool>& callback) noexcept;
  static void StopTask(const ValueCallback<bool>& callback) noexcept;
  static void GetDpxDisplayScreenRect(const ValueCallback<ScreenRectResult>& callback) noexcept;
};

MARLDPXDEVICE_EXPORT Response<bool> StartTask() noexcept;
MARLDPXDEVICE_EXPORT Response<bool> StopTask() noexcept;
MARLDPXDEVICE_EXPORT Response<ScreenRectResult> GetDpxDisplayScreenRect() noexcept;

}  // namespace marl::dpx_display
