#pragma once

namespace beamora::testing {

// Figures of real time (delays, rates, on-time shares) are judged only at
// full speed: a sanitizer build runs the same paths several times slower,
// and its tests share the machine with a build in CI.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kTimeFigures = false;
#else
inline constexpr bool kTimeFigures = true;
#endif

}  // namespace beamora::testing
