#pragma once

#include <cstddef>
#include <cstdint>

// Big-endian (network order) fields, as every wire format of the system carries
// them. Header-only, so that layers below the framework (msglink, netlayer) use
// the same code. Readers and writers through a pointer take one the caller has
// checked holds the bytes; the Append forms grow a byte container
// (std::string, std::vector<uint8_t> or alike).
namespace marl::base::algorithm {

constexpr std::uint16_t ReadBigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}

constexpr std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint16_t ReadBigEndian16(const char* p) { return ReadBigEndian16(reinterpret_cast<const std::uint8_t*>(p)); }
inline std::uint32_t ReadBigEndian32(const char* p) { return ReadBigEndian32(reinterpret_cast<const std::uint8_t*>(p)); }

constexpr void WriteBigEndian16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

constexpr void WriteBigEndian32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

template <class Bytes>
void AppendBigEndian16(Bytes& out, std::uint16_t v) {
  using Byte = typename Bytes::value_type;
  out.push_back(static_cast<Byte>(v >> 8));
  out.push_back(static_cast<Byte>(v & 0xFF));
}

template <class Bytes>
void AppendBigEndian32(Bytes& out, std::uint32_t v) {
  AppendBigEndian16(out, static_cast<std::uint16_t>(v >> 16));
  AppendBigEndian16(out, static_cast<std::uint16_t>(v));
}

}  // namespace marl::base::algorithm
