#pragma once
// The JSON bodies of the pod's UCP control messages, read into records. The
// readers never throw: a missing or null key leaves its field, a key of the
// wrong type is logged ("marl.base.json") and counts as absent.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/dpx_device/dpx_device_types.h"

namespace marl::dpx_device::ucp_impl {

struct DpxWifiReply {
  int32_t code = -1;
  std::string reason;
  DpxWifiInfo info;
};

struct DpxConfigRecord {
  int32_t code = -1;
  std::string reason;
  std::string file_name;
  std::string name;
  std::string value;
};

// The body as a JSON object, or null for anything else (nesting bounded).
nlohmann::json ParseObject(const std::string& text);
// The information reply's "basic" keys into `record` and, with an "audio"
// object holding a "devices" array, its audio devices in place of the old
// list. False when "basic" is not an object or one of its ten keys is absent.
bool ReadPodRecord(const nlohmann::json& reply, DpxDeviceInfo& record);
// The Wi-Fi reply; true for code 0 with anything read besides.
bool ReadWifiReply(const nlohmann::json& json, DpxWifiReply& out);
// The configuration reply; true when all five keys are present and code is 0.
bool ReadConfigReply(const nlohmann::json& json, DpxConfigRecord& out);
// "key=value" split at every "=" (empty parts kept).
std::vector<std::string> SplitAt(const std::string& text, char separator);

}  // namespace marl::dpx_device::ucp_impl
