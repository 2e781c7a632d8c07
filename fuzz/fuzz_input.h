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

// Reads the steps of a scripted harness: bytes, little-endian words and
// runs of bytes; past the end every byte reads as 0 and runs come short.
class StepReader {
 public:
  StepReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Done() const { return m_at >= m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return v;
  }
  std::vector<std::uint8_t> Take(std::size_t n) {
    n = n < m_size - m_at ? n : m_size - m_at;
    std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + n);
    m_at += n;
    return out;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// Aborts, as a finding, when an invariant of a parser does not hold.
#define BEAMORA_FUZZ_CHECK(condition)                                                       \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

}  // namespace beamora::fuzz
