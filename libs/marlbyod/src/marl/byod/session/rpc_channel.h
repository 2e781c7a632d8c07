#pragma once

// The BYOD channel messages of RPC links: little-endian, an 8-byte header
// (37 09 12 5A, two zero bytes, the u16 total length), four zero bytes, the
// u32 event code, u16 wparam and u16 lparam, then a rest of the event's own.
// The channel is a byte stream: Reassembler cuts it into messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace marl::byod::rpc_channel {

inline constexpr std::size_t kFixedSize = 20;
// Well above the longest message the room sends (1044 bytes); a longer length
// is a lost message boundary, and waiting for it would hold back the messages
// behind it.
inline constexpr std::size_t kMaxMessageSize = 4096;
inline constexpr std::size_t kKeyEventSize = 20;
inline constexpr std::size_t kSwitchEventSize = 148;
inline constexpr std::size_t kKm3EventSize = 1044;

// Device event: 20 bytes, lparam 0.
std::vector<int8_t> DeviceEvent(std::uint32_t code, std::uint16_t value);
// Video control 513: wparam 1 starts, 0 stops; then 2, width (1920 for 0),
// height (1080 for 0), 30 and 0 as u32 words; 40 bytes.
std::vector<int8_t> VideoControl(bool start, int width, int height);

struct Message {
  std::uint16_t length = 0;
  std::uint32_t event = 0;
  std::uint16_t wparam = 0;
  std::uint16_t lparam = 0;
  // The rest up to its first zero byte, at most 4095 bytes; it points into
  // the bytes the message was read from.
  std::string_view keyText;
};

// The fields of one message of `size` bytes; empty below the fixed part.
// The header's first six bytes are not checked.
std::optional<Message> Parse(const std::uint8_t* data, std::size_t size);

// Cuts a byte stream into messages: each starts with the magic and has a
// total length of 20 to 4096 bytes; bytes that do not begin such a message
// are skipped up to the next magic. Holds at most one incomplete message
// (4096 bytes). Not thread-safe: one per channel, fed in order.
class Reassembler {
 public:
  using Sink = std::function<void(const Message&)>;
  // Hands every message that `data` completes to `sink`, in order; a
  // message's key text lives until `sink` returns.
  void Push(const std::uint8_t* data, std::size_t size, const Sink& sink);
  // Times bytes were skipped to find a message, since construction.
  std::uint64_t Skips() const { return m_skips; }
  std::size_t Buffered() const { return m_buffer.size(); }

 private:
  std::size_t Consume(const std::uint8_t* data, std::size_t size, const Sink& sink);
  std::size_t Needed() const;
  std::vector<std::uint8_t> m_buffer;
  std::uint64_t m_skips = 0;
};

}  // namespace marl::byod::rpc_channel
