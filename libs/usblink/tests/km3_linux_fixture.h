#pragma once
// Km3IfLinux opened on the pod of the in-process simulator, built as the
// device proxy builds it, with the KM3 Linux device behind the pod.

#include <memory>
#include <vector>

#include "beamora/testing/devsim/km3_linux_device.h"
#include "hid_descriptors.h"
#include "km3/km3_if_linux.h"
#include "sim_fixture.h"

namespace usblink_test {

// A channel that notes the wait of every receive it is asked for; receives
// run on the caller's thread.
struct WaitRecording : usblink::HidChannelKm3 {
  explicit WaitRecording(int queue) : HidChannelKm3(nullptr, 0xC8, queue, 0) {}
  int Recv(int uid, void* buffer, int size, int timeoutMs, bool clearPending) override {
    waits.push_back(timeoutMs);
    return HidChannelKm3::Recv(uid, buffer, size, timeoutMs, clearPending);
  }
  std::vector<int> waits;
};

class Km3Linux : public SimTest {
 protected:
  Km3Linux() {
    sim.Plug(Pod());
    sim.SetHandler("sim:pod0/km3", device.Handler());
    // Sink, report id 0xC8, queue, no channel.
    k3 = std::make_shared<usblink::Km3IfLinux>(nullptr, 0xC8, 1, nullptr, 0);
    EXPECT_TRUE(k3->Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  }
  // The simulator stops before the device its handler calls goes.
  ~Km3Linux() override {
    k3->Close();
    sim.Stop();
  }
  beamora::testing::devsim::Km3LinuxDevice device{1024};
  std::shared_ptr<usblink::Km3IfLinux> k3;
};

}  // namespace usblink_test
