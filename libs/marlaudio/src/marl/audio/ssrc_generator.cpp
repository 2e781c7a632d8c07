/*
 * Gives all callers one generator, built on the first call; the lock keeps concurrent draws from
 * corrupting its state.
 */
#include "marl/audio/ssrc_generator.h"

#include <mutex>
#include <random>

namespace marl::business::talk::media::audio {

int SsrcGenerator::Next() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  static std::uniform_int_distribution<int> range(1, 2147483646);
  std::lock_guard<std::mutex> lock(mutex);
  return range(generator);
}

}  // namespace marl::business::talk::media::audio
