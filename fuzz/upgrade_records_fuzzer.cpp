// The upgrade records as the module reads them from the management server's
// answers, IPC bodies and its stored package record: readers never throw,
// and what they read writes back and reads again unchanged.
#include <string>

#include "fuzz_input.h"
#include "marl/base/json/json_helper.h"
#include "marl/upgrade/upgrade_records.h"
#include "quiet_logs.h"

namespace {

template <typename T>
void RoundTrip(const nlohmann::json& document) {
  T record;
  marl::base::json::ReadJsonFields(document, record);
  T again;
  marl::base::json::ReadJsonFields(nlohmann::json(record), again);
  BEAMORA_FUZZ_CHECK(again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  constexpr std::size_t kBodyLimit = 1 << 20;
  if (size > kBodyLimit) size = kBodyLimit;
  nlohmann::json document;
  try {
    document = marl::base::json::Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;  // not JSON: the parser's refusal
  }
  RoundTrip<marl::upgrade::PackageInfo>(document);
  RoundTrip<marl::upgrade::VersionUpdateInfo>(document);
  // The stored package record and the IPC bodies: texts under known keys.
  std::string uri, fileName, version;
  marl::base::json::FromJsonObject(document, "uri", uri);
  marl::base::json::FromJsonObject(document, "fileName", fileName);
  marl::base::json::FromJsonObject(document, "version", version);
  if (document.is_object() && document.contains("info")) RoundTrip<marl::upgrade::PackageInfo>(document["info"]);
  return 0;
}
