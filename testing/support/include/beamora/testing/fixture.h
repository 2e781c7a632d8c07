#pragma once
// Fixtures that a test cannot start (Xvfb, ffmpeg, a Python peer, root for
// network namespaces). With BEAMORA_REQUIRE_FIXTURES=1 in the environment a
// missing fixture fails the test; without it the test is skipped. Either way
// the reason is printed.

#include <gtest/gtest.h>

#include <string>

namespace beamora::testing {

// True when BEAMORA_REQUIRE_FIXTURES is set to a value other than "" or "0".
bool FixturesRequired();

}  // namespace beamora::testing

// Ends the current test (or SetUp) as failed or skipped; use where GTEST_SKIP
// could be used.
#define BEAMORA_FIXTURE_UNAVAILABLE(reason)                                   \
  do {                                                                        \
    const std::string beamora_fixture_reason_ = (reason);                     \
    if (::beamora::testing::FixturesRequired()) {                             \
      GTEST_FAIL() << "fixture unavailable: " << beamora_fixture_reason_;     \
    } else {                                                                  \
      GTEST_SKIP() << "fixture unavailable: " << beamora_fixture_reason_;     \
    }                                                                         \
  } while (0)
