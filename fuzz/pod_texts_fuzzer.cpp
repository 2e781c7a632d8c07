// The pod's files, device values, collection events and UCP control bodies:
// any bytes the pod sends are read into records without fault. Byte 0
// chooses the reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "marl/dpx_hid/pod_texts.h"
#include "marl/dpx_device/ucp/ucp_bodies.h"
#include "marl/dpx_hid/pod_values.h"

using namespace marl::dpx_hid::hid_impl;

// Byte 0 modulo 5 picks one branch, and the bytes after it go to that branch's readers as text or
// as raw bytes. The records are fresh locals, so a run leaves nothing in them for the next.
// Remainder 3 has no case of its own: a first byte of 8 lands in default.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A view into the input without a terminating zero; it is empty when size is 1.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      HostDevInfo host;
      ReadNetConfig(text, host);
      ReadHostConfig(text, host);
      std::string ssid, key;
      ReadWifiConfig(text, ssid, key);
      BEAMORA_FUZZ_CHECK(ssid.empty() || (ssid.front() != '"' && ssid.back() != '"'));
      // A value below -1 is accepted only if the text itself carries the key.
      BEAMORA_FUZZ_CHECK(host.iByodType >= -1 || PodText(text, PodTextMode::kKeyValue).Has("tmp.dpx.dev.byod_type"));
      break;
    }
    case 1: {
      marl::dpx_device::DpxVnetStaticInfo vnet;
      ReadVnetPodAddress(text, vnet);
      ReadVnetLease(text, vnet);
      // Parses the same text again, so that the checks below see the raw pairs rather than the
      // fields of vnet.
      const PodText lease(text, PodTextMode::kLastSpace);
      for (const auto& [k, v] : lease.Values()) {
        BEAMORA_FUZZ_CHECK(v.find(' ') == std::string::npos && v.find('\n') == std::string::npos);
        BEAMORA_FUZZ_CHECK(k.find('\t') == std::string::npos);
      }
      break;
    }
    case 2: {
      DevValueBytes value{};
      // Input shorter than the array leaves zeros at its end; longer input is cut.
      std::memcpy(value.data(), data + 1, std::min(value.size(), size - 1));
      DpxDevInfo info;
      DecodeBaseInfo(value, info);
      BEAMORA_FUZZ_CHECK(info.strDevName.size() <= 20 && info.stVnetStaticInfo.dpxIp.size() <= 16);
      break;
    }
    case 4: {
      using namespace marl::dpx_device::ucp_impl;
      const nlohmann::json json = ParseObject(std::string(text));
      // A top-level array, number or string must not come through as such.
      BEAMORA_FUZZ_CHECK(json.is_null() || json.is_object());
      marl::dpx_device::DpxDeviceInfo record;
      ReadPodRecord(json, record);
      // Index 0 is read only inside the loop, so an empty list is fine.
      for (const auto& device : record.vecAudioDevices) BEAMORA_FUZZ_CHECK(device.iPort == record.vecAudioDevices[0].iPort);
      DpxWifiReply wifi;
      if (ReadWifiReply(json, wifi)) BEAMORA_FUZZ_CHECK(wifi.code == 0);
      DpxConfigRecord config;
      if (ReadConfigReply(json, config)) BEAMORA_FUZZ_CHECK(config.code == 0);
      std::string param;
      if (json.is_object() && json.contains("param1") && json["param1"].is_string()) param = json["param1"].get<std::string>();
      const auto parts = SplitAt(param, '=');
      // Each separator adds one part: "a=b=" must give three, and an empty param one.
      BEAMORA_FUZZ_CHECK(!parts.empty() && parts.size() == static_cast<size_t>(std::count(param.begin(), param.end(), '=')) + 1);
      break;
    }
    default: {
      CollectEvent event;
      if (DecodeCollectEvent({data + 1, size - 1}, event)) BEAMORA_FUZZ_CHECK(event.fileName.size() <= 128);
      break;
    }
  }
  return 0;
}
