#pragma once
// Whether a mounted volume belongs to a pod.

#include <string>

namespace marl::quenlo {

// True when the volume at `volumePath` lies on a USB device of the pod
// vendor with a product of the volume watch's table and, when `serial` is
// not empty, that serial number.
bool VolumeOnPod(const std::string& volumePath, const std::string& serial,
                 const std::string& mountinfo = "/proc/self/mountinfo", const std::string& sysRoot = "/sys");

}  // namespace marl::quenlo
