#include "marl/quenlo/platform/volume_device.h"

#include <algorithm>

#include "beamora/os/mount_watch.h"
#include "marl/dpx_hid/pod_models.h"

namespace marl::quenlo {

bool VolumeOnPod(const std::string& volumePath, const std::string& serial, const std::string& mountinfo,
                 const std::string& sysRoot) {
  const auto usb = beamora::os::VolumeUsbDevice(volumePath, mountinfo, sysRoot);
  if (!usb || usb->vendor != dpx_hid::kPodVendorId) return false;
  const auto& products = dpx_hid::kVolumeWatchPodProducts;
  if (std::find(products.begin(), products.end(), usb->product) == products.end()) return false;
  return serial.empty() || usb->serial == serial;
}

}  // namespace marl::quenlo
