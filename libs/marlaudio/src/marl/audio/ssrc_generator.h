#pragma once

// The one source of local SSRCs: a std::mt19937 seeded once from
// std::random_device, drawn under a mutex. The C library's rand() is neither
// seeded nor drawn.

namespace marl::business::talk::media::audio {

class SsrcGenerator {
 public:
  // A value in 1 … 2147483646.
  static int Next();
};

}  // namespace marl::business::talk::media::audio
