#pragma once
// The pod display module: finds the pod's own screen among the computer's
// displays and hands its rectangle to cast connect. The slot order is a
// contract with the module's client API.

#include <cstdint>

#include "marl/base/module/module.h"

namespace marl::dpx_display {

// Global display coordinates; the layout of cast connect's ScreenRect.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ScreenRectResult {
  bool bValid = false;
  ScreenRect stRect;
};

class DpxDisplay : public marl::base::module::Module {
 public:
  virtual bool StartTask() = 0;
  virtual bool StopTask() = 0;
  virtual ScreenRectResult GetDpxDisplayScreenRect() = 0;
};

}  // namespace marl::dpx_display
