#pragma once

// The pod display module for the tests of its client API: each operation
// records its call and answers as scripted.

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/dpx_display/dpx_display.h"

namespace beamora::testing {

class FakeDpxDisplay : public marl::client_api::test::ScriptedModule<marl::dpx_display::DpxDisplay> {
 public:
  bool StartTask() override { return Handle<bool>("StartTask"); }
  bool StopTask() override { return Handle<bool>("StopTask"); }
  marl::dpx_display::ScreenRectResult GetDpxDisplayScreenRect() override {
    return Handle<marl::dpx_display::ScreenRectResult>("GetDpxDisplayScreenRect");
  }
};

}  // namespace beamora::testing
