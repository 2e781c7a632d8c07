/*
 * Reads a switch from the environment: unset, empty and "0" mean no, other text means yes, even
 * "false".
 */
#include "beamora/testing/fixture.h"

#include <cstdlib>
#include <string_view>

namespace beamora::testing {

bool FixturesRequired() {
  const char* value = std::getenv("BEAMORA_REQUIRE_FIXTURES");
  if (value == nullptr) return false;
  const std::string_view text(value);
  return !text.empty() && text != "0";
}

}  // namespace beamora::testing
