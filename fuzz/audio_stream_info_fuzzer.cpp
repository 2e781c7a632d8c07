// Stream descriptions another party hands the audio module as JSON: the
// reader keeps defaults for what is missing or wrongly typed and never
// throws, whatever the document's shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "marl/audio/audio_types.h"
#include "marl/base/json/json_helper.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  nlohmann::json document;
  try {
    document = marl::base::json::Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const nlohmann::json::parse_error&) {
    return 0;
  }
  marl::audio::AudioStreamInfo info;
  try {
    marl::audio::from_json(document, info);
  } catch (...) {
    BEAMORA_FUZZ_CHECK(!"the reader threw");
  }
  return 0;
}
