// Share-code decoder: any text either decodes to an address whose code decodes
// back to it, or to nothing; encoding takes any text.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "marl/base/algorithm/share_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace algorithm = marl::base::algorithm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string address = algorithm::DecodeShareCode(text);
  if (!address.empty()) {
    for (bool longForm : {false, true}) {
      const std::string code = algorithm::EncodeShareCode(address, longForm);
      BEAMORA_FUZZ_CHECK(!code.empty());
      BEAMORA_FUZZ_CHECK(algorithm::DecodeShareCode(code) == address);
    }
  }
  const std::string code = algorithm::EncodeShareCode(text);
  if (!code.empty()) BEAMORA_FUZZ_CHECK(algorithm::DecodeShareCode(code) == text);
  return 0;
}
