#include "marl/byod/session/rpc_channel.h"

#include <algorithm>
#include <cstring>

namespace marl::byod::rpc_channel {

namespace {

constexpr std::uint8_t kMagic[4] = {0x37, 0x09, 0x12, 0x5A};
constexpr std::size_t kHeaderSize = 8;

void Put16(std::vector<int8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<int8_t>(value & 0xff);
  out[at + 1] = static_cast<int8_t>(value >> 8);
}

void Put32(std::vector<int8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<int8_t>((value >> (8 * i)) & 0xff);
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<int8_t> Frame(std::size_t size, std::uint32_t event, std::uint16_t wparam, std::uint16_t lparam) {
  std::vector<int8_t> out(size, 0);
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<int8_t>(kMagic[i]);
  Put16(out, 6, static_cast<std::uint16_t>(size));
  Put32(out, 12, event);
  Put16(out, 16, wparam);
  Put16(out, 18, lparam);
  return out;
}

// Whether the `size` bytes at `p` (at most 4) agree with the magic's start.
bool MagicPrefix(const std::uint8_t* p, std::size_t size) { return std::memcmp(p, kMagic, std::min<std::size_t>(size, 4)) == 0; }

// The first position from `from` where a message may start.
std::size_t NextCandidate(const std::uint8_t* data, std::size_t from, std::size_t size) {
  while (from < size) {
    const void* hit = std::memchr(data + from, kMagic[0], size - from);
    if (!hit) return size;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (MagicPrefix(data + from, size - from)) return from;
    ++from;
  }
  return size;
}

}  // namespace

std::vector<int8_t> DeviceEvent(std::uint32_t code, std::uint16_t value) { return Frame(20, code, value, 0); }

std::vector<int8_t> VideoControl(bool start, int width, int height) {
  auto out = Frame(40, 513, start ? 1 : 0, 0);
  Put32(out, 20, 2);
  Put32(out, 24, static_cast<std::uint32_t>(width == 0 ? 1920 : width));
  Put32(out, 28, static_cast<std::uint32_t>(height == 0 ? 1080 : height));
  Put32(out, 32, 30);
  Put32(out, 36, 0);
  return out;
}

std::optional<Message> Parse(const std::uint8_t* data, std::size_t size) {
  if (!data || size < kFixedSize) return std::nullopt;
  Message message;
  message.length = Get16(data + 6);
  message.event = Get32(data + 12);
  message.wparam = Get16(data + 16);
  message.lparam = Get16(data + 18);
  const std::size_t rest = std::min<std::size_t>(size - kFixedSize, kMaxMessageSize - 1);
  const auto* begin = reinterpret_cast<const char*>(data + kFixedSize);
  const void* zero = std::memchr(begin, 0, rest);
  message.keyText = std::string_view(begin, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : rest);
  return message;
}

std::size_t Reassembler::Consume(const std::uint8_t* data, std::size_t size, const Sink& sink) {
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t left = size - pos;
    if (!MagicPrefix(data + pos, left)) {
      ++m_skips;
      pos = NextCandidate(data, pos + 1, size);
      continue;
    }
    if (left < kHeaderSize) break;
    const std::size_t length = Get16(data + pos + 6);
    if (length < kFixedSize || length > kMaxMessageSize) {
      ++m_skips;
      pos = NextCandidate(data, pos + 1, size);
      continue;
    }
    if (left < length) break;
    if (auto message = Parse(data + pos, length)) sink(*message);
    pos += length;
  }
  return pos;
}

std::size_t Reassembler::Needed() const {
  if (m_buffer.size() < kHeaderSize) return kHeaderSize - m_buffer.size();
  const std::size_t length = Get16(m_buffer.data() + 6);
  return length > m_buffer.size() ? length - m_buffer.size() : 1;
}

void Reassembler::Push(const std::uint8_t* data, std::size_t size, const Sink& sink) {
  while (size > 0) {
    if (m_buffer.empty()) {
      // Whole messages straight from the chunk; only an incomplete tail is kept.
      const std::size_t used = Consume(data, size, sink);
      m_buffer.assign(data + used, data + size);
      return;
    }
    const std::size_t take = std::min(Needed(), size);
    m_buffer.insert(m_buffer.end(), data, data + take);
    data += take;
    size -= take;
    const std::size_t used = Consume(m_buffer.data(), m_buffer.size(), sink);
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace marl::byod::rpc_channel
