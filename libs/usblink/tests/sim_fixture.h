#pragma once
// A test on the in-process device simulator: the device seam points at it
// for the test's lifetime.

#include <gtest/gtest.h>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/wait.h"

namespace usblink_test {

class SimTest : public ::testing::Test {
 protected:
  SimTest() { beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); })); }
  ~SimTest() override { beamora::os::SetDeviceBackendForTesting(nullptr); }
  beamora::testing::devsim::Simulator sim;
};

}  // namespace usblink_test
