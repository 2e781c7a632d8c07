#pragma once
// What the pod keeps and reports over HID, as the library reads it.

#include <cstdint>
#include <string>

namespace marl::dpx_device {

// Addresses of the USB virtual network: this computer's, the router's, the
// net mask, the pod's.
struct DpxVnetStaticInfo {
  std::string localIp;
  std::string routerIp;
  std::string maskIp;
  std::string dpxIp;
};

}  // namespace marl::dpx_device

namespace marl::dpx_hid::hid_impl {

// The pod's base information (device value 32, and the variable "SN_ZX").
struct DpxDevInfo {
  bool bSupportVnet = false;
  bool bSupportHardAudio = false;
  bool bSupportHardByod = false;
  bool bPositionerType = false;
  std::string strDevName;
  std::string strMac;
  std::string strHwver;
  std::string strFwver;
  marl::dpx_device::DpxVnetStaticInfo stVnetStaticInfo;
  std::string serialNumber;
};

// The room-host and access-point settings the pod keeps in its files.
struct HostDevInfo {
  std::string strDevName;
  std::string strWanIp;
  std::string strQdsIp;
  std::string strApSsid;
  std::string strApPassword;
  bool bApHiddenState = false;
  bool bSupportPCUCP = false;
  bool bSupportTls = false;
  bool bPCRouteType = false;
  bool bSimplifiedChinese = false;
  bool bSupportPodPCBYOD = false;
  bool supportRx9Codec = false;
  int32_t iByodType = -1;
};

}  // namespace marl::dpx_hid::hid_impl
