// The effect configuration reader: groups and modules of any JSON text.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "videoefx/video_efx_manager.h"

// Hands the raw bytes to ParseEfxConfig and aborts on a result outside 0 to -3. The groups are
// checked after a refusal too, so whatever a failed parse leaves in config must still be
// consistent.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  videoefx::EfxConfig config;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int result = videoefx::ParseEfxConfig(text, config);
  BEAMORA_FUZZ_CHECK(result == 0 || result == -1 || result == -2 || result == -3);
  for (const auto& [name, group] : config.groups) {
    BEAMORA_FUZZ_CHECK(!name.empty() && name == group.name);
    for (const auto& item : group.effects) {
      // This comes first because at() below throws for a missing name.
      BEAMORA_FUZZ_CHECK(config.libs.count(item.effect_name) == 1);
      BEAMORA_FUZZ_CHECK(!config.libs.at(item.effect_name).lib_name.empty());
    }
  }
  return 0;
}
