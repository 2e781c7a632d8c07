/*
 * Decodes the pod's fixed-layout byte blocks into records and builds the one value that sets the
 * LED mode. Text fields are read at fixed offsets and widths, so a size check has to come before
 * any read.
 */
#include "marl/dpx_hid/pod_values.h"

#include <cstring>

namespace marl::dpx_hid::hid_impl {
namespace {

// Stops at the first zero byte or at the full width, so a field without a terminator is still read
// correctly. The caller must make sure that offset plus width lies inside the bytes.
std::string FieldText(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(begin, strnlen(begin, width));
}

// Copies instead of casting the pointer because the offset may be unaligned; the bytes are taken
// in host order.
int32_t HostInt(std::span<const uint8_t> bytes, std::size_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

void DecodeBaseInfo(const DevValueBytes& value, DpxDevInfo& info) {
  const std::span<const uint8_t> bytes(value);
  info.bSupportVnet = (value[2] & 0x01) != 0;
  info.bSupportHardAudio = (value[6] & 0x01) != 0;
  info.bPositionerType = (value[6] & 0x02) != 0;
  info.bSupportHardByod = (value[6] & 0x04) != 0;
  info.strDevName = FieldText(bytes, 10, 20);
  info.strMac = FieldText(bytes, 30, 20);
  info.strHwver = FieldText(bytes, 50, 20);
  info.strFwver = FieldText(bytes, 70, 20);
  info.stVnetStaticInfo.localIp = FieldText(bytes, 90, 16);
  info.stVnetStaticInfo.routerIp = FieldText(bytes, 106, 16);
  info.stVnetStaticInfo.maskIp = FieldText(bytes, 122, 16);
  // The last field ends at 138 + 16 = 154, inside the 258 bytes.
  info.stVnetStaticInfo.dpxIp = FieldText(bytes, 138, 16);
}

DevValueBytes LedModeValue(marl::dpx_device::LedWorkMode mode) {
  DevValueBytes value{};
  value[2] = static_cast<uint8_t>(mode);
  return value;
}

bool DecodeCollectEvent(std::span<const uint8_t> body, CollectEvent& event) {
  // 156 is 28 + 128, the end of the file name field.
  if (body.size() < 156) return false;
  event.request = HostInt(body, 0);
  event.status = HostInt(body, 4);
  event.done = HostInt(body, 8);
  event.fileName = FieldText(body, 28, 128);
  return true;
}

}  // namespace marl::dpx_hid::hid_impl
