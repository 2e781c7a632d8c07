/*
 * Converts join and subscribe descriptions to and from their wire forms. The binary forms are
 * fixed-size little-endian records with a version first; the overloads taking a Codec read its
 * text parameters into a struct and pass that to the struct overload. Subscriptions also have a
 * text form of key=value pairs. Encoders return 0 or -1, decoders an empty optional on malformed
 * input.
 */
#include <charconv>
#include <cstring>
#include <limits>

#include "zrtc/sfu.h"

namespace zrtc {
namespace {

// A parameter as an unsigned number within `max`; absent is 0.
bool Param(const Codec& codec, const char* key, uint64_t max, uint64_t& out) {
  // An empty value counts as absent. For an unsigned target from_chars takes neither a sign nor
  // leading blanks, and ptr must reach the end, so "-1", " 5" and "12x" fail.
  out = 0;
  auto it = codec.params.find(key);
  if (it == codec.params.end() || it->second.empty()) return true;
  const char* begin = it->second.data();
  const char* end = begin + it->second.size();
  auto [ptr, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && ptr == end && out <= max;
}

void Put16(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12. Put16 cuts the value to its low 16 bits, so
// no mask is needed.
void Put32(uint8_t* p, uint64_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

bool ZeroFrom(const uint8_t* data, size_t from, size_t size) {
  for (size_t i = from; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

constexpr uint64_t k16 = std::numeric_limits<uint16_t>::max();
constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();

}  // namespace

int32_t SfuUtils::EncodeJoinDesc(const Codec& codec, uint8_t* buffer, int32_t* length) {
  uint64_t bps, w, h, user, direction, residual;
  // The limits match the field widths, so the narrowing casts below lose nothing: a width of 65535
  // passes and 65536 fails the call.
  if (!Param(codec, kMaxBps, k32, bps) || !Param(codec, kMaxWidth, k16, w) || !Param(codec, kMaxHeight, k16, h) ||
      !Param(codec, kUserId, k32, user) || !Param(codec, kDirection, 3, direction) ||
      !Param(codec, kEnableRecvResidual, 1, residual)) {
    return -1;
  }
  JoinDesc d;
  d.recvResidual = residual != 0;
  d.maxBps = static_cast<uint32_t>(bps);
  d.maxWidth = static_cast<uint16_t>(w);
  d.maxHeight = static_cast<uint16_t>(h);
  d.userId = static_cast<uint32_t>(user);
  d.direction = static_cast<uint8_t>(direction);
  return EncodeJoinDesc(d, buffer, length);
}

int32_t SfuUtils::EncodeJoinDesc(const JoinDesc& d, uint8_t* buffer, int32_t* length) {
  // `length` holds the buffer's capacity on entry and the bytes written on success. A failure here
  // leaves both buffer and length untouched.
  if (buffer == nullptr || length == nullptr || *length < kJoinDescSize || d.direction > 3) return -1;
  // Clears the bytes after offset 16 too, because DecodeJoinDesc refuses a record whose tail is
  // not zero.
  std::memset(buffer, 0, kJoinDescSize);
  Put16(buffer, kVersion);
  Put16(buffer + 2, d.recvResidual ? 1 : 0);
  Put32(buffer + 4, d.maxBps);
  Put16(buffer + 8, d.maxWidth);
  Put16(buffer + 10, d.maxHeight);
  Put32(buffer + 12, d.userId);
  buffer[16] = d.direction;
  *length = kJoinDescSize;
  return 0;
}

int32_t SfuUtils::EncodeSubDesc(const Codec& codec, uint8_t* buffer, int32_t* length) {
  uint64_t user, w, h, fps, spatial, ccid, bps;
  if (!Param(codec, kUserId, k32, user) || !Param(codec, kMaxWidth, k16, w) || !Param(codec, kMaxHeight, k16, h) ||
      !Param(codec, kMaxFps, 255, fps) || !Param(codec, kSpatialLimit, 255, spatial) ||
      !Param(codec, kCcid, k16, ccid) || !Param(codec, kMaxBps, k32, bps)) {
    return -1;
  }
  // No parameter feeds `flags`, so it keeps the default of SubDesc.
  SubDesc d;
  d.userId = static_cast<uint32_t>(user);
  d.width = static_cast<uint16_t>(w);
  d.height = static_cast<uint16_t>(h);
  d.fps = static_cast<uint8_t>(fps);
  d.spatialLimit = static_cast<uint8_t>(spatial);
  d.ccid = static_cast<uint16_t>(ccid);
  d.maxBps = static_cast<uint32_t>(bps);
  return EncodeSubDesc(d, buffer, length);
}

int32_t SfuUtils::EncodeSubDesc(const SubDesc& d, uint8_t* buffer, int32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < kSubDescSize) return -1;
  // DecodeSubDesc requires zeros from offset 20 on, where the fields written below end.
  std::memset(buffer, 0, kSubDescSize);
  Put16(buffer, kVersion);
  Put16(buffer + 2, d.flags);
  Put32(buffer + 4, d.userId);
  Put16(buffer + 8, d.width);
  Put16(buffer + 10, d.height);
  buffer[12] = d.fps;
  buffer[13] = d.spatialLimit;
  Put16(buffer + 14, d.ccid);
  Put32(buffer + 16, d.maxBps);
  *length = kSubDescSize;
  return 0;
}

// Writes the text form, such as "uid=7;w=640;h=360;fps=15;ccid=0". The unnamed parameters have no
// effect, and the key order must match kKeys in the text decoder.
int32_t SfuUtils::EncodeSubDesc(const SubscribeConfig& c, int32_t, bool, std::string& out, bool) {
  if (c.id < 0 || c.width < 0 || c.height < 0 || c.fps < 0 || c.ccid < 0) return -1;
  out = "uid=" + std::to_string(c.id) + ";w=" + std::to_string(c.width) + ";h=" + std::to_string(c.height) +
        ";fps=" + std::to_string(c.fps) + ";ccid=" + std::to_string(c.ccid);
  return 0;
}

std::optional<JoinDesc> SfuUtils::DecodeJoinDesc(const uint8_t* data, size_t size) {
  // The size must match exactly, which also makes the fixed offsets below valid to read.
  if (data == nullptr || size != static_cast<size_t>(kJoinDescSize) || Get16(data) != kVersion) return std::nullopt;
  const uint16_t flags = Get16(data + 2);
  // Only flag bit 0 is known here; any other bit, a direction above 3 or a nonzero tail rejects
  // the record.
  if ((flags & ~1u) != 0 || data[16] > 3 || !ZeroFrom(data, 17, size)) return std::nullopt;
  JoinDesc d;
  d.recvResidual = (flags & 1) != 0;
  d.maxBps = Get32(data + 4);
  d.maxWidth = Get16(data + 8);
  d.maxHeight = Get16(data + 10);
  d.userId = Get32(data + 12);
  d.direction = data[16];
  return d;
}

std::optional<SubDesc> SfuUtils::DecodeSubDesc(const uint8_t* data, size_t size) {
  // Unlike in the join record, `flags` is passed through without a check on its bits.
  if (data == nullptr || size != static_cast<size_t>(kSubDescSize) || Get16(data) != kVersion ||
      !ZeroFrom(data, 20, size)) {
    return std::nullopt;
  }
  SubDesc d;
  d.flags = Get16(data + 2);
  d.userId = Get32(data + 4);
  d.width = Get16(data + 8);
  d.height = Get16(data + 10);
  d.fps = data[12];
  d.spatialLimit = data[13];
  d.ccid = Get16(data + 14);
  d.maxBps = Get32(data + 16);
  return d;
}

// Strict parser: the five keys must come in this order, with one ';' between pairs and nothing
// after the last. From "uid=7;w=640" the first round strips "uid=", stores 7 and leaves ";w=640"
// for the second.
std::optional<SubscribeConfig> SfuUtils::DecodeSubDesc(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"uid=", "w=", "h=", "fps=", "ccid="};
  int32_t values[5] = {};
  for (size_t k = 0; k < 5; ++k) {
    if (k > 0) {
      if (text.empty() || text.front() != ';') return std::nullopt;
      text.remove_prefix(1);
    }
    if (!text.starts_with(kKeys[k])) return std::nullopt;
    text.remove_prefix(kKeys[k].size());
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Nine digits reach 999999999 at most, which fits int32_t, so the from_chars result needs no
    // check.
    if (digits == 0 || digits > 9) return std::nullopt;
    std::from_chars(text.data(), text.data() + digits, values[k]);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  // Filled by position, so the order of kKeys must follow the fields of SubscribeConfig.
  return SubscribeConfig{values[0], values[1], values[2], values[3], values[4]};
}

}  // namespace zrtc
