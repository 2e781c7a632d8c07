#pragma once

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "marl/base/json/json_fields.h"

namespace beamora::fuzz {

// A record with a field table read from `document`, written, read again and
// written again: both written forms must be the same.
template <typename T>
void JsonFieldsRoundTrip(const nlohmann::json& document) {
  T record;
  marl::base::json::ReadJsonFields(document, record);
  const nlohmann::json written = marl::base::json::WriteJsonFields(record);
  T again;
  marl::base::json::ReadJsonFields(written, again);
  BEAMORA_FUZZ_CHECK(marl::base::json::WriteJsonFields(again) == written);
}

}  // namespace beamora::fuzz
