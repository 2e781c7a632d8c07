#pragma once
// Field lists of the audio device records for the client-API tables.

#include <tuple>

#include "marl/audio_device/device_types.h"

namespace marl::audio::test {

struct DeviceFields {
  auto operator()(const audio_device::DeviceInfo& r) const { return std::tie(r.friendlyName, r.deviceId, r.id, r.sampleRate); }
  auto operator()(const audio_device::UsbInfo& r) const {
    return std::tie(r.usbClientId, r.clientModel, r.clientVersion, r.mac, r.sn);
  }
  auto operator()(const audio_device::ContactInfo& r) const { return std::tie(r.name, r.number); }
};

}  // namespace marl::audio::test
