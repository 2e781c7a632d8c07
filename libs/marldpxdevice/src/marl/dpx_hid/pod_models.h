#pragma once
// Which USB products are pods. Three lists that differ on purpose: the HID
// detector's matching table, the virtual network's device list (no 0xB022)
// and the launcher's plug-in watch (eleven products).

#include <array>
#include <cstdint>

namespace marl::dpx_hid {

inline constexpr uint16_t kPodVendorId = 0x6993;
inline constexpr uint16_t kPodUsagePage = 0xFF02;

struct HidModelRow {
  int32_t iVid;
  int32_t iPid;
  int32_t iUsagePage;
};

// The HID detector's matching table, by product id.
inline constexpr std::array<HidModelRow, 8> kHidMatchingModels = {{
    {kPodVendorId, 0xB06D, kPodUsagePage},
    {kPodVendorId, 0xB090, kPodUsagePage},
    {kPodVendorId, 0xB022, kPodUsagePage},
    {kPodVendorId, 0xB0BD, kPodUsagePage},
    {kPodVendorId, 0xB0BE, kPodUsagePage},
    {kPodVendorId, 0xB0BF, kPodUsagePage},
    {kPodVendorId, 0xB0C0, kPodUsagePage},
    {kPodVendorId, 0xB0C1, kPodUsagePage},
}};

struct VnetModelRow {
  const char* name;
  uint16_t vid;
  uint16_t pid;
  uint16_t usagePage;
};

// The devices handed to the virtual network's start, in this order.
inline constexpr std::array<VnetModelRow, 7> kVnetPodModels = {{
    {"DPX7", kPodVendorId, 0xB06D, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB090, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB0BD, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB0BE, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB0BF, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB0C0, kPodUsagePage},
    {"DPX7", kPodVendorId, 0xB0C1, kPodUsagePage},
}};

// The products the launcher's plug-in watch accepts, in this order.
inline constexpr std::array<uint16_t, 11> kVolumeWatchPodProducts = {
    0xB008, 0xB06D, 0xB022, 0xB090, 0xB0AA, 0xB0BC, 0xB0BD, 0xB0BE, 0xB0BF, 0xB0C0, 0xB0C1,
};

// The model the launcher's volume watch names for a product.
inline const char* VolumeWatchModel(uint16_t product) {
  return product == 0xB008 || product == 0xB022 ? "DPX5" : "DPX7";
}

}  // namespace marl::dpx_hid
