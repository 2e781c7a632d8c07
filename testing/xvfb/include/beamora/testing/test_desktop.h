#pragma once
// Three test windows with known pictures at known places on a display, for
// tests that pick windows on the screen: "first" and "second" apart, "third"
// in front of part of "second". Each is a solid colour.

#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/test_window.h"

namespace beamora::testing {

struct TestDesktop {
  std::vector<WindowOptions> specs;  // front-most last, as created
  std::vector<std::unique_ptr<TestWindow>> windows;
};

// The three windows' places and colours on a screen of at least 1280 × 720.
std::vector<WindowOptions> TestDesktopSpecs();
// Creates them on `display` (this process's own connection); empty windows
// with `*error` set on failure.
TestDesktop StartTestDesktop(const std::string& display, std::string* error = nullptr);

}  // namespace beamora::testing
