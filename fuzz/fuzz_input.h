#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// Splits a fuzz input into datagrams: each is a big-endian 16-bit length and
// that many bytes; a length running past the end takes what is left.
namespace beamora::fuzz {

inline std::vector<std::span<const std::uint8_t>> SplitDatagrams(const std::uint8_t* data, std::size_t size) {
  std::vector<std::span<const std::uint8_t>> datagrams;
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    datagrams.emplace_back(data + at, length);
    at += length;
  }
  return datagrams;
}

// Aborts, as a finding, when an invariant of a parser does not hold.
#define BEAMORA_FUZZ_CHECK(condition)                                                       \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

}  // namespace beamora::fuzz
