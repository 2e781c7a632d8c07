#pragma once
// Km3IfMcu opened on a headset base of the in-process simulator (vendor
// 0x6993, product 0xA001, the KM3 interface of 64-byte reports), with the
// microcontroller device behind it.

#include <memory>
#include <string>

#include "beamora/testing/devsim/km3_mcu_device.h"
#include "hid_descriptors.h"
#include "km3/km3_if_mcu.h"
#include "sim_fixture.h"

namespace usblink_test {

inline beamora::testing::devsim::DeviceModel McuBase(const std::string& name, const std::string& serial) {
  auto model = Pod({{"km3", 0xFF02, 0, 1, Km3Descriptor(63), {}}});
  model.name = name;
  model.pid = 0xA001;
  model.serial = serial;
  return model;
}

class Km3Mcu : public SimTest {
 protected:
  Km3Mcu() {
    sim.Plug(McuBase("base0", "MCU0001"));
    sim.SetHandler("sim:base0/km3", device.Handler());
    device.SetVersion("1.2.3", "base-a001", "dsp-7.0");
  }
  // The simulator stops before the device its handler calls goes.
  ~Km3Mcu() override { sim.Stop(); }
  std::shared_ptr<usblink::Km3IfMcu> OpenBase() {
    auto mcu = std::make_shared<usblink::Km3IfMcu>(nullptr, 0xC8, 1, 0);
    EXPECT_TRUE(mcu->Open(0x6993, 0xA001, "MCU0001", 0xFF02, 0, false));
    return mcu;
  }
  beamora::testing::devsim::Km3McuDevice device{64};
};

}  // namespace usblink_test
