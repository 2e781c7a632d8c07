#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marl::cast_transfer::mdns {

// DNS message codec (RFC 1035 layout, RFC 6762 multicast use). Names are
// dotted text without the final dot; a '.' or '\' inside a label is written
// as "\." or "\\". Matching of names is case-insensitive (ASCII).
enum RecordType : uint16_t {
  kTypeA = 1,
  kTypePtr = 12,
  kTypeTxt = 16,
  kTypeAaaa = 28,
  kTypeSrv = 33,
  kTypeAny = 255,
};

inline constexpr uint16_t kClassIn = 1;
// Top bit of a question's class: unicast answer wanted; of a record's class:
// cache flush (the record set is unique).
inline constexpr uint16_t kClassTopBit = 0x8000;
inline constexpr uint16_t kFlagResponse = 0x8000;
inline constexpr uint16_t kFlagAuthoritative = 0x0400;

// The DNS wire's own limits on names and labels, and the largest message
// multicast DNS allows (one jumbo-frame datagram).
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxLabelLength = 63;
inline constexpr size_t kMaxMessageSize = 9000;

struct Question {
  std::string name;
  uint16_t type = kTypePtr;
  uint16_t cls = kClassIn;
};

struct SrvData {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  std::string target;
};

// One resource record; the member that matches `type` holds the data
// (`raw` for types the codec does not interpret, kept as received).
struct ResourceRecord {
  std::string name;
  uint16_t type = kTypeTxt;
  uint16_t cls = kClassIn;
  uint32_t ttl = 120;
  std::string ptr;
  SrvData srv;
  std::vector<std::string> txt;  // each at most 255 bytes
  std::array<uint8_t, 4> a{};
  std::vector<uint8_t> raw;
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool IsResponse() const { return (flags & kFlagResponse) != 0; }
};

// Encodes with name compression. Empty when a name, label or TXT string is
// too long, a label holds a control byte (0x00-0x1F, 0x7F) or the message
// would exceed kMaxMessageSize.
std::optional<std::vector<uint8_t>> Encode(const Message& message);

// Decodes untrusted bytes. Every length and pointer is bounds-checked;
// compression pointers must point backwards (no loops). Empty on any fault,
// with the reason in *error when given.
std::optional<Message> Decode(const uint8_t* data, size_t size, std::string* error = nullptr);

bool NamesEqual(const std::string& a, const std::string& b);

}  // namespace marl::cast_transfer::mdns
